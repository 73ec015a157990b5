#pragma once

#include <optional>

#include <QString>

class PgConnection;

// The tables the collector writes, versioned by the one row of the table schema_version.
//
// records: one row per record message, keyed by the logger's machine, run and seq, so a message
// sent again is written once. fills: one row per fill, keyed by machine, run, container and start
// time, which the same records always give again.
namespace DatabaseSchema {

// The version this program writes and reads.
inline constexpr int Version = 1;

// Makes the tables if they are missing or brings an older version up to this one, in one
// transaction under an advisory lock: collectors that start together make them once. The error,
// or none; a database of a newer version is refused, as this program would write it wrongly.
std::optional<QString> Ensure(PgConnection& database);

} // namespace DatabaseSchema
