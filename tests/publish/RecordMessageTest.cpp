#include "publish/RecordMessage.h"

#include <cstdint>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include "model/LogRow.h"
#include "model/StatusFields.h"
#include "tests/support/RecordText.h"

namespace {

QJsonObject Parsed(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_TRUE(document.isObject());
    return document.object();
}

QDateTime At(int offsetSeconds)
{
    return QDateTime(QDate(2026, 12, 16), QTime(15, 4, 5, 123), Qt::OffsetFromUTC, offsetSeconds);
}

struct RecordCase
{
    const char* Name;
    StatusRecord Record;
    bool Hold;
};

std::vector<RecordCase> RecordCases()
{
    StatusRecord filling = ReadyRecord(17);
    filling.AutoFill = true;
    filling.FillStatus = 2;
    filling.Duration = 4321;
    filling.RunState = 3;
    filling.MenuItem = 5;
    filling.ScreenId = 9;
    filling.RawValue1 = -7;
    filling.RawValue4 = 123456;

    StatusRecord aborted = ReadyRecord(2);
    aborted.AutoFill = true;
    aborted.AutoFillAborted = true;
    aborted.FillStatus = 4;
    aborted.ManualFill = true;

    // The net weight needs 33 bits; the container number and the duration their full 64.
    StatusRecord extremes;
    extremes.ContainerNumber = std::numeric_limits<int32_t>::max() + int64_t(5);
    extremes.Weight = std::numeric_limits<int32_t>::max();
    extremes.Tare = std::numeric_limits<int32_t>::min();
    extremes.WeightLimit = std::numeric_limits<int32_t>::min();
    extremes.FillStatus = 99;
    extremes.Weighing = true;
    extremes.Duration = int64_t(1) << 40;
    extremes.SelfCheckStage = -1;
    extremes.CalibrationWeight = std::numeric_limits<int32_t>::max();

    StatusRecord negative = ReadyRecord(0);
    negative.Weight = -250;
    negative.Tare = 250;
    negative.FillStatus = -1;

    return {{"AtRest", ReadyRecord(), false},
            {"AutoFillHeld", filling, true},
            {"AbortOutranksFill", aborted, false},
            {"BeyondThirtyTwoBits", extremes, true},
            {"NegativeNetWeight", negative, false}};
}

class RecordMessageRecord : public testing::TestWithParam<RecordCase>
{};

TEST_P(RecordMessageRecord, CarriesTheRecordAndTheLogRowTexts)
{
    const RecordCase& c = GetParam();
    const StatusRecord& r = c.Record;
    const QDateTime time = At(3600);
    const QJsonObject message = Parsed(RecordMessage::Record(QStringLiteral("run-1"), 42, time, r, c.Hold));

    const QSet<QString> keys{"run",  "seq",         "time",   "container",  "weight",   "netWeight", "tare",
                             "weightLimit", "action", "fillStatus", "duration", "hold",      "fields"};
    const QStringList names = message.keys();
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), keys);

    EXPECT_EQ(message["run"].toString(), "run-1");
    EXPECT_EQ(message["seq"].toInteger(), 42);
    EXPECT_EQ(message["time"].toString(), "2026-12-16T15:04:05.123+01:00");
    EXPECT_EQ(message["container"].toInteger(), r.ContainerNumber);
    EXPECT_EQ(message["weight"].toInteger(), r.Weight);
    EXPECT_EQ(message["netWeight"].toInteger(), int64_t(r.Weight) - int64_t(r.Tare));
    EXPECT_EQ(message["tare"].toInteger(), r.Tare);
    EXPECT_EQ(message["weightLimit"].toInteger(), r.WeightLimit);
    EXPECT_EQ(message["duration"].toInteger(), r.Duration);
    ASSERT_TRUE(message["hold"].isBool());
    EXPECT_EQ(message["hold"].toBool(), c.Hold);

    // The texts and numbers of the log row for the same record and mark.
    const LogRow::Row row = LogRow::Build(r, c.Hold, LocalTime{time.date(), time.time()});
    EXPECT_EQ(message["action"].toString(), row[6]);
    EXPECT_EQ(message["fillStatus"].toString(), row[7]);
    EXPECT_EQ(QString::number(message["netWeight"].toInteger()), row[3]);
    EXPECT_EQ(QString::number(message["container"].toInteger()), row[1]);
    EXPECT_EQ(QString::number(message["duration"].toInteger()), row[8]);

    // The 21 fields, in wire order, flags as 0 and 1: joined as the machine sends them, they make
    // the record's line again.
    const QJsonArray fields = message["fields"].toArray();
    ASSERT_EQ(fields.size(), 21);
    QByteArray line = "#";
    for (qsizetype i = 0; i < fields.size(); ++i) {
        ASSERT_TRUE(fields[i].isDouble()) << i;
        line += (i ? "," : "") + QByteArray::number(fields[i].toInteger());
    }
    EXPECT_EQ(line + "$\r\n", RecordText(r));
}

