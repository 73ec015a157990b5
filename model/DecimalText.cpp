#include "model/DecimalText.h"

#include <QStringView>

namespace DecimalText {
namespace {

// Enough for the 19 digits and the sign of any 64-bit value.
constexpr int BufferSize = 20;

// Writes the digits backwards from the buffer's end and returns the text written.
QStringView Format(int64_t value, char16_t (&buffer)[BufferSize])
{
    char16_t* const end = buffer + BufferSize;
    char16_t* p = end;
    // The magnitude in unsigned arithmetic, so the most negative value does not overflow.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--p = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = u'-';
    return QStringView(p, end);
}

} // namespace

void Append(QString& text, int64_t value)
{
    char16_t buffer[BufferSize];
    text.append(Format(value, buffer));
}

QString From(int64_t value)
{
    char16_t buffer[BufferSize];
    return Format(value, buffer).toString();
}

} // namespace DecimalText
