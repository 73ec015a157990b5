#include "PresentationSlots.h"

#include <chrono>

namespace PresentationSlots {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace PresentationSlots
