#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "CsvLogCheck.h"
#include "DirectoryOutage.h"
#include "MemorySampler.h"
#include "SoakFeeder.h"
#include "SoakStream.h"

namespace Ui {
class TFormMain;
}
class TFormMain;

// One soak run: the real main window on the offscreen platform, logging (autosave every 100 rows)
// and charting, connected through a pseudo-terminal to a SoakFeeder that sends a SoakStream at full
// speed. Optionally the output directory goes away for a while in the middle. Afterwards the CSV
// file is checked against the rows the stream must have produced.
class SoakRun
{
public:
    struct Options
    {
        size_t Records = 1000000;
        uint32_t Seed = 1;
        bool Outage = false;
        std::chrono::milliseconds OutageTime{3000};
        int ChartPoints = 10000; // points the chart keeps
        bool KeepFiles = false;  // leave the working directory (and the CSV) behind
    };

    explicit SoakRun(const Options& options);
    ~SoakRun();

    // Runs and checks; true when every check passed.
    bool Run();
    // The figures, for people.
    void Report(std::FILE* out) const;
    // One line of the figures separated by tabs, for scripts: mode, lines sent, rows expected, rows
    // in the CSV, missing, doubled, out of order, unexpected or wrong, invalid lines shown, invalid
    // lines expected, failed saves, save messages, resident MiB at start, at most and at the end,
    // seconds, "passed" or "FAILED".
    void Summary(std::FILE* out) const;

private:
    void Plan();
    bool Connect();
    void Feed();
    void Disconnect();
    void OnRecordHandled();
    void OnLineShown(bool valid);
    size_t Progress() const;
    bool Complete() const;
    bool Passed() const;

    Options Settings;
    QTemporaryDir WorkDir;
    QString OutputDir;
    TFormMain* Main = nullptr;
    Ui::TFormMain* C = nullptr;
    SoakFeeder Feeder;
    MemorySampler Memory;
    DirectoryOutage Outage;

    // What the stream must produce.
    std::vector<CsvLogCheck::ExpectedRow> ExpectedRows;
    std::array<size_t, SoakStream::KindCount> KindCounts{};
    size_t ExpectedValidShown = 0;
    size_t ExpectedInvalidShown = 0;
    size_t ExpectedAcceptedCorrupt = 0; // corrupted lines that still log a row

    // What the window did, counted on its thread (the outage's thread watches Handled).
    std::atomic<size_t> Handled{0};
    std::atomic<size_t> ValidShown{0};
    std::atomic<size_t> InvalidShown{0};
    size_t FailedSaves = 0;
    size_t MostRowsHeld = 0;                // rows in the log table after a record, at most
    size_t RecordsWithSaveFailureShown = 0; // status panel 0 said the log was not saved
    QStringList Messages;
    QString StatusAtEnd; // status panel 0 once every line was handled
    size_t RowsLeftAfterDisconnect = 0;

    // Figures.
    long RssStartKiB = 0;
    long RssWarmKiB = 0; // after a tenth of the lines
    long RssEndKiB = 0;
    long RssTrimmedKiB = 0; // at the end, once the allocator gave its free memory back
    double Seconds = 0;
    double FeederSeconds = 0;              // until the last line was written into the line
    size_t MaxBacklog = 0;                 // most lines written but not yet shown, sampled
    std::array<double, 10> TenthSeconds{}; // when each tenth of the lines had been handled
    bool Connected = false;
    bool Stalled = false;
    bool Disconnected = false;
    QStringList CsvFiles;
    bool CsvRead = false;
    std::unique_ptr<CsvLogCheck> Check;
};
