#pragma once

#include <ostream>

#include <QByteArray>
#include <QString>

// Readable failure output: GoogleTest would otherwise print these byte by byte as containers.
// They live in the global namespace because that is where argument-dependent lookup finds them.
inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.toPercentEncoding(" ,.:-/").toStdString() << '"';
}

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
