#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>

#include "persistence/IniFile.h"
#include "persistence/SettingsKeys.h"

// Reads the settings keys of one window so that nothing stops the loading: a file that cannot be
// read gives every key its default, and so does a value that does not convert, for its key alone.
// Every key after a bad one is still read, so the window's next save writes back what the operator
// had and not the values its layout starts with. The problems are kept for the one message the
// operator gets.
class SettingsReader
{
public:
    explicit SettingsReader(const QString& fileName);

    int32_t Read(const SettingsKeys::IntegerKey& key);
    bool Read(const SettingsKeys::BoolKey& key);
    QString Read(const SettingsKeys::TextKey& key);

    // One text per problem, in the order met; empty when everything was read.
    const QStringList& Problems() const { return Errors; }

private:
    QStringList Errors; // first: reading the file may already add to it
    IniFile Ini;
};
