#include "persistence/DiskSpaceEstimate.h"

#include <cmath>

#include <QFile>

#include <sys/statvfs.h>

namespace DiskSpaceEstimate {

std::optional<int64_t> MinutesLeft(uint64_t freeBytes, uint64_t bytesWritten, double seconds)
{
    if (bytesWritten == 0 || !(seconds > 0))
        return std::nullopt;
    const double bytesPerSecond = double(bytesWritten) / seconds;
    const double minutes = double(freeBytes) / bytesPerSecond / 60;
    if (minutes >= double(WarnBelowMinutes))
        return std::nullopt;
    return int64_t(std::floor(minutes));
}

std::optional<uint64_t> FreeBytes(const QString& directory)
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(directory).constData(), &info) != 0)
        return std::nullopt;
    return uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
}

} // namespace DiskSpaceEstimate
