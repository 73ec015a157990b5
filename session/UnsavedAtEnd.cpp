#include "session/UnsavedAtEnd.h"

QStringList UnsavedAtEndLines(size_t rows, size_t fills, const QString& problem)
{
    QStringList lines;
    if (rows > 0)
        lines << (rows == 1 ? QStringLiteral("1 log row was not saved and is lost: ")
                            : QStringLiteral("%1 log rows were not saved and are lost: ").arg(rows)) +
                     problem;
    if (fills > 0)
        lines << (fills == 1 ? QStringLiteral("1 fill was not saved and is lost: ")
                             : QStringLiteral("%1 fills were not saved and are lost: ").arg(fills)) +
                     problem;
    return lines;
}
