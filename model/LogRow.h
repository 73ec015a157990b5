#pragma once

#include "model/StatusRecord.h"

#include <array>

#include <QDateTime>
#include <QString>

// One row of the fill log: the time the record was handled and nine texts derived from it.
namespace LogRow {

inline constexpr int ColumnCount = 10;
using Row = std::array<QString, ColumnCount>;

// Column captions, in column order; they are also the CSV header.
const std::array<QString, ColumnCount>& ColumnCaptions();

// "yyyy-MM-dd HH:mm:ss.zzz" with fixed separators, whatever the locale.
QString FormatTime(const QDateTime& localTime);

// TIME, CONTAINER NUMBER, WEIGHT, WEIGHT TARED, TARE, WEIGHT LIMIT, ACTION, FILL STATUS, DURATION, HOLD.
Row Build(const StatusRecord& record, bool hold, const QDateTime& localTime);

} // namespace LogRow
