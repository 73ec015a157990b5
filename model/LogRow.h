#pragma once

#include <array>

#include <QString>

#include "model/LocalTime.h"
#include "model/StatusRecord.h"

// One row of the fill log: the time the record was handled and nine texts derived from it.
namespace LogRow {

inline constexpr int ColumnCount = 10;
using Row = std::array<QString, ColumnCount>;

// Column captions, in column order; they are also the CSV header.
const std::array<QString, ColumnCount>& ColumnCaptions();

// A time as the TIME column writes it, "yyyy-MM-dd HH:mm:ss.zzz" in every locale; empty if it is not
// a valid date and time.
QString TimeText(const LocalTime& time);

// TIME, CONTAINER NUMBER, WEIGHT, WEIGHT TARED, TARE, WEIGHT LIMIT, ACTION, FILL STATUS, DURATION, HOLD.
// TIME is the local time as given, "yyyy-MM-dd HH:mm:ss.zzz" (empty if it is not a valid date and
// time); the numbers are plain signed decimals: no padding, no grouping, "-" before negatives,
// whatever the locale.
Row Build(const StatusRecord& record, bool hold, const LocalTime& localTime);

} // namespace LogRow
