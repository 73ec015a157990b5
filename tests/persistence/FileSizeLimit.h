#pragma once

#include <csignal>

#include <sys/resource.h>

// Lowers the file size limit of the whole process while it lives, so that writes past it fail with
// EFBIG. Root ignores permission bits, so this is how the tests make real writes fail. SIGXFSZ is
// ignored meanwhile, otherwise the first write past the limit would end the test program.
// Header only: the test folder builds nothing but its *Test.cpp files.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &Saved);
        PreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = Saved;
        lowered.rlim_cur = bytes;
        Applied = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }

    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &Saved);
        std::signal(SIGXFSZ, PreviousHandler);
    }

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool IsApplied() const { return Applied; }

private:
    rlimit Saved{};
    void (*PreviousHandler)(int) = SIG_DFL;
    bool Applied = false;
};