// The fields the message carries by themselves go under the keys the field table gives them, and
// those are the keys subscribers read: "container", "weight", "tare", "weightLimit" and "duration".
TEST_P(RecordMessageRecord, CarriesTheTablesNamedFieldsUnderTheirKeys)
{
    const StatusRecord& r = GetParam().Record;
    const QJsonObject message = Parsed(RecordMessage::Record(QStringLiteral("run-1"), 1, At(0), r, false));
    QSet<QString> named;
    for (const StatusFields::Field& field : StatusFields::Table) {
        if (field.MessageKey.empty())
            continue;
        const QString key = QString::fromLatin1(field.MessageKey.data(), qsizetype(field.MessageKey.size()));
        named << key;
        ASSERT_TRUE(message.contains(key)) << field.Name;
        EXPECT_EQ(message[key].toInteger(), field.ValueIn(r)) << field.Name;
        EXPECT_EQ(message["fields"].toArray()[field.Position].toInteger(), field.ValueIn(r)) << field.Name;
    }
    EXPECT_EQ(named, (QSet<QString>{"container", "weight", "tare", "weightLimit", "duration"}));
}

TEST_P(RecordMessageRecord, ReadsBackAsItWasMade)
{
    const RecordCase& c = GetParam();
    for (const int offset : {3600, -5 * 3600 - 1800, 0}) {
        const QDateTime time = At(offset);
        const QByteArray json = RecordMessage::Record(QStringLiteral("0f3e-run"), 7, time, c.Record, c.Hold);
        QString why;
        const std::optional<RecordMessage::ParsedRecord> parsed = RecordMessage::ParseRecord(json, why);
        ASSERT_TRUE(parsed.has_value()) << why.toStdString();
        EXPECT_EQ(parsed->Run, "0f3e-run");
        EXPECT_EQ(parsed->Seq, 7u);
        EXPECT_EQ(parsed->Record, c.Record);
        EXPECT_EQ(parsed->Hold, c.Hold);
        // The logger's own local time, whatever its offset: the row it makes is the logger's row.
        EXPECT_EQ(parsed->Time, (LocalTime{time.date(), time.time()}));
        // And its offset, so the instant is known (the database stores it).
        EXPECT_EQ(parsed->UtcOffsetSeconds, std::optional<int>(offset));
        EXPECT_EQ(LogRow::Build(parsed->Record, parsed->Hold, parsed->Time),
                  LogRow::Build(c.Record, c.Hold, LocalTime{time.date(), time.time()}));
    }
}

INSTANTIATE_TEST_SUITE_P(Records, RecordMessageRecord, testing::ValuesIn(RecordCases()),
                         [](const testing::TestParamInfo<RecordCase>& info) { return info.param.Name; });

