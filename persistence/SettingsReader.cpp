#include "persistence/SettingsReader.h"

#include "persistence/IniError.h"

namespace {

// The file as read, or an empty one standing for it when it cannot be read.
IniFile ReadOrEmpty(const QString& fileName, QStringList& errors)
{
    try {
        return IniFile(fileName);
    } catch (const IniError& error) {
        errors.append(error.Message());
        return IniFile::FromBytes({}, fileName);
    }
}

} // namespace

SettingsReader::SettingsReader(const QString& fileName) : Ini(ReadOrEmpty(fileName, Errors)) {}

int32_t SettingsReader::Read(const SettingsKeys::IntegerKey& key)
{
    try {
        return Ini.Read(key);
    } catch (const IniError& error) {
        Errors.append(error.Message());
        return key.Default;
    }
}

bool SettingsReader::Read(const SettingsKeys::BoolKey& key)
{
    try {
        return Ini.Read(key);
    } catch (const IniError& error) {
        Errors.append(error.Message());
        return key.Default;
    }
}

QString SettingsReader::Read(const SettingsKeys::TextKey& key)
{
    // Texts always convert; only the file itself can fail.
    return Ini.Read(key);
}
