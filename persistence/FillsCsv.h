#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include "model/Fill.h"
#include "model/LocalTime.h"

// The fills file: one line per fill, in the log's manner (fields bare, joined by commas, nothing
// quoted, each line ended by a single LF, no byte-order mark). Texts are UTF-8; every field but
// BATCH is plain ASCII.
//
//   CONTAINER NUMBER,START,END,KIND,TARGET,NET WEIGHT,DEVIATION,RESULT,DURATION,SETTLED,HOLD,BATCH
//
// START and END are written as the log's TIME column ("yyyy-MM-dd HH:mm:ss.zzz"), the numbers as
// plain signed decimals, DEVIATION is NET WEIGHT - TARGET, RESULT "", "In", "Under" or "Over",
// SETTLED and HOLD "true" or "false". KIND is "Auto fill", "Manual fill" or "Auto fill aborted"; a
// fill that never reached a stop has " unfinished" after its kind ("Auto fill unfinished"), SETTLED
// "false" and an empty RESULT. BATCH comes last, so a line cut inside it could pass for a whole one:
// a last line without its LF is never taken for a fill.
namespace FillsCsv {

inline constexpr int ColumnCount = 12;

// A fill read back: its times are wall-clock milliseconds as CsvLogReader::WallClock counts them.
struct Row
{
    ::Fill Fill;
    QString Batch;

    friend bool operator==(const Row&, const Row&) = default;
};

// The fills file beside a log file: outputPath + "/" (unless it already ends in "/" or "\") +
// logStamp + "-" + unitText + "-fills.csv", logStamp being the stamp of the log file the fill's rows
// went to.
QString FileName(const QString& outputPath, const QString& logStamp, const QString& unitText);

// The header line, without its LF.
const QByteArray& HeaderLine();

// KIND: the kind's name, with " unfinished" after it for a fill that never reached a stop.
QString KindText(const Fill& fill);

// The batch as it can stand in the file: each comma and each control character (CR, LF, tab and
// the others below U+0020, and U+007F) becomes a space, since a field holds no comma and a line no
// line end. Everything else is kept.
QString SafeBatch(QStringView batch);

// The fill's line, LF included. start and end are the local times of the fill's first and last
// records; the batch is written as SafeBatch gives it. DEVIATION is computed from the net weight
// and the target, and an unfinished fill is written with SETTLED "false" and an empty RESULT.
QByteArray Line(const Fill& fill, const LocalTime& start, const LocalTime& end, QStringView batch);

} // namespace FillsCsv
