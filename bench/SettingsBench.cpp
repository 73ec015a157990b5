/*
 * Times loading and saving the settings through IniFile on a real file in a temporary directory.
 * Both benchmarks first put the same sample text on disk with WriteSettings, outside the timed
 * loop. Each pass then constructs its own IniFile from the path, so opening the file is part of
 * both figures.
 */
#include "persistence/IniFile.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

namespace K = SettingsKeys;

// The file both windows write, as the main window's example and a graph section.
const QByteArray SettingsText = "[Form]\nWidth=1264\nHeight=580\nTop=384\nLeft=10\nSettingsCaption=\"<<\"\n"
                                "SettingsWidth=34\n\n[Settings]\nInterfacePort=/dev/ttyUSB0\nFontSize=20\n"
                                "ShowDetails=-1\nEnableLogging=-1\nEnableGraph=0\nOutputPath=\"/data/logs\"\n"
                                "SaveEveryXMs=100\nUseDg=0\n\n[FormGraph]\nWidth=800\nHeight=600\nTop=0\n"
                                "Left=0\nSettingsCaption=\"Hide settings\"\nConstraints.MinHeight=240\n"
                                "PanelSettings.Height=70\nSpinEditMaxXValues=100\n";

// Returns the path of a file inside dir, so the caller must keep dir alive while it uses the path:
// QTemporaryDir deletes its contents when destroyed.
QString WriteSettings(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    IniFile::FromBytes(SettingsText, path).UpdateFile();
    return path;
}

// Start-up: open the file and read every key of both windows.
void BM_SettingsLoad(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = WriteSettings(dir);
    for (auto _ : state) {
        const IniFile ini(path);
        // Adding everything into one sum gives every read a use, so that none can be dropped as
        // dead code; texts take part through their length.
        int64_t sum = ini.Read(K::FormWidth) + ini.Read(K::FormHeight) + ini.Read(K::FormTop) +
                      ini.Read(K::FormLeft) + ini.Read(K::FormSettingsWidth) + ini.Read(K::FontSize) +
                      ini.Read(K::SaveEveryXMs) + ini.Read(K::GraphWidth) + ini.Read(K::GraphHeight) +
                      ini.Read(K::GraphTop) + ini.Read(K::GraphLeft) + ini.Read(K::GraphMinHeight) +
                      ini.Read(K::GraphPanelSettingsHeight) + ini.Read(K::GraphMaxXValues);
        sum += ini.Read(K::ShowDetails) + ini.Read(K::EnableLogging) + ini.Read(K::EnableGraph) + ini.Read(K::UseDg);
        sum += ini.Read(K::FormSettingsCaption).size() + ini.Read(K::InterfacePort).size() +
               ini.Read(K::OutputPath).size() + ini.Read(K::GraphSettingsCaption).size();
        benchmark::DoNotOptimize(sum);
    }
}

// Closing the main window: read the file, write its fourteen keys, replace the file on disk.
void BM_SettingsSave(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = WriteSettings(dir);
    int width = 1000;
    for (auto _ : state) {
        IniFile ini(path);
        // Differs in each pass, 1001, then 1002 and so on, while the other thirteen values match
        // those in SettingsText. Every save therefore carries a changed value.
        ini.Write(K::FormWidth, ++width);
        ini.Write(K::FormHeight, 580);
        ini.Write(K::FormTop, 384);
        ini.Write(K::FormLeft, 10);
        ini.Write(K::FormSettingsCaption, QStringLiteral("<<"));
        ini.Write(K::FormSettingsWidth, 34);
        ini.Write(K::InterfacePort, QStringLiteral("/dev/ttyUSB0"));
        ini.Write(K::FontSize, 20);
        ini.Write(K::ShowDetails, true);
        ini.Write(K::EnableLogging, true);
        ini.Write(K::EnableGraph, false);
        ini.Write(K::OutputPath, QStringLiteral("/data/logs"));
        ini.Write(K::SaveEveryXMs, 100);
        ini.Write(K::UseDg, false);
        // Inside the loop because the disk write is part of the cost measured; the next pass opens
        // the file this one leaves.
        ini.UpdateFile();
    }
}

} // namespace

BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond);
