// End to end through the main window: a pseudo-terminal stands for the machine's serial port,
// real files and real widgets on the offscreen platform.

#include <cerrno>
#include <chrono>
#include <future>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

#include "session/LogTableModel.h"
#include "Startup.h"
#include "session/LinkSession.h"
#include "UnitGraph.h"
#include "UnitMain.h"
#include "link/BlockSerial.h"
#include "model/LogRow.h"
#include "persistence/CsvLog.h"
#include "persistence/FillsCsv.h"
#include "support/EventLoopWait.h"
#include "support/FillScript.h"
#include "support/PseudoTerminal.h"
#include "support/RecordText.h"
#include "support/SmallFileSystem.h"
#include "ui/UiTestSupport.h"
#include "ui_UnitMain.h"

#include <unistd.h>

namespace {

constexpr int Wait = 5000; // ms; generous, the turns themselves take microseconds

QByteArrayList DataLines(const QByteArray& csv)
{
    QByteArrayList lines = csv.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

} // namespace

class TestLink : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestWorkspace> Workspace;
    std::unique_ptr<PseudoTerminal> Pty;
    Ui::TFormMain* C = nullptr;

    TFormMain& Main() { return *FormMain; }
    QString Status(int panel) { return Main().StatusPanelText(panel); }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    bool ConnectTo(const QString& port)
    {
        C->EditPort->setText(port);
        Click(C->ButtonConnectDisconnect);
        return Main().Session().Connected();
    }

    void Disconnect()
    {
        Click(C->ButtonConnectDisconnect);
        QTRY_VERIFY_WITH_TIMEOUT(!Main().Session().Connected(), Wait);
    }

    void Send(const StatusRecord& r) { QVERIFY(Pty->Write(RecordText(r))); }

    // Sends a record, waits until the window has handled it, and shows what it shows at once
    // (texts that change with every record otherwise reach the screen a few times a second).
    void SendAndWait(const StatusRecord& r)
    {
        const size_t before = Handled;
        const QByteArray text = RecordText(r);
        QVERIFY(Pty->Write(text));
        QVERIFY(WaitFor([&] { return Handled > before; }, Wait));
        Main().PresentNow();
        const QString shown =
            QStringLiteral("Code : ") + QString::fromLatin1(text.chopped(2)) + QStringLiteral(" [valid]");
        QCOMPARE(Status(1), shown);
    }

    size_t Handled = 0; // valid records the window has handled
    std::function<void()> OnHandled; // at the end of each turn that handled a valid record

    // Connects with logging into a directory of its own, logs a few records, takes the directory
    // away and disconnects: the save at Disconnect fails and the rows stay. Returns the directory.
    QString DisconnectWithRowsUnsaved(int records)
    {
        const QString directory = Workspace->FilePath(QStringLiteral("logs"));
        if (!QDir().mkpath(directory))
            return {};
        C->EditOutputPath->setText(directory);
        if (!ConnectTo(Pty->Path()))
            return {};
        for (int i = 1; i <= records; ++i) {
            StatusRecord r = ReadyRecord();
            r.ContainerNumber = i;
            SendAndWait(r);
        }
        QDir(directory).removeRecursively();
        Disconnect();
        return directory;
    }

    QString LogFileIn(const QString& directory, const QString& stamp)
    {
        return directory + u'/' + stamp + QStringLiteral("-gr.csv");
    }

    QString FillsFileIn(const QString& directory) const
    {
        return directory + u'/' + FormMain->Session().ConnectStamp() + QStringLiteral("-gr-fills.csv");
    }

    // Sends the script's records from first to end at the script's pace; before the record at
    // each index of pauses, runs what goes with it.
    void SendScript(size_t first, size_t end, const std::map<size_t, std::function<void()>>& pauses = {})
    {
        const QByteArrayList lines = FillScript::Lines();
        for (size_t i = first; i < end; ++i) {
            if (const auto pause = pauses.find(i); pause != pauses.end())
                pause->second();
            QVERIFY(Pty->Write(lines[qsizetype(i)]));
            QTest::qWait(FillScript::PaceMs);
        }
        QVERIFY(WaitFor([&] { return Pty->Unread() == 0; }, Wait));
    }

    // Where the second fill of the script starts.
    static size_t SecondFill() { return 6 + FillScript::StopReadings; }

    // The windows, with a link session that takes these seams.
    void OpenForms(LinkSession::Seams seams = {})
    {
        CreateForms(std::move(seams));
        FormMain->show();
        C = &FormMain->Controls();
        C->SpinEditSaveEveryXEntries->setValue(100);
        Handled = 0;
        OnHandled = [this] { ++Handled; };
        connect(&FormMain->Session(), &LinkSession::RecordHandled, this, [this] { OnHandled(); });
    }

    // The windows again, before anything was done with them, their link taking these seams.
    void ReopenForms(LinkSession::Seams seams)
    {
        DestroyForms();
        OpenForms(std::move(seams));
    }

private Q_SLOTS:
    void init()
    {
        Workspace = std::make_unique<TestWorkspace>();
        Pty = std::make_unique<PseudoTerminal>();
        QVERIFY(Pty->IsOpen());
        OpenForms();
    }

    void cleanup()
    {
        if (FormMain && FormMain->Session().Connected())
            Disconnect();
        DestroyForms();
        Pty.reset();
        Workspace.reset();
    }

    void ConnectShowsRecordsAndKeyStates()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED"));
        QCOMPARE(C->ButtonConnectDisconnect->text(), QStringLiteral("Disconnect"));
        QCOMPARE(Main().Session().Status(), thReading);
        QVERIFY(!C->EditPort->isEnabled());
        QVERIFY(!C->GroupBoxLogAndGraph->isEnabled());
        QVERIFY(C->BitBtnHold->isEnabled());
        QVERIFY(C->ButtonShowGraph->isEnabled());

        // An automatic fill after Start: the display follows, the Start key reads Abort.
        StatusRecord r = ReadyRecord();
        r.RunState = 1;
        r.AutoFill = true;
        r.FillStatus = 2;
        r.MenuItem = 1;
        r.ScreenId = 3;
        SendAndWait(r);
        QCOMPARE(C->LabelScreen->text(),
                 QStringLiteral(">STARTED\n1250/1000tar gr\n#Container : 3\nDuration : 0"));
        QCOMPARE(C->BitBtnStartStop->text(), QStringLiteral("Abort"));
        QVERIFY(C->BitBtnStartStop->isEnabled());
        QVERIFY(!C->BitBtnMenu->isEnabled());
        QVERIFY(C->BitBtnSet->isEnabled());
        QCOMPARE(C->PanelTopLeft->palette().color(QPalette::Window), QColor(Qt::red));

