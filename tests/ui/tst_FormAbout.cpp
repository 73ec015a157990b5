/*
 * Tests the About window and the way its links reach a browser. StandInBrowsers replaces PATH with
 * a directory of its own scripts, so a real browser cannot be found by name, and the scripts leave
 * a log or a file that tells what was run. OpenInBrowser is tested from both sides: a browser that
 * ends soon has ended when the call returns, while one that keeps running is left alone and its
 * QProcess stays a child of the application object until it ends. The process tests read /proc and
 * therefore need Linux.
 */
#include <functional>

#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>

#include "OpenLink.h"
#include "UiTestSupport.h"
#include "UnitAbout.h"
#include "ui_UnitAbout.h"

// Stand-in browsers: small shell scripts in a directory that becomes the whole PATH. Each one
// records its name and argument, and the last thing it does is mark that it has ended.
class StandInBrowsers
{
public:
    // The old PATH is saved before it is replaced, and the destructor puts it back. The object
    // therefore has to live as long as the test may start a browser.
    explicit StandInBrowsers(const QString& directory) : Bin(directory), Previous(qgetenv("PATH"))
    {
        QDir().mkpath(Bin);
        qputenv("PATH", Bin.toUtf8());
    }

    ~StandInBrowsers() { qputenv("PATH", Previous); }

    void Add(const QString& name, bool executable = true)
    {
        const QByteArray script = "#!/bin/sh\n"
                                  "printf '%s|%s\\n' \"" +
                                  name.toUtf8() + "\" \"$1\" >> '" + Log().toUtf8() +
                                  "'\n"
                                  "/bin/sleep 0.2\n"
                                  "printf 'ended\\n' >> '" +
                                  Log().toUtf8() + "'\n";
        AddScript(name, script, executable);
    }

    // A browser that runs the given shell script.
    void AddScript(const QString& name, const QByteArray& script, bool executable = true)
    {
        const QString path = Bin + "/" + name;
        // A QVERIFY that fails in a helper marks the test as failed but leaves only the helper;
        // the test itself goes on.
        QVERIFY(WriteFile(path, script));
        // Without the execute bits the file is there under the right name but cannot be started,
        // which is the case that has to be skipped.
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(path, permissions));
    }

    QString Log() const { return Bin + "/calls.log"; }
    QByteArray Calls() const { return QFile::exists(Log()) ? ReadFile(Log()) : QByteArray(); }

private:
    QString Bin;
    QByteArray Previous;
};

class TestFormAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void LayoutAndTexts();
    void MemoHoldsElevenLines();
    void OpensInTheFirstBrowserThatStarts_data();
    void OpensInTheFirstBrowserThatStarts();
    void EachLinkOpensItsAddress_data();
    void EachLinkOpensItsAddress();
    void BrowserReadsAndWritesNullDevice();
    void BrowserStillRunningIsLeftRunning_data();
    void BrowserStillRunningIsLeftRunning();
};

