/*
 * Feeds hand-made records, statuses and fills into the dashboard's model and checks the JSON it
 * gives back, and exercises the status parser, the rate meter and the weight history on their own.
 * Time is an argument throughout: a test passes the arrival time with each message and the time of
 * asking with each query, so silences of many seconds are checked without waiting. A model keeps
 * its state between calls, so the tests that loop over steps on one model depend on the order of
 * their rows, while those that loop over cases build a fresh object for each. The small helpers
 * supply defaults, and the expected numbers below are derived from them.
 */
#include "collect/dashboard/PlantModel.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSet>

#include "collect/dashboard/RateMeter.h"
#include "collect/dashboard/StatusMessage.h"
#include "collect/dashboard/WeightHistory.h"
#include "publish/RecordMessage.h"
#include "support/DashboardFixture.h"

namespace {

// Fixed origin of the tests' time line. The offset is written out, so the instant is the same in
// whatever time zone the tests run.
const QDateTime Start = QDateTime::fromString(QStringLiteral("2026-12-19T14:00:00.000+01:00"), Qt::ISODateWithMs);

// Turns an offset in milliseconds into an instant: At(1000) is one second after Start.
QDateTime At(qint64 msecs)
{
    return Start.addMSecs(msecs);
}

// The default weight and tare give a net weight of 1250 - 250 = 1000. Tests that pass only a
// weight still subtract the tare of 250.
RecordMessage::ParsedRecord Record(int32_t runState, int32_t weight = 1250, int32_t tare = 250)
{
    return DashboardRecord(runState, weight, tare);
}

// The status's own time is At(0) whenever the message arrives, and it names no unit. A test that
// needs a unit or a missing time builds the Parsed itself.
StatusMessage::Parsed Status(const QString& state)
{
    return {state, At(0), std::nullopt};
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. With no machine,
// first() yields an undefined value and the result is an empty object, so the caller's checks fail
// without a crash.
QJsonObject Only(const PlantModel& model, qint64 nowMsecs)
{
    const QJsonArray machines = model.MachinesJson(At(nowMsecs));
    EXPECT_EQ(machines.size(), 1);
    return machines.first().toObject();
}

// The target is fixed at 1000 and the deviation follows from it: a net weight of 1010 gives +10,
// one of 500 gives -500. Settled is set even for an aborted fill.
Fill MakeFill(int64_t container, int64_t net, FillKind kind = FillKind::Auto, FillResult result = FillResult::In)
{
    Fill fill;
    fill.ContainerNumber = container;
    fill.Kind = kind;
    fill.Target = 1000;
    fill.NetWeight = net;
    fill.Deviation = net - 1000;
    fill.Settled = true;
    fill.Result = result;
    return fill;
}

TEST(PlantModel, MirrorsTheDisplayAsTheWindowRendersItFromTheRecords)
{
    // One model runs through all rows, so each row's outcome depends on the run state of the row
    // before. From 0 to 1 the first line says started and red comes on, from 1 to 2 red stays, and
    // back at 0 it goes off. The unit passed in the third row holds for that record only: the
    // fourth is back to gr.
    struct Step
    {
        int32_t RunState;
        std::optional<QString> Unit;
        const char* Line1;
        const char* Line2;
        bool Red;
    };
    // The key is inferred from the change between records: a run state that changes is a Start.
    // A record that leaves the colour unchanged keeps the panel as it was.
    // clang-format off
    const Step steps[] = {
        {0, std::nullopt, "", "Not allowed", false},
        {1, std::nullopt, ">STARTED", "1250/1000tar gr", true},
        {2, QStringLiteral("dg"), "", "1250/1000tar dg", true},
        {0, std::nullopt, ">Stopped", "1250/1000tar gr", false},
    };
    // clang-format on
    PlantModel model;
    qint64 t = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Line2);
        // t moves on before the record goes in, and the display is then asked for at that same
        // instant.
        model.OnRecord(QStringLiteral("filler1"), Record(step.RunState), step.Unit, At(t += 100));
        const QJsonObject display = Only(model, t).value(QStringLiteral("display")).toObject();
        EXPECT_EQ(display.value(QStringLiteral("line1")).toString(), QString::fromUtf8(step.Line1));
        EXPECT_EQ(display.value(QStringLiteral("line2")).toString(), QString::fromUtf8(step.Line2));
        EXPECT_EQ(display.value(QStringLiteral("red")).toBool(), step.Red);
    }
}