// The message as Qt's own JSON writer makes it from the same members: the bytes written straight
// must be exactly these.
QByteArray ThroughQJsonDocument(const QString& run, uint64_t seq, const QDateTime& time, const StatusRecord& r,
                                bool hold)
{
    const LogRow::Row row = LogRow::Build(r, hold, LocalTime{time.date(), time.time()});
    const auto number = [](int64_t value) { return QJsonValue(static_cast<qint64>(value)); };
    const auto flag = [](bool on) { return QJsonValue(on ? 1 : 0); };
    const QJsonArray fields{number(r.ContainerNumber), r.Weight,           r.Tare,           r.WeightLimit,
                            r.FillStatus,              flag(r.ManualFill), flag(r.Weighing), flag(r.AutoFill),
                            flag(r.AutoFillAborted),   r.SelfCheckStage,   r.RunState,       r.MenuItem,
                            r.ScreenId,                number(r.Duration), r.SavedLimit,     r.LoadableLimit,
                            r.RawValue1,               r.RawValue2,        r.RawValue3,      r.RawValue4,
                            r.CalibrationWeight};
    const QJsonObject message{{"run", run},
                              {"seq", static_cast<qint64>(seq)},
                              {"time", RecordMessage::TimeText(time)},
                              {"container", number(r.ContainerNumber)},
                              {"weight", r.Weight},
                              {"netWeight", number(int64_t(r.Weight) - r.Tare)},
                              {"tare", r.Tare},
                              {"weightLimit", r.WeightLimit},
                              {"action", row[6]},
                              {"fillStatus", row[7]},
                              {"duration", number(r.Duration)},
                              {"hold", hold},
                              {"fields", fields}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

TEST_P(RecordMessageRecord, BytesAreThoseOfQJsonDocument)
{
    const RecordCase& c = GetParam();
    const QString runs[] = {
        QStringLiteral("0f3e-run"),
        QStringLiteral("quote\" back\\slash /"),
        QString::fromUtf16(u"tab\t nl\n cr\r bs\b ff\f \u0001 \u001f \u007f"),
        QString::fromUtf16(u"Gr\u00fc\u00dfe \u20ac \U0001F600"),
        QString::fromUtf16(u"half \xD83D pair"),
        QString::fromUtf16(u"low \xDE00 first \xDE00\xD83D"),
        QString(),
    };
    const QDateTime times[] = {
        At(3600),
        At(-(5 * 3600 + 30 * 60)),
        QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::OffsetFromUTC, 0),
        QDateTime(QDate(999, 2, 3), QTime(4, 5, 6, 7), Qt::OffsetFromUTC, 14 * 3600),
        QDateTime(QDate(12345, 6, 7), QTime(23, 59, 59, 999), Qt::OffsetFromUTC, -3600),
        QDateTime::currentDateTime(),
    };
    for (const QString& run : runs) {
        for (const QDateTime& time : times) {
            const QByteArray expected = ThroughQJsonDocument(run, 18446744073709ull, time, c.Record, c.Hold);
            EXPECT_EQ(RecordMessage::Record(run, 18446744073709ull, time, c.Record, c.Hold), expected);
            // With the row the session built, as the publisher hands it over.
            const LogRow::Row row = LogRow::Build(c.Record, c.Hold, LocalTime{time.date(), time.time()});
            EXPECT_EQ(RecordMessage::Record(run, 18446744073709ull, time, c.Record, c.Hold, row), expected);
        }
    }
}

// The texts are the row's: the message says what the row given says.
TEST(RecordMessageRecord, TextsComeFromTheRowGiven)
{
    const StatusRecord r = ReadyRecord(3);
    LogRow::Row row = LogRow::Build(r, false, LocalTime{At(0).date(), At(0).time()});
    row[6] = QStringLiteral("Weighing \"now\"");
    row[7] = QStringLiteral("Filling");
    const QJsonObject message = Parsed(RecordMessage::Record(QStringLiteral("r"), 1, At(0), r, false, row));
    EXPECT_EQ(message["action"].toString(), "Weighing \"now\"");
    EXPECT_EQ(message["fillStatus"].toString(), "Filling");
}

TEST(RecordMessageRecord, NumbersAreJsonNumbersAndCompact)
{
    StatusRecord r = ReadyRecord();
    r.Weight = std::numeric_limits<int32_t>::max();
    r.Tare = -1;
    const QByteArray json = RecordMessage::Record(QStringLiteral("r"), 1, At(0), r, false);
    EXPECT_FALSE(json.contains('\n'));
    EXPECT_FALSE(json.contains(": "));
    EXPECT_TRUE(json.contains("\"netWeight\":2147483648")) << json.toStdString();
    EXPECT_TRUE(json.contains("\"hold\":false")) << json.toStdString();
}

TEST(RecordMessageTime, LocalTimeWithMillisecondsAndOffset)
{
    const struct
    {
        int Offset;
        const char* Expected;
    } cases[] = {{3600, "2026-12-16T15:04:05.123+01:00"},
                 {0, "2026-12-16T15:04:05.123+00:00"},
                 {-(3 * 3600 + 30 * 60), "2026-12-16T15:04:05.123-03:30"},
                 {5 * 3600 + 45 * 60, "2026-12-16T15:04:05.123+05:45"},
                 {-12 * 3600, "2026-12-16T15:04:05.123-12:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(RecordMessage::TimeText(At(c.Offset)), c.Expected) << c.Offset;

    const QDateTime midnight(QDate(2027, 1, 1), QTime(0, 0), Qt::OffsetFromUTC, 7200);
    EXPECT_EQ(RecordMessage::TimeText(midnight), "2027-01-01T00:00:00.000+02:00");
}

TEST(RecordMessageTime, TheSystemLocalTimeNamesItsOwnOffset)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime back = QDateTime::fromString(RecordMessage::TimeText(now), Qt::ISODateWithMs);
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(back.toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
}

TEST(RecordMessageRun, EachRunIdIsNew)
{
    const QString first = RecordMessage::NewRunId();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_NE(first, RecordMessage::NewRunId());
}

TEST(RecordMessageStatus, StateAndSince)
{
    for (const QString& state : {RecordMessage::StateConnected, RecordMessage::StateDeviceLost,
                                 RecordMessage::StateDisconnected, RecordMessage::StateOffline}) {
        const QJsonObject message = Parsed(RecordMessage::Status(state, At(-7200)));
        EXPECT_EQ(message.keys(), (QStringList{"since", "state"}));
        EXPECT_EQ(message["state"].toString(), state);
        EXPECT_EQ(message["since"].toString(), "2026-12-16T15:04:05.123-02:00");
    }
    EXPECT_EQ(RecordMessage::StateDeviceLost, "device lost");
}

TEST(RecordMessageStatus, NamesTheUnitWhenGiven)
{
    const QJsonObject message = Parsed(RecordMessage::Status(RecordMessage::StateConnected, At(-7200), "dg"));
    EXPECT_EQ(message.keys(), (QStringList{"since", "state", "unit"}));
    EXPECT_EQ(message["unit"].toString(), "dg");
}

TEST(RecordMessageStatus, TheLastWillClaimsNoTime)
{
    const QJsonObject will = Parsed(RecordMessage::LastWill());
    EXPECT_EQ(will.keys(), QStringList{"state"});
    EXPECT_EQ(will["state"].toString(), "offline");
}

TEST(RecordMessageTopic, PrefixMachineAndKind)
{
    EXPECT_EQ(RecordMessage::RecordTopic(RecordMessage::DefaultPrefix, "line-3"), "pourvex/line-3/record");
    EXPECT_EQ(RecordMessage::StatusTopic(RecordMessage::DefaultPrefix, "line-3"), "pourvex/line-3/status");
    EXPECT_EQ(RecordMessage::RecordTopic("plant/hall 2", "Füller 7"), "plant/hall 2/Füller 7/record");
}

TEST(RecordMessageParse, WhatIsNoRecordIsTold)
{
    const QByteArray good = RecordMessage::Record(QStringLiteral("r-1"), 3, At(0), ReadyRecord(5), false);
    const QJsonObject base = Parsed(good);
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject changed = base;
        if (value.isUndefined())
            changed.remove(key);
        else
            changed[key] = value;
        return QJsonDocument(changed).toJson(QJsonDocument::Compact);
    };
    QJsonArray shortFields = base["fields"].toArray();
    shortFields.removeLast();
    QJsonArray wideWeight = base["fields"].toArray();
    wideWeight[1] = qint64(1) << 31;
    QJsonArray halfFlag = base["fields"].toArray();
    halfFlag[5] = 2;
    QJsonArray fraction = base["fields"].toArray();
    fraction[2] = 1.5;
    QJsonArray text = base["fields"].toArray();
    text[0] = "12";
    const struct
    {
        const char* Name;
        QByteArray Json;
        const char* Says;
    } cases[] = {{"not json", "{\"run\":", "JSON"},
                 {"an array", "[1,2]", "JSON"},
                 {"no run", with("run", QJsonValue::Undefined), "run"},
                 {"run with a slash", with("run", "a/b"), "run"},
                 {"run too long", with("run", QString(65, u'a')), "run"},
                 {"seq zero", with("seq", 0), "sequence"},
                 {"seq text", with("seq", "3"), "sequence"},
                 {"seq fraction", with("seq", 2.5), "sequence"},
                 {"no time", with("time", QJsonValue::Undefined), "time"},
                 {"time without T", with("time", "2026-12-16 15:04:05.123+00:00"), "time"},
                 {"time of no day", with("time", "2026-02-30T15:04:05.123+00:00"), "time"},
                 {"hold as text", with("hold", "true"), "hold"},
                 {"20 fields", with("fields", shortFields), "21"},
                 {"weight beyond 32 bits", with("fields", wideWeight), "range"},
                 {"flag of 2", with("fields", halfFlag), "range"},
                 {"fraction", with("fields", fraction), "range"},
                 {"number as text", with("fields", text), "range"}};
    QString why;
    ASSERT_TRUE(RecordMessage::ParseRecord(good, why).has_value()) << why.toStdString();
    for (const auto& c : cases) {
        QString reason;
        EXPECT_FALSE(RecordMessage::ParseRecord(c.Json, reason).has_value()) << c.Name;
        EXPECT_TRUE(reason.contains(c.Says)) << c.Name << ": " << reason.toStdString();
    }
}

TEST(RecordMessageTopic, MachineIdsThatCannotNameALevel)
{
    const struct
    {
        QString Id;
        const char* Says;
    } rejected[] = {{"", "empty"},
                    {"line+3", "'+'"},
                    {"#", "'#'"},
                    {"hall/3", "'/'"},
                    {QStringLiteral("a\tb"), "control character"},
                    {QString("a") + QChar(0) + "b", "control character"},
                    {QStringLiteral("a\u0085b"), "control character"},
                    {"..", "directory"},
                    {".", "directory"}};
    for (const auto& c : rejected) {
        const std::optional<QString> problem = RecordMessage::MachineIdProblem(c.Id);
        ASSERT_TRUE(problem.has_value()) << c.Id.toStdString();
        EXPECT_TRUE(problem->contains(c.Says)) << problem->toStdString();
        EXPECT_TRUE(problem->startsWith("The machine id")) << problem->toStdString();
    }
    for (const QString id : {"line-3", "M 1", "Füller_7", "a.b:c", "...", ".hidden"})
        EXPECT_EQ(RecordMessage::MachineIdProblem(id), std::nullopt) << id.toStdString();
}

TEST(RecordMessageTopic, Prefixes)
{
    for (const QString prefix : {"", "/pourvex", "pourvex/", "a//b", "a/+", "#"})
        EXPECT_TRUE(RecordMessage::PrefixProblem(prefix).has_value()) << prefix.toStdString();
    for (const QString prefix : {"pourvex", "plant/hall-2"})
        EXPECT_EQ(RecordMessage::PrefixProblem(prefix), std::nullopt) << prefix.toStdString();
}

} // namespace

namespace {

struct FillCase
{
    const char* Name;
    ::Fill Fill;
    QString Batch;
};

std::vector<FillCase> FillCases()
{
    ::Fill automatic;
    automatic.ContainerNumber = 41;
    automatic.Kind = FillKind::Auto;
    automatic.Target = 500;
    automatic.NetWeight = 503;
    automatic.Deviation = 3;
    automatic.Duration = 2875;
    automatic.Settled = true;
    automatic.Result = FillResult::In;

    ::Fill manualUnder = automatic;
    manualUnder.Kind = FillKind::Manual;
    manualUnder.NetWeight = 480;
    manualUnder.Deviation = -20;
    manualUnder.Settled = false;
    manualUnder.Held = true;
    manualUnder.Result = FillResult::Under;

    ::Fill aborted = automatic;
    aborted.Kind = FillKind::AutoAborted;
    aborted.NetWeight = 120;
    aborted.Deviation = -380;
    aborted.Result = FillResult::None;

    // The detector's own marks of a fill cut short: the message says what its line says, neither
    // settled nor a result.
    ::Fill unfinished = automatic;
    unfinished.Unfinished = true;
    unfinished.Result = FillResult::Over;

    // 64-bit container and duration, a net weight of 33 bits below a target at its 32-bit floor.
    ::Fill extremes = automatic;
    extremes.ContainerNumber = std::numeric_limits<int32_t>::max() + int64_t(9);
    extremes.Target = std::numeric_limits<int32_t>::min();
    extremes.NetWeight = int64_t(std::numeric_limits<int32_t>::min()) * 2;
    extremes.Deviation = extremes.NetWeight - extremes.Target;
    extremes.Duration = int64_t(1) << 40;
    extremes.Result = FillResult::Under;

    return {{"AutoFillIn", automatic, QStringLiteral("B-17")},
            {"ManualFillUnderHeld", manualUnder, QString()},
            {"AbortedWithoutTolerance", aborted, QStringLiteral("Lot 4, \"Süd\"\t2")},
            {"Unfinished", unfinished, QStringLiteral("B-17")},
            {"BeyondThirtyTwoBits", extremes, QStringLiteral("x")}};
}

QDateTime FillStart(int offsetSeconds)
{
    return QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58, 250), Qt::OffsetFromUTC, offsetSeconds);
}

