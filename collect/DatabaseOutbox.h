#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "collect/DatabaseStore.h"

// The rows the collector has taken for the database and not yet written, and when to try again
// after a write failed. Every Flush writes all that waits, the records in one transaction and the
// fills in another; rows of a failed write wait, in order, and are given again (a row written
// already is passed over by the database, so a write that failed half way costs nothing twice).
// Blocking, on the caller's thread.
class DatabaseOutbox
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DatabaseOutbox(DatabaseStore::Options options);

    // Connects and makes or checks the schema; the error, or none (writes connect by themselves).
    std::optional<QString> Open() { return Store.Open(); }

    void Add(DatabaseStore::Record record);
    void Add(DatabaseStore::FillRow fill);
    // Rows waiting (records and fills).
    size_t Size() const { return Records.size() + Fills.size(); }

    enum class State
    {
        Written, // nothing waits
        Later,   // the last write failed less than RetryDelay ago: nothing was tried
        Failed   // the write failed now (Report::Error): the rows wait
    };
    struct Report
    {
        State What = State::Written;
        uint64_t Records = 0; // rows new to the database
        uint64_t Fills = 0;
        std::optional<QString> Error; // with Failed
        bool Recovered = false;       // written after a failure
    };
    // Writes what waits, unless the last write failed less than RetryDelay before now (with force:
    // at once all the same).
    Report Flush(Clock::time_point now, bool force = false);
    // When a failed write is tried again, or none.
    std::optional<Clock::time_point> NextRetry() const { return Size() > 0 ? RetryAt : std::nullopt; }

    static constexpr std::chrono::milliseconds RetryDelay{1000};

private:
    DatabaseStore Store;
    std::vector<DatabaseStore::Record> Records;
    std::vector<DatabaseStore::FillRow> Fills;
    std::optional<Clock::time_point> RetryAt;
};