// Record messages name no unit: the logger's status does, and the last will, which names none,
// leaves it as it was.
TEST(PlantModel, ShowsTheUnitTheLoggersStatusNames)
{
    // The rows build on each other and show the precedence: a unit passed with the record wins for
    // that record, then the one the last status named, then gr. The fourth row shows gr from its
    // record, and the fifth falls back to the dg that the second row's status left behind.
    struct Step
    {
        std::optional<StatusMessage::Parsed> Status; // before the record
        std::optional<QString> RecordUnit;
        const char* Unit;
    };
    const StatusMessage::Parsed lastWill{RecordMessage::StateOffline, std::nullopt, std::nullopt};
    // clang-format off
    const Step steps[] = {
        {std::nullopt, std::nullopt, "gr"},
        {StatusMessage::Parsed{RecordMessage::StateConnected, At(0), QStringLiteral("dg")}, std::nullopt, "dg"},
        {lastWill, std::nullopt, "dg"},
        {std::nullopt, QStringLiteral("gr"), "gr"},
        {std::nullopt, std::nullopt, "dg"},
        {StatusMessage::Parsed{RecordMessage::StateConnected, At(0), QStringLiteral("gr")}, std::nullopt, "gr"},
    };
    // clang-format on
    PlantModel model;
    qint64 t = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(t);
        if (step.Status)
            model.OnStatus(QStringLiteral("m"), *step.Status, At(t += 100));
        // The status goes in first, so this record is already shown with the unit that status
        // names.
        model.OnRecord(QStringLiteral("m"), Record(1), step.RecordUnit, At(t += 100));
        const QJsonObject m = Only(model, t);
        EXPECT_EQ(m.value(QStringLiteral("unit")).toString(), QString::fromUtf8(step.Unit));
        // The unit also stands inside the display's text, and the two must agree.
        EXPECT_TRUE(m.value(QStringLiteral("display")).toObject().value(QStringLiteral("line2")).toString().endsWith(
            QStringLiteral("tar ") + QString::fromUtf8(step.Unit)));
    }
}

