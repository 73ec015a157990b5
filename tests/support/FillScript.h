#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>

#include "model/StatusRecord.h"
#include "support/RecordText.h"

// A scripted machine of three fills, for the tests that follow its records from the port to the
// fills file: record by record, at FillScriptPaceMs between records, so the scale settles by the
// records' real handling times.
//   1. an automatic fill of container 1 to its limit of 500, settling at 500
//   2. a manual fill of container 2, stopped at 512 (12 over the limit)
//   3. an automatic fill of container 3 still under way (at 430) when the script ends
namespace FillScript {

inline constexpr int PaceMs = 40;
// Stop readings after each stop: 1.4 s of them at the pace, more than the 1 s the scale must stay
// steady for.
inline constexpr int StopReadings = 35;

inline StatusRecord Step(int64_t container, int32_t fillStatus, int32_t net, bool manual, int32_t duration)
{
    StatusRecord r = ReadyRecord(container);
    r.Tare = 250;
    r.Weight = 250 + net;
    r.WeightLimit = 500;
    r.FillStatus = fillStatus;
    const bool running = fillStatus == 1 || fillStatus == 2;
    r.AutoFill = running && !manual;
    r.ManualFill = running && manual;
    r.RunState = running ? 1 : 0;
    r.Duration = duration;
    return r;
}

inline std::vector<StatusRecord> Records()
{
    std::vector<StatusRecord> records;
    const auto fill = [&](int64_t container, bool manual, std::vector<int32_t> rising) {
        records.push_back(Step(container, 1, 0, manual, 0));
        for (const int32_t net : rising)
            records.push_back(Step(container, 2, net, manual, 1));
    };
    fill(1, false, {100, 250, 400, 480, 495});
    for (int i = 0; i < StopReadings; ++i)
        records.push_back(Step(1, 4, 500, false, 2));
    fill(2, true, {150, 300, 450, 505});
    for (int i = 0; i < StopReadings; ++i)
        records.push_back(Step(2, 3, 512, true, 3));
    fill(3, false, {200, 430});
    return records;
}

// The script's lines, each with its CR LF.
inline QByteArrayList Lines()
{
    QByteArrayList lines;
    for (const StatusRecord& r : Records())
        lines.push_back(RecordText(r));
    return lines;
}

// The fields of the script's fills in the fills file, but for START and END (fields 1 and 2), with
// the batch given and the results of a tolerance of 5 below and 10 above the target when
// withTolerance.
inline std::vector<QByteArrayList> ExpectedFields(const QByteArray& batch, bool withTolerance)
{
    const QByteArray in = withTolerance ? "In" : "";
    const QByteArray over = withTolerance ? "Over" : "";
    return {
        {"1", "Auto fill", "500", "500", "0", in, "2", "true", "false", batch},
        {"2", "Manual fill", "500", "512", "12", over, "3", "true", "false", batch},
        {"3", "Auto fill unfinished", "500", "430", "-70", "", "1", "false", "false", batch},
    };
}

// What is wrong with a fills file's contents, set against the fields expected (see
// ExpectedFields); empty when it holds exactly those fills, in order, under the header.
inline QString FillsFileProblem(const QByteArray& contents, const std::vector<QByteArrayList>& expected)
{
    if (!contents.endsWith('\n'))
        return QStringLiteral("the file does not end in a line end");
    QByteArrayList lines = contents.split('\n');
    lines.removeLast();
    if (lines.value(0) != "CONTAINER NUMBER,START,END,KIND,TARGET,NET WEIGHT,DEVIATION,RESULT,DURATION,SETTLED,HOLD,BATCH")
        return QStringLiteral("header: ") + QString::fromUtf8(lines.value(0));
    if (lines.size() - 1 != qsizetype(expected.size()))
        return QStringLiteral("%1 fills instead of %2:\n").arg(lines.size() - 1).arg(expected.size()) +
               QString::fromUtf8(contents);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArrayList fields = lines[i].split(',');
        if (fields.size() != 12)
            return QStringLiteral("line %1 has %2 fields").arg(i + 1).arg(fields.size());
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
        const QDateTime start = QDateTime::fromString(QString::fromLatin1(fields[1]), format);
        const QDateTime end = QDateTime::fromString(QString::fromLatin1(fields[2]), format);
        if (!start.isValid() || !end.isValid() || end < start)
            return QStringLiteral("line %1: START and END: ").arg(i + 1) + QString::fromUtf8(lines[i]);
        fields.remove(1, 2);
        if (fields != expected[size_t(i - 1)])
            return QStringLiteral("line %1: ").arg(i + 1) + QString::fromUtf8(lines[i]) +
                   QStringLiteral("\n  expected (without START, END): ") +
                   QString::fromUtf8(expected[size_t(i - 1)].join(','));
    }
    return {};
}

} // namespace FillScript
