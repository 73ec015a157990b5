#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "model/Fill.h"
#include "model/LocalTime.h"
#include "model/LogRow.h"
#include "model/StatusRecord.h"

// What the logger publishes over MQTT, as compact JSON, and the topics it goes to. Pure: no
// network, no clock; the caller gives the run, the sequence number and the time.
namespace RecordMessage {

// The topic prefix when none is given.
inline const QString DefaultPrefix = QStringLiteral("pourvex");

// A random identifier for one start of the program, so a subscriber can tell runs (and their
// restarting sequence numbers) apart.
QString NewRunId();

// "2026-12-16T15:04:05.123+01:00": the local time with milliseconds and its offset from UTC, the
// offset always written as +hh:mm (never "Z"), so every message reads alike.
QString TimeText(const QDateTime& time);

// One valid record: run, seq, time, the log row's numbers and texts (action and fill status taken
// from row, the log row built for the same record and hold mark), and the 21 decoded fields in wire
// order, flags as 0 and 1. Compact JSON, the keys in the order QJsonDocument writes them, written
// straight into the bytes: a record is published up to 256 times a second.
QByteArray Record(const QString& run, uint64_t seq, const QDateTime& time, const StatusRecord& record,
                  bool hold, const LogRow::Row& row);
// The same, for a record without a log row of its own (logging off): the row is built for it.
QByteArray Record(const QString& run, uint64_t seq, const QDateTime& time, const StatusRecord& record,
                  bool hold);

// A record message read back: what a collector needs to write the logger's own log row.
struct ParsedRecord
{
    QString Run;
    uint64_t Seq = 0;
    LocalTime Time; // the logger's local time, as its log row has it
    // The logger's offset from UTC at that time, from the time's "+hh:mm"; none when the message
    // carries no offset there, so the instant cannot be known.
    std::optional<int> UtcOffsetSeconds;
    StatusRecord Record;
    bool Hold = false;
};
// Reads a record message; none, with why set, when it is not one (not JSON, a field missing or of
// another type, a number out of its field's range, a time that is not one, a run id that is empty,
// longer than 64 characters or holds other than letters, digits and '-').
std::optional<ParsedRecord> ParseRecord(const QByteArray& json, QString& why);

// One fill as the logger registered it: run and seq (the seqs of a run's fills count its fills, a
// series apart from its records'), start and end (as TimeText: the local times of the fill's first
// and last records), and the fill as its line in the fills file has it: container, kind ("Auto
// fill", "Manual fill" or "Auto fill aborted"), target, netWeight, deviation (netWeight - target),
// result ("", "In", "Under" or "Over"), duration, settled, hold, unfinished and the batch as it was
// given. An unfinished fill says settled false and no result, as its line does.
QByteArray Fill(const QString& run, uint64_t seq, const ::Fill& fill, const QDateTime& start, const QDateTime& end,
                const QString& batch);

// A fill message read back: what a collector needs to write the logger's own line of the fill.
struct ParsedFill
{
    QString Run;
    uint64_t Seq = 0;
    ::Fill Fill; // StartMsecs and EndMsecs: the instants, milliseconds since 1970-01-01 00:00 UTC
    LocalTime Start; // the logger's local times, as its line has them
    LocalTime End;
    QString Batch;
};
// Reads a fill message; none, with why set, when it is not one (the run and seq as for a record, a
// time without its offset, a kind or result of no known text, a number out of its range, a
// deviation other than netWeight - target, an unfinished fill that claims to be settled or to have
// a result).
std::optional<ParsedFill> ParseFill(const QByteArray& json, QString& why);

// The states of the status message.
inline const QString StateConnected = QStringLiteral("connected");
inline const QString StateDeviceLost = QStringLiteral("device lost");
inline const QString StateDisconnected = QStringLiteral("disconnected");
inline const QString StateOffline = QStringLiteral("offline");

// {"state": ..., "since": ..., "unit": ...}: unit is the logger's weight unit ("gr" or "dg"),
// which its record messages do not repeat; left out when empty.
QByteArray Status(const QString& state, const QDateTime& since, const QString& unit = {});
// {"state": "offline"}, the last will: the broker publishes it when the connection dies, at a time
// the logger cannot know when it hands the will over, so it claims none.
QByteArray LastWill();

// Why a machine id cannot name a topic level ('+', '#', '/', control characters, empty) or a
// collector's directory (".", ".."), or none.
std::optional<QString> MachineIdProblem(const QString& machineId);
// Why a prefix cannot start the topics ('+', '#', control characters, empty, an empty level), or
// none. A prefix may hold '/' between levels.
std::optional<QString> PrefixProblem(const QString& prefix);

// <prefix>/<machine-id>/record, <prefix>/<machine-id>/fill and <prefix>/<machine-id>/status; the
// caller has checked both parts.
QString RecordTopic(const QString& prefix, const QString& machineId);
QString FillTopic(const QString& prefix, const QString& machineId);
QString StatusTopic(const QString& prefix, const QString& machineId);
// <prefix>/<machine-id>/ack: the collector's confirmations to that machine's logger.
QString ConfirmationTopic(const QString& prefix, const QString& machineId);

// What a collector has written and brought to the disk of one run of a logger: the seqs of its
// records and of its fills (each series apart), as ranges first..last in ascending order. Ranges,
// not one highest seq: a logger whose queue was full never sent some seqs, and the seqs after such
// a gap must be confirmed all the same.
// {"run": ..., "records": [[first, last], ...], "fills": [[first, last], ...]}
struct Confirmed
{
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    QString Run;
    Ranges Records;
    Ranges Fills;
};
// A confirmation lists at most this many ranges of each series.
inline constexpr size_t ConfirmedRangesKept = 64;
QByteArray Confirmation(const Confirmed& confirmed);
// None, with why set, when it is not one (a range out of order or empty, more than
// ConfirmedRangesKept of a series).
std::optional<Confirmed> ParseConfirmation(const QByteArray& json, QString& why);
// The run and seq of a record or fill message; none when it has none.
std::optional<std::pair<QString, uint64_t>> RunAndSeqOf(const QByteArray& json);

} // namespace RecordMessage