TEST(PlantModel, ShowsEachMachinesStateLastRecordAndQuietness)
{
    // Silence counts from the later of the last record and the arrival of the status. A silence of
    // 10001 ms is quiet and one of 9000 ms is not. After the reconnect at 20000 only 5000 ms have
    // passed at 25000, although the last record is 24000 ms old. A machine that is offline or has
    // lost its device is not called quiet, since its state already explains the silence.
    struct Case
    {
        const char* Name;
        QString State;
        qint64 StatusAt;                  // when the status came
        std::optional<qint64> RecordAt;   // when the last record came
        qint64 Now;
        bool Quiet;
    };
    const QString connected = RecordMessage::StateConnected;
    // clang-format off
    const Case cases[] = {
        {"records flow", connected, 0, 9000, 10000, false},
        {"records stopped", connected, 0, 1000, 11001, true},
        {"just connected, none yet", connected, 5000, std::nullopt, 14000, false},
        {"connected long ago, none", connected, 0, std::nullopt, 10001, true},
        {"reconnected after the last record", connected, 20000, 1000, 25000, false},
        {"device lost says why it is silent", RecordMessage::StateDeviceLost, 0, 1000, 60000, false},
        {"offline says why it is silent", RecordMessage::StateOffline, 0, std::nullopt, 60000, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PlantModel model;
        if (c.RecordAt)
            model.OnRecord(QStringLiteral("m"), Record(0, 1500, 100), std::nullopt, At(*c.RecordAt));
        // The status is fed last in every case, even where its arrival time is before the
        // record's, so the times handed to the model may run backwards here.
        model.OnStatus(QStringLiteral("m"), Status(c.State), At(c.StatusAt));
        const QJsonObject m = Only(model, c.Now);
        EXPECT_EQ(m.value(QStringLiteral("id")).toString(), QStringLiteral("m"));
        EXPECT_EQ(m.value(QStringLiteral("state")).toString(), c.State);
        // Shows the time inside the status and not its arrival: the case whose status came at
        // 20000 also expects At(0). QDateTime compares instants, so the offset used in the text
        // does not matter.
        EXPECT_EQ(QDateTime::fromString(m.value(QStringLiteral("since")).toString(), Qt::ISODateWithMs), At(0));
        EXPECT_EQ(m.value(QStringLiteral("quiet")).toBool(), c.Quiet);
        const QJsonValue last = m.value(QStringLiteral("lastRecord"));
        // Before the first record the value must not be an object, so the fields are read only
        // when there was one.
        EXPECT_EQ(last.isObject(), c.RecordAt.has_value());
        if (c.RecordAt) {
            // 1500 - 100 = 1400.
            EXPECT_EQ(last[QStringLiteral("netWeight")].toInteger(), 1400);
            EXPECT_EQ(last[QStringLiteral("container")].toInteger(), 7);
            // The text is the same for records that arrived at 1000 and at 9000, so it is the
            // record's own time and not the time of arrival.
            EXPECT_EQ(last[QStringLiteral("time")].toString(), QStringLiteral("2026-12-19 14:00:00.000"));
        }
    }
}

// The last record shows the fields under the names of the record message, which the page reads.
TEST(PlantModel, LastRecordNamesItsFieldsAsTheRecordMessageDoes)
{
    RecordMessage::ParsedRecord parsed = DashboardRecord(1, 1500, 100, 41);
    // The two limits differ, 1750 here and 1999 below, so showing the wrong one would fail the
    // check.
    parsed.Record.WeightLimit = 1750;
    // 2^40 does not fit in 32 bits, so a narrowing anywhere on the way to the JSON would show. It
    // is still below 2^53, so a double holds it exactly.
    parsed.Record.Duration = int64_t(1) << 40;
    parsed.Record.SavedLimit = 1999;
    parsed.Hold = true;
    PlantModel model;
    model.OnStatus(QStringLiteral("m"), Status(RecordMessage::StateConnected), At(0));
    model.OnRecord(QStringLiteral("m"), parsed, std::nullopt, At(10));
    const QJsonObject last = Only(model, 10).value(QStringLiteral("lastRecord")).toObject();

    const QStringList keys = last.keys();
    // Compared as sets, because the order of the keys does not matter. A missing key fails, and so
    // does an extra one, such as a key for SavedLimit.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()),
              (QSet<QString>{"run", "seq", "time", "received", "container", "weight", "tare", "netWeight",
                             "weightLimit", "duration", "hold"}));
    // The same record goes through the function that builds the published message, so a field
    // renamed on one side only breaks the comparison.
    const QJsonObject message = QJsonDocument::fromJson(RecordMessage::Record(
                                                            parsed.Run, parsed.Seq, At(0), parsed.Record, true))
                                    .object();
    for (const char* key : {"container", "weight", "tare", "netWeight", "weightLimit", "duration"})
        EXPECT_EQ(last.value(QLatin1String(key)).toInteger(), message.value(QLatin1String(key)).toInteger()) << key;
    // A key missing from both objects would read as 0 on both sides and pass the loop above, so
    // known values are checked as well.
    EXPECT_EQ(last.value(QStringLiteral("container")).toInteger(), 41);
    EXPECT_EQ(last.value(QStringLiteral("weightLimit")).toInteger(), 1750);
    EXPECT_EQ(last.value(QStringLiteral("duration")).toInteger(), int64_t(1) << 40);
    EXPECT_TRUE(last.value(QStringLiteral("hold")).toBool());
}

TEST(PlantModel, AMachineBeforeAnyStatusOrRecordHasNoneToShow)
{
    PlantModel model;
    StatusMessage::Parsed lastWill{RecordMessage::StateOffline, std::nullopt, std::nullopt};
    // The last will carries no time of its own, so since is null and only the time of arrival can
    // be shown.
    model.OnStatus(QStringLiteral("m"), lastWill, At(0));
    const QJsonObject m = Only(model, 0);
    EXPECT_TRUE(m.value(QStringLiteral("since")).isNull());
    EXPECT_EQ(QDateTime::fromString(m.value(QStringLiteral("stateReceived")).toString(), Qt::ISODateWithMs), At(0));
    // isNull() is false for a key that is missing, so these keys must be present and hold null.
    for (const char* key : {"display", "lastRecord", "lastFill", "statistics"})
        EXPECT_TRUE(m.value(QLatin1String(key)).isNull()) << key;
    EXPECT_EQ(m.value(QStringLiteral("history")).toArray().size(), 0);

    // The opposite case: a record but no status yet. The machine is listed all the same, with its
    // state unknown.
    PlantModel records;
    records.OnRecord(QStringLiteral("m"), Record(0), std::nullopt, At(0));
    EXPECT_EQ(Only(records, 0).value(QStringLiteral("state")).toString(), MachineView::StateUnknown);
}

