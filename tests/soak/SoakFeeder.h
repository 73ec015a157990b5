#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include <QByteArray>
#include <QString>

// The machine's side of the line for a soak run: a pseudo-terminal whose slave the logger opens,
// and a thread that writes a SoakStream into its master as fast as the logger takes it. Whatever
// the logger sends back (key bytes) is read and counted, so its output never backs up.
class SoakFeeder
{
public:
    SoakFeeder();
    ~SoakFeeder();
    SoakFeeder(const SoakFeeder&) = delete;
    SoakFeeder& operator=(const SoakFeeder&) = delete;

    bool IsOpen() const { return Master >= 0; }
    QString Path() const { return SlavePath; }

    // Writes the count lines of the stream of that seed.
    void Start(uint32_t seed, size_t count);
    void Join();

    std::atomic<size_t> LinesWritten{0};
    std::atomic<uint64_t> BytesWritten{0};
    std::atomic<uint64_t> BytesReceived{0};
    std::atomic<bool> Done{false};

private:
    void Run(uint32_t seed, size_t count);
    // Writes all of pending, reading the logger's bytes while the line is full.
    bool Flush(QByteArray& pending);
    void Drain();

    int Master = -1;
    int Slave = -1;
    QString SlavePath;
    std::thread Thread;
};
