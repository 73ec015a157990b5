#pragma once

#include <cstdint>

#include <QString>

// Numbers as the machine's display and the log write them: plain signed decimals, no padding, no
// grouping, "-" before negatives, whatever the locale. Written digit by digit, without a temporary.
namespace DecimalText {

// Appends value to text.
void Append(QString& text, int64_t value);

// value on its own.
QString From(int64_t value);

} // namespace DecimalText
