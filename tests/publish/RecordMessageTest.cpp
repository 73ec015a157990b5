#include "publish/RecordMessage.h"

#include <cstdint>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include "model/LogRow.h"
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
        EXPECT_EQ(LogRow::Build(parsed->Record, parsed->Hold, parsed->Time),
                  LogRow::Build(c.Record, c.Hold, LocalTime{time.date(), time.time()}));
    }
}

INSTANTIATE_TEST_SUITE_P(Records, RecordMessageRecord, testing::ValuesIn(RecordCases()),
                         [](const testing::TestParamInfo<RecordCase>& info) { return info.param.Name; });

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
