#pragma once

#include <cstdint>

// The clock the windows pace their pictures by.
namespace PresentationSlots {

// Milliseconds of the monotonic clock.
int64_t NowMs();

} // namespace PresentationSlots
