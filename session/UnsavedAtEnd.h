#pragma once

#include <cstddef>

#include <QString>
#include <QStringList>

// The lines that name what a last save at the end of a run could not write: the log rows and the
// fills that are lost, each with why.
QStringList UnsavedAtEndLines(size_t rows, size_t fills, const QString& problem);
