#include "collect/DatabaseOutbox.h"

DatabaseOutbox::DatabaseOutbox(DatabaseStore::Options options) : Store(std::move(options)) {}

void DatabaseOutbox::Add(DatabaseStore::Record record)
{
    Records.push_back(std::move(record));
}

void DatabaseOutbox::Add(DatabaseStore::FillRow fill)
{
    Fills.push_back(std::move(fill));
}

DatabaseOutbox::Report DatabaseOutbox::Flush(Clock::time_point now, bool force)
{
    Report report;
    if (Size() == 0)
        return report;
    if (!force && RetryAt && now < *RetryAt) {
        report.What = State::Later;
        return report;
    }
    const auto fail = [&](std::optional<QString> error) {
        RetryAt = now + RetryDelay;
        report.What = State::Failed;
        report.Error = std::move(error);
        return report;
    };
    const DatabaseStore::Outcome records = Store.Write(Records);
    if (records.Error)
        return fail(records.Error);
    report.Records = records.Written;
    Records.clear();
    const DatabaseStore::Outcome fills = Store.WriteFills(Fills);
    if (fills.Error)
        return fail(fills.Error);
    report.Fills = fills.Written;
    Fills.clear();
    report.Recovered = RetryAt.has_value();
    RetryAt.reset();
    return report;
}
