// The link session without any window: a pseudo-terminal stands for the machine's serial port, the
// test's own thread runs the event loop the session's turns run on, and real files go to a
// temporary directory.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "link/LinkState.h"
#include "link/RecordDecoder.h"
#include "model/DisplayRenderer.h"
#include "model/KeyButtons.h"
#include "model/LogRow.h"
#include "model/MachineProtocol.h"
#include "model/ModelPrinters.h"
#include "model/StatusRecord.h"
#include "persistence/FileStamp.h"
#include "persistence/FillsCsv.h"
#include "session/LinkOptions.h"
#include "session/LinkSession.h"
#include "support/EventLoopWait.h"
#include "support/FillScript.h"
#include "support/PseudoTerminal.h"
#include "support/RecordText.h"

// Readable failure messages: GoogleTest would print the bytes one by one.
static void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toPercentEncoding(" ,.:-/#$").toStdString() << '"';
}

static void PrintTo(LinkSession::ConnectOutcome outcome, std::ostream* os)
{
    switch (outcome) {
    case LinkSession::ConnectOutcome::Connected:
        *os << "Connected";
        return;
    case LinkSession::ConnectOutcome::OutputDirectoryUnusable:
        *os << "OutputDirectoryUnusable";
        return;
    case LinkSession::ConnectOutcome::PortNameUnusable:
        *os << "PortNameUnusable";
        return;
    case LinkSession::ConnectOutcome::PortNotOpened:
        *os << "PortNotOpened";
        return;
    }
    *os << int(outcome);
}

namespace {

constexpr int Wait = 5000; // ms; the turns themselves take microseconds

using MachineProtocol::LastKey;
using Outcome = LinkSession::ConnectOutcome;

// A line as LineShown reported it.
struct ShownLine
{
    QByteArray Text;
    bool Valid = false;

    bool operator==(const ShownLine&) const = default;
};

void PrintTo(const ShownLine& line, std::ostream* os)
{
    *os << '"' << line.Text.toStdString() << "\" " << (line.Valid ? "[valid]" : "[invalid]");
}

// A row of a table of cases, named for the test it makes.
template <typename Case>
concept NamedCase = requires(const Case& c)
{
    std::string(c.Name);
};

template <NamedCase Case> void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.Name;
}

// The line the session shows for a record: as sent, without its CR LF.
QByteArray ShownText(const StatusRecord& r)
{
    return RecordText(r).chopped(2);
}

StatusRecord Record(int64_t containerNumber, const std::function<void(StatusRecord&)>& change = {})
{
    StatusRecord r = ReadyRecord(containerNumber);
    if (change)
        change(r);
    return r;
}

// The lines of a CSV file, its header first; none when there is no file.
QByteArrayList FileLines(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

// A row as the CSV file holds it.
QByteArray CsvLine(const LogRow::Row& row)
{
    return QStringList(row.begin(), row.end()).join(u',').toLatin1();
}

class LinkSessionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Pty->IsOpen());
        ASSERT_TRUE(Dir.isValid());
        Options.PortName = Pty->Path();
        Options.OutputDirectory = Dir.path();
        Options.Logging = false;
        Options.Graph = false;
        Listen();
    }

    // Starts again with a session that takes these seams.
    void UseSeams(LinkSession::Seams seams)
    {
        Session = std::make_unique<LinkSession>(QStringLiteral("gr"), std::move(seams));
        Listen();
    }

    void Listen()
    {
        LinkSession* s = Session.get();
        QObject::connect(s, &LinkSession::LineShown, s, [this](const QByteArray& line, bool valid) {
            Lines.push_back({line, valid});
        });
        QObject::connect(s, &LinkSession::DisplayDecided, s,
                         [this](const DisplayDecision& d) { Displays.push_back(d); });
        QObject::connect(s, &LinkSession::KeysDecided, s,
                         [this](const KeyButtonDecision& d) { Keys.push_back(d); });
        QObject::connect(s, &LinkSession::KeysEnabled, s, [this](const KeyButtonStates& states) {
            Enabled.push_back(states);
            HandledAtKeysEnabled.push_back(Handled);
        });
        QObject::connect(s, &LinkSession::RowLogged, s,
                         [this] { LoggedRows.push_back(Session->LogRows().Rows().back()); });
        QObject::connect(s, &LinkSession::ChartPoint, s, [this](double net) { Points.push_back(net); });
        QObject::connect(s, &LinkSession::StatusChanged, s,
                         [this](const QString& text) { Statuses << text; });
        QObject::connect(s, &LinkSession::Message, s, [this](const QString& text) { Messages << text; });
        QObject::connect(s, &LinkSession::ConnectionEnded, s, [this] { ++Ended; });
        QObject::connect(s, &LinkSession::RecordHandled, s, [this] {
            ++Handled;
            if (OnHandled)
                OnHandled();
        });
    }

    void TearDown() override
    {
        if (Session->Connected()) {
            Session->Disconnect();
            EXPECT_TRUE(WaitFor([this] { return !Session->Connected(); }, Wait));
        }
        // The session ends here, before the port's other end goes.
        Session.reset();
    }

    LinkSession::ConnectResult Connect()
    {
        const LinkSession::ConnectResult result = Session->Connect(Options);
        StatusesAtConnect = Statuses.size();
        return result;
    }

    testing::AssertionResult Connected()
    {
        const LinkSession::ConnectResult result = Connect();
        if (result.Outcome == Outcome::Connected)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "not connected: " << result.Message.toStdString();
    }

    QStringList StatusesSinceConnect() const { return Statuses.mid(StatusesAtConnect); }

    // Sends the record and runs the event loop until the session has handled it.
    bool SendAndWait(const StatusRecord& r)
    {
        const size_t before = Handled;
        return Pty->Write(RecordText(r)) && WaitFor([&] { return Handled > before; }, Wait);
    }

    // Whatever the logger writes first to the machine.
    QByteArray FirstBytesSent()
    {
        QByteArray sent;
        WaitFor([&] { return !(sent += Pty->Read(0)).isEmpty(); }, Wait);
        return sent;
    }

    bool Disconnect()
    {
        const int before = Ended;
        Session->Disconnect();
        return WaitFor([&] { return Ended > before; }, Wait);
    }

    QString LogFile() const
    {
        return Dir.path() + u'/' + Session->ConnectStamp() + QStringLiteral("-gr.csv");
    }

    // A name in the temporary directory for the device, so it can come back under it.
    QString DeviceLink() const { return Dir.filePath(QStringLiteral("machine.tty")); }

    // The machine's end goes and the logger's port is hung up. The terminal's own end stays open
    // until the session has gone, so its number cannot pass to another test's terminal while the
    // port's lock file (named after it) may still be there.
    void PullTheCable() { Pty->CloseMaster(); }

    // The device comes back under the name it went away with.
    bool PlugBackIn()
    {
        Pulled.push_back(std::move(Pty));
        Pty = std::make_unique<PseudoTerminal>();
        return Pty->IsOpen() && QFile::remove(DeviceLink()) && QFile::link(Pty->Path(), DeviceLink());
    }

    std::unique_ptr<PseudoTerminal> Pty = std::make_unique<PseudoTerminal>();
    std::vector<std::unique_ptr<PseudoTerminal>> Pulled; // terminals whose cable was pulled
    QTemporaryDir Dir;
    LinkOptions Options;

    // What the session reported, in order.
    std::vector<ShownLine> Lines;
    std::vector<DisplayDecision> Displays;
    std::vector<KeyButtonDecision> Keys;
    std::vector<KeyButtonStates> Enabled;
    std::vector<size_t> HandledAtKeysEnabled; // records handled when each KeysEnabled came
    std::vector<LogRow::Row> LoggedRows;      // each row as it was appended
    std::vector<double> Points;
    QStringList Statuses;
    QStringList Messages;
    int Ended = 0;
    size_t Handled = 0;
    std::function<void()> OnHandled; // at the end of each turn that handled a valid record
    qsizetype StatusesAtConnect = 0;

    std::unique_ptr<LinkSession> Session = std::make_unique<LinkSession>(QStringLiteral("gr"));
};