TEST(StatusMessage, ReadsWhatTheLoggerPublishes)
{
    struct Case
    {
        QByteArray Json;
        std::optional<QString> State; // none: refused
        bool HasSince;
        std::optional<QString> Unit;
    };
    // The 118 ms make a parser or writer that drops the milliseconds fail the comparison below.
    const QDateTime since = At(118);
    // clang-format off
    const Case cases[] = {
        {RecordMessage::Status(RecordMessage::StateConnected, since), RecordMessage::StateConnected, true, std::nullopt},
        {RecordMessage::Status(RecordMessage::StateDeviceLost, since, "dg"), RecordMessage::StateDeviceLost, true, "dg"},
        {RecordMessage::Status(RecordMessage::StateConnected, since, "gr"), RecordMessage::StateConnected, true, "gr"},
        {RecordMessage::LastWill(), RecordMessage::StateOffline, false, std::nullopt},
        // A unit of no known text would reach the display: the state counts, the unit does not.
        {R"({"state":"connected","unit":"<b>kg</b>"})", RecordMessage::StateConnected, false, std::nullopt},
        {R"({"state":"connected","unit":7})", RecordMessage::StateConnected, false, std::nullopt},
        {R"({"state":"sleeping"})", std::nullopt, false, std::nullopt},
        {R"({"state":"connected","since":"yesterday"})", std::nullopt, false, std::nullopt},
        {R"({"state":"connected","since":5})", std::nullopt, false, std::nullopt},
        {R"(["connected"])", std::nullopt, false, std::nullopt},
        {"not json", std::nullopt, false, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Json.toStdString());
        QString why;
        const std::optional<StatusMessage::Parsed> parsed = StatusMessage::Parse(c.Json, why);
        // Has to be ASSERT: it ends the test on a mismatch, before either optional is dereferenced
        // below.
        ASSERT_EQ(parsed.has_value(), c.State.has_value());
        if (!parsed) {
            // A refused message must come with a reason in why.
            EXPECT_FALSE(why.isEmpty());
            continue;
        }
        EXPECT_EQ(parsed->State, *c.State);
        EXPECT_EQ(parsed->Since.has_value(), c.HasSince);
        EXPECT_EQ(parsed->Unit, c.Unit);
        if (c.HasSince) {
            EXPECT_EQ(parsed->Since->toMSecsSinceEpoch(), since.toMSecsSinceEpoch());
        }
    }
}

TEST(RateMeter, CountsTheRecordsOfTheLastSeconds)
{
    // The rate is the number of records in the window divided by its five seconds. Ten a second
    // for two seconds make 20 / 5 = 4, and so do ten seconds of records followed by three of
    // silence, as only two seconds of them are still in the window. After six seconds of silence
    // none is left.
    struct Case
    {
        int PerSecond;
        qint64 Seconds; // how long the records came
        qint64 SilentAfter;
        double Expected;
    };
    // clang-format off
    const Case cases[] = {
        {10, 10, 0, 10.0},
        {256, 10, 0, 256.0},
        {10, 2, 0, 4.0},     // two seconds of five
        {10, 10, 3000, 4.0}, // three seconds silent
        {10, 10, 6000, 0.0},
    };
    // clang-format on
    for (const Case& c : cases) {
        RateMeter meter;
        const qint64 base = 1'000'000;
        const qint64 step = 1000 / c.PerSecond;
        qint64 t = base;
        // Each time is computed from i and not by adding step, which is rounded down: at 256 a
        // second step is 3 ms, and 256 such steps would cover only 768 ms of the second.
        for (int i = 0; i < c.PerSecond * c.Seconds; ++i)
            meter.Add(t = base + i * 1000 / c.PerSecond);
        // Within one slot's records of the truth: the meter forgets a slot at a time.
        const double slotRecords = c.PerSecond * double(RateMeter::SlotMsecs) / double(RateMeter::WindowMsecs);
        // Asks at the moment the next record would be due, so the interval after the last record
        // is counted in full.
        EXPECT_NEAR(meter.PerSecond(t + step + c.SilentAfter), c.Expected, slotRecords + 0.01)
            << c.PerSecond << "/s for " << c.Seconds << " s, silent " << c.SilentAfter;
    }
}

