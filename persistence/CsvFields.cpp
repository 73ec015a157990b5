#include "persistence/CsvFields.h"

#include <charconv>
#include <cstring>

namespace CsvFields {

QByteArrayView WithoutCr(QByteArrayView line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

bool ParseInteger(QByteArrayView field, int64_t& value)
{
    const char* const end = field.data() + field.size();
    const auto [at, error] = std::from_chars(field.data(), end, value);
    return error == std::errc() && at == end && !field.isEmpty();
}

bool Split(QByteArrayView line, std::span<QByteArrayView> fields)
{
    if (fields.empty())
        return false;
    const char* at = line.data();
    const char* const end = at + line.size();
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        const auto* comma = static_cast<const char*>(std::memchr(at, ',', size_t(end - at)));
        if (!comma)
            return false;
        fields[i] = QByteArrayView(at, comma);
        at = comma + 1;
    }
    if (std::memchr(at, ',', size_t(end - at)))
        return false;
    fields.back() = QByteArrayView(at, end);
    return true;
}

bool LooksBinary(QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F)
            return true;
    }
    return false;
}

} // namespace CsvFields
