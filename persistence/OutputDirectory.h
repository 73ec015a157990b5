#pragma once

#include <QString>

// The check made before connecting with logging on: can the log files go where the operator chose?
namespace OutputDirectory {

enum class Status
{
    Ok,
    Missing,
    NotWritable,
};

// What the operator is told for Missing and NotWritable.
inline constexpr char MissingMessage[] = "Select a valid output directory";
inline constexpr char NotWritableMessage[] = "Output directory is not writable";

// Missing when no directory exists under the text as it stands (relative texts resolve against the
// working directory). Writable when a uniquely named temporary file could be created in it, written
// to, closed and deleted.
Status Check(const QString& pathText);

// The message for a status, empty for Ok.
QString Message(Status status);

} // namespace OutputDirectory
