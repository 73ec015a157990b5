#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/DashboardFixture.h"
#include "support/HeadlessChromium.h"

namespace {

// Three machines as a plant shows them: one filling, with its batch, one whose logger died, and one
// that says it is connected but has sent nothing for a while.
void FeedPlant(PlantModel& model)
{
    const QDateTime now = QDateTime::currentDateTime();
    model.OnStatus(QStringLiteral("filler-1"), {RecordMessage::StateConnected, now.addSecs(-3600), std::nullopt}, now.addSecs(-60));
    for (int i = 0; i < 300; ++i) {
        const QDateTime at = now.addMSecs(-30000 + i * 100);
        model.OnRecord(QStringLiteral("filler-1"), DashboardRecord(i < 10 ? 0 : 1, 250 + (i % 100) * 10, 250, 41 + i / 100),
                       std::nullopt, at);
    }
    Fill fill;
    fill.ContainerNumber = 42;
    fill.Kind = FillKind::Auto;
    fill.Target = 1000;
    fill.NetWeight = 1003;
    fill.Deviation = 3;
    fill.Settled = true;
    fill.Result = FillResult::In;
    model.OnFill(QStringLiteral("filler-1"), fill, QStringLiteral("LOT-7"), now);

    model.OnStatus(QStringLiteral("filler-2"), {RecordMessage::StateOffline, std::nullopt, std::nullopt}, now.addSecs(-5));

    model.OnStatus(QStringLiteral("<b>capper</b>"), {RecordMessage::StateConnected, now.addSecs(-600), std::nullopt},
                   now.addSecs(-120));
    model.OnRecord(QStringLiteral("<b>capper</b>"), DashboardRecord(0, 900, 100), QStringLiteral("dg"), now.addSecs(-60));
}

// The page's address, the dashboard started and fed; empty if it did not start.
QString ServePlant(DashboardUnderTest& dashboard)
{
    if (!dashboard.Start())
        return {};
    FeedPlant(dashboard.Model);
    return QStringLiteral("http://127.0.0.1:%1/").arg(dashboard.Port());
}

QByteArray Chromium(const QTemporaryDir& profile, const QStringList& arguments)
{
    const ChromiumRun run = RunChromium(profile, arguments);
    EXPECT_TRUE(run.Started);
    return run.Output;
}

TEST(DashboardPage, ShowsEveryMachineAsACardInARealBrowser)
{
    DashboardUnderTest dashboard;
    const QString url = ServePlant(dashboard);
    ASSERT_FALSE(url.isEmpty()) << dashboard.Why.toStdString();

    QTemporaryDir profile;
    const QByteArray dom = Chromium(profile, {QStringLiteral("--timeout=10000"), QStringLiteral("--dump-dom"), url});
    ASSERT_TRUE(dom.contains("<ul id=\"machines\"")) << dom.left(2000).toStdString();
    EXPECT_EQ(dom.count("<li class=\"card"), 3) << dom.toStdString();
    // Cards in the order of their ids, each headed by it; an id is text, never markup.
    // Each card from its <li> on.
    auto Card = [&](const char* heading) { return dom.lastIndexOf("<li", dom.indexOf(heading)); };
    const qsizetype capper = Card("&lt;b&gt;capper&lt;/b&gt;</h3>");
    const qsizetype filler1 = Card(">filler-1</h3>");
    const qsizetype filler2 = Card(">filler-2</h3>");
    ASSERT_GE(capper, 0);
    EXPECT_LT(capper, filler1);
    EXPECT_LT(filler1, filler2);
    EXPECT_FALSE(dom.contains("<b>capper</b>")) << "the id was taken for markup";

    const QByteArray first = dom.mid(filler1, filler2 - filler1);
    EXPECT_TRUE(first.contains("<span class=\"name\">connected</span> since ")) << first.toStdString();
    EXPECT_TRUE(first.contains("<pre class=\"display red\"")) << first.toStdString();
    EXPECT_TRUE(first.contains(">&gt;STARTED\n")) << first.toStdString();
    EXPECT_TRUE(first.contains("<h4>Batch LOT-7</h4>"));
    EXPECT_TRUE(first.contains("<dd>1003 gr (target 1000, +3)</dd>"));
    EXPECT_TRUE(first.contains("<canvas class=\"chart\" role=\"img\" aria-label=\"Net weight over the last 5 minutes, now"));
    EXPECT_FALSE(first.contains("Quiet"));

    const QByteArray second = dom.mid(filler2);
    EXPECT_TRUE(second.contains("<span class=\"name\">offline</span> (noticed ")) << second.toStdString();
    EXPECT_FALSE(second.contains("class=\"display"));

    const QByteArray quiet = dom.mid(capper, filler1 - capper);
    EXPECT_TRUE(quiet.contains("class=\"card quiet\""));
    EXPECT_TRUE(quiet.contains("Quiet: no record for over 10 seconds"));
    EXPECT_TRUE(quiet.contains("<dd>800 dg</dd>")) << quiet.toStdString();
}

TEST(DashboardPage, FitsAWideAndANarrowScreen)
{
    DashboardUnderTest dashboard;
    const QString url = ServePlant(dashboard);
    ASSERT_FALSE(url.isEmpty()) << dashboard.Why.toStdString();
    // POURVEX_SCREENSHOT_DIR keeps the pictures (docs/screenshots has the wide one).
    QTemporaryDir pictures;
    const QString dir = qEnvironmentVariable("POURVEX_SCREENSHOT_DIR", pictures.path());
    struct Case
    {
        const char* File;
        int Width;
        int Height;
    };
    for (const Case& c : {Case{"dashboard.png", 1280, 800}, Case{"dashboard-narrow.png", 390, 844}}) {
        SCOPED_TRACE(c.File);
        const QString path = QDir(dir).filePath(QString::fromUtf8(c.File));
        QFile::remove(path);
        QTemporaryDir profile;
        Chromium(profile, {QStringLiteral("--timeout=4000"), QStringLiteral("--hide-scrollbars"),
                           QStringLiteral("--window-size=%1,%2").arg(c.Width).arg(c.Height),
                           QStringLiteral("--screenshot=") + path, url});
        QFile png(path);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        const QByteArray head = png.read(24);
        ASSERT_TRUE(head.startsWith("\x89PNG\r\n\x1a\n"));
        // The IHDR chunk: width and height, big-endian.
        auto word = [&](int at) {
            return (uchar(head[at]) << 24) | (uchar(head[at + 1]) << 16) | (uchar(head[at + 2]) << 8) | uchar(head[at + 3]);
        };
        EXPECT_EQ(word(16), c.Width);
        EXPECT_EQ(word(20), c.Height);
        EXPECT_GT(png.size(), 10000);
    }
}

} // namespace