        // A line that is not a record is shown as such and changes nothing else.
        QVERIFY(Pty->Write("ABC\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(Status(1), QStringLiteral("Code : ABC [invalid]"), Wait);
        QCOMPARE(C->BitBtnStartStop->text(), QStringLiteral("Abort"));

        // A framed line with too few fields: shown as valid, reported, and the link goes on.
        QVERIFY(Pty->Write("#1$\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(Status(1), QStringLiteral("Code : #1$ [valid]"), Wait);
        QVERIFY(Status(0).startsWith(QStringLiteral("Status : ERROR")));
        r.AutoFill = false;
        r.FillStatus = 4;
        r.RunState = 0;
        SendAndWait(r);
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED"));
        QCOMPARE(C->BitBtnStartStop->text(), QStringLiteral("Start"));
        QCOMPARE(C->LabelScreen->text().section(u'\n', 0, 0), QStringLiteral(">Stopped"));

        // Every valid record is a chart point of the net weight.
        QCOMPARE(FormGraph->PointCount(), 2);
        QCOMPARE(FormGraph->PointY(0), 1000.0);
    }

    void RecordsArrivingTogetherAreHandledOneByOneInOrder()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        QByteArray burst;
        for (int i = 1; i <= 500; ++i) {
            StatusRecord r = ReadyRecord();
            r.ContainerNumber = i;
            burst += RecordText(r);
        }
        QVERIFY(Pty->Write(burst));
        QTRY_COMPARE_WITH_TIMEOUT(FormGraph->PointCount(), 100, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(Status(1).startsWith(QStringLiteral("Code : #500,")), Wait);
        Disconnect();
        const QDir dir(Workspace->Path());
        const QStringList files = dir.entryList({QStringLiteral("*.csv")});
        QCOMPARE(files.size(), 1);
        const QByteArrayList lines = DataLines(ReadFile(dir.filePath(files.front())));
        QCOMPARE(lines.size(), 501);
        for (int i = 1; i <= 500; ++i)
            QCOMPARE(lines[i].split(',')[1], QByteArray::number(i));
    }

    void AKeyAskedForInABurstGoesOutBeforeTheNextRecord()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        // The second record makes the window press Set itself; the records behind it arrived with
        // it, yet the key must reach the machine before the next of them is handled.
        QByteArray burst;
        StatusRecord r = ReadyRecord();
        r.MenuItem = 15;
        r.ScreenId = 21;
        burst += RecordText(r);
        r.ScreenId = 22;
        for (int i = 0; i < 200; ++i) {
            r.ContainerNumber = 10 + i;
            burst += RecordText(r);
        }
        QByteArray sentBeforeThird;
        OnHandled = [&] {
            if (++Handled == 3)
                sentBeforeThird = Pty->Read(0);
        };
        QVERIFY(Pty->Write(burst));
        QTRY_COMPARE_WITH_TIMEOUT(Handled, size_t(201), Wait);
        QCOMPARE(sentBeforeThird, QByteArray("3"));
        QCOMPARE(Pty->Read(50), QByteArray()); // pressed once
    }

    void KeysReachTheMachine_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("Start") << 1 << QByteArray("1");
        QTest::newRow("Menu") << 2 << QByteArray("2");
        QTest::newRow("Set short, left button") << 3 << QByteArray("3");
        QTest::newRow("Set short, right button") << 4 << QByteArray("3");
        QTest::newRow("Set long") << 5 << QByteArray("4");
    }
    void KeysReachTheMachine()
    {
        QFETCH(int, key);
        QFETCH(QByteArray, expected);
        QVERIFY(ConnectTo(Pty->Path()));
        Main().TimerButtonDuration.setInterval(20);
        switch (key) {
        case 1:
            Click(C->BitBtnStartStop);
            break;
        case 2:
            Click(C->BitBtnMenu);
            break;
        case 3:
        case 4: {
            const Qt::MouseButton button = key == 3 ? Qt::LeftButton : Qt::RightButton;
            QTest::mousePress(C->BitBtnSet, button);
            QTest::mouseRelease(C->BitBtnSet, button);
            break;
        }
        case 5:
            QTest::mousePress(C->BitBtnSet, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(Main().SetPressTicks > 2, Wait);
            QTest::mouseRelease(C->BitBtnSet, Qt::LeftButton);
            break;
        }
        QByteArray sent;
        QTRY_VERIFY_WITH_TIMEOUT(!(sent += Pty->Read(10)).isEmpty(), Wait);
        QCOMPARE(sent, expected);
        QTRY_COMPARE_WITH_TIMEOUT(Main().Session().Status(), thReading, Wait);
    }

    void LastPressBeforeTheWriteTurnWins()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        // Both clicks come before the write turn can run on this thread: the last key goes out, once.
        Main().BitBtnStartStopClick();
        Main().BitBtnMenuClick();
        QByteArray sent;
        QTRY_VERIFY_WITH_TIMEOUT(!(sent += Pty->Read(10)).isEmpty(), Wait);
        QTest::qWait(50);
        sent += Pty->Read(10);
        QCOMPARE(sent, QByteArray("2"));
    }

    // A key pressed while records stream goes out once, before the record after the press is
    // handled.
    void KeyPressedWhileRecordsStreamIsSentOnceBeforeTheNextRecord()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        QByteArray sentBefore; // what the machine had received when the record after the press was done
        OnHandled = [&] {
            ++Handled;
            if (Handled == 2)
                Main().BitBtnMenuClick();
            else if (Handled == 3)
                sentBefore = Pty->Read(0);
        };
        QByteArray burst;
        for (int64_t i = 1; i <= 4; ++i)
            burst += RecordText(ReadyRecord(i));
        QVERIFY(Pty->Write(burst));
        QTRY_COMPARE_WITH_TIMEOUT(Handled, size_t(4), Wait);
        QCOMPARE(sentBefore, QByteArray("2"));
        QTest::qWait(50);
        QCOMPARE(Pty->Read(10), QByteArray());
        QCOMPARE(Main().Session().Status(), thReading);
    }

    void KeysDoNothingWhileDisconnected()
    {
        Main().BitBtnStartStopClick();
        Main().BitBtnMenuClick();
        QCOMPARE(Main().Session().Status(), thJustCreated);
    }

