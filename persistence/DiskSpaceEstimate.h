#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// How long the output file system lasts at the rate the log is written.
namespace DiskSpaceEstimate {

// Below this many minutes left the operator is warned.
inline constexpr int64_t WarnBelowMinutes = 60;

// The whole minutes left before freeBytes are filled, at the rate of bytesWritten in the given
// seconds; none ("plenty") when that is an hour or more, or when nothing was written or no time has
// passed (there is no rate to go by).
std::optional<int64_t> MinutesLeft(uint64_t freeBytes, uint64_t bytesWritten, double seconds);

// The bytes an unprivileged process may still write on the file system of the directory, or none
// when the system cannot tell.
std::optional<uint64_t> FreeBytes(const QString& directory);

} // namespace DiskSpaceEstimate
