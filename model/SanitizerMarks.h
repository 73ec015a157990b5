#pragma once

#if defined(__SANITIZE_THREAD__)
#define POURVEX_THREAD_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define POURVEX_THREAD_SANITIZER
#endif
#endif
#ifdef POURVEX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
// In the runtime of gcc and clang alike, though not declared in gcc's header.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

// Marks for ThreadSanitizer where Qt orders two threads through locks it cannot see: Debian's Qt is
// not built with it. In every other build they are nothing.
namespace SanitizerMarks {

// Everything a thread did before Release(token) happens before everything another thread does
// after a later Acquire(token).
inline void Release([[maybe_unused]] const void* token)
{
#ifdef POURVEX_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void Acquire([[maybe_unused]] const void* token)
{
#ifdef POURVEX_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// The memory accesses of the calling thread between the two are not checked.
inline void IgnoreBegin()
{
#ifdef POURVEX_THREAD_SANITIZER
    __tsan_ignore_thread_begin();
#endif
}

inline void IgnoreEnd()
{
#ifdef POURVEX_THREAD_SANITIZER
    __tsan_ignore_thread_end();
#endif
}

} // namespace SanitizerMarks