QDateTime FillEnd(int offsetSeconds)
{
    return QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1, 7), Qt::OffsetFromUTC, offsetSeconds);
}

class RecordMessageFill : public testing::TestWithParam<FillCase>
{};

TEST_P(RecordMessageFill, CarriesTheFillAsItsLineHasIt)
{
    const FillCase& c = GetParam();
    const ::Fill& f = c.Fill;
    const QJsonObject message =
        Parsed(RecordMessage::Fill(QStringLiteral("run-2"), 9, f, FillStart(3600), FillEnd(3600), c.Batch));

    const QSet<QString> keys{"run",       "seq",       "container", "start",   "end",  "kind",       "target",
                             "netWeight", "deviation", "result",    "duration", "settled", "hold", "unfinished",
                             "batch"};
    const QStringList names = message.keys();
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), keys);
    EXPECT_EQ(message["run"].toString(), "run-2");
    EXPECT_EQ(message["seq"].toInteger(), 9);
    EXPECT_EQ(message["start"].toString(), "2026-12-31T23:59:58.250+01:00");
    EXPECT_EQ(message["end"].toString(), "2027-01-01T00:00:01.007+01:00");
    EXPECT_EQ(message["container"].toInteger(), f.ContainerNumber);
    EXPECT_EQ(message["kind"].toString(), Name(f.Kind).toString());
    EXPECT_EQ(message["target"].toInteger(), f.Target);
    EXPECT_EQ(message["netWeight"].toInteger(), f.NetWeight);
    EXPECT_EQ(message["deviation"].toInteger(), f.NetWeight - f.Target);
    EXPECT_EQ(message["duration"].toInteger(), f.Duration);
    EXPECT_EQ(message["result"].toString(), f.Unfinished ? QString() : Name(f.Result).toString());
    for (const char* mark : {"settled", "hold", "unfinished"})
        EXPECT_TRUE(message[mark].isBool()) << mark;
    EXPECT_EQ(message["settled"].toBool(), f.Settled && !f.Unfinished);
    EXPECT_EQ(message["hold"].toBool(), f.Held);
    EXPECT_EQ(message["unfinished"].toBool(), f.Unfinished);
    // The batch as it was given: JSON carries what the fills file cannot.
    EXPECT_EQ(message["batch"].toString(), c.Batch);
}