TEST(WeightHistory, KeepsTheLastMinutesAtMostOnePointAStep)
{
    WeightHistory history;
    const qint64 base = 1'000'000;
    qint64 t = base;
    // 153600 records with i as the net weight, so a point's weight tells which record it came
    // from. The last is 153599, at 599996 ms after base.
    for (int i = 0; i < 10 * 60 * 256; ++i) // ten minutes at 256 records a second
        history.Add(t = base + i * 1000 / 256, i);
    const auto& points = history.Points();
    ASSERT_LE(points.size(), WeightHistory::MaxPoints);
    EXPECT_GE(points.size(), WeightHistory::MaxPoints - 2);
    // With at most one point a step, the newest can stand only if it takes the place of an earlier
    // point in its step.
    EXPECT_EQ(points.back(), (WeightHistory::Point{t, 10 * 60 * 256 - 1})); // the newest always stands
    EXPECT_GE(points.front().Msecs, t - WeightHistory::SpanMsecs);
    // Dividing the time by the step numbers the steps, and neighbouring points must lie in
    // different ones.
    for (std::size_t i = 1; i < points.size(); ++i)
        EXPECT_NE(points[i].Msecs / WeightHistory::StepMsecs, points[i - 1].Msecs / WeightHistory::StepMsecs);

    history.Add(base, -1); // from before the newest: left out
    EXPECT_EQ(history.Points().back().NetWeight, 10 * 60 * 256 - 1);
}

TEST(PlantModel, KeepsTheBatchsStatisticsUntilTheBatchChanges)
{
    // The mean of 1000 and 1010 is 1005. The aborted fill of 500 raises only the aborted count and
    // leaves count and mean alone. The first fill of B-2 starts again from nothing: one fill, mean
    // 990, none aborted.
    struct Step
    {
        const char* Batch;
        Fill Filled;
        int64_t Count;
        double Mean;
        int64_t Aborted;
    };
    // clang-format off
    const Step steps[] = {
        {"B-1", MakeFill(1, 1000), 1, 1000, 0},
        {"B-1", MakeFill(2, 1010, FillKind::Auto, FillResult::Over), 2, 1005, 0},
        {"B-1", MakeFill(3, 500, FillKind::AutoAborted, FillResult::None), 2, 1005, 1},
        {"B-2", MakeFill(4, 990), 1, 990, 0},
    };
    // clang-format on
    PlantModel model;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Filled.ContainerNumber);
        model.OnFill(QStringLiteral("m"), step.Filled, QString::fromUtf8(step.Batch), At(0));
        const QJsonObject m = Only(model, 0);
        const QJsonObject fill = m.value(QStringLiteral("lastFill")).toObject();
        // The last fill follows every fill, including the aborted one that count and mean leave
        // out.
        EXPECT_EQ(fill.value(QStringLiteral("container")).toInteger(), step.Filled.ContainerNumber);
        EXPECT_EQ(fill.value(QStringLiteral("kind")).toString(), Name(step.Filled.Kind).toString());
        EXPECT_EQ(fill.value(QStringLiteral("result")).toString(), Name(step.Filled.Result).toString());
        const QJsonObject s = m.value(QStringLiteral("statistics")).toObject();
        EXPECT_EQ(s.value(QStringLiteral("batch")).toString(), QString::fromUtf8(step.Batch));
        EXPECT_EQ(s.value(QStringLiteral("count")).toInteger(), step.Count);
        EXPECT_DOUBLE_EQ(s.value(QStringLiteral("mean")).toDouble(), step.Mean);
        EXPECT_EQ(s.value(QStringLiteral("aborted")).toInteger(), step.Aborted);
    }
}