template <typename Row>
class LinkSessionTable : public LinkSessionTest, public testing::WithParamInterface<Row>
{
};

const auto RowName = [](const auto& info) { return std::string(info.param.Name); };

// ---- Lines and their validity -------------------------------------------------------------------

struct LineCase
{
    const char* Name;
    QByteArray Sent;              // what the machine sends, before a good record that closes the case
    std::vector<ShownLine> Shown; // what the session shows of it
    size_t Decided;               // display decisions it gives
    QStringList Statuses;         // status changes for it and the good record after it
};

const StatusRecord Closing = ReadyRecord(99);

std::vector<LineCase> LineCases()
{
    const StatusRecord r = ReadyRecord(7);
    const QByteArray line = ShownText(r);
    const QByteArray twentyFields = line.left(line.lastIndexOf(',')) + '$';
    const QStringList tooFew{QStringLiteral("Status : ERROR - the record holds fewer than 21 fields"),
                             QStringLiteral("Status : CONNECTED")};
    return {
        {"FramedRecord", RecordText(r), {{line, true}}, 1, {}},
        {"UnframedLine", "ABC\r\n", {{"ABC", false}}, 0, {}},
        {"RecordWithoutItsEndMark", line.chopped(1) + "\r\n", {{line.chopped(1), false}}, 0, {}},
        {"OneField", "#1$\r\n", {{"#1$", true}}, 0, tooFew},
        {"TwentyFields", twentyFields + "\r\n", {{twentyFields, true}}, 0, tooFew},
        {"BlankLine", "\r\n", {}, 0, {}},
    };
}

using LinkSessionLines = LinkSessionTable<LineCase>;

TEST_P(LinkSessionLines, ShowsEachLineWithItsValidity)
{
    const LineCase& c = GetParam();
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(Pty->Write(c.Sent + RecordText(Closing)));
    ASSERT_TRUE(WaitFor([&] { return !Lines.empty() && Lines.back().Text == ShownText(Closing); }, Wait));

    std::vector<ShownLine> expected = c.Shown;
    expected.push_back({ShownText(Closing), true});
    EXPECT_EQ(Lines, expected);
    EXPECT_EQ(Displays.size(), c.Decided + 1);
    EXPECT_EQ(Handled, c.Decided + 1);
    EXPECT_EQ(StatusesSinceConnect(), c.Statuses);
    EXPECT_EQ(Session->ReceivedLine(), ShownText(Closing));
    EXPECT_TRUE(Session->RecordValid());
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkSessionLines, testing::ValuesIn(LineCases()), RowName);

// ---- The mirrored display -----------------------------------------------------------------------

struct DisplayStep
{
    StatusRecord Record;
    std::optional<bool> ShowDetails = std::nullopt; // SetShowDetails before the record is sent
};

struct DisplayCase
{
    const char* Name;
    bool ShowDetails; // at connect
    std::vector<DisplayStep> Steps;
    const char* LastCaption; // the display after the last record
};

std::vector<DisplayCase> DisplayCases()
{
    using namespace MachineProtocol;
    const auto menu = [](int32_t item, int32_t screen) {
        return [item, screen](StatusRecord& r) {
            r.MenuItem = item;
            r.ScreenId = screen;
        };
    };
    const auto selfCheck = [](int32_t stage) {
        return [stage](StatusRecord& r) { r.SelfCheckStage = stage; };
    };
    const StatusRecord started = Record(3, [](StatusRecord& r) {
        r.RunState = 1;
        r.AutoFill = true;
        r.FillStatus = 2;
        r.MenuItem = ItemAutoFill;
        r.ScreenId = ScreenFilling;
    });
    return {
        {"NoKeyInferredYet", false, {{ReadyRecord(3)}}, "\nNot allowed"},
        {"FillStartedWithDetails",
         true,
         {{started}},
         ">STARTED\n1250/1000tar gr\n#Container : 3\nDuration : 0"},
        {"MenuEntry", false, {{Record(3, menu(ItemTare, ScreenEntry))}}, ">Tare / Untare\nCur. tare 250gr"},
        {"LimitEntry",
         false,
         {{Record(3, menu(ItemLimitMinus1000, ScreenEntry))}},
         ">Change -1000gr\nCur. limit 2000gr"},
        {"CalibrationWeightOffered",
         false,
         {{Record(3, menu(ItemCalibrate, ScreenEntry))},
          {Record(4, menu(ItemCalibrate, ScreenCalibrationChoose))}},
         "Step2/4 Set\nweight 500gr ?"},
        {"SelfCheckAndItsEnd",
         false,
         {{Record(3, selfCheck(2))}, {Record(4, selfCheck(0))}},
         ">AUTOFILL Hit\nSET to proceed"},
        {"DetailsSwitchedOnWhileConnected",
         false,
         {{ReadyRecord(3)}, {ReadyRecord(4), true}},
         "\nNot allowed\n#Container : 4\nDuration : 0"},
        {"DetailsSwitchedOffWhileConnected",
         true,
         {{ReadyRecord(3)}, {ReadyRecord(4), false}},
         "\nNot allowed"},
    };
}