TEST_P(RecordMessageFill, ReadsBackAsItWasMade)
{
    const FillCase& c = GetParam();
    for (const int offset : {3600, -(3 * 3600 + 30 * 60), 0}) {
        const QByteArray json =
            RecordMessage::Fill(QStringLiteral("0f3e-run"), 12, c.Fill, FillStart(offset), FillEnd(offset), c.Batch);
        QString why;
        const std::optional<RecordMessage::ParsedFill> parsed = RecordMessage::ParseFill(json, why);
        ASSERT_TRUE(parsed.has_value()) << why.toStdString() << " " << json.toStdString();
        EXPECT_EQ(parsed->Run, "0f3e-run");
        EXPECT_EQ(parsed->Seq, 12u);
        EXPECT_EQ(parsed->Start, (LocalTime{QDate(2026, 12, 31), QTime(23, 59, 58, 250)}));
        EXPECT_EQ(parsed->End, (LocalTime{QDate(2027, 1, 1), QTime(0, 0, 1, 7)}));
        EXPECT_EQ(parsed->Batch, c.Batch);
        ::Fill expected = c.Fill;
        expected.StartMsecs = FillStart(offset).toMSecsSinceEpoch();
        expected.EndMsecs = FillEnd(offset).toMSecsSinceEpoch();
        if (expected.Unfinished) {
            expected.Settled = false;
            expected.Result = FillResult::None;
        }
        EXPECT_EQ(parsed->Fill, expected) << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, RecordMessageFill, testing::ValuesIn(FillCases()),
                         [](const testing::TestParamInfo<FillCase>& info) { return info.param.Name; });

TEST(RecordMessageFill, NumbersAreJsonNumbersAndCompact)
{
    const FillCase c = FillCases().front();
    const QByteArray json = RecordMessage::Fill(QStringLiteral("r"), 1, c.Fill, FillStart(0), FillEnd(0), c.Batch);
    EXPECT_FALSE(json.contains('\n'));
    EXPECT_FALSE(json.contains(": "));
    EXPECT_TRUE(json.contains("\"netWeight\":503")) << json.toStdString();
    EXPECT_TRUE(json.contains("\"settled\":true")) << json.toStdString();
    EXPECT_TRUE(json.contains("\"kind\":\"Auto fill\"")) << json.toStdString();
}

TEST(RecordMessageParse, WhatIsNoFillIsTold)
{
    const FillCase c = FillCases().front();
    const QByteArray good = RecordMessage::Fill(QStringLiteral("r-1"), 3, c.Fill, FillStart(0), FillEnd(0), c.Batch);
    const QJsonObject base = Parsed(good);
    const auto with = [&](std::initializer_list<std::pair<const char*, QJsonValue>> changes) {
        QJsonObject changed = base;
        for (const auto& [key, value] : changes) {
            if (value.isUndefined())
                changed.remove(key);
            else
                changed[key] = value;
        }
        return QJsonDocument(changed).toJson(QJsonDocument::Compact);
    };
    const QJsonValue gone = QJsonValue::Undefined;
    const struct
    {
        const char* Name;
        QByteArray Json;
        const char* Says;
    } cases[] = {{"not json", "{\"run\":", "JSON"},
                 {"a record", RecordMessage::Record("r-1", 3, At(0), ReadyRecord(5), false), "time"},
                 {"run with a slash", with({{"run", "a/b"}}), "run"},
                 {"seq zero", with({{"seq", 0}}), "sequence"},
                 {"no end", with({{"end", gone}}), "time"},
                 {"start without offset", with({{"start", "2026-12-31T23:59:58.250"}}), "offset"},
                 {"start in UTC as Z", with({{"start", "2026-12-31T23:59:58.250Z"}}), "offset"},
                 {"end without milliseconds", with({{"end", "2027-01-01T00:00:01+00:00"}}), "time"},
                 {"end of no day", with({{"end", "2027-02-30T00:00:01.007+00:00"}}), "time"},
                 {"kind unfinished in its text", with({{"kind", "Auto fill unfinished"}}), "kind"},
                 {"kind as number", with({{"kind", 0}}), "kind"},
                 {"result in lower case", with({{"result", "in"}}), "result"},
                 {"no result", with({{"result", gone}}), "result"},
                 {"target beyond 32 bits", with({{"target", qint64(1) << 31}, {"deviation", 503 - (qint64(1) << 31)}}),
                  "range"},
                 {"net weight as text", with({{"netWeight", "503"}}), "range"},
                 {"fraction", with({{"duration", 2.5}}), "range"},
                 {"no container", with({{"container", gone}}), "range"},
                 {"deviation off by one", with({{"deviation", 4}}), "deviation"},
                 {"settled as text", with({{"settled", "true"}}), "mark"},
                 {"no hold", with({{"hold", gone}}), "mark"},
                 {"unfinished as 1", with({{"unfinished", 1}}), "mark"},
                 {"unfinished and settled", with({{"unfinished", true}, {"result", ""}}), "unfinished"},
                 {"unfinished with a result", with({{"unfinished", true}, {"settled", false}}), "unfinished"},
                 {"batch as number", with({{"batch", 17}}), "batch"},
                 {"no batch", with({{"batch", gone}}), "batch"}};
    QString why;
    ASSERT_TRUE(RecordMessage::ParseFill(good, why).has_value()) << why.toStdString();
    for (const auto& c : cases) {
        QString reason;
        EXPECT_FALSE(RecordMessage::ParseFill(c.Json, reason).has_value()) << c.Name;
        EXPECT_TRUE(reason.contains(c.Says)) << c.Name << ": " << reason.toStdString();
    }
    // An unfinished fill as the logger sends it reads.
    EXPECT_TRUE(
        RecordMessage::ParseFill(with({{"unfinished", true}, {"settled", false}, {"result", ""}}), why).has_value())
        << why.toStdString();
}

TEST(RecordMessageTopic, FillTopic)
{
    EXPECT_EQ(RecordMessage::FillTopic(RecordMessage::DefaultPrefix, "line-3"), "pourvex/line-3/fill");
    EXPECT_EQ(RecordMessage::FillTopic("plant/hall 2", "Füller 7"), "plant/hall 2/Füller 7/fill");
}

} // namespace
