#pragma once

#include <cstdint>
#include <span>

#include <QByteArrayView>

// The pieces of reading a line of this program's CSV files: fields written bare, joined by commas,
// nothing quoted (no field ever holds a comma or a line end).
namespace CsvFields {

// The line without the CR of a CR LF line end.
QByteArrayView WithoutCr(QByteArrayView line);

// A whole decimal number that fits in 64 bits: an optional "-", digits, nothing else.
bool ParseInteger(QByteArrayView field, int64_t& value);

// The line's fields, without copying them; false unless it has exactly fields.size() of them.
bool Split(QByteArrayView line, std::span<QByteArrayView> fields);

// Control bytes other than tab and the line ends do not occur in a text file.
bool LooksBinary(QByteArrayView bytes);

} // namespace CsvFields
