#pragma once

#include <stdexcept>

#include <QString>

// A failure of the settings file: unreadable, unwritable, or a value that does not convert.
// The message is complete and meant for the operator: it names the file, and the key where one is
// involved, and carries the system's own message for file errors.
class IniError : public std::runtime_error
{
public:
    explicit IniError(const QString& message);

    const QString& Message() const { return Text; }

private:
    QString Text;
};
