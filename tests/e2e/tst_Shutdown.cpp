// The end of the operator's session through termination signals: real signals, a pseudo-terminal
// for the machine's port, real files in a temporary working directory; the real windows in this
// process, and the real program as a child process.

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include "session/LogTableModel.h"
#include "ShutdownHandling.h"
#include "Startup.h"
#include "session/LinkSession.h"
#include "UnitMain.h"
#include "support/EventLoopWait.h"
#include "support/PseudoTerminal.h"
#include "support/RecordText.h"
#include "ui/UiTestSupport.h"
#include "ui_UnitMain.h"

namespace {

constexpr int Wait = 20000; // ms; an upper bound against hanging, not a figure under test
constexpr int RecordCount = 57;
constexpr int AutosaveEvery = 100; // more than RecordCount: every row is still held at the signal

// The action the process takes on the signal now: its own handler, or the default (ending it).
bool HasDefaultAction(int signalNumber)
{
    struct sigaction action = {};
    sigaction(signalNumber, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

// Whether a process has a handler for the signal, as the kernel tells it.
bool Catches(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}

QByteArray SettingsText(const QString& port, const QString& outputPath)
{
    return "[Settings]\nInterfacePort=" + port.toLocal8Bit() +
           "\nEnableLogging=-1\nEnableGraph=0\nOutputPath=\"" + outputPath.toLocal8Bit() +
           "\"\nSaveEveryXMs=" + QByteArray::number(AutosaveEvery) + "\n";
}

QByteArrayList Lines(const QByteArray& text)
{
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

// Standard error of this process goes to a file while the object lives.
class StandardErrorCapture
{
public:
    explicit StandardErrorCapture(const QString& path)
        : Saved(::dup(STDERR_FILENO)),
          File(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
        std::fflush(stderr);
        if (Saved >= 0 && File >= 0)
            ::dup2(File, STDERR_FILENO);
    }
    ~StandardErrorCapture()
    {
        std::fflush(stderr);
        if (Saved >= 0)
            ::dup2(Saved, STDERR_FILENO);
        for (int fd : {Saved, File})
            if (fd >= 0)
                ::close(fd);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

private:
    int Saved;
    int File;
};

} // namespace

class TestShutdown : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestWorkspace> Workspace;
    std::unique_ptr<PseudoTerminal> Pty;
    ShutdownHandling* Handling = nullptr;
    size_t Handled = 0; // valid records the window has handled

    QString LogDirectory() const { return Workspace->FilePath(QStringLiteral("logs")); }

private Q_SLOTS:
    void initTestCase()
    {
        // A signal the runner left ignored (nohup, a background job) would stay ignored here and in
        // the programs started from here: it gets its default action back.
        for (const int number : ShutdownSignals::Watched) {
            struct sigaction action = {};
            if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
                ::signal(number, SIG_DFL);
        }
    }

    void init()
    {
        Workspace = std::make_unique<TestWorkspace>();
        Pty = std::make_unique<PseudoTerminal>();
        QVERIFY(Pty->IsOpen());
        QVERIFY(QDir().mkpath(LogDirectory()));
        QVERIFY(WriteFile(Workspace->FilePath(QStringLiteral("Settings.ini")),
                          SettingsText(Pty->Path(), LogDirectory())));
        Handled = 0;
    }

    void cleanup()
    {
        delete Handling; // puts the signals' earlier actions back
        Handling = nullptr;
        if (FormMain && FormMain->Session().Connected()) {
            QTest::mouseClick(FormMain->Controls().ButtonConnectDisconnect, Qt::LeftButton);
            WaitFor([] { return !FormMain->Session().Connected(); }, Wait);
        }
        DestroyForms();
        Pty.reset();
        Workspace.reset();
    }

    void SignalWhileConnectedSavesEverythingAndEnds_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("directoryGone");
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        QTest::newRow("SIGTERM, output directory gone") << SIGTERM << true;
        QTest::newRow("event loop ends") << 0 << false; // no signal: the application's loop is left
    }

    // A termination signal, or the application's loop ending any other way than by the window's closing:
    // the rows held in the log table reach the file once each, the port is let go of, the settings
    // are written and the program quits with status 0, without asking anyone anything. Rows that
    // cannot be saved are named on standard error with their count and the reason.
    void SignalWhileConnectedSavesEverythingAndEnds()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, directoryGone);

        CreateForms();
        FormMain->show();
        Handling = InstallShutdownHandling(*qGuiApp);
        connect(&FormMain->Session(), &LinkSession::RecordHandled, this, [this] { ++Handled; });
        Ui::TFormMain& c = FormMain->Controls();
        QCOMPARE(c.EditPort->text(), Pty->Path());
        QCOMPARE(c.SpinEditSaveEveryXEntries->value(), AutosaveEvery);
        QVERIFY(c.CheckBoxEnableLogging->isChecked());

        QTest::mouseClick(c.ButtonConnectDisconnect, Qt::LeftButton);
        QVERIFY(FormMain->Session().Connected());
        // From now on only the logger holds the port's side of the line.
        Pty->CloseSlave();
        for (int i = 1; i <= RecordCount; ++i)
            QVERIFY(Pty->Write(RecordText(ReadyRecord(i))));
        QVERIFY(WaitFor([this] { return Handled == RecordCount; }, Wait));
        const QDir logs(LogDirectory());
        QVERIFY(logs.entryList({QStringLiteral("*.csv")}, QDir::Files).isEmpty());
        QCOMPARE(FormMain->ListViewLogModel().Rows().size(), size_t(RecordCount));
        if (directoryGone)
            QVERIFY(QDir(LogDirectory()).removeRecursively());
        for (const int number : ShutdownSignals::Watched)
            QVERIFY(!HasDefaultAction(number));

        QSignalSpy closed(FormMain, &TFormMain::Closed);
        const QString errorFile = Workspace->FilePath(QStringLiteral("stderr.txt"));
        int exitCode = -1;
        {
            const StandardErrorCapture capture(errorFile);
            QTimer bound; // ends the loop if the shutdown never comes to an end
            bound.setSingleShot(true);
            connect(&bound, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
            bound.start(Wait);
            if (signalNumber != 0)
                QCOMPARE(::raise(signalNumber), 0);
            else
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            exitCode = QCoreApplication::exec();
        }
        const QByteArray errorText = ReadFile(errorFile);

        QCOMPARE(exitCode, 0);
        QCOMPARE(closed.size(), 1);
        QVERIFY(!FormMain->Session().Connected());
        QVERIFY(!FormMain->Session().Serial());
        QVERIFY(!FormMain->isVisible());
        // No one holds the line's other side any more: reading the master tells so.
        char buffer[256];
        ssize_t count = 0;
        while ((count = ::read(Pty->MasterFd(), buffer, sizeof buffer)) > 0) {
        }
        QCOMPARE(count, ssize_t(-1));
        QCOMPARE(errno, EIO);
        // After a signal, a second one ends the process at once instead of waiting for the first.
        for (const int number : ShutdownSignals::Watched)
            QCOMPARE(HasDefaultAction(number), signalNumber != 0);

        const QByteArray settings = ReadFile(Workspace->FilePath(QStringLiteral("Settings.ini")));
        QVERIFY2(settings.contains("\n[Form]\nWidth="), settings.constData());
        QVERIFY(settings.contains("\nInterfacePort=" + Pty->Path().toLocal8Bit() + "\n"));
        QVERIFY(settings.contains("\nSaveEveryXMs=" + QByteArray::number(AutosaveEvery) + "\n"));

        if (signalNumber != 0)
            QVERIFY2(errorText.contains(QByteArray("SIG") + sigabbrev_np(signalNumber) + " received"),
                     errorText.constData());
        if (directoryGone) {
            QVERIFY(!QDir(LogDirectory()).exists());
            QCOMPARE(FormMain->ListViewLogModel().Rows().size(), size_t(RecordCount));
            QVERIFY2(errorText.contains(QByteArray::number(RecordCount) +
                                        " log rows were not saved and are lost: "),
                     errorText.constData());
            QVERIFY2(errorText.contains(LogDirectory().toLocal8Bit()), errorText.constData());
            return;
        }
        QVERIFY2(!errorText.contains("not saved"), errorText.constData());
        QVERIFY(FormMain->ListViewLogModel().Rows().empty());
        const QStringList files = logs.entryList({QStringLiteral("*.csv")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QByteArrayList lines = Lines(ReadFile(logs.filePath(files.front())));
        QCOMPARE(lines.size(), RecordCount + 1);
        const auto& captions = LogTableModel::ColumnCaptions();
        QCOMPARE(lines[0], QStringList(captions.begin(), captions.end()).join(u',').toLatin1());
        for (int i = 1; i <= RecordCount; ++i)
            QCOMPARE(lines[i].split(',')[1], QByteArray::number(i));
    }

    void SignalToTheProgramEndsItWithItsSettingsSaved_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    // The real program, not connected: the signal ends it normally with status 0, and its settings
    // are written on the way out.
    void SignalToTheProgramEndsItWithItsSettingsSaved()
    {
        QFETCH(int, signalNumber);
        QProcess program;
        program.setProgram(QStringLiteral(POURVEX_DATALOGGER));
        program.setWorkingDirectory(Workspace->Path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start();
        QVERIFY(program.waitForStarted(Wait));
        // The handler is in place once the windows exist; a signal before that would kill it.
        QVERIFY(WaitFor([&] { return Catches(program.processId(), signalNumber); }, Wait));

        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY(program.waitForFinished(Wait));
        const QByteArray errorText = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(errorText.contains(QByteArray("SIG") + sigabbrev_np(signalNumber) + " received"),
                 errorText.constData());

        const QByteArray settings = ReadFile(Workspace->FilePath(QStringLiteral("Settings.ini")));
        QVERIFY2(settings.contains("\n[Form]\nWidth="), settings.constData());
        QVERIFY(settings.contains("\nInterfacePort=" + Pty->Path().toLocal8Bit() + "\n"));
    }
};

QTEST_MAIN(TestShutdown)
#include "tst_Shutdown.moc"
