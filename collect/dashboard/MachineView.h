#pragma once

#include <cstdint>
#include <optional>

#include <QJsonObject>
#include <QString>

#include "collect/dashboard/RateMeter.h"
#include "collect/dashboard/StatusMessage.h"
#include "collect/dashboard/WeightHistory.h"
#include "link/RecordDecoder.h"
#include "model/Fill.h"
#include "model/FillStatistics.h"
#include "publish/RecordMessage.h"

// What the dashboard knows of one machine, from the messages its logger published. Times are the
// collector's own receive times in milliseconds since the epoch, so every machine is measured by one
// clock whatever its logger's clock says.
class MachineView
{
public:
    // The state before any status message came.
    static inline const QString StateUnknown = QStringLiteral("unknown");
    // The unit of a machine whose messages have named none yet.
    static inline const QString DefaultUnit = QStringLiteral("gr");

    explicit MachineView(const QString& id);

    // unitText: the unit the record names; empty: the one its logger's status named last.
    void AddRecord(const RecordMessage::ParsedRecord& record, const QString& unitText, qint64 receivedMsecs);
    // A status that names no unit (the last will) leaves the machine's unit as it was.
    void SetStatus(const StatusMessage::Parsed& status, qint64 receivedMsecs);
    // A fill of the batch; the batch's figures start again when its text changes.
    void AddFill(const Fill& fill, const QString& batch, qint64 receivedMsecs);

    // Says it is connected but sent no record for longer than quietAfterMsecs (counted from the
    // later of its last record and the status that says so).
    bool Quiet(qint64 nowMsecs, qint64 quietAfterMsecs) const;
    bool HasRecord() const { return LastRecord.has_value(); }
    qint64 LastMessageMsecs() const { return LastMessage; }

    // The machine as JSON: id, state, since, stateReceived, rate, quiet, unit, display, lastRecord,
    // lastFill, statistics, and its weight points: all of the last minutes (history), or only those
    // after afterMsecs (points), for a live update that a page adds to what it has.
    QJsonObject Json(qint64 nowMsecs, qint64 quietAfterMsecs, std::optional<qint64> pointsAfterMsecs) const;

private:
    QString Id;
    QString State = StateUnknown;
    std::optional<QDateTime> Since;
    qint64 StateReceived = 0;
    qint64 LastMessage = 0;
    RateMeter Rate;
    std::optional<RecordMessage::ParsedRecord> LastRecord;
    qint64 LastRecordReceived = 0;
    QString Unit = DefaultUnit;
    QString StatusUnit = DefaultUnit; // as the logger's status named it last
    QString Line1;
    QString Line2;
    bool Red = false; // the panel is red while the machine runs or waits for the operator
    int32_t SelfCheckMemory = 0;
    RecordDecoder::State Keys; // the records before, to infer the key last pressed as the logger does
    WeightHistory Weights;
    std::optional<Fill> LastFill;
    QString Batch;
    FillStatistics Statistics;
    qint64 LastFillReceived = 0;
};
