#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "persistence/FillsCsv.h"
#include "persistence/LogTimeParser.h"

// Reads one data line of a fills file back into a fill, strictly: a line that is not exactly what
// FillsCsv::Line writes is refused, never guessed at. That is twelve fields; whole numbers that fit
// (TARGET in 32 bits, the others in 64); START and END real times in the log's TIME format; one of
// the KIND texts; DEVIATION equal to NET WEIGHT - TARGET; RESULT one of its four texts; SETTLED and
// HOLD "true" or "false"; an unfinished fill with SETTLED "false" and an empty RESULT; BATCH valid
// UTF-8 without control characters. A CR before the line end is dropped.
//
// Lines of one file mostly share their date and their batch: the parser keeps the last of each, so
// a line costs no allocation unless its batch differs from the line before.
class FillLineParser
{
public:
    // The line without its LF. False, and row in an unspecified state, for a line that is refused.
    bool Parse(QByteArrayView line, FillsCsv::Row& row);

private:
    LogTimeParser Times;
    QByteArray LastBatchBytes;
    QString LastBatch;
};