    void CalibrationSetPressIsSentOnce()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        StatusRecord r = ReadyRecord();
        r.MenuItem = 15;
        r.ScreenId = 21;
        SendAndWait(r);
        r.ScreenId = 22; // a long Set press selected the weight
        SendAndWait(r);
        QCOMPARE(C->LabelScreen->text().section(u'\n', 0, 1),
                 QStringLiteral("Step2/4 Selected\nweight at 500gr"));
        QByteArray sent;
        QTRY_VERIFY_WITH_TIMEOUT(!(sent += Pty->Read(10)).isEmpty(), Wait);
        r.ContainerNumber = 4; // same codes again: nothing more is pressed
        SendAndWait(r);
        QTest::qWait(50);
        sent += Pty->Read(10);
        QCOMPARE(sent, QByteArray("3"));
        QCOMPARE(Main().Session().Decoded().LastKey, MachineProtocol::LastKey::SetShort);
    }

    void DisconnectDropsAPendingKeyAndStillDisconnects()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        Main().BitBtnStartStopClick();
        Click(C->ButtonConnectDisconnect);
        QCOMPARE(C->ButtonConnectDisconnect->text(), QStringLiteral("Connect"));
        QTRY_VERIFY_WITH_TIMEOUT(!Main().Session().Connected(), Wait);
        QCOMPARE(Status(0), QStringLiteral("Status : DISCONNECTED"));
        QCOMPARE(Pty->Read(50), QByteArray());
        QVERIFY(!Main().Session().Serial());
        QCOMPARE(Main().Session().Status(), thIdle);
        for (QPushButton* key : {C->BitBtnStartStop, C->BitBtnMenu, C->BitBtnSet, C->BitBtnHold})
            QVERIFY(!key->isEnabled());
        QCOMPARE(C->LabelScreen->text(), QString());
        QVERIFY(C->EditPort->isEnabled());
    }

    void HoldMarksOneRow()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        Click(C->BitBtnHold);
        Click(C->BitBtnHold);
        StatusRecord r = ReadyRecord();
        SendAndWait(r);
        r.ContainerNumber = 4;
        SendAndWait(r);
        const auto& rows = Main().ListViewLogModel().Rows();
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[0][9], QStringLiteral("true"));
        QCOMPARE(rows[1][9], QStringLiteral("false"));
    }

    void AutosaveAndDisconnectWriteEveryRowOnce()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        const QString file = Workspace->FilePath(Main().Session().ConnectStamp() + QStringLiteral("-gr.csv"));
        for (int i = 1; i <= 250; ++i) {
            StatusRecord r = ReadyRecord();
            r.ContainerNumber = i;
            SendAndWait(r);
            QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(i % 100));
        }
        Disconnect();
        const QByteArrayList lines = DataLines(ReadFile(file));
        QCOMPARE(lines.size(), 251);
        QCOMPARE(lines[0], QByteArray("TIME,CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,"
                                      "FILL STATUS,DURATION,HOLD"));
        for (int i = 1; i <= 250; ++i)
            QVERIFY(
                lines[i].contains("," + QByteArray::number(i) + ",1250,1000,250,2000,Idle,Stopped,0,false"));
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(0));
    }

    void TwoConnectsInOneSecondShareAFile()
    {
        // Start early in a second, so both connects fall into it.
        QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime().msec() < 300, 2000);
        QVERIFY(ConnectTo(Pty->Path()));
        SendAndWait(ReadyRecord());
        Disconnect();
        const QString first = Main().Session().ConnectStamp();
        QVERIFY(ConnectTo(Pty->Path()));
        StatusRecord r = ReadyRecord();
        r.ContainerNumber = 9;
        SendAndWait(r);
        Disconnect();
        QCOMPARE(Main().Session().ConnectStamp(), first);
        const QByteArrayList lines =
            DataLines(ReadFile(Workspace->FilePath(first + QStringLiteral("-gr.csv"))));
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].contains(",3,"));
        QVERIFY(lines[2].contains(",9,"));
    }

    void OutputDirectoryIsCheckedBeforeAnyPortOpens_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/pourvex")
                                 << QStringLiteral("Select a valid output directory");
        QTest::newRow("not writable")
            << QStringLiteral("/proc/self") << QStringLiteral("Output directory is not writable");
    }
    void OutputDirectoryIsCheckedBeforeAnyPortOpens()
    {
        QFETCH(QString, directory);
        QFETCH(QString, message);
        C->EditOutputPath->setText(directory);
        QVERIFY(!ConnectTo(Pty->Path()));
        QCOMPARE(Workspace->Messages, QStringList{message});
        QVERIFY(!Main().Session().Serial());
        QCOMPARE(C->ButtonConnectDisconnect->text(), QStringLiteral("Connect"));
        QCOMPARE(Status(0), QStringLiteral("Status"));

        // Without logging the directory does not matter.
        C->CheckBoxEnableLogging->setChecked(false);
        QVERIFY(ConnectTo(Pty->Path()));
        QVERIFY(!C->BitBtnHold->isEnabled());
    }

    void FailedConnectIsReported()
    {
        QVERIFY(!ConnectTo(QStringLiteral("/dev/pourvex-missing")));
        QCOMPARE(Workspace->Messages.size(), 1);
        QVERIFY(Workspace->Messages.front().startsWith(
            QStringLiteral("ESerialPortError error raised, with message : ")));
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTION ERROR"));
        QCOMPARE(C->ButtonConnectDisconnect->text(), QStringLiteral("Connect"));
        QCOMPARE(Main().Session().Status(), thJustCreated);
        // The next successful connect reads.
        QVERIFY(ConnectTo(Pty->Path()));
        QCOMPARE(Main().Session().Status(), thReading);
    }

    void CloseIsRefusedWhileConnected()
    {
        QSignalSpy closed(FormMain, &TFormMain::Closed);
        QVERIFY(ConnectTo(Pty->Path()));
        QVERIFY(!FormMain->close());
        QVERIFY(FormMain->isVisible());
        QCOMPARE(Status(0), QStringLiteral("Status : DISCONNECT the device!"));
        QCOMPARE(closed.count(), 0);
        Disconnect();
        QVERIFY(FormMain->close());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(Main().Session().Status(), thTerminate);
    }

    void FailedSaveKeepsTheRowsForTheNextSave()
    {
        LinkSession::Seams seams;
        seams.SaveRetryInterval = std::chrono::milliseconds(0); // a try with every record
        ReopenForms(std::move(seams));
        const QString directory = Workspace->FilePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkpath(directory));
        C->EditOutputPath->setText(directory);
        C->SpinEditSaveEveryXEntries->setValue(2);
        QVERIFY(ConnectTo(Pty->Path()));
        const QString file = directory + u'/' + Main().Session().ConnectStamp() + QStringLiteral("-gr.csv");

        // The directory goes away: saves fail, nothing is lost, the operator is told once.
        QVERIFY(QDir(directory).removeRecursively());
        for (int i = 1; i <= 5; ++i) {
            StatusRecord r = ReadyRecord();
            r.ContainerNumber = i;
            SendAndWait(r);
        }
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(5));
        QVERIFY(Status(0).startsWith(QStringLiteral("Status : CONNECTED - LOG NOT SAVED - ")));
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 1, Wait);
        QVERIFY(Main().Session().Connected());

        // Back again: the next save writes all of them, once.
        QVERIFY(QDir().mkpath(directory));
        StatusRecord r = ReadyRecord();
        r.ContainerNumber = 6;
        SendAndWait(r);
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(0));
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED"));
        Disconnect();
        const QByteArrayList lines = DataLines(ReadFile(file));
        QCOMPARE(lines.size(), 7);
        for (int i = 1; i <= 6; ++i)
            QVERIFY(lines[i].contains("," + QByteArray::number(i) + ",1250,"));
    }

    void LostDeviceIsReconnectedUnderItsName()
    {
        const QString link = Workspace->FilePath(QStringLiteral("machine.tty"));
        QVERIFY(QFile::link(Pty->Path(), link));
        QVERIFY(ConnectTo(link));
        const QString file = Workspace->FilePath(Main().Session().ConnectStamp() + QStringLiteral("-gr.csv"));
        StatusRecord r = ReadyRecord();
        SendAndWait(r);

        // The cable is pulled.
        Pty.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : DEVICE LOST"), Wait);
        QVERIFY(Main().Session().Connected());
        QVERIFY(!C->BitBtnStartStop->isEnabled());

        // The device comes back under the same name.
        Pty = std::make_unique<PseudoTerminal>();
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(Pty->Path(), link));
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : CONNECTED"), Wait);
        r.ContainerNumber = 4;
        SendAndWait(r);
        QVERIFY(C->BitBtnStartStop->isEnabled());
        Disconnect();
        const QByteArrayList lines = DataLines(ReadFile(file));
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[2].contains(",4,"));
    }

    // A record under which nothing changes keeps the keys as they were: after a reconnect, as the
    // last record left them, not as the loss did.
    void KeysFollowTheLastRecordAfterAReconnect()
    {
        const QString link = Workspace->FilePath(QStringLiteral("machine.tty"));
        QVERIFY(QFile::link(Pty->Path(), link));
        QVERIFY(ConnectTo(link));
        StatusRecord r = ReadyRecord();
        r.ManualFill = true;
        r.FillStatus = 1; // a manual fill runs: Start (reading Stop) only
        SendAndWait(r);
        r.FillStatus = 2; // nothing changes
        SendAndWait(r);

        Pty.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : DEVICE LOST"), Wait);
        QVERIFY(!C->BitBtnStartStop->isEnabled());
        Pty = std::make_unique<PseudoTerminal>();
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(Pty->Path(), link));
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : CONNECTED"), Wait);
        SendAndWait(r);
        QVERIFY(C->BitBtnStartStop->isEnabled());
        QVERIFY(!C->BitBtnMenu->isEnabled());
        QVERIFY(!C->BitBtnSet->isEnabled());
        QCOMPARE(C->BitBtnStartStop->text(), QStringLiteral("Stop"));
    }

    // Records that queued up in the logger when the device went away are all handled, in order,
    // before the loss is acted on.
    void RecordsReceivedBeforeALossAreAllLogged()
    {
        // The first record is handled at once; the rest follow it closely and queue up in the logger
        // for the next batch, far off, while the port reads the whole burst: what the system still
        // held at a hang-up would be gone with it.
        LinkSession::Seams seams;
        seams.BatchInterval = std::chrono::hours(1);
        ReopenForms(std::move(seams));
        QVERIFY(ConnectTo(Pty->Path()));
        QByteArray burst;
        for (int i = 1; i <= 500; ++i) {
            StatusRecord r = ReadyRecord();
            r.ContainerNumber = i;
            burst += RecordText(r);
        }
        size_t handledAtLoss = 0; // when the window has acted on the loss
        connect(Main().Session().Serial(), &BlockSerial::DeviceLost, this, [&] { handledAtLoss = Handled; });
        const qsizetype first = burst.indexOf('\n') + 1;
        QVERIFY(Pty->Write(burst.left(first)));
        QVERIFY(WaitFor([&] { return Handled > 0; }, Wait));
        QVERIFY(Pty->Write(burst.mid(first)));
        QVERIFY(WaitFor([&] { return Pty->Unread() == 0; }, Wait));
        QTest::qWait(50);
        QVERIFY(Pty->Unread() == 0);
        QVERIFY(Handled < 500); // the cable is pulled while records still wait
        Pty.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : DEVICE LOST"), Wait);
        QCOMPARE(handledAtLoss, size_t(500));
        Disconnect();
        const QByteArrayList lines =
            DataLines(ReadFile(Workspace->FilePath(Main().Session().ConnectStamp() + QStringLiteral("-gr.csv"))));
        QCOMPARE(lines.size(), 501);
        for (int i = 1; i <= 500; ++i)
            QCOMPARE(lines[i].split(',')[1], QByteArray::number(i));
    }

    // A disk that stalls at Disconnect: the window goes on answering and says the log is still being
    // written; closing waits for it, visibly.
    void DisconnectFromAStalledDisk_data()
    {
        QTest::addColumn<bool>("closeWhileWriting");
        QTest::newRow("the disk answers again") << false;
        QTest::newRow("the window is closed meanwhile") << true;
    }
    void DisconnectFromAStalledDisk()
    {
        QFETCH(bool, closeWhileWriting);
        // The disk stalls until released (or until the test ends).
        std::promise<void> released;
        const std::shared_future<void> release = released.get_future().share();
        LinkSession::Seams seams;
        seams.LogSync = [release](int fd) {
            release.wait();
            return ::fsync(fd);
        };
        seams.DisconnectSyncWait = std::chrono::milliseconds(50);
        ReopenForms(std::move(seams));
        QVERIFY(ConnectTo(Pty->Path()));
        SendAndWait(ReadyRecord());
        LinkSession& link = Main().Session();

        Disconnect();
        QVERIFY(!Main().Session().Serial());
        QCOMPARE(Status(0), QStringLiteral("Status : DISCONNECTED - STILL WRITING THE LOG TO THE DISK"));
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 1, Wait);
        QVERIFY(Workspace->Messages.front().contains(QStringLiteral("still being written")));
        // The window answers meanwhile.
        const QString caption = C->BitBtnToggleSettings->text();
        Click(C->BitBtnToggleSettings);
        QVERIFY(C->BitBtnToggleSettings->text() != caption);

        if (!closeWhileWriting) {
            released.set_value();
            QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : DISCONNECTED"), Wait);
            return;
        }
        QString shownWhileClosing;
        QTimer::singleShot(100, this, [&] {
            shownWhileClosing = Status(0);
            released.set_value();
        });
        QVERIFY(FormMain->close());
        QCOMPARE(shownWhileClosing,
                 QStringLiteral("Status : WRITING THE LOG TO THE DISK - closing once it is written"));
        QVERIFY(!link.LogWritesBusy());
    }

    // While saves fail, the status says so whatever happens to the device.
    void FailingSavesStayInTheStatusAcrossALossAndAReconnect()
    {
        const auto full = std::make_shared<bool>(true);
        LinkSession::Seams seams;
        seams.AppendLog = [full](const QString& f, const auto& h, auto rows,
                                 DiskSync* sync) -> std::optional<CsvLog::Error> {
            if (*full)
                return CsvLog::Error{ENOSPC, QStringLiteral("No space left on device")};
            return CsvLog::Append(f, h, rows, sync);
        };
        ReopenForms(std::move(seams));
        C->SpinEditSaveEveryXEntries->setValue(1);
        const QString link = Workspace->FilePath(QStringLiteral("machine.tty"));
        QVERIFY(QFile::link(Pty->Path(), link));
        QVERIFY(ConnectTo(link));
        SendAndWait(ReadyRecord());
        const QString notSaved = QStringLiteral(" - LOG NOT SAVED - No space left on device");
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED") + notSaved);

        Pty.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : DEVICE LOST") + notSaved, Wait);
        Pty = std::make_unique<PseudoTerminal>();
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(Pty->Path(), link));
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : CONNECTED") + notSaved, Wait);
        *full = false;
    }

    void DisconnectWhileTheDeviceIsLost()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        SendAndWait(ReadyRecord());
        Pty.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : DEVICE LOST"), Wait);
        Disconnect();
        QCOMPARE(Status(0), QStringLiteral("Status : DISCONNECTED"));
        QVERIFY(!Main().Session().DeviceIsLost());
        QCOMPARE(
            DataLines(ReadFile(Workspace->FilePath(Main().Session().ConnectStamp() + QStringLiteral("-gr.csv")))).size(),
            2);
    }

    // The second tap of a quick double tap reaches a button as a double click, not as a press.
    void EveryTapOfAKeyCounts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("Start") << 1 << QByteArray("11");
        QTest::newRow("Menu") << 2 << QByteArray("22");
        QTest::newRow("Set") << 3 << QByteArray("33");
    }
    void EveryTapOfAKeyCounts()
    {
        QFETCH(int, key);
        QFETCH(QByteArray, expected);
        QVERIFY(ConnectTo(Pty->Path()));
        QPushButton* button = key == 1 ? C->BitBtnStartStop : key == 2 ? C->BitBtnMenu : C->BitBtnSet;
        QByteArray sent;
        QTest::mousePress(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!(sent += Pty->Read(10)).isEmpty(), Wait);
        QTest::mouseDClick(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((sent += Pty->Read(10)).size() >= 2, Wait);
        QCOMPARE(sent, expected);
    }

    // A read that found no whole line within its wait leaves a timeout behind; the key goes out.
    void KeyPressedRightAfterAReadThatTimedOutIsSent()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        QVERIFY(Main().Session().Serial()->ReceiveLine(LinkSession::ReadTimeout).isEmpty());
        QVERIFY(Main().Session().Serial()->LastErrorCode() != 0);
        Click(C->BitBtnStartStop);
        QByteArray sent;
        QTRY_VERIFY_WITH_TIMEOUT(!(sent += Pty->Read(10)).isEmpty(), Wait);
        QCOMPARE(sent, QByteArray("1"));
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED"));
        QVERIFY(Workspace->Messages.isEmpty());
    }

    // A key that cannot go out is never dropped silently.
    void KeyThatCannotBeSentIsReported()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        Main().Session().Serial()->Close(); // the port fails under the link
        Click(C->BitBtnMenu);
        QTRY_VERIFY_WITH_TIMEOUT(Status(0).startsWith(QStringLiteral("Status : KEY NOT SENT - ")), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 1, Wait);
        QVERIFY(Workspace->Messages.front().startsWith(QStringLiteral("The key could not be sent")));
        QCOMPARE(Pty->Read(50), QByteArray());
    }

    void FailedSaveAtDisconnectStaysInTheStatus()
    {
        QVERIFY(!DisconnectWithRowsUnsaved(3).isEmpty());
        QVERIFY(Status(0).startsWith(QStringLiteral("Status : DISCONNECTED - LOG NOT SAVED - ")));
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(3));
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 1, Wait);
    }

    // Whatever the save at Disconnect does, the link ends: port released, not connected.
    void SaveThatThrowsAtDisconnectStillReleasesThePort()
    {
        const auto throwing = std::make_shared<bool>(false);
        LinkSession::Seams seams;
        seams.AppendLog = [throwing](const QString& f, const auto& h, auto rows,
                                     DiskSync* sync) -> std::optional<CsvLog::Error> {
            if (*throwing)
                throw std::runtime_error("out of buffers");
            return CsvLog::Append(f, h, rows, sync);
        };
        ReopenForms(std::move(seams));
        QVERIFY(ConnectTo(Pty->Path()));
        SendAndWait(ReadyRecord());
        *throwing = true;
        Disconnect();
        QVERIFY(!Main().Session().Serial());
        QCOMPARE(Main().Session().Status(), thIdle);
        QVERIFY(Status(0).startsWith(QStringLiteral("Status : DISCONNECTED - LOG NOT SAVED - ")));
        QVERIFY(Status(0).contains(QStringLiteral("out of buffers")));
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(1));
        // Nothing else holds the device: it can be opened again at once.
        *throwing = false;
        QVERIFY(ConnectTo(Pty->Path()));
    }

    // Closing with rows that could not be saved: the save is tried again, then the operator decides.
    // The fills of a scripted machine: each written beside the log as it is registered (not at the
    // autosave count), the batch set while connected counting from the next fill on, the Hold mark
    // marking its fill, the fill under way at Disconnect written unfinished; the log unchanged.
    void FillsOfTheScriptGoToTheFillsFileBesideTheLog()
    {
        std::vector<RegisteredFill> registered;
        connect(&Main().Session(), &LinkSession::FillRegistered, this,
                [&](const RegisteredFill& fill) { registered.push_back(fill); });
        QVERIFY(ConnectTo(Pty->Path()));
        const QString directory = Workspace->FilePath({});
        const size_t holdAt = SecondFill() + 2;
        QByteArray afterFirstFill;
        SendScript(0, FillScript::Records().size(),
                   {{SecondFill(),
                     [&] {
                         QVERIFY(WaitFor([&] { return registered.size() == 1; }, Wait));
                         afterFirstFill = ReadFile(FillsFileIn(directory));
                         Main().Session().SetFillBatch(QStringLiteral("B2"));
                     }},
                    {holdAt, [&] { Click(C->BitBtnHold); }}});
        QVERIFY(WaitFor([&] { return registered.size() == 2; }, Wait));
        QCOMPARE(Main().ListViewLogModel().Rows().size(), FillScript::Records().size() % 100);
        Disconnect();

        std::vector<QByteArrayList> expected = FillScript::ExpectedFields("B2", false);
        expected[0][9] = "";
        expected[1][8] = "true";
        QCOMPARE(registered.size(), expected.size());
        QCOMPARE(FillScript::FillsFileProblem(afterFirstFill, {expected[0]}), QString());
        QCOMPARE(FillScript::FillsFileProblem(ReadFile(FillsFileIn(directory)), expected), QString());
        for (size_t i = 0; i < registered.size(); ++i)
            QCOMPARE(FillsCsv::Line(registered[i].Fill, registered[i].Start, registered[i].End, registered[i].Batch),
                     DataLines(ReadFile(FillsFileIn(directory)))[qsizetype(i + 1)] + '\n');

        const std::vector<StatusRecord> records = FillScript::Records();
        const QByteArrayList rows = DataLines(ReadFile(LogFileIn(directory, Main().Session().ConnectStamp())));
        QCOMPARE(rows.size(), qsizetype(records.size() + 1));
        for (size_t i = 0; i < records.size(); ++i) {
            const LogRow::Row row = LogRow::Build(records[i], i == holdAt, {});
            const QByteArray line = rows[qsizetype(i + 1)];
            QCOMPARE(line.mid(line.indexOf(',') + 1), QStringList(row.begin() + 1, row.end()).join(u',').toLatin1());
        }
    }

    // Fills whose write fails are held, told once and written by the log's retry once there is room,
    // without a new record; one still held at close is asked about with the rows and can be saved
    // elsewhere.
    void FillsHeldWhileTheirSavesFailAreWrittenOnce()
    {
        const QString directory = Workspace->FilePath(QStringLiteral("logs"));
        const QString other = Workspace->FilePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(directory) && QDir().mkpath(other));
        bool full = true;
        int tries = 0;
        LinkSession::Seams seams;
        seams.AppendFills = [&](const QString& f, const QByteArray& h, const QByteArray& lines,
                                DiskSync* sync) -> std::optional<CsvLog::Error> {
            ++tries;
            if (full && f.startsWith(directory))
                return CsvLog::Error{28, QStringLiteral("Cannot write \"%1\": No space left on device").arg(f)};
            return CsvLog::AppendLines(f, h, lines, sync);
        };
        ReopenForms(std::move(seams));
        C->EditOutputPath->setText(directory);
        C->SpinEditSaveEveryXEntries->setValue(1);
        QVERIFY(ConnectTo(Pty->Path()));
        LinkSession& link = Main().Session();
        SendScript(0, SecondFill() + 1);
        QTRY_COMPARE_WITH_TIMEOUT(link.HeldFills(), size_t(1), Wait);
        QVERIFY2(Status(0).startsWith(QStringLiteral("Status : CONNECTED - LOG NOT SAVED - Cannot write")),
                 qPrintable(Status(0)));
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 1, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(tries > 2, Wait); // the retry runs while the machine says nothing new

        full = false;
        QTRY_COMPARE_WITH_TIMEOUT(link.HeldFills(), size_t(0), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), QStringLiteral("Status : CONNECTED"), Wait);
        std::vector<QByteArrayList> expected = FillScript::ExpectedFields({}, false);
        QCOMPARE(FillScript::FillsFileProblem(ReadFile(FillsFileIn(directory)), {expected[0]}), QString());

        // The disk is full again when the second fill ends and at Disconnect: both stay held.
        full = true;
        SendScript(SecondFill() + 1, FillScript::Records().size());
        Disconnect();
        QCOMPARE(link.HeldFills(), size_t(2));
        QStringList asked;
        SetAskUnsavedRowsHandler([&](const QString& text) {
            asked.append(text);
            SetSelectDirectoryHandler([&](const QString&) { return other; });
            return UnsavedRowsChoice::SaveElsewhere;
        });
        QVERIFY(FormMain->close());
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.front().startsWith(QStringLiteral("2 fills could not be saved:")), qPrintable(asked.front()));
        QCOMPARE(FillScript::FillsFileProblem(ReadFile(FillsFileIn(directory)), {expected[0]}), QString());
        QCOMPARE(FillScript::FillsFileProblem(ReadFile(FillsFileIn(other)), {expected[1], expected[2]}), QString());
    }

    void ClosingWithUnsavedRows_data()
    {
        QTest::addColumn<QString>(
            "choices"); // one letter per question: r(etry), e(lsewhere), d(iscard), c(ancel)
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("savedIn"); // "logs", "other" or "" (nowhere)
        QTest::newRow("directory back before closing, no question") << "" << true << "logs";
        QTest::newRow("try again once the directory is back") << "r" << true << "logs";
        QTest::newRow("save elsewhere") << "e" << true << "other";
        QTest::newRow("save elsewhere, chooser cancelled, then discard") << "Ed" << true << "";
        QTest::newRow("discard on purpose") << "d" << true << "";
        QTest::newRow("cancel keeps the window and the rows") << "c" << false << "";
    }
    void ClosingWithUnsavedRows()
    {
        QFETCH(QString, choices);
        QFETCH(bool, closes);
        QFETCH(QString, savedIn);
        const QString directory = DisconnectWithRowsUnsaved(2);
        QVERIFY(!directory.isEmpty());
        const QString stamp = Main().Session().ConnectStamp();
        const QString other = Workspace->FilePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        if (choices.isEmpty())
            QVERIFY(QDir().mkpath(directory));

        QStringList asked;
        qsizetype next = 0;
        SetAskUnsavedRowsHandler([&](const QString& text) {
            asked.append(text);
            const QChar choice = next < choices.size() ? choices[next++] : u'c';
            if (choice == u'r')
                QDir().mkpath(directory);
            if (choice == u'e' || choice == u'E') {
                SetSelectDirectoryHandler(
                    [&, choice](const QString&) { return choice == u'e' ? other : QString(); });
                return UnsavedRowsChoice::SaveElsewhere;
            }
            return choice == u'r'   ? UnsavedRowsChoice::Retry
                   : choice == u'd' ? UnsavedRowsChoice::Discard
                                    : UnsavedRowsChoice::Cancel;
        });

        QCOMPARE(FormMain->close(), closes);
        QCOMPARE(asked.size(), choices.size());
        if (!asked.isEmpty())
            QVERIFY(asked.front().startsWith(QStringLiteral("2 rows of the log could not be saved:")));
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(closes ? 0 : 2));
        for (const QString& place : {QStringLiteral("logs"), QStringLiteral("other")}) {
            const QString file = LogFileIn(Workspace->FilePath(place), stamp);
            if (place == savedIn) {
                const QByteArrayList lines = DataLines(ReadFile(file));
                QCOMPARE(lines.size(), 3);
                QVERIFY(lines[1].contains(",1,1250,"));
                QVERIFY(lines[2].contains(",2,1250,"));
            } else {
                QVERIFY2(!QFile::exists(file), qPrintable(file));
            }
        }
        if (!closes)
            QVERIFY(Status(0).contains(QStringLiteral("LOG NOT SAVED")));
    }

    // A new connection starts a new file: the last one's unsaved rows go into the last one's file
    // first, and the new connection starts a new run of saves, told again at its first failure.
    void ConnectSavesTheRowsOfTheLastConnectionFirst()
    {
        const QString directory = DisconnectWithRowsUnsaved(2);
        QVERIFY(!directory.isEmpty());
        const QString stamp = Main().Session().ConnectStamp();
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 1, Wait);
        QVERIFY(QDir().mkpath(directory));
        C->SpinEditSaveEveryXEntries->setValue(1);
        QVERIFY(ConnectTo(Pty->Path()));
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED"));
        QCOMPARE(DataLines(ReadFile(LogFileIn(directory, stamp))).size(), 3);

        QVERIFY(QDir(directory).removeRecursively());
        SendAndWait(ReadyRecord());
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 2, Wait);
        QVERIFY(Status(0).startsWith(QStringLiteral("Status : CONNECTED - LOG NOT SAVED - ")));
    }

    void ConnectIsCancelledWhileTheOperatorKeepsUnsavedRows()
    {
        QVERIFY(!DisconnectWithRowsUnsaved(1).isEmpty());
        SetAskUnsavedRowsHandler([](const QString&) { return UnsavedRowsChoice::Cancel; });
        Click(C->ButtonConnectDisconnect);
        QVERIFY(!Main().Session().Connected());
        QCOMPARE(C->ButtonConnectDisconnect->text(), QStringLiteral("Connect"));
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(1));
        SetAskUnsavedRowsHandler([](const QString&) { return UnsavedRowsChoice::Discard; });
    }

    // A full disk: the automatic save is tried again now and then, not with every record, and each
    // try writes one piece; once space returns every kept row lands once, in order, even if the
    // disk fills again part way.
    void SavesWhileTheDiskIsFullArePacedAndWriteEachRowOnce()
    {
        int calls = 0;
        size_t rowsTried = 0;
        int piecesBeforeFull = 0; // pieces that still fit; below 0: space enough
        LinkSession::Seams seams;
        seams.SaveRetryInterval = std::chrono::hours(1);
        seams.SaveChunkRows = 4;
        seams.AppendLog = [&](const QString& f, const auto& h, auto rows,
                              DiskSync* sync) -> std::optional<CsvLog::Error> {
            ++calls;
            rowsTried += rows.size();
            if (piecesBeforeFull-- == 0)
                return CsvLog::Error{ENOSPC,
                                     QStringLiteral("Cannot write \"%1\": No space left on device").arg(f)};
            return CsvLog::Append(f, h, rows, sync);
        };
        ReopenForms(std::move(seams));
        C->SpinEditSaveEveryXEntries->setValue(1);
        QVERIFY(ConnectTo(Pty->Path()));
        const QString file = LogFileIn(Workspace->Path(), Main().Session().ConnectStamp());
        LinkSession& link = Main().Session();
        const auto send = [&](int from, int to) {
            for (int i = from; i <= to; ++i) {
                StatusRecord r = ReadyRecord();
                r.ContainerNumber = i;
                SendAndWait(r);
            }
        };
        send(1, 21);
        // One try, for the first record; the 20 after it wait for the retry.
        QCOMPARE(calls, 1);
        QCOMPARE(rowsTried, size_t(1));
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(21));
        QVERIFY(Status(0).startsWith(QStringLiteral("Status : CONNECTED - LOG NOT SAVED - Cannot write")));

        // Room for two pieces only: the retry keeps what it could not write.
        link.SetSaveRetryInterval(std::chrono::milliseconds(0));
        calls = 0;
        rowsTried = 0;
        piecesBeforeFull = 2;
        send(22, 22);
        QCOMPARE(calls, 3);
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(22 - 8));
        QCOMPARE(Main().ListViewLogModel().Rows().front()[1], QStringLiteral("9"));

        // Space is back: the rest follows, once.
        piecesBeforeFull = -1;
        send(23, 23);
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(0));
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED"));
        Disconnect();
        const QByteArrayList lines = DataLines(ReadFile(file));
        QCOMPARE(lines.size(), 24);
        for (int i = 1; i <= 23; ++i)
            QCOMPARE(lines[i].split(',')[1], QByteArray::number(i));
    }

    // A port field left empty, or a name that leads to a directory or a plain file, is refused before
    // anything is opened, with a message that says what to do; the window stays ready to connect.
    void PortThatCannotBeAPortIsRefused_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("told");
        QTest::newRow("empty") << QString() << QStringLiteral("No interface port is given");
        QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("No interface port is given");
        // %1: the test's working directory, which holds the file notes.txt.
        QTest::newRow("a directory") << QStringLiteral("%1") << QStringLiteral("\"%1\" is a directory");
        QTest::newRow("a plain file") << QStringLiteral("%1/notes.txt")
                                      << QStringLiteral("\"%1/notes.txt\" is a plain file");
    }
    void PortThatCannotBeAPortIsRefused()
    {
        QFETCH(QString, port);
        QFETCH(QString, told);
        const QString workspace = QDir(Workspace->Path()).canonicalPath();
        port.replace(QStringLiteral("%1"), workspace);
        told.replace(QStringLiteral("%1"), workspace);
        QFile notes(workspace + QStringLiteral("/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        QVERIFY(!ConnectTo(port));
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 1, Wait);
        const QString& message = Workspace->Messages.front();
        QVERIFY2(message.contains(told), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("choose or type the interface port")), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("ESerialPortError")), qPrintable(message));
        QCOMPARE(C->ButtonConnectDisconnect->text(), QStringLiteral("Connect"));
        QVERIFY(C->EditPort->isEnabled());
        QVERIFY(Main().Session().Serial() == nullptr);

        // A real port error keeps its form.
        QVERIFY(!ConnectTo(Workspace->FilePath(QStringLiteral("no-such-device"))));
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 2, Wait);
        QVERIFY2(Workspace->Messages[1].startsWith(QStringLiteral("ESerialPortError error raised, with message : ")),
                 qPrintable(Workspace->Messages[1]));
    }

    // Rows held by a full disk reach the file once there is room again, without waiting for a
    // record: the machine may have gone quiet, or away. Then the status reads as before.
    void HeldRowsAreSavedOnceThereIsRoomWithoutANewRecord_data()
    {
        QTest::addColumn<bool>("unplugged");
        QTest::newRow("machine quiet") << false;
        QTest::newRow("device lost") << true;
    }
    void HeldRowsAreSavedOnceThereIsRoomWithoutANewRecord()
    {
        QFETCH(bool, unplugged);
        SmallFileSystem disk(Workspace->FilePath(QStringLiteral("disk")), 2);
        if (!disk.IsMounted())
            QSKIP("mounting a small file system for a full disk takes root");
        const QString directory = disk.FilePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkpath(directory));
        C->EditOutputPath->setText(directory);
        C->SpinEditSaveEveryXEntries->setValue(1);
        QVERIFY(ConnectTo(Pty->Path()));
        QVERIFY(disk.Fill());
        constexpr int records = 2000;
        QByteArray lines;
        for (int i = 1; i <= records; ++i)
            lines += RecordText(ReadyRecord(i));
        QVERIFY(Pty->Write(lines));
        QVERIFY(WaitFor([&] { return Handled == records; }, Wait));
        QVERIFY2(Status(0).contains(QStringLiteral("LOG NOT SAVED")), qPrintable(Status(0)));
        QVERIFY(!Main().ListViewLogModel().Rows().empty());
        const QString linkState = unplugged ? QStringLiteral("Status : DEVICE LOST") : QStringLiteral("Status : CONNECTED");
        if (unplugged) {
            Pty->CloseMaster();
            QTRY_VERIFY_WITH_TIMEOUT(Status(0).startsWith(linkState), Wait);
        }

        QVERIFY(disk.Free());
        QTRY_COMPARE_WITH_TIMEOUT(Main().ListViewLogModel().Rows().size(), size_t(0), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(Status(0), linkState, Wait);
        QCOMPARE(Handled, size_t(records));
        const QByteArrayList saved = DataLines(ReadFile(LogFileIn(directory, Main().Session().ConnectStamp())));
        QCOMPARE(saved.size(), records + 1);
        for (int i = 1; i <= records; ++i)
            QCOMPARE(saved[i].split(',')[1], QByteArray::number(i));
    }

    // The rows held while saves fail are bounded; the ones past the bound are counted and told.
    void RowsPastTheHeldBoundAreCountedAndTold()
    {
        bool full = true;
        LinkSession::Seams seams;
        seams.MaxHeldRows = 5;
        seams.AppendLog = [&](const QString& f, const auto& h, auto rows,
                              DiskSync* sync) -> std::optional<CsvLog::Error> {
            if (full)
                return CsvLog::Error{ENOSPC, QStringLiteral("No space left on device")};
            return CsvLog::Append(f, h, rows, sync);
        };
        ReopenForms(std::move(seams));
        C->SpinEditSaveEveryXEntries->setValue(1);
        QVERIFY(ConnectTo(Pty->Path()));
        LinkSession& link = Main().Session();
        for (int i = 1; i <= 8; ++i) {
            StatusRecord r = ReadyRecord();
            r.ContainerNumber = i;
            SendAndWait(r);
        }
        QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(5));
        QCOMPARE(
            Status(0),
            QStringLiteral("Status : CONNECTED - LOG NOT SAVED (3 rows lost) - No space left on device"));
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 2, Wait);
        QVERIFY(Workspace->Messages[1].contains(QStringLiteral("5 rows that could not be saved")));

        full = false;
        link.SetSaveRetryInterval(std::chrono::milliseconds(0));
        SendAndWait(ReadyRecord());
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED"));
        Disconnect();
        const QByteArrayList lines = DataLines(ReadFile(LogFileIn(Workspace->Path(), Main().Session().ConnectStamp())));
        QCOMPARE(lines.size(), 6);
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(lines[i].split(',')[1], QByteArray::number(i));
    }

    // With the daily option every row goes to the file of its own day: the connect day's rows to the
    // connection's file, the next day's to a file named by its midnight, with its own header, each
    // row once and in order, also when one save holds rows of both days or when they are saved only
    // as the window closes. Without it the connection keeps one file.
    void RowsGoToTheFileOfTheirDay_data()
    {
        QTest::addColumn<bool>("daily");
        QTest::addColumn<int>("saveEvery");
        QTest::addColumn<bool>("savedAtClosing");
        QTest::newRow("daily, one save across midnight") << true << 100 << false;
        QTest::newRow("daily, a save for every row") << true << 1 << false;
        QTest::newRow("daily, rows held until the window closes") << true << 100 << true;
        QTest::newRow("option off, one file") << false << 100 << false;
    }
    void RowsGoToTheFileOfTheirDay()
    {
        QFETCH(bool, daily);
        QFETCH(int, saveEvery);
        QFETCH(bool, savedAtClosing);
        // Local time as the log clock gives it: the wall clock's date and time of day.
        LocalTime rowTime;
        LinkSession::Seams seams;
        seams.RowTime = [&rowTime] { return rowTime; };
        ReopenForms(std::move(seams));
        const QString directory = Workspace->FilePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkpath(directory));
        C->EditOutputPath->setText(directory);
        C->CheckBoxNewFileAtMidnight->setChecked(daily);
        C->SpinEditSaveEveryXEntries->setValue(saveEvery);
        QVERIFY(ConnectTo(Pty->Path()));
        QVERIFY(!C->CheckBoxNewFileAtMidnight->isEnabled());
        const QString stamp = Main().Session().ConnectStamp();
        const QDate day = QDate::fromString(stamp.left(10), QStringLiteral("yyyy-MM-dd"));
        QVERIFY(day.isValid());
        const QDate nextDay = day.addDays(1);

        for (int i = 1; i <= 4; ++i) {
            rowTime =
                i <= 2 ? LocalTime{day, QTime(23, 59, 59, 900)} : LocalTime{nextDay, QTime(0, 0, 0, 100)};
            StatusRecord r = ReadyRecord();
            r.ContainerNumber = i;
            SendAndWait(r);
        }
        if (savedAtClosing)
            QVERIFY(QDir(directory).removeRecursively());
        Disconnect();
        if (savedAtClosing) {
            QCOMPARE(Main().ListViewLogModel().Rows().size(), size_t(4));
            QVERIFY(QDir().mkpath(directory));
            QVERIFY(FormMain->close());
        }

        const QByteArray header = "TIME,CONTAINER NUMBER,WEIGHT,WEIGHT TARED,TARE,WEIGHT LIMIT,ACTION,"
                                  "FILL STATUS,DURATION,HOLD\n";
        const auto row = [](const QDate& date, const char* time, int container) {
            return date.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + ' ' + time + ',' +
                   QByteArray::number(container) + ",1250,1000,250,2000,Idle,Stopped,0,false\n";
        };
        const QByteArray lateRows = row(day, "23:59:59.900", 1) + row(day, "23:59:59.900", 2);
        const QByteArray earlyRows = row(nextDay, "00:00:00.100", 3) + row(nextDay, "00:00:00.100", 4);
        const QString firstFile = stamp + QStringLiteral("-gr.csv");
        const QString nextFile =
            nextDay.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("-00-00-00-gr.csv");
        const QDir logs(directory);
        if (daily) {
            QCOMPARE(logs.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name),
                     QStringList({firstFile, nextFile}));
            QCOMPARE(ReadFile(logs.filePath(firstFile)), header + lateRows);
            QCOMPARE(ReadFile(logs.filePath(nextFile)), header + earlyRows);
        } else {
            QCOMPARE(logs.entryList({QStringLiteral("*.csv")}, QDir::Files), QStringList{firstFile});
            QCOMPARE(ReadFile(logs.filePath(firstFile)), header + lateRows + earlyRows);
        }
    }

    // Less than an hour of logging left on the output disk: told by one message per connection, and
    // shown in status panel 0 while the estimate stays below an hour and the connection lasts.
    void NearlyFullOutputDiskIsToldOncePerConnection()
    {
        std::optional<uint64_t> free = 0;
        int lookups = 0;
        QString lookedAt;
        LinkSession::Seams seams;
        seams.SpaceCheckInterval = std::chrono::milliseconds(0); // a look after every save
        seams.FreeSpace = [&](const QString& directory) {
            ++lookups;
            lookedAt = directory;
            return free;
        };
        ReopenForms(std::move(seams));
        C->SpinEditSaveEveryXEntries->setValue(1);
        LinkSession& link = Main().Session();
        int container = 0;
        const auto send = [&] {
            StatusRecord r = ReadyRecord();
            r.ContainerNumber = ++container;
            SendAndWait(r);
        };
        const QString warned =
            QStringLiteral("Status : CONNECTED - DISK NEARLY FULL (less than a minute left)");

        QVERIFY(ConnectTo(Pty->Path()));
        send();
        QCOMPARE(Status(0), warned);
        QCOMPARE(lookups, 1);
        QCOMPARE(lookedAt, C->EditOutputPath->text());
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 1, Wait);
        const QString& message = Workspace->Messages.front();
        QVERIFY2(message.contains(u'"' + C->EditOutputPath->text() + u'"'), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("less than a minute of logging left")), qPrintable(message));
        QVERIFY2(
            message.contains(QStringLiteral("Free space on that disk, or choose another output directory")),
            qPrintable(message));

        send();
        QCOMPARE(Status(0), warned);
        free = uint64_t(1) << 50; // room again
        send();
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED"));
        free = 0; // full again: shown, not told again
        send();
        QCOMPARE(Status(0), warned);
        free = std::nullopt; // a look-up that fails changes nothing
        send();
        QCOMPARE(Status(0), warned);
        QCOMPARE(lookups, 5);
        QCoreApplication::processEvents();
        QCOMPARE(Workspace->Messages.size(), 1);

        // The warning ends with the connection; the next one is told again.
        Disconnect();
        QCOMPARE(Status(0), QStringLiteral("Status : DISCONNECTED"));
        free = 0;
        QVERIFY(ConnectTo(Pty->Path()));
        QCOMPARE(Status(0), QStringLiteral("Status : CONNECTED"));
        send();
        QCOMPARE(Status(0), warned);
        QTRY_COMPARE_WITH_TIMEOUT(Workspace->Messages.size(), 2, Wait);

        // Between two looks no record asks the file system.
        link.SetSpaceCheckInterval(std::chrono::hours(1));
        free = uint64_t(1) << 50;
        const int before = lookups;
        for (int i = 0; i < 3; ++i)
            send();
        QCOMPARE(lookups, before);
        QCOMPARE(Status(0), warned);
    }

    void OverlongLineIsShownAsInvalidAndReadingGoesOn()
    {
        QVERIFY(ConnectTo(Pty->Path()));
        // A line far longer than any record: dropped, shown shortened, and the next record is read.
        StatusRecord r = ReadyRecord();
        r.ContainerNumber = 7;
        QVERIFY(Pty->Write(QByteArray(3 * BlockSerial::MaxLineLength, 'x') + "\r\n" + RecordText(r)));
        QTRY_VERIFY_WITH_TIMEOUT(Status(1).startsWith(QStringLiteral("Code : #7,")), Wait);
        QCOMPARE(FormGraph->PointCount(), 1);
    }
};

QTEST_MAIN(TestLink)
#include "tst_Link.moc"