// The display for each step, decoded and rendered as from a fresh connection.
std::vector<DisplayDecision> ExpectedDisplays(const DisplayCase& c)
{
    RecordDecoder::State state;
    int32_t memory = 0;
    bool details = c.ShowDetails;
    std::vector<DisplayDecision> decisions;
    for (const DisplayStep& step : c.Steps) {
        details = step.ShowDetails.value_or(details);
        EXPECT_TRUE(RecordDecoder::DecodeRecord(ShownText(step.Record), state));
        decisions.push_back(
            DisplayRenderer::Render(state.Record, state.LastKey, QStringLiteral("gr"), memory, details));
        memory = decisions.back().SelfCheckMemory;
    }
    return decisions;
}

using LinkSessionDisplay = LinkSessionTable<DisplayCase>;

TEST_P(LinkSessionDisplay, DecidesWhatTheRendererShowsForTheRecordsReceived)
{
    const DisplayCase& c = GetParam();
    Options.ShowDetails = c.ShowDetails;
    ASSERT_TRUE(Connected());
    for (const DisplayStep& step : c.Steps) {
        if (step.ShowDetails)
            Session->SetShowDetails(*step.ShowDetails);
        ASSERT_TRUE(SendAndWait(step.Record));
    }

    const std::vector<DisplayDecision> expected = ExpectedDisplays(c);
    ASSERT_EQ(Displays.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i + 1);
        EXPECT_EQ(Displays[i].Line1, expected[i].Line1);
        EXPECT_EQ(Displays[i].Line2, expected[i].Line2);
        EXPECT_EQ(Displays[i].Caption, expected[i].Caption);
        EXPECT_EQ(Displays[i].Colour, expected[i].Colour);
        EXPECT_EQ(Displays[i].SelfCheckMemory, expected[i].SelfCheckMemory);
        EXPECT_EQ(Displays[i].QueueSetPress, expected[i].QueueSetPress);
    }
    EXPECT_EQ(Displays.back().Caption, QString::fromLatin1(c.LastCaption));
    EXPECT_EQ(Session->SelfCheckMemory(), expected.back().SelfCheckMemory);
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkSessionDisplay, testing::ValuesIn(DisplayCases()), RowName);

// ---- The key buttons ----------------------------------------------------------------------------

struct KeyRuleCase
{
    const char* Name;
    void (*Change)(StatusRecord&);
    std::optional<KeyButtonStates> Enabled;
    std::optional<QString> Caption;
    PanelColour Colour;
    void (*Before)(StatusRecord&) = nullptr; // a record sent first, if any
};

std::vector<KeyRuleCase> KeyRuleCases()
{
    const auto caption = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
    return {
        {"AutomaticFillRunning",
         [](StatusRecord& r) {
             r.AutoFill = true;
             r.FillStatus = 2;
         },
         KeyButtonStates{true, false, true}, caption("Abort"), PanelColour::Unchanged},
        {"AutomaticFillOutranksWeighing",
         [](StatusRecord& r) {
             r.AutoFill = true;
             r.Weighing = true;
         },
         KeyButtonStates{true, false, true}, caption("Abort"), PanelColour::Unchanged},
        {"Weighing", [](StatusRecord& r) { r.Weighing = true; }, KeyButtonStates{true, true, false},
         std::nullopt, PanelColour::Unchanged},
        {"SelfCheckRunning", [](StatusRecord& r) { r.SelfCheckStage = 1; },
         KeyButtonStates{false, false, true}, std::nullopt, PanelColour::Unchanged},
        // The self-check is as the display remembers it after the record, not as the record has it.
        {"SelfCheckStageStillRemembered", [](StatusRecord&) {}, KeyButtonStates{false, false, true},
         std::nullopt, PanelColour::Unchanged, [](StatusRecord& r) { r.SelfCheckStage = 5; }},
        {"SelfCheckJustEnded", [](StatusRecord&) {}, KeyButtonStates{true, true, true}, caption("Start"),
         PanelColour::Unchanged, [](StatusRecord& r) { r.SelfCheckStage = 2; }},
        {"AutomaticFillAborted", [](StatusRecord& r) { r.AutoFillAborted = true; },
         KeyButtonStates{true, true, true}, caption("Start"), PanelColour::Default},
        {"AnythingElse", [](StatusRecord&) {}, KeyButtonStates{true, true, true}, caption("Start"),
         PanelColour::Unchanged},
        {"ManualFillWithFillStatus1",
         [](StatusRecord& r) {
             r.ManualFill = true;
             r.FillStatus = 1;
         },
         KeyButtonStates{true, false, false}, caption("Stop"), PanelColour::Unchanged},
        {"ManualFillOutranksAutomaticFill",
         [](StatusRecord& r) {
             r.ManualFill = true;
             r.AutoFill = true;
             r.FillStatus = 1;
         },
         KeyButtonStates{true, false, false}, caption("Stop"), PanelColour::Unchanged},
        {"ManualFillWithOtherFillStatus",
         [](StatusRecord& r) {
             r.ManualFill = true;
             r.FillStatus = 2;
         },
         std::nullopt, std::nullopt, PanelColour::Unchanged},
    };
}

using LinkSessionKeyRules = LinkSessionTable<KeyRuleCase>;

TEST_P(LinkSessionKeyRules, DecidesTheKeyButtonsForTheRecord)
{
    const KeyRuleCase& c = GetParam();
    ASSERT_TRUE(Connected());
    if (c.Before) {
        ASSERT_TRUE(SendAndWait(Record(2, c.Before)));
    }
    ASSERT_TRUE(SendAndWait(Record(3, c.Change)));
    ASSERT_EQ(Keys.size(), c.Before ? 2u : 1u);
    EXPECT_EQ(Keys.back().Enabled, c.Enabled);
    EXPECT_EQ(Keys.back().StartStopCaption, c.Caption);
    EXPECT_EQ(Keys.back().Colour, c.Colour);
    EXPECT_TRUE(Enabled.empty()); // only a lost or found device sets the keys by itself
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkSessionKeyRules, testing::ValuesIn(KeyRuleCases()), RowName);

// ---- The log ------------------------------------------------------------------------------------

struct AutosaveCase
{
    const char* Name;
    int AutosaveCount;
    size_t Records;
    size_t SavedRows; // in the file before Disconnect; the rest are held
};

using LinkSessionAutosave = LinkSessionTable<AutosaveCase>;