void TestFormAbout::LayoutAndTexts()
{
    TestWorkspace ws;
    TFormAbout about;
    Ui::TFormAbout& c = about.Controls();
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.windowType(), Qt::Tool);
    QCOMPARE(about.size(), QSize(547, 231));
    QCOMPARE(about.minimumSize(), QSize(547, 231));
    // Minimum and maximum equal the size, so the window cannot be resized.
    QCOMPARE(about.maximumSize(), QSize(547, 231));
    // The version shown is the project's (CMakeLists.txt), written as numbers and dots.
    const QString version = QStringLiteral(POURVEX_VERSION);
    // At least one dot is required: "1.2.3" matches, "1" and "1.2-beta" do not.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)+$")).match(version).hasMatch(),
             qPrintable(version));
    QCOMPARE(c.LabelHeader->text(), "Pourvex Data Logger v. " + version);
    QCOMPARE(c.LabelHeader->font().pixelSize(), 16);
    QVERIFY(c.LabelHeader->font().bold());
    QCOMPARE(c.LabelMadeBy->text(), QStringLiteral("Made By Keldane"));
    QCOMPARE(c.ImageKeldaneLogo->size(), QSize(80, 80));
    QCOMPARE(c.ImageKeldaneLogo->pos(), QPoint(12, 10));
    QVERIFY(!c.ImageKeldaneLogo->pixmap().isNull());
    QCOMPARE(c.ImageKeldaneLogo->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(c.ImageKeldaneLogo->toolTip(), QStringLiteral("https://keldane.example/"));
    QVERIFY(c.MemoInfo->isReadOnly());
    QCOMPARE(c.MemoInfo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(c.BitBtnOfficialPage->text(), QStringLiteral("Official page"));
    QCOMPARE(c.BitBtnDocumentation->text(), QStringLiteral("Documentation"));
    QCOMPARE(c.BitBtnDownloadLatestVersion->text(), QStringLiteral("Get latest version"));
    for (QPushButton* button : {c.BitBtnOfficialPage, c.BitBtnDocumentation, c.BitBtnDownloadLatestVersion})
        QVERIFY(!button->icon().isNull());
}

void TestFormAbout::MemoHoldsElevenLines()
{
    TestWorkspace ws;
    TFormAbout about;
    const QStringList lines = about.Controls().MemoInfo->toPlainText().split(u'\n');
    // One heading, two lines about the web page, a rule, a line of thanks and six credits make
    // eleven.
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines[0], QStringLiteral("A data logger & computer pilot utility for Pourvex"));
    QCOMPARE(lines[1], QStringLiteral("For more informations visit : "));
    QCOMPARE(lines[2], QStringLiteral("keldane.example"));
    QCOMPARE(lines[3], QString(47, u'-'));
    QCOMPARE(lines[4], QStringLiteral("Special thanks to : "));
    // Credits: the compiler, the design tool, its distribution, the serial kit, packaging, icons.
    const QStringList credited{"GCC", "Qt Designer", "Debian", "Qt Serial Port", "dpkg", "icon"};
    for (int i = 0; i < credited.size(); ++i) {
        // The credits begin at index 5, after the heading lines, and follow the order of the list
        // above.
        const QString& line = lines[5 + i];
        QVERIFY2(line.contains(credited[i]), qPrintable(line));
        const QStringList parts = line.split(QStringLiteral(" -> "));
        // Two parts mean that " -> " occurs exactly once, between the name and the link.
        QCOMPARE(parts.size(), 2);
        QVERIFY2(!parts[0].isEmpty() && parts[1].startsWith("https://"), qPrintable(line));
    }
    // Showing the window again does not refill the memo.
    about.show();
    about.hide();
    about.show();
    QCOMPARE(about.Controls().MemoInfo->toPlainText().split(u'\n').size(), 11);
}

// Each row installs only some of the names, so together they fix parts of the order: xdg-open
// before firefox and opera, firefox before epiphany, and konqueror and epiphany before opera.
void TestFormAbout::OpensInTheFirstBrowserThatStarts_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("notExecutable");
    QTest::addColumn<QString>("expected"); // empty: none starts
    QTest::newRow("xdg-open first") << QStringList{"xdg-open", "firefox", "opera"} << QStringList{}
                                    << "xdg-open";
    QTest::newRow("firefox without xdg-open")
        << QStringList{"firefox", "epiphany"} << QStringList{} << "firefox";
    QTest::newRow("konqueror") << QStringList{"konqueror", "opera"} << QStringList{} << "konqueror";
    QTest::newRow("epiphany") << QStringList{"epiphany", "opera"} << QStringList{} << "epiphany";
    QTest::newRow("opera last") << QStringList{"opera"} << QStringList{} << "opera";
    QTest::newRow("not executable is skipped") << QStringList{"opera"} << QStringList{"xdg-open"} << "opera";
    // firefox exists but cannot be executed, so the search has to end without a browser although a
    // file of that name is there.
    QTest::newRow("none") << QStringList{} << QStringList{"firefox"} << "";
}

