#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The retained status message of a logger, read back: {"state": ..., "since": ..., "unit": ...}.
namespace StatusMessage {

struct Parsed
{
    QString State;                  // one of RecordMessage's four states
    std::optional<QDateTime> Since; // none in the last will, which cannot know when it happens
    // The logger's weight unit, "gr" or "dg"; none in the last will, and none for a text that is
    // neither (it would be shown on the display).
    std::optional<QString> Unit;
};

// Reads a status message; none, with why set, when it is not one (not a JSON object, a state that
// is none of the four, a since that is not a time with its offset).
std::optional<Parsed> Parse(const QByteArray& json, QString& why);

} // namespace StatusMessage
