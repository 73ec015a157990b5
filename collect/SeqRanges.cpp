#include "collect/SeqRanges.h"

#include <limits>

bool SeqRanges::Contains(uint64_t seq) const
{
    auto after = Ranges.upper_bound(seq);
    if (after == Ranges.begin())
        return false;
    return std::prev(after)->second >= seq;
}

void SeqRanges::Insert(uint64_t first, uint64_t last)
{
    // The range that starts at or before first, when it reaches first (or the number before it).
    auto at = Ranges.upper_bound(first);
    if (at != Ranges.begin()) {
        auto before = std::prev(at);
        if (before->second == std::numeric_limits<uint64_t>::max() || before->second + 1 >= first) {
            first = before->first;
            last = std::max(last, before->second);
            at = Ranges.erase(before);
        }
    }
    // Every range that starts within first..last+1 is taken in.
    while (at != Ranges.end() && (last == std::numeric_limits<uint64_t>::max() || at->first <= last + 1)) {
        last = std::max(last, at->second);
        at = Ranges.erase(at);
    }
    Ranges.emplace_hint(at, first, last);
}

void SeqRanges::Insert(const SeqRanges& other)
{
    for (const auto& [first, last] : other.Ranges)
        Insert(first, last);
}

std::optional<uint64_t> SeqRanges::Highest() const
{
    if (Ranges.empty())
        return std::nullopt;
    return Ranges.rbegin()->second;
}
