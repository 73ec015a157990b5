#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>

// The text of a PostgreSQL array value ("{1,\"a b\",NULL}"), given as one bound parameter of a
// statement: many rows go to the server in one statement with a fixed number of parameters, and
// no value is ever pasted into the SQL. Texts are always quoted, so "NULL", commas and braces
// stay texts.
class SqlArray
{
public:
    void Add(int64_t value);
    void AddFlag(bool value);
    void Add(const QString& text);
    // A null element.
    void AddNull();
    // Text, or a null element when text is empty.
    void AddOrNull(const QString& text);

    QByteArray Text() const { return Elements + '}'; }

private:
    void Separate();

    QByteArray Elements = "{";
};
