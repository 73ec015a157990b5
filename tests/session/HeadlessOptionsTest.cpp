#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "session/HeadlessOptions.h"

namespace {

struct OptionsCase
{
    const char* Name;
    const char* Settings; // nullptr: no file
    HeadlessOverrides Overrides;
    QString Port;
    bool Logging;
    QString OutputDirectory; // "<wd>/" stands for the working directory
    int Autosave;
    bool Daily;
    QString Unit;
    bool Problems;
    QString Batch = {};
    std::optional<FillTolerance> Tolerance = std::nullopt;
};

class HeadlessOptionsTable : public testing::TestWithParam<OptionsCase>
{
};

TEST_P(HeadlessOptionsTable, ReadsTheSettingsThenTheOverrides)
{
    const OptionsCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Settings.ini"));
    if (c.Settings) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.Settings);
    }
    const HeadlessOptions options = ReadHeadlessOptions(file, c.Overrides, QStringLiteral("/work/here"));
    EXPECT_EQ(options.Link.PortName, c.Port);
    EXPECT_EQ(options.Link.Logging, c.Logging);
    EXPECT_EQ(options.Link.OutputDirectory, c.OutputDirectory);
    EXPECT_EQ(options.Link.AutosaveCount, c.Autosave);
    EXPECT_EQ(options.Link.NewFileAtMidnight, c.Daily);
    EXPECT_FALSE(options.Link.Graph);
    EXPECT_EQ(options.UnitText, c.Unit);
    EXPECT_EQ(!options.Problems.isEmpty(), c.Problems) << options.Problems.join(u';').toStdString();
    EXPECT_EQ(options.Link.Batch, c.Batch);
    EXPECT_EQ(options.Link.Tolerance, c.Tolerance);
}

const char* const Full = "[Settings]\r\n"
                         "InterfacePort=/dev/ttyUSB0\r\n"
                         "EnableLogging=-1\r\n"
                         "OutputPath=\"/srv/logs\"\r\n"
                         "SaveEveryXMs=25\r\n"
                         "UseDg=-1\r\n"
                         "NewFileAtMidnight=-1\r\n"
                         "FillBatch=\" Lot 12 \"\r\n"
                         "FillToleranceBelow=4\r\n"
                         "FillToleranceAbove=9\r\n";

INSTANTIATE_TEST_SUITE_P(
    Settings, HeadlessOptionsTable,
    testing::Values(
        OptionsCase{"NoFile", nullptr, {}, "", true, "/work/here/", 1, false, "gr", false},
        OptionsCase{"Full", Full, {}, "/dev/ttyUSB0", true, "/srv/logs", 25, true, "dg", false,
                    QStringLiteral(" Lot 12 "), FillTolerance{4, 9}},
        OptionsCase{"OverridesWin",
                    Full,
                    {QStringLiteral("/dev/ttyS1"), QStringLiteral("/data"), 7, false, QStringLiteral("B2"),
                     FillTolerance{1, 2}},
                    "/dev/ttyS1",
                    true,
                    "/data",
                    7,
                    true,
                    "dg",
                    false,
                    QStringLiteral("B2"),
                    FillTolerance{1, 2}},
        OptionsCase{"NoLog", Full, {std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, std::nullopt}, "/dev/ttyUSB0", false,
                    "/srv/logs", 25, true, "dg", false, QStringLiteral(" Lot 12 "), FillTolerance{4, 9}},
        OptionsCase{"ToleranceBelowAloneCountsForBoth", "[Settings]\nFillToleranceBelow=6\n", {}, "", true,
                    "/work/here/", 1, false, "gr", false, {}, FillTolerance{6, 6}},
        OptionsCase{"ToleranceAboveAloneSetsNone", "[Settings]\nFillToleranceAbove=6\n", {}, "", true,
                    "/work/here/", 1, false, "gr", false, {}, std::nullopt},
        OptionsCase{"UnreadableToleranceGetsNone", "[Settings]\nFillToleranceBelow=some\n", {}, "", true,
                    "/work/here/", 1, false, "gr", true, {}, std::nullopt},
        OptionsCase{"LoggingOffInTheFile", "[Settings]\nInterfacePort=COM1\nEnableLogging=0\n", {}, "COM1", false,
                    "/work/here/", 1, false, "gr", false},
        OptionsCase{"AutosaveKeptWithinTheField", "[Settings]\nSaveEveryXMs=50000\n", {}, "", true, "/work/here/",
                    9999, false, "gr", false},
        OptionsCase{"UnreadableValuesGetDefaults", "[Settings]\nInterfacePort=COM2\nSaveEveryXMs=many\nUseDg=maybe\n",
                    {}, "COM2", true, "/work/here/", 1, false, "gr", true}),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.Name); });

} // namespace
