#include "collect/SqlArray.h"

void SqlArray::Separate()
{
    if (Elements.size() > 1)
        Elements += ',';
}

void SqlArray::Add(int64_t value)
{
    Separate();
    Elements += QByteArray::number(static_cast<qlonglong>(value));
}

void SqlArray::AddFlag(bool value)
{
    Separate();
    Elements += value ? 't' : 'f';
}

void SqlArray::Add(const QString& text)
{
    Separate();
    // Inside double quotes only the quote and the backslash need a backslash before them.
    Elements += '"';
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\')
            Elements += '\\';
        Elements += c;
    }
    Elements += '"';
}

void SqlArray::AddNull()
{
    Separate();
    Elements += "NULL";
}

void SqlArray::AddOrNull(const QString& text)
{
    if (text.isEmpty())
        AddNull();
    else
        Add(text);
}