TEST_P(LinkSessionAutosave, SavesTheHeldRowsOnceTheyReachTheCount)
{
    const AutosaveCase& c = GetParam();
    Options.Logging = true;
    Options.AutosaveCount = c.AutosaveCount;
    ASSERT_TRUE(Connected());
    EXPECT_TRUE(QDateTime::fromString(Session->ConnectStamp(), FileStampFormat).isValid());
    for (size_t i = 1; i <= c.Records; ++i)
        ASSERT_TRUE(SendAndWait(ReadyRecord(int64_t(i))));

    ASSERT_EQ(LoggedRows.size(), c.Records);
    for (size_t i = 0; i < c.Records; ++i)
        EXPECT_EQ(LoggedRows[i][1], QString::number(i + 1));
    const QByteArray header = CsvLine(LogRow::ColumnCaptions());
    QByteArrayList saved;
    for (size_t i = 0; i < c.SavedRows; ++i)
        saved << CsvLine(LoggedRows[i]);
    const QByteArrayList lines = FileLines(LogFile());
    // Before the first save the file may be missing or hold its header alone.
    ASSERT_TRUE(c.SavedRows == 0 || !lines.isEmpty());
    EXPECT_EQ(lines.value(0, header), header);
    EXPECT_EQ(lines.mid(1), saved);
    EXPECT_EQ(Session->LogRows().Rows(),
              std::vector<LogRow::Row>(LoggedRows.begin() + std::ptrdiff_t(c.SavedRows), LoggedRows.end()));

    // Disconnect saves the rest, after the rows saved already.
    ASSERT_TRUE(Disconnect());
    QByteArrayList all{header};
    for (const LogRow::Row& row : LoggedRows)
        all << CsvLine(row);
    EXPECT_EQ(FileLines(LogFile()), all);
    EXPECT_TRUE(Session->LogRows().Rows().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkSessionAutosave,
                         testing::Values(AutosaveCase{"BeforeTheCount", 3, 2, 0},
                                         AutosaveCase{"AtTheCount", 3, 3, 3},
                                         AutosaveCase{"PastTheCount", 3, 4, 3},
                                         AutosaveCase{"TwiceTheCount", 2, 4, 4},
                                         AutosaveCase{"EveryRecord", 1, 3, 3}),
                         RowName);

// The machine's line: 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
TEST_F(LinkSessionTest, ConnectSetsTheMachinesLine)
{
    ASSERT_TRUE(Connected());
    const termios mode = Pty->Mode();
    EXPECT_EQ(cfgetispeed(&mode), speed_t(B115200));
    EXPECT_EQ(cfgetospeed(&mode), speed_t(B115200));
    EXPECT_EQ(mode.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(mode.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

TEST_F(LinkSessionTest, HoldMarksTheNextRowOnly)
{
    Options.Logging = true;
    Options.AutosaveCount = 100;
    ASSERT_TRUE(Connected());
    Session->MarkHold();
    Session->MarkHold(); // twice before a record still marks one row
    ASSERT_TRUE(SendAndWait(ReadyRecord(1)));
    ASSERT_TRUE(SendAndWait(ReadyRecord(2)));
    Session->MarkHold();
    ASSERT_TRUE(SendAndWait(ReadyRecord(3)));

    constexpr size_t hold = LogRow::ColumnCount - 1;
    ASSERT_EQ(LogRow::ColumnCaptions()[hold], QStringLiteral("HOLD"));
    const std::vector<LogRow::Row>& rows = Session->LogRows().Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][hold], QStringLiteral("true"));
    EXPECT_EQ(rows[1][hold], QStringLiteral("false"));
    EXPECT_EQ(rows[2][hold], QStringLiteral("true"));
    EXPECT_FALSE(Session->HoldPending());
}

// ---- Fills ---------------------------------------------------------------------------------------

TEST_F(LinkSessionTest, FillsAreToldWithoutLoggingAndNoFileIsMade)
{
    // Sent faster than the scale settles: each fill is taken unsettled as the next one starts.
    std::vector<RegisteredFill> fills;
    QObject::connect(Session.get(), &LinkSession::FillRegistered, Session.get(),
                     [&](const RegisteredFill& fill) { fills.push_back(fill); });
    Options.Logging = false;
    Options.Batch = QStringLiteral("L1");
    Options.Tolerance = FillTolerance{5, 10};
    ASSERT_TRUE(Connected());
    const std::vector<StatusRecord> records = FillScript::Records();
    for (size_t i = 0; i < records.size(); ++i) {
        if (i == 3)
            Session->MarkHold(); // while the first fill runs
        ASSERT_TRUE(SendAndWait(records[i]));
        EXPECT_FALSE(Session->HoldPending()) << "the record took the mark, as its row would have";
    }
    ASSERT_EQ(fills.size(), 2U);
    ASSERT_TRUE(Disconnect());
    ASSERT_EQ(fills.size(), 3U);
    EXPECT_EQ(fills[0].Fill.ContainerNumber, 1);
    EXPECT_TRUE(fills[0].Fill.Held);
    EXPECT_FALSE(fills[1].Fill.Held);
    EXPECT_EQ(fills[1].Fill.Result, FillResult::Over);
    EXPECT_TRUE(fills[2].Fill.Unfinished);
    for (const RegisteredFill& fill : fills) {
        EXPECT_EQ(fill.Batch, QStringLiteral("L1"));
        EXPECT_FALSE(fill.Start.Time.isNull());
        EXPECT_LE(fill.Start.Time, fill.End.Time);
    }
    EXPECT_EQ(Session->HeldFills(), 0U);
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(LinkSessionTest, DeviceLossEndsTheFillUnderWayAndTheNextStartsAfresh)
{
    std::vector<RegisteredFill> fills;
    QObject::connect(Session.get(), &LinkSession::FillRegistered, Session.get(),
                     [&](const RegisteredFill& fill) { fills.push_back(fill); });
    ASSERT_TRUE(QFile::link(Pty->Path(), DeviceLink()));
    Options.PortName = DeviceLink();
    Options.Logging = true;
    Options.AutosaveCount = 100;
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(SendAndWait(FillScript::Step(4, 1, 0, false, 0)));
    ASSERT_TRUE(SendAndWait(FillScript::Step(4, 2, 120, false, 1)));
    PullTheCable();
    ASSERT_TRUE(WaitFor([this] { return Session->DeviceIsLost(); }, Wait));
    ASSERT_EQ(fills.size(), 1U);
    EXPECT_TRUE(fills[0].Fill.Unfinished);
    EXPECT_EQ(fills[0].Fill.NetWeight, 120);
    // Written at once, though the rows wait for the autosave count.
    const QString fillsFile = Dir.path() + u'/' + Session->ConnectStamp() + QStringLiteral("-gr-fills.csv");
    EXPECT_EQ(FileLines(fillsFile).size(), 2);

    ASSERT_TRUE(PlugBackIn());
    ASSERT_TRUE(WaitFor([this] { return !Session->DeviceIsLost(); }, Wait));
    ASSERT_TRUE(SendAndWait(FillScript::Step(4, 2, 300, false, 2)));
    ASSERT_TRUE(Disconnect());
    ASSERT_EQ(fills.size(), 2U);
    EXPECT_TRUE(fills[1].Fill.Unfinished);
    EXPECT_EQ(fills[1].Fill.ContainerNumber, 4);
    EXPECT_EQ(fills[1].Fill.NetWeight, 300);
    EXPECT_EQ(fills[1].Fill.StartMsecs, fills[1].Fill.EndMsecs) << "one record after the loss";
    QByteArrayList expected = {FillsCsv::HeaderLine()};
    for (const RegisteredFill& f : fills)
        expected.push_back(FillsCsv::Line(f.Fill, f.Start, f.End, f.Batch).chopped(1));
    EXPECT_EQ(FileLines(fillsFile), expected);
}

TEST_F(LinkSessionTest, LogsNothingWithLoggingOff)
{
    Options.Logging = false;
    ASSERT_TRUE(Connected());
    for (int64_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(SendAndWait(ReadyRecord(i)));
    ASSERT_TRUE(Disconnect());
    EXPECT_TRUE(LoggedRows.empty());
    EXPECT_TRUE(Session->LogRows().Rows().empty());
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// ---- The chart ----------------------------------------------------------------------------------

struct ChartCase
{
    const char* Name;
    int32_t Weight;
    int32_t Tare;
    int64_t Net;
};

using LinkSessionChart = LinkSessionTable<ChartCase>;

TEST_P(LinkSessionChart, PlotsTheNetWeight)
{
    const ChartCase& c = GetParam();
    Options.Graph = true;
    ASSERT_TRUE(Connected());
    const StatusRecord r = Record(3, [&](StatusRecord& s) {
        s.Weight = c.Weight;
        s.Tare = c.Tare;
    });
    ASSERT_TRUE(SendAndWait(r));
    EXPECT_EQ(DisplayRenderer::NetWeight(r), c.Net);
    EXPECT_EQ(Points, std::vector<double>{static_cast<double>(c.Net)});
}

constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(Rows, LinkSessionChart,
                         testing::Values(ChartCase{"Positive", 1250, 250, 1000},
                                         ChartCase{"Negative", 100, 350, -250},
                                         ChartCase{"AboveThe32BitRange", Max32, Min32, 4294967295LL},
                                         ChartCase{"BelowThe32BitRange", Min32, Max32, -4294967295LL}),
                         RowName);

struct GraphCase
{
    const char* Name;
    bool Graph;
};

using LinkSessionGraph = LinkSessionTable<GraphCase>;

TEST_P(LinkSessionGraph, GivesAPointForEachValidRecordWhileTheGraphIsOn)
{
    Options.Graph = GetParam().Graph;
    ASSERT_TRUE(Connected());
    const StatusRecord first = ReadyRecord(1);
    const StatusRecord second = Record(2, [](StatusRecord& r) { r.Weight = 400; });
    ASSERT_TRUE(Pty->Write(RecordText(first) + "ABC\r\n#1$\r\n" + RecordText(second)));
    ASSERT_TRUE(WaitFor([this] { return Handled == 2; }, Wait));
    EXPECT_EQ(Lines.size(), 4u);
    const std::vector<double> expected{static_cast<double>(DisplayRenderer::NetWeight(first)),
                                       static_cast<double>(DisplayRenderer::NetWeight(second))};
    EXPECT_EQ(Points, GetParam().Graph ? expected : std::vector<double>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkSessionGraph,
                         testing::Values(GraphCase{"On", true}, GraphCase{"Off", false}), RowName);

// ---- Keys to the machine ------------------------------------------------------------------------

// After the operator chose the calibration weight with a long Set press, the machine waits for a
// short one: the session presses it itself, once, before it reads on, even when the next records
// are there already.
TEST_F(LinkSessionTest, PressesSetOnceAfterTheCalibrationWeightWasChosen)
{
    using namespace MachineProtocol;
    ASSERT_TRUE(Connected());
    const auto calibration = [](int64_t container, int32_t screen) {
        return Record(container, [screen](StatusRecord& r) {
            r.MenuItem = ItemCalibrate;
            r.ScreenId = screen;
        });
    };
    std::vector<QByteArray> sentBefore; // what the machine had received before each record was done
    std::vector<bool> keyWaiting;       // a key waited to go out at the end of each record
    OnHandled = [&] {
        // Nothing is written while this runs: it runs on the thread that writes.
        sentBefore.push_back(Pty->Read(Handled == 3 ? Wait : 0));
        keyWaiting.push_back(Session->Status() == thWriting);
    };
    ASSERT_TRUE(Pty->Write(RecordText(calibration(3, ScreenCalibrationChoose)) +
                           RecordText(calibration(4, ScreenCalibrationSelected)) +
                           RecordText(calibration(5, ScreenCalibrationSelected)) +
                           RecordText(calibration(6, ScreenCalibrationSelected))));
    ASSERT_TRUE(WaitFor([this] { return Handled == 4; }, Wait));

    EXPECT_EQ(sentBefore, (std::vector<QByteArray>{"", "", QByteArray(1, KeySetShort), ""}));
    EXPECT_EQ(keyWaiting, (std::vector<bool>{false, true, false, false}));
    ASSERT_EQ(Displays.size(), 4u);
    EXPECT_EQ(Displays[1].Line1, QStringLiteral("Step2/4 Selected"));
    EXPECT_TRUE(Displays[1].QueueSetPress);
    EXPECT_FALSE(Displays[2].QueueSetPress);
    EXPECT_FALSE(Displays[3].QueueSetPress);
    EXPECT_EQ(Session->Decoded().LastKey, LastKey::SetShort);

    // No second Set press is on its way: the next key the machine gets is the operator's.
    OnHandled = nullptr;
    Session->PressKey(KeyMenu);
    EXPECT_EQ(FirstBytesSent(), QByteArray(1, KeyMenu));
}

struct KeyCase
{
    const char* Name;
    char Key;
};

using LinkSessionKeys = LinkSessionTable<KeyCase>;

TEST_P(LinkSessionKeys, PressedKeyReachesTheMachine)
{
    ASSERT_TRUE(Connected());
    Session->PressKey(uint8_t(GetParam().Key));
    EXPECT_EQ(FirstBytesSent(), QByteArray(1, GetParam().Key));
    EXPECT_TRUE(WaitFor([this] { return Session->Status() == thReading; }, Wait));
    EXPECT_TRUE(Messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkSessionKeys,
                         testing::Values(KeyCase{"Start", MachineProtocol::KeyStart},
                                         KeyCase{"Menu", MachineProtocol::KeyMenu},
                                         KeyCase{"SetShort", MachineProtocol::KeySetShort},
                                         KeyCase{"SetLong", MachineProtocol::KeySetLong}),
                         RowName);

TEST_F(LinkSessionTest, KeysPressedWhileNotConnectedAreNeverSent)
{
    using namespace MachineProtocol;
    Session->PressKey(KeyStart);
    EXPECT_EQ(Session->Status(), thJustCreated);

    ASSERT_TRUE(Connected());
    ASSERT_TRUE(Disconnect());
    Session->PressKey(KeySetLong);
    EXPECT_EQ(Session->Status(), thIdle);

    // Neither press went out then, nor with the next connection: the machine gets this one first.
    ASSERT_TRUE(Connected());
    Session->PressKey(KeyMenu);
    EXPECT_EQ(FirstBytesSent(), QByteArray(1, KeyMenu));
}

// ---- The device goes away -----------------------------------------------------------------------

TEST_F(LinkSessionTest, LostDeviceTurnsTheKeysOffAndIsFoundAgainUnderItsName)
{
    ASSERT_TRUE(QFile::link(Pty->Path(), DeviceLink()));
    Options.PortName = DeviceLink();
    ASSERT_TRUE(Connected());
    // A manual fill runs: Start (reading Stop) only; then a record under which nothing changes.
    ASSERT_TRUE(SendAndWait(Record(3, [](StatusRecord& r) {
        r.ManualFill = true;
        r.FillStatus = 1;
    })));
    ASSERT_TRUE(SendAndWait(Record(4, [](StatusRecord& r) {
        r.ManualFill = true;
        r.FillStatus = 2;
    })));

    PullTheCable();
    ASSERT_TRUE(WaitFor([this] { return Session->DeviceIsLost(); }, Wait));
    EXPECT_EQ(Statuses.back(), QStringLiteral("Status : DEVICE LOST"));
    EXPECT_EQ(Enabled, std::vector<KeyButtonStates>{KeyButtonStates{}});
    EXPECT_TRUE(Session->Connected());

    ASSERT_TRUE(PlugBackIn());
    ASSERT_TRUE(WaitFor([this] { return !Session->DeviceIsLost(); }, Wait));
    EXPECT_EQ(Statuses.back(), QStringLiteral("Status : CONNECTED"));
    EXPECT_EQ(Enabled,
              (std::vector<KeyButtonStates>{KeyButtonStates{}, KeyButtonStates{true, false, false}}));
    EXPECT_TRUE(Session->Connected());

    // The link reads on from the device that came back.
    const StatusRecord after = ReadyRecord(5);
    ASSERT_TRUE(SendAndWait(after));
    EXPECT_EQ(Lines.back(), (ShownLine{ShownText(after), true}));
}

// Records the port had received when the device went away are all handled, in order, before the
// loss is acted on.
TEST_F(LinkSessionTest, LinesReceivedBeforeALossAreHandledFirst)
{
    // The first record is handled at once; the rest follow it closely and wait in the session for
    // the next batch, far off, when the cable is pulled. Once the system holds none of them the port
    // has taken all of them: a hang-up drops what the system still holds.
    constexpr int64_t records = 50;
    QByteArray burst;
    for (int64_t i = 2; i <= records; ++i)
        burst += RecordText(ReadyRecord(i));
    LinkSession::Seams seams;
    seams.BatchInterval = std::chrono::hours(1);
    UseSeams(std::move(seams));
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(SendAndWait(ReadyRecord(1)));
    ASSERT_TRUE(Pty->Write(burst));
    ASSERT_TRUE(WaitFor([this] { return Pty->Unread() == 0; }, Wait));
    WaitFor([] { return false; }, 50);
    ASSERT_EQ(Pty->Unread(), 0);
    ASSERT_LT(Handled, size_t(records));
    PullTheCable();
    ASSERT_TRUE(WaitFor([this] { return Session->DeviceIsLost(); }, Wait));

    EXPECT_EQ(HandledAtKeysEnabled, std::vector<size_t>{size_t(records)});
    ASSERT_EQ(Lines.size(), size_t(records));
    for (int64_t i = 1; i <= records; ++i)
        EXPECT_EQ(Lines[size_t(i - 1)], (ShownLine{ShownText(ReadyRecord(i)), true}));
}

TEST_F(LinkSessionTest, DisconnectWhileTheDeviceIsLostEndsTheConnection)
{
    Options.Logging = true;
    Options.AutosaveCount = 100;
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(SendAndWait(ReadyRecord(3)));
    PullTheCable();
    ASSERT_TRUE(WaitFor([this] { return Session->DeviceIsLost(); }, Wait));

    ASSERT_TRUE(Disconnect());
    EXPECT_EQ(Ended, 1);
    EXPECT_EQ(Statuses.back(), QStringLiteral("Status : DISCONNECTED"));
    EXPECT_FALSE(Session->Connected());
    EXPECT_FALSE(Session->DeviceIsLost());
    EXPECT_EQ(Session->Serial(), nullptr);
    // The row held through the loss is saved.
    ASSERT_EQ(LoggedRows.size(), 1u);
    EXPECT_EQ(FileLines(LogFile()),
              (QByteArrayList{CsvLine(LogRow::ColumnCaptions()), CsvLine(LoggedRows[0])}));
}

// ---- Connecting ---------------------------------------------------------------------------------

// A port name that cannot lead to a serial port is refused before anything is opened, with a
// message that says what to do: an empty one would otherwise open the working directory.
TEST_F(LinkSessionTest, PortNameThatCannotBeAPortIsRefusedBeforeOpening)
{
    const QString plainFile = Dir.filePath(QStringLiteral("notes.txt"));
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case
    {
        const char* Name;
        QString PortName;
        QString Told;
    };
    const QString chooseOrType = QStringLiteral("choose or type the interface port");
    const Case cases[] = {
        {"empty", QString(), chooseOrType},
        {"spaces only", QStringLiteral("   "), chooseOrType},
        {"a directory", Dir.path(), u'"' + Dir.path() + QStringLiteral("\" is a directory")},
        {"the working directory by a relative name", QStringLiteral("."),
         QStringLiteral("\".\" (") + QDir::currentPath() + QStringLiteral(") is a directory")},
        {"a plain file", plainFile, u'"' + plainFile + QStringLiteral("\" is a plain file")},
    };
    Options.Logging = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Options.PortName = c.PortName;
        Statuses.clear();
        const LinkSession::ConnectResult result = Connect();
        EXPECT_EQ(result.Outcome, Outcome::PortNameUnusable);
        EXPECT_TRUE(result.Message.contains(c.Told)) << result.Message.toStdString();
        EXPECT_TRUE(result.Message.contains(chooseOrType)) << result.Message.toStdString();
        EXPECT_EQ(Statuses, QStringList());
        EXPECT_FALSE(Session->Connected());
        EXPECT_EQ(Session->Serial(), nullptr);
        EXPECT_EQ(Session->Status(), thJustCreated);
    }
    EXPECT_EQ(QDir(Dir.path()).entryList({QStringLiteral("*.csv")}), QStringList());
}

TEST_F(LinkSessionTest, PortThatCannotBeOpenedIsAFailedConnect)
{
    Options.PortName = Dir.filePath(QStringLiteral("no-such-device"));
    const LinkSession::ConnectResult result = Connect();
    EXPECT_EQ(result.Outcome, Outcome::PortNotOpened);
    EXPECT_TRUE(result.Message.startsWith(QStringLiteral("ESerialPortError error raised, with message : ")))
        << result.Message.toStdString();
    EXPECT_EQ(Statuses, QStringList{QStringLiteral("Status : CONNECTION ERROR")});
    EXPECT_FALSE(Session->Connected());
    EXPECT_EQ(Session->Serial(), nullptr);
    EXPECT_EQ(Session->Status(), thJustCreated);

    // The next connect to a device that is there goes through.
    Options.PortName = Pty->Path();
    ASSERT_TRUE(Connected());
    EXPECT_EQ(Statuses.back(), QStringLiteral("Status : CONNECTED"));
    EXPECT_EQ(Session->Status(), thReading);
    ASSERT_TRUE(SendAndWait(ReadyRecord(3)));
}

struct OutputDirectoryCase
{
    const char* Name;
    bool Logging;
    bool PlainFile; // the output path names a file; otherwise nothing
    Outcome Expected;
    const char* Message;
};

using LinkSessionOutputDirectory = LinkSessionTable<OutputDirectoryCase>;

TEST_P(LinkSessionOutputDirectory, IsCheckedBeforeThePortIsOpened)
{
    const OutputDirectoryCase& c = GetParam();
    Options.Logging = c.Logging;
    Options.OutputDirectory = Dir.filePath(QStringLiteral("logs"));
    if (c.PlainFile) {
        QFile file(Options.OutputDirectory);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const LinkSession::ConnectResult result = Connect();
    EXPECT_EQ(result.Outcome, c.Expected);
    EXPECT_EQ(result.Message, QString::fromLatin1(c.Message));
    const bool connected = c.Expected == Outcome::Connected;
    EXPECT_EQ(Session->Connected(), connected);
    EXPECT_EQ(Session->Serial() != nullptr, connected);
    EXPECT_EQ(Session->Status(), connected ? thReading : thJustCreated);
    EXPECT_EQ(Statuses, connected ? QStringList{QStringLiteral("Status : CONNECTED")} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkSessionOutputDirectory,
    testing::Values(OutputDirectoryCase{"Missing", true, false, Outcome::OutputDirectoryUnusable,
                                        "Select a valid output directory"},
                    OutputDirectoryCase{"AFile", true, true, Outcome::OutputDirectoryUnusable,
                                        "Select a valid output directory"},
                    OutputDirectoryCase{"MissingWithoutLogging", false, false, Outcome::Connected, ""}),
    RowName);

} // namespace

// A disconnect asked for again, or when there is no connection, changes nothing: a second step would
// end the next connection.
TEST_F(LinkSessionTest, DisconnectIsAskedForOncePerConnection)
{
    Session->Disconnect(); // never connected
    ASSERT_TRUE(Connected());
    Session->Disconnect();
    Session->Disconnect();
    ASSERT_TRUE(WaitFor([this] { return Ended == 1; }, Wait));
    ASSERT_TRUE(Connected());
    WaitFor([this] { return Ended > 1; }, 300);
    EXPECT_EQ(Ended, 1);
    EXPECT_TRUE(Session->Connected());
    EXPECT_TRUE(SendAndWait(ReadyRecord(5)));
}

// The interval of the search for a lost device is the one set when the device goes.
TEST_F(LinkSessionTest, ALostDeviceIsLookedForAtTheIntervalSetLast)
{
    ASSERT_TRUE(QFile::link(Pty->Path(), DeviceLink()));
    Options.PortName = DeviceLink();
    ASSERT_TRUE(Connected());
    Session->SetReconnectInterval(std::chrono::hours(1));
    PullTheCable();
    ASSERT_TRUE(WaitFor([this] { return Session->DeviceIsLost(); }, Wait));
    ASSERT_TRUE(PlugBackIn());
    WaitFor([this] { return !Session->DeviceIsLost(); }, 1500);
    EXPECT_TRUE(Session->DeviceIsLost());
}

// ---- Lines as they arrive -----------------------------------------------------------------------

struct BurstCase
{
    const char* Name;
    std::vector<size_t> Bursts; // records in each write of the machine
    size_t SplitAt;             // > 0: each write is cut after this many bytes, the rest sent after
};

using LinkSessionBursts = LinkSessionTable<BurstCase>;

// However the machine's writes bunch or cut the lines, each is handled once, in order.
TEST_P(LinkSessionBursts, EveryLineIsHandledOnceInOrder)
{
    const BurstCase& c = GetParam();
    ASSERT_TRUE(Connected());
    std::vector<ShownLine> expected;
    int64_t container = 0;
    for (size_t records : c.Bursts) {
        QByteArray burst;
        for (size_t i = 0; i < records; ++i) {
            const StatusRecord r = ReadyRecord(++container);
            burst += RecordText(r);
            expected.push_back({ShownText(r), true});
        }
        if (c.SplitAt > 0 && c.SplitAt < size_t(burst.size())) {
            ASSERT_TRUE(Pty->Write(burst.left(qsizetype(c.SplitAt))));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(Pty->Write(burst.mid(qsizetype(c.SplitAt))));
        } else {
            ASSERT_TRUE(Pty->Write(burst));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WaitFor([&] { return Handled >= expected.size(); }, Wait));
    WaitFor([] { return false; }, 100); // nothing more comes
    EXPECT_EQ(Lines, expected);
    EXPECT_EQ(Handled, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkSessionBursts,
                         testing::Values(BurstCase{"OneByOne", {1, 1, 1, 1, 1, 1, 1, 1}, 0},
                                         BurstCase{"AllAtOnce", {200}, 0},
                                         BurstCase{"UnevenBursts", {1, 30, 2, 90, 1}, 0},
                                         BurstCase{"LinesCutAcrossWrites", {3, 3, 3}, 70}),
                         RowName);

// A disconnect asked for while a batch is handled: no line after it is handled, and the step runs
// once.
TEST_F(LinkSessionTest, NoLineIsHandledAfterADisconnectAndTheStepRunsOnce)
{
    ASSERT_TRUE(Connected());
    OnHandled = [this] {
        if (Handled == 2)
            Session->Disconnect();
    };
    QByteArray burst;
    for (int64_t i = 1; i <= 6; ++i)
        burst += RecordText(ReadyRecord(i));
    ASSERT_TRUE(Pty->Write(burst));
    ASSERT_TRUE(WaitFor([this] { return Ended == 1; }, Wait));
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(Handled, 2u);
    EXPECT_EQ(Ended, 1);
    EXPECT_EQ(Session->Status(), thIdle);
}

// A key pressed and Disconnect clicked before the key's write turn came: the key is not sent.
TEST_F(LinkSessionTest, AKeyStillWaitingAtDisconnectIsNotSent)
{
    ASSERT_TRUE(Connected());
    Session->PressKey(MachineProtocol::KeyStart);
    EXPECT_EQ(Session->Status(), thWriting);
    ASSERT_TRUE(Disconnect());
    EXPECT_EQ(Pty->Read(100), QByteArray());
}

// A key the operator presses while a batch is handled goes out before the next record is.
TEST_F(LinkSessionTest, AKeyPressedDuringABatchGoesOutBeforeTheNextRecord)
{
    ASSERT_TRUE(Connected());
    std::vector<QByteArray> sentBefore; // what the machine had at the end of each record
    OnHandled = [&] {
        if (Handled == 2)
            Session->PressKey(MachineProtocol::KeyMenu);
        sentBefore.push_back(Pty->Read(0));
    };
    QByteArray burst;
    for (int64_t i = 1; i <= 4; ++i)
        burst += RecordText(ReadyRecord(i));
    ASSERT_TRUE(Pty->Write(burst));
    ASSERT_TRUE(WaitFor([this] { return Handled == 4; }, Wait));
    EXPECT_EQ(sentBefore, (std::vector<QByteArray>{"", "", QByteArray(1, MachineProtocol::KeyMenu), ""}));
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(Pty->Read(0), QByteArray()) << "sent once";
}

// Records that stream are saved a batch at a time (with a save due for every row), each row once
// and in order; the window is told once per batch.
TEST_F(LinkSessionTest, StreamingRecordsAreSavedOncePerBatch)
{
    Options.Logging = true;
    Options.AutosaveCount = 1;
    // Rows of each save, and batches told; the session outlives this test's body.
    const auto saves = std::make_shared<std::vector<size_t>>();
    const auto batches = std::make_shared<size_t>(0);
    LinkSession::Seams seams;
    seams.AppendLog = [saves](const QString& fileName, const std::array<QString, LogRow::ColumnCount>& header,
                              std::span<const LogRow::Row> rows, DiskSync* sync) {
        saves->push_back(rows.size());
        return CsvLog::Append(fileName, header, rows, sync);
    };
    UseSeams(std::move(seams));
    ASSERT_TRUE(Connected());
    QObject::connect(Session.get(), &LinkSession::BatchHandled, Session.get(), [batches] { ++*batches; });
    constexpr size_t records = 120;
    // About 400 records a second, one write each, from another thread as from a machine.
    std::thread machine([this] {
        for (size_t i = 1; i <= records; ++i) {
            Pty->Write(RecordText(ReadyRecord(int64_t(i))));
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
    });
    const bool all = WaitFor([this] { return Handled == records; }, Wait);
    machine.join();
    ASSERT_TRUE(all);

    EXPECT_LT(saves->size(), records / 2) << "not one save per record";
    EXPECT_EQ(*batches, saves->size());
    size_t saved = 0;
    for (size_t rows : *saves)
        saved += rows;
    EXPECT_EQ(saved, records);
    const QByteArrayList lines = FileLines(LogFile());
    ASSERT_EQ(size_t(lines.size()), records + 1);
    for (size_t i = 0; i < records; ++i)
        EXPECT_EQ(lines[qsizetype(i + 1)], CsvLine(LoggedRows[i]));
}

// A batch that crosses the autosave count saves the rows up to its last crossing, as record by
// record they would have been saved, and keeps the rest for the next.
TEST_F(LinkSessionTest, ABatchSavesTheRowsUpToTheAutosaveCount)
{
    Options.Logging = true;
    Options.AutosaveCount = 10;
    const auto saves = std::make_shared<std::vector<size_t>>();
    LinkSession::Seams seams;
    seams.AppendLog = [saves](const QString& fileName, const std::array<QString, LogRow::ColumnCount>& header,
                              std::span<const LogRow::Row> rows, DiskSync* sync) {
        saves->push_back(rows.size());
        return CsvLog::Append(fileName, header, rows, sync);
    };
    seams.BatchInterval = std::chrono::milliseconds(300);
    UseSeams(std::move(seams));
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(SendAndWait(ReadyRecord(1)));
    // 24 records close behind the first: they wait for one batch.
    QByteArray burst;
    for (int64_t i = 2; i <= 25; ++i)
        burst += RecordText(ReadyRecord(i));
    ASSERT_TRUE(Pty->Write(burst));
    ASSERT_TRUE(WaitFor([this] { return Handled == 25; }, Wait));
    EXPECT_EQ(*saves, std::vector<size_t>{20});
    EXPECT_EQ(Session->LogRows().Rows().size(), size_t(5));
    const QByteArrayList lines = FileLines(LogFile());
    ASSERT_EQ(lines.size(), 21);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(lines[qsizetype(i + 1)], CsvLine(LoggedRows[i]));
}

// The link's state is told as a typed event, once per change: a failed record or a save that
// fails changes the status line, not the state.
TEST_F(LinkSessionTest, TheLinkStateIsToldOncePerChange)
{
    std::vector<LinkState> told;
    QObject::connect(Session.get(), &LinkSession::LinkStateChanged, Session.get(),
                     [&](LinkState state) { told.push_back(state); });
    ASSERT_TRUE(QFile::link(Pty->Path(), DeviceLink()));
    Options.PortName = DeviceLink();
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(SendAndWait(ReadyRecord(1)));
    ASSERT_TRUE(Pty->Write("#1,2,3$\r\n"));
    ASSERT_TRUE(WaitFor([this] { return Session->ShowsTurnError(); }, Wait));
    PullTheCable();
    ASSERT_TRUE(WaitFor([this] { return Session->DeviceIsLost(); }, Wait));
    ASSERT_TRUE(PlugBackIn());
    ASSERT_TRUE(WaitFor([this] { return !Session->DeviceIsLost(); }, Wait));
    ASSERT_TRUE(Disconnect());
    EXPECT_EQ(told, (std::vector<LinkState>{LinkState::Connected, LinkState::DeviceLost, LinkState::Connected,
                                             LinkState::Disconnected}));
    EXPECT_EQ(Session->CurrentState(), LinkState::Disconnected);
}