void TestFormAbout::OpensInTheFirstBrowserThatStarts()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, notExecutable);
    QFETCH(QString, expected);
    TestWorkspace ws;
    StandInBrowsers browsers(ws.FilePath("bin"));
    for (const QString& name : installed)
        browsers.Add(name);
    for (const QString& name : notExecutable)
        browsers.Add(name, false);

    // The address holds '?' and '=', which have to reach the browser unchanged and as one
    // argument.
    const QString address = QStringLiteral("https://keldane.example/pourvex-datalogger?page=Download");
    TOpenLink::OpenInBrowser(0, address);

    if (expected.isEmpty()) {
        QCOMPARE(browsers.Calls(), QByteArray());
        // The message repeats the address, so that the operator can type it in by hand. The list
        // has one entry: the files that could not be started are not reported one by one.
        QCOMPARE(ws.Messages,
                 QStringList{"Browser not found !\r\nPlease, launch your favorite browser manually go to the "
                             "address : \r\n" +
                             address});
    } else {
        // Exactly one browser ran, with the address as its argument, and it had ended on return.
        QCOMPARE(browsers.Calls(), (expected + "|" + address + "\nended\n").toUtf8());
        QVERIFY(ws.Messages.isEmpty());
    }
}

void TestFormAbout::EachLinkOpensItsAddress_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("address");
    QTest::newRow("logo") << "ImageKeldaneLogo"
                          << "https://keldane.example/";
    QTest::newRow("official page") << "BitBtnOfficialPage"
                                   << "https://keldane.example/pourvex-datalogger";
    QTest::newRow("documentation") << "BitBtnDocumentation"
                                   << "https://keldane.example/pourvex-datalogger?page=Documentation";
    QTest::newRow("download") << "BitBtnDownloadLatestVersion"
                              << "https://keldane.example/pourvex-datalogger?page=Download";
}

void TestFormAbout::EachLinkOpensItsAddress()
{
    QFETCH(QString, control);
    QFETCH(QString, address);
    TestWorkspace ws;
    StandInBrowsers browsers(ws.FilePath("bin"));
    browsers.Add("xdg-open");
    TFormAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // The controls are found by their object names, so renaming one in the form breaks its row.
    // QWidget is the type because the logo is not a button.
    QWidget* widget = about.findChild<QWidget*>(control);
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton);
    // Read right after the click without waiting: the handler runs within mouseClick and comes
    // back only after this short-lived browser has ended.
    QCOMPARE(browsers.Calls(), ("xdg-open|" + address + "\nended\n").toUtf8());
    QVERIFY(ws.Messages.isEmpty());
}

void TestFormAbout::BrowserReadsAndWritesNullDevice()
{
    TestWorkspace ws;
    StandInBrowsers browsers(ws.FilePath("bin"));
    const QString where = ws.FilePath("where");
    // Added to four commands of the script. After "||" the redirection belongs to echo alone, so
    // the bytes of head still go to the script's own output, and the file gets a line only when
    // writing them fails.
    const QByteArray report = " >> '" + where.toUtf8() + "'\n";
    // Where its standard input, output and error lead, then far more output than a pipe holds, on
    // both; writing it all must succeed.
    browsers.AddScript("xdg-open", "#!/bin/sh\n"
                                   "in=$(/bin/readlink /proc/$$/fd/0)\n"
                                   "out=$(/bin/readlink /proc/$$/fd/1)\n"
                                   "err=$(/bin/readlink /proc/$$/fd/2)\n"
                                   "printf '%s\\n' \"$in\" \"$out\" \"$err\"" +
                                       report + "/bin/head -c 4000000 /dev/zero || echo 'stdout failed'" +
                                       report + "/bin/head -c 4000000 /dev/zero >&2 || echo 'stderr failed'" +
                                       report + "echo ended" + report);
    // $$ is the process id of the script even inside $(...), so readlink reports the script's own
    // streams and not the pipe that catches its answer. If an output led to a pipe that nobody
    // reads, head would block and "ended" would be missing.
    TOpenLink::OpenInBrowser(0, QStringLiteral("https://keldane.example/"));
    QCOMPARE(ReadFile(where), QByteArray("/dev/null\n/dev/null\n/dev/null\nended\n"));
    QVERIFY(ws.Messages.isEmpty());
}

