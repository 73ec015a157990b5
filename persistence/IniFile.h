#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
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
// The file is held as its lines that are not blank, each without the blanks around it and with its
// bytes as read, so lines this program does not know survive byte for byte even when they are not
// UTF-8. Writing a key replaces the value of its first line in the first section of its section's
// name, or appends the key to that section, or appends the section to the file.
class IniFile
{
public:
    // Larger files are refused: no settings file comes near this size, so a larger one is something
    // else put in its place, and is left as it is.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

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
    // A line that is not blank, without the blanks around it.
    struct Line
    {
        enum Kind
        {
            Header, // "[" Name "]", maybe followed by more text
            Key,    // Name "=" Value
            Other   // a comment, or a line without "=", kept as it is
        };

        Kind What = Other;
        QString Name;     // Header: the section's name; Key: the key's name; both trimmed
        QByteArray Text;  // Header, Other: the whole line; Key: the name as in the file
        QByteArray Value; // Key: the value as in the file (trimmed, quotes included)
    };

    IniFile() = default;
    void Parse(QByteArrayView contents);
    // The value of the key's first line in any section of the name, unquoted, or none.
    std::optional<QString> Find(const QString& section, const QString& key) const;
    QString ConversionError(const QString& section, const QString& key, const QString& value,
                            const QString& expected) const;

    QString Path;
    bool HasByteOrderMark = false;
    std::vector<Line> Lines;
};
