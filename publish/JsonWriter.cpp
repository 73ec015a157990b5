#include "publish/JsonWriter.h"

#include <charconv>
#include <iterator>
#include <utility>

#include <QChar>

namespace {

// A record message is about 400 bytes.
constexpr qsizetype InitialRoom = 512;

} // namespace

JsonWriter::JsonWriter()
{
    Bytes.reserve(InitialRoom);
    Bytes.append('{');
}

void JsonWriter::Key(const char* name)
{
    if (Bytes.size() > 1)
        Bytes.append(',');
    Bytes.append('"').append(name).append("\":");
}

void JsonWriter::Number(int64_t value)
{
    char digits[24];
    const char* const end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    Bytes.append(digits, end - digits);
}

void JsonWriter::Bool(bool value)
{
    Bytes.append(value ? "true" : "false");
}

void JsonWriter::String(QStringView text)
{
    Bytes.append('"');
    const char16_t* const end = text.utf16() + text.size();
    for (const char16_t* c = text.utf16(); c != end; ++c) {
        const char16_t u = *c;
        if (u >= 0x80) {
            const bool pair = QChar::isHighSurrogate(u) && c + 1 != end && QChar::isLowSurrogate(c[1]);
            if (pair) {
                Bytes.append(QStringView(c, 2).toUtf8());
                ++c;
            } else if (QChar::isSurrogate(u)) {
                Escape(u); // no UTF-8 for half a pair
            } else {
                Bytes.append(QStringView(c, 1).toUtf8());
            }
            continue;
        }
        switch (u) {
        case u'"':
            Bytes.append("\\\"");
            break;
        case u'\\':
            Bytes.append("\\\\");
            break;
        case u'\b':
            Bytes.append("\\b");
            break;
        case u'\f':
            Bytes.append("\\f");
            break;
        case u'\n':
            Bytes.append("\\n");
            break;
        case u'\r':
            Bytes.append("\\r");
            break;
        case u'\t':
            Bytes.append("\\t");
            break;
        default:
            if (u < 0x20)
                Escape(u);
            else
                Bytes.append(char(u));
        }
    }
    Bytes.append('"');
}

void JsonWriter::Numbers(std::span<const int64_t> values)
{
    Bytes.append('[');
    bool first = true;
    for (const int64_t value : values) {
        if (!std::exchange(first, false))
            Bytes.append(',');
        Number(value);
    }
    Bytes.append(']');
}

bool JsonWriter::Time(const QDateTime& time)
{
    if (!time.isValid())
        return false;
    const QDate date = time.date();
    const QTime clock = time.time();
    if (date.year() < 0 || date.year() > 9999)
        return false;
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    char text[29];
    const auto put = [&](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, date.year(), 4);
    text[4] = '-';
    put(5, date.month(), 2);
    text[7] = '-';
    put(8, date.day(), 2);
    text[10] = 'T';
    put(11, clock.hour(), 2);
    text[13] = ':';
    put(14, clock.minute(), 2);
    text[16] = ':';
    put(17, clock.second(), 2);
    text[19] = '.';
    put(20, clock.msec(), 3);
    text[23] = offset < 0 ? '-' : '+';
    put(24, minutes / 60, 2);
    text[26] = ':';
    put(27, minutes % 60, 2);
    Bytes.append('"').append(text, sizeof text).append('"');
    return true;
}

QByteArray JsonWriter::Finish()
{
    Bytes.append('}');
    return std::move(Bytes);
}

void JsonWriter::Escape(char16_t unit)
{
    static constexpr char Hex[] = "0123456789abcdef";
    const char text[] = {'\\', 'u', Hex[(unit >> 12) & 0xf], Hex[(unit >> 8) & 0xf], Hex[(unit >> 4) & 0xf],
                         Hex[unit & 0xf]};
    Bytes.append(text, sizeof text);
}
