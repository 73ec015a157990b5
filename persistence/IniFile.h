#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringView>

#include "persistence/SettingsKeys.h"

// An INI file in the exact form "Settings.ini" has: LF line ends, sections and keys in the order in
// which they were first written, values replaced in place, unknown sections, keys and comments kept,
// one empty line between sections, and a UTF-8 byte-order mark kept when the file had one.
//
// Reading: section and key names match without regard to case, blanks around names and values are
// ignored, and a value of two or more characters enclosed in one pair of matching quotes (" or ')
// loses them. A missing section or key gives the caller's default; a present but empty value is
// the empty text. Integer and boolean reads throw IniError when the value does not convert.
//
// The file's bytes are kept as they were read and copied through on writing, so lines this program
// does not know survive byte for byte (without the blanks around them), even when they are not
// UTF-8. Only the keys written since are replaced or added. Nothing is held per line: reading a
// damaged file of many megabytes costs a few passes over its bytes, not an object per line.
class IniFile
{
public:
    // Larger files are refused: no settings file grows that big, and reading one would only hold up
    // the start-up and fill the memory.
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    // Reads fileName; an absent file reads as empty. Throws IniError when it exists but cannot be
    // read, is no regular file (a directory, a pipe, a device) or is larger than MaxFileSize.
    explicit IniFile(const QString& fileName);

    // A file of the given contents that UpdateFile() would write to fileName.
    static IniFile FromBytes(const QByteArray& contents, const QString& fileName = QString());

    const QString& FileName() const { return Path; }

    bool HasKey(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    int32_t ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // The settings keys, with their defaults and quoting.
    int32_t Read(const SettingsKeys::IntegerKey& key) const;
    bool Read(const SettingsKeys::BoolKey& key) const;
    QString Read(const SettingsKeys::TextKey& key) const;
    void Write(const SettingsKeys::IntegerKey& key, int32_t value);
    void Write(const SettingsKeys::BoolKey& key, bool value);
    void Write(const SettingsKeys::TextKey& key, const QString& value);
    // Writes the key only when the value differs from the key's default or the key is in the file
    // already: a file that never used an option keeps its exact bytes, and one that did keeps it
    // up to date.
    void WriteUnlessDefault(const SettingsKeys::IntegerKey& key, int32_t value);
    void WriteUnlessDefault(const SettingsKeys::BoolKey& key, bool value);
    void WriteUnlessDefault(const SettingsKeys::TextKey& key, const QString& value);

    // The file's contents as UpdateFile() writes them.
    QByteArray ToBytes() const;

    // Replaces the file on disk as a whole (write to a temporary file, then rename), so a failed
    // save leaves the previous file untouched. In a directory that takes no new file, a file that may
    // be written is rewritten in place instead; a failure there can leave it cut short. Throws
    // IniError with the system's message.
    void UpdateFile() const;

    // The conversions of the reading rules, on an already trimmed and unquoted value.
    // Integer: decimal digits with an optional sign, within 32 bits.
    static std::optional<int32_t> ToInteger(QStringView text);
    // Boolean: any number (zero is false, anything else true), or true / false in any case.
    static std::optional<bool> ToBool(QStringView text);
    // One pair of matching quotes around a value of two or more characters is removed.
    static QString Unquote(const QString& value);

private:
    // A key written since the file was read. It replaces the key's first line in the first section
    // of its section's name, or is appended to that section, or to a new section at the end.
    struct Assignment
    {
        QString Section;
        QString Key;
        QString Value; // as written: quotes included
    };

    // Byte ranges of the bodies of all sections of one name, found by one pass over the file.
    struct SectionBodies
    {
        QString Name;
        std::vector<std::pair<qsizetype, qsizetype>> Ranges;
    };

    IniFile() = default;
    void Parse(const QByteArray& contents);
    // The value as stored (trimmed, quotes included), or none when the key is missing.
    std::optional<QString> Find(const QString& section, const QString& key) const;
    const SectionBodies& BodiesOf(const QString& section) const;
    QString ConversionError(const QString& section, const QString& key, const QString& value,
                            const QString& expected) const;

    QString Path;
    bool HasByteOrderMark = false;
    QByteArray Text;                 // the file as read, without its byte-order mark
    std::vector<Assignment> Written; // in the order first written
    // The windows read their keys section by section: the last section looked up is remembered.
    mutable std::optional<SectionBodies> LastBodies;
};