TEST(PlantModel, UpdatesCarryTheChangedMachinesOnlyAndTheirNewPoints)
{
    PlantModel model;
    model.OnRecord(QStringLiteral("a"), Record(0, 1100), std::nullopt, At(0));
    model.OnRecord(QStringLiteral("b"), Record(0, 1200), std::nullopt, At(0));
    model.OnStatus(QStringLiteral("b"), Status(RecordMessage::StateConnected), At(0));
    PlantModel::Updates first = model.TakeUpdates(At(100));
    // ASSERT guards the indexing below: an empty list would otherwise be read out of bounds.
    ASSERT_EQ(first.Changed.size(), 2);
    EXPECT_EQ(first.Changed[0].value(QStringLiteral("points")).toArray().size(), 1);

    model.OnRecord(QStringLiteral("a"), Record(0, 1300), std::nullopt, At(1000));
    PlantModel::Updates second = model.TakeUpdates(At(1100));
    // Taking the updates also clears them: b was handed out by the first take and has not changed
    // since, so only a is left.
    ASSERT_EQ(second.Changed.size(), 1);
    EXPECT_EQ(second.Changed[0].value(QStringLiteral("id")).toString(), QStringLiteral("a"));
    const QJsonArray points = second.Changed[0].value(QStringLiteral("points")).toArray();
    ASSERT_EQ(points.size(), 1);
    // The new point's net weight is 1300 - 250 = 1050. The earlier point, 1100 - 250 = 850, went
    // out with the first take and is not sent again.
    EXPECT_EQ(points[0].toArray()[1].toInteger(), 1050);

    EXPECT_TRUE(model.TakeUpdates(At(1200)).Changed.isEmpty());
    // No message, but b has turned quiet: that is news too, once.
    PlantModel::Updates quiet = model.TakeUpdates(At(10500));
    // b was last heard of at 0 and has now been silent for 10500 ms. The last record of a came at
    // 1000, 9500 ms ago.
    ASSERT_EQ(quiet.Changed.size(), 1);
    EXPECT_EQ(quiet.Changed[0].value(QStringLiteral("id")).toString(), QStringLiteral("b"));
    EXPECT_TRUE(quiet.Changed[0].value(QStringLiteral("quiet")).toBool());
    EXPECT_TRUE(model.TakeUpdates(At(11000)).Changed.isEmpty());
}

TEST(PlantModel, PastTheCapANewMachineReplacesASilentOneFirst)
{
    struct Case
    {
        const char* Name;
        bool CSends; // whether c, the one heard of longest ago, still sends records
        const char* Dropped;
    };
    // With c sending, b is dropped: it was heard of at 9500, after c at 9000, but has sent no
    // records. When c has sent only an offline status too, both are silent and c goes because it
    // is the older.
    const Case cases[] = {
        {"the silent one goes although it was heard of later", true, "b"},
        {"among the silent the one heard of longest ago", false, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Room for three machines, which a, b and c fill, so the fourth has to push one out.
        PlantModel model(PlantModel::Limits{3, 10000});
        if (c.CSends)
            model.OnRecord(QStringLiteral("c"), Record(0), std::nullopt, At(9000));
        else
            model.OnStatus(QStringLiteral("c"), Status(RecordMessage::StateOffline), At(9000));
        model.OnStatus(QStringLiteral("b"), Status(RecordMessage::StateOffline), At(9500));
        model.OnRecord(QStringLiteral("a"), Record(0), std::nullopt, At(9800));
        // Empties the pending updates, so the next take holds only what the arrival of the new
        // machine caused.
        model.TakeUpdates(At(9900));
        model.OnRecord(QStringLiteral("new"), Record(0), std::nullopt, At(10000));
        EXPECT_EQ(model.Size(), 3u);
        const PlantModel::Updates updates = model.TakeUpdates(At(10000));
        // The dropped id is reported, so that whoever applies the updates can remove the machine
        // as well.
        EXPECT_EQ(updates.Removed, QStringList{QString::fromUtf8(c.Dropped)});
        QStringList ids;
        for (const QJsonValue& m : model.MachinesJson(At(10000)))
            ids.append(m[QStringLiteral("id")].toString());
        EXPECT_FALSE(ids.contains(QString::fromUtf8(c.Dropped)));
        EXPECT_TRUE(ids.contains(QStringLiteral("new")));
    }
}

TEST(PlantModel, HoldsAThousandMachinesAtMostWhateverIdsArrive)
{
    PlantModel model;
    // Every id is new and every machine is offline, so past the cap each arrival pushes out the
    // one heard of longest ago. Ids 0 to 3999 go and 4000 to 4999 stay.
    for (int i = 0; i < 5000; ++i)
        model.OnStatus(QStringLiteral("invented-%1").arg(i), Status(RecordMessage::StateOffline), At(i));
    EXPECT_EQ(model.Size(), 1000u);
    const QJsonArray machines = model.MachinesJson(At(5000));
    ASSERT_EQ(machines.size(), 1000);
    // The newest stay.
    EXPECT_EQ(machines.first()[QStringLiteral("id")].toString(), QStringLiteral("invented-4000"));
}

} // namespace