namespace {

// The state letter of a process ('S' sleeping, 'Z' ended but not collected, ...), or 0 when there
// is no such process.
char ProcessState(qint64 pid)
{
    // The line reads "pid (name) state ...", and the name may itself hold spaces and brackets.
    const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    // The last ')' therefore ends the name, and the state stands two places on: in "12 (a) b) S 1"
    // the bracket is at 8 and the 'S' at 10. A text that starts with '<' is no such line, which
    // would begin with the pid.
    return stat.startsWith('<') || end < 0 || end + 2 >= stat.size() ? 0 : stat.at(end + 2);
}

bool IsRunning(qint64 pid)
{
    const char state = ProcessState(pid);
    // A process that has ended keeps its entry as 'Z' until its parent collects it, so an existing
    // entry alone does not prove that it runs.
    return state != 0 && state != 'Z' && state != 'X';
}

QList<QProcess*> BrowsersRunningOn()
{
    // A browser that is still running is held by a QProcess directly below the application object;
    // this finds those objects.
    return QCoreApplication::instance()->findChildren<QProcess*>(Qt::FindDirectChildrenOnly);
}

} // namespace

void TestFormAbout::BrowserStillRunningIsLeftRunning_data()
{
    QTest::addColumn<bool>("applicationEndsFirst");
    QTest::newRow("browser ends first") << false;
    QTest::newRow("application ends first") << true;
}

void TestFormAbout::BrowserStillRunningIsLeftRunning()
{
    QFETCH(bool, applicationEndsFirst);
    TestWorkspace ws;
    StandInBrowsers browsers(ws.FilePath("bin"));
    const QString pidFile = ws.FilePath("pid");
    // 0 means that there is nothing to stop. The guard below holds a reference, so it sees the pid
    // once it is known, and both branches set it back to 0 when the process is gone, lest a signal
    // hit a later process with the same number.
    qint64 pid = 0;
    // The browser never outlives the test.
    const auto stopBrowser = qScopeGuard([&pid] {
        if (pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0)
            ::waitpid(pid_t(pid), nullptr, WNOHANG);
    });
    // A browser started directly: it runs until the operator closes it.
    browsers.AddScript("xdg-open", "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec /bin/sleep 30\n");
    // Nothing may be left from an earlier test, or the count of one below would mean nothing.
    QVERIFY(BrowsersRunningOn().isEmpty());

    TOpenLink::OpenInBrowser(0, QStringLiteral("https://keldane.example/"));

    // Back long before the browser ends, with the browser still running.
    pid = ReadFile(pidFile).trimmed().toLongLong();
    QVERIFY2(pid > 0, ReadFile(pidFile).constData());
    QVERIFY(IsRunning(pid));
    QVERIFY(ws.Messages.isEmpty());
    const QList<QProcess*> runningOn = BrowsersRunningOn();
    QCOMPARE(runningOn.size(), 1);
    // The object has to hold the browser itself and not some process in between.
    QCOMPARE(runningOn[0]->processId(), pid);
    // Lets the event loop run for a while, so that a delayed kill or clean-up would show.
    QTest::qWait(100);
    QVERIFY(IsRunning(pid));

    // A QProcess normally kills its running process when it is destroyed, so the first branch
    // shows that the browser has been released from that.
    if (applicationEndsFirst) {
        // The application deletes what it holds when it ends: the browser goes on.
        delete runningOn[0];
        QVERIFY(IsRunning(pid));
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        ::waitpid(pid_t(pid), nullptr, 0);
        pid = 0;
    } else {
        // Once the browser ends, it is collected and its process object goes.
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        // The wait runs the event loop, without which the application would not notice the end of
        // the browser nor remove the object. It goes on as soon as the list is empty and gives up
        // after 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(BrowsersRunningOn().isEmpty(), 20000);
        // 0 and not 'Z': the process has been collected and its entry is gone.
        QCOMPARE(ProcessState(pid), 0);
        pid = 0;
    }
}

// Creates the QApplication that the windows need and that holds the running browsers.
QTEST_MAIN(TestFormAbout)
#include "tst_FormAbout.moc"
