#pragma once

#include <cstdint>
#include <map>
#include <optional>

// A set of sequence numbers held as ranges of consecutive numbers: a run written in order is one
// range however long it is, and each number that came out of order or is missing adds at most one.
class SeqRanges
{
public:
    bool Contains(uint64_t seq) const;
    // Adds first..last (inclusive, first <= last), joining the ranges it touches.
    void Insert(uint64_t first, uint64_t last);
    void Insert(uint64_t seq) { Insert(seq, seq); }
    void Insert(const SeqRanges& other);
    // The highest number held, or none while empty.
    std::optional<uint64_t> Highest() const;
    bool Empty() const { return Ranges.empty(); }
    // Each range: first -> last.
    const std::map<uint64_t, uint64_t>& All() const { return Ranges; }

private:
    std::map<uint64_t, uint64_t> Ranges; // first -> last, apart by at least one missing number
};
