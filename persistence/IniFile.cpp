#include "persistence/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include "persistence/IniError.h"

namespace {

const QByteArray ByteOrderMark("\xEF\xBB\xBF");

// After the size the system tells, the rest is read in pieces of this size, so a file that tells
// none (as under /proc) is cut off at the limit instead of read to its end.
constexpr qint64 ReadChunk = 64 * 1024;

QString Absolute(const QString& fileName)
{
    return QFileInfo(fileName).absoluteFilePath();
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// What QByteArrayView::trimmed() drops.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first byte of a line that is not blank, or 0 for a blank line. Most lines are told apart by it
// alone, without trimming them.
char FirstByte(QByteArrayView raw)
{
    for (char c : raw)
        if (!IsBlank(c))
            return c;
    return 0;
}

bool IsAscii(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A section or key name to look for. Names match without regard to case; they are nearly always
// ASCII, compared byte by byte, and anything else goes through Qt's Unicode case folding.
class WantedName
{
public:
    explicit WantedName(const QString& name)
        : Name(name.trimmed()), Utf8(Name.toUtf8()), AsciiOnly(IsAscii(Utf8))
    {
    }

    bool Matches(QByteArrayView bytes) const
    {
        if (AsciiOnly && IsAscii(bytes)) {
            if (bytes.size() != Utf8.size())
                return false;
            for (qsizetype i = 0; i < bytes.size(); ++i)
                if (AsciiLower(bytes[i]) != AsciiLower(Utf8[i]))
                    return false;
            return true;
        }
        return QString::fromUtf8(bytes).compare(Name, Qt::CaseInsensitive) == 0;
    }

    bool Matches(const QString& name) const { return name.compare(Name, Qt::CaseInsensitive) == 0; }

    // False when a name starting with this byte cannot match: a quick test before Matches().
    bool MayStartWith(char c) const
    {
        return !AsciiOnly || Utf8.isEmpty() || AsciiLower(c) == AsciiLower(Utf8[0]) ||
               (static_cast<unsigned char>(c) >= 0x80);
    }

    const QString& Text() const { return Name; }

private:
    QString Name;
    QByteArray Utf8;
    bool AsciiOnly;
};

// One line of the file, without its LF and the blanks around it, and what it holds.
struct Line
{
    enum Kind
    {
        Blank,
        Header, // "[" Name "]", maybe followed by more text
        Key,    // Name "=" Value
        Other   // a comment, or a line without "=", kept as it is
    };

    Kind What = Blank;
    QByteArrayView Text;
    QByteArrayView Name;
    QByteArrayView Value;

    static Line Of(QByteArrayView raw)
    {
        Line line;
        line.Text = raw.trimmed();
        if (line.Text.isEmpty())
            return line;
        if (line.Text.startsWith('[')) {
            const qsizetype close = line.Text.indexOf(']');
            if (close > 0) {
                line.What = Header;
                line.Name = line.Text.sliced(1, close - 1).trimmed();
                return line;
            }
        }
        const qsizetype equals = line.Text.indexOf('=');
        if (line.Text.startsWith(';') || line.Text.startsWith('#') || equals <= 0) {
            line.What = Other;
            return line;
        }
        line.What = Key;
        line.Name = line.Text.first(equals).trimmed();
        line.Value = line.Text.sliced(equals + 1).trimmed();
        return line;
    }
};

// Walks the lines of a byte range; Start is where the current line begins.
class LineCursor
{
public:
    LineCursor(QByteArrayView text, qsizetype begin, qsizetype end) : Text(text), Pos(begin), End(end) {}

    bool Next(QByteArrayView& raw)
    {
        if (Pos >= End)
            return false;
        Start = Pos;
        const void* found = std::memchr(Text.data() + Pos, '\n', size_t(End - Pos));
        const qsizetype stop = found ? static_cast<const char*>(found) - Text.data() : End;
        raw = Text.sliced(Pos, stop - Pos);
        Pos = found ? stop + 1 : End;
        return true;
    }

    // Moves to the next line that holds c. The lines in between are skipped at the speed of memchr,
    // which keeps looking up a key quick even in a file of millions of lines.
    bool NextWith(char c, QByteArrayView& raw)
    {
        if (Pos >= End)
            return false;
        const void* found = std::memchr(Text.data() + Pos, c, size_t(End - Pos));
        if (!found) {
            Pos = End;
            return false;
        }
        const qsizetype at = static_cast<const char*>(found) - Text.data();
        const qsizetype lineFeed = std::string_view(Text.data() + Pos, size_t(at - Pos)).rfind('\n');
        Pos = lineFeed == qsizetype(std::string_view::npos) ? Pos : Pos + lineFeed + 1;
        return Next(raw);
    }

    qsizetype Start = 0;
    // Where the next line begins.
    qsizetype Position() const { return Pos; }

private:
    QByteArrayView Text;
    qsizetype Pos;
    qsizetype End;
};

QString ReadError(const QString& fileName, const QString& reason)
{
    return QStringLiteral("Cannot read the settings file \"%1\": %2.").arg(Absolute(fileName), reason);
}

QString TooLargeError(const QString& fileName)
{
    return QStringLiteral(
               "The settings file \"%1\" is larger than %2 MiB, far too large for a settings file; "
               "it is neither read nor written.")
        .arg(Absolute(fileName))
        .arg(IniFile::MaxFileSize / (1024 * 1024));
}

} // namespace

IniFile::IniFile(const QString& fileName) : Path(fileName)
{
    // Only a file that is not there reads as empty (a link to a file not made yet among them). Any
    // other failure to look at it, such as a link that loops, is an error, or the next save would
    // replace what could not be read.
    struct stat info = {};
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return;
        throw IniError(ReadError(fileName, QString::fromLocal8Bit(std::strerror(error))));
    }
    // A pipe would keep the start-up waiting for a writer, a device would be replaced by the save.
    if (S_ISDIR(info.st_mode))
        throw IniError(ReadError(fileName, QStringLiteral("it is a directory")));
    if (!S_ISREG(info.st_mode))
        throw IniError(ReadError(fileName, QStringLiteral("it is not a regular file")));

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw IniError(ReadError(fileName, file.errorString()));
    if (file.size() > MaxFileSize)
        throw IniError(TooLargeError(fileName));
    QByteArray contents = file.read(file.size());
    for (;;) {
        const QByteArray chunk = file.read(ReadChunk);
        if (chunk.isEmpty())
            break; // the end, or an error
        contents += chunk;
        if (contents.size() > MaxFileSize)
            throw IniError(TooLargeError(fileName));
    }
    if (file.error() != QFileDevice::NoError)
        throw IniError(ReadError(fileName, file.errorString()));
    Parse(contents);
}

IniFile IniFile::FromBytes(const QByteArray& contents, const QString& fileName)
{
    IniFile ini;
    ini.Path = fileName;
    ini.Parse(contents);
    return ini;
}

void IniFile::Parse(const QByteArray& contents)
{
    HasByteOrderMark = contents.startsWith(ByteOrderMark);
    Text = HasByteOrderMark ? contents.sliced(ByteOrderMark.size()) : contents;
    Written.clear();
    LastBodies.reset();
}

const IniFile::SectionBodies& IniFile::BodiesOf(const QString& section) const
{
    const WantedName wanted(section);
    if (LastBodies && wanted.Matches(LastBodies->Name))
        return *LastBodies;
    SectionBodies bodies{wanted.Text(), {}};
    LineCursor cursor(Text, 0, Text.size());
    QByteArrayView raw;
    bool inside = false;
    while (cursor.NextWith('[', raw)) {
        if (FirstByte(raw) != '[')
            continue;
        const Line line = Line::Of(raw);
        if (line.What != Line::Header)
            continue;
        const bool matches = wanted.Matches(line.Name);
        // Sections of the same name in a row make one range: a header line is no key line.
        if (inside && !matches)
            bodies.Ranges.back().second = cursor.Start;
        else if (!inside && matches)
            bodies.Ranges.emplace_back(cursor.Position(), Text.size());
        inside = matches;
    }
    LastBodies = std::move(bodies);
    return *LastBodies;
}

std::optional<QString> IniFile::Find(const QString& section, const QString& key) const
{
    const WantedName wantedSection(section);
    const WantedName wantedKey(key);
    // A written key stands in the first section of its name, before any other line of that key.
    for (const Assignment& a : Written)
        if (wantedSection.Matches(a.Section) && wantedKey.Matches(a.Key))
            return a.Value;
    for (const auto& [begin, end] : BodiesOf(section).Ranges) {
        LineCursor cursor(Text, begin, end);
        QByteArrayView raw;
        while (cursor.NextWith('=', raw)) {
            if (!wantedKey.MayStartWith(FirstByte(raw)))
                continue;
            const Line line = Line::Of(raw);
            if (line.What == Line::Key && wantedKey.Matches(line.Name))
                return QString::fromUtf8(line.Value);
        }
    }
    return std::nullopt;
}

bool IniFile::HasKey(const QString& section, const QString& key) const
{
    return Find(section, key).has_value();
}

QString IniFile::Unquote(const QString& value)
{
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

std::optional<int32_t> IniFile::ToInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return std::nullopt;
        magnitude = magnitude * 10 + (text[i].unicode() - u'0');
        if (magnitude > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(value);
}

std::optional<bool> IniFile::ToBool(QStringView text)
{
    if (text.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(u"false", Qt::CaseInsensitive) == 0)
        return false;

    // A number: sign, digits with at most one decimal point, an optional exponent.
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    bool anyDigit = false;
    bool nonZero = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (IsDigit(c)) {
            anyDigit = true;
            nonZero = nonZero || c != u'0';
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        return std::nullopt;
    if (i < text.size()) {
        if (text[i] != u'e' && text[i] != u'E')
            return std::nullopt;
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (i == text.size())
            return std::nullopt;
        for (; i < text.size(); ++i)
            if (!IsDigit(text[i]))
                return std::nullopt;
    }
    return nonZero;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const std::optional<QString> value = Find(section, key);
    return value ? Unquote(*value) : defaultValue;
}

QString IniFile::ConversionError(const QString& section, const QString& key, const QString& value,
                                 const QString& expected) const
{
    return QStringLiteral("The settings file \"%1\" holds \"%2\" for the key %3 of section [%4], which is "
                          "not %5.")
        .arg(Absolute(Path), value, key, section, expected);
}

int32_t IniFile::ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const
{
    const std::optional<QString> stored = Find(section, key);
    if (!stored)
        return defaultValue;
    const QString value = Unquote(*stored);
    const std::optional<int32_t> number = ToInteger(value);
    if (!number)
        throw IniError(ConversionError(section, key, value, QStringLiteral("a whole number")));
    return *number;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    const std::optional<QString> stored = Find(section, key);
    if (!stored)
        return defaultValue;
    const QString value = Unquote(*stored);
    const std::optional<bool> flag = ToBool(value);
    if (!flag)
        throw IniError(ConversionError(section, key, value, QStringLiteral("a number, true or false")));
    return *flag;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const WantedName wantedSection(section);
    const WantedName wantedKey(key);
    for (Assignment& a : Written) {
        if (wantedSection.Matches(a.Section) && wantedKey.Matches(a.Key)) {
            a.Value = value;
            return;
        }
    }
    Written.push_back(Assignment{wantedSection.Text(), wantedKey.Text(), value});
}

void IniFile::WriteInteger(const QString& section, const QString& key, int32_t value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("-1") : QStringLiteral("0"));
}

int32_t IniFile::Read(const SettingsKeys::IntegerKey& key) const
{
    return ReadInteger(QLatin1String(key.Section), QLatin1String(key.Name), key.Default);
}

bool IniFile::Read(const SettingsKeys::BoolKey& key) const
{
    return ReadBool(QLatin1String(key.Section), QLatin1String(key.Name), key.Default);
}

QString IniFile::Read(const SettingsKeys::TextKey& key) const
{
    return ReadString(QLatin1String(key.Section), QLatin1String(key.Name), QString::fromUtf8(key.Default));
}

void IniFile::Write(const SettingsKeys::IntegerKey& key, int32_t value)
{
    WriteInteger(QLatin1String(key.Section), QLatin1String(key.Name), value);
}

void IniFile::Write(const SettingsKeys::BoolKey& key, bool value)
{
    WriteBool(QLatin1String(key.Section), QLatin1String(key.Name), value);
}

void IniFile::Write(const SettingsKeys::TextKey& key, const QString& value)
{
    WriteString(QLatin1String(key.Section), QLatin1String(key.Name),
                key.Quoted ? u'"' + value + u'"' : value);
}

void IniFile::WriteUnlessDefault(const SettingsKeys::IntegerKey& key, int32_t value)
{
    if (value != key.Default || HasKey(QLatin1String(key.Section), QLatin1String(key.Name)))
        Write(key, value);
}

void IniFile::WriteUnlessDefault(const SettingsKeys::BoolKey& key, bool value)
{
    if (value != key.Default || HasKey(QLatin1String(key.Section), QLatin1String(key.Name)))
        Write(key, value);
}

void IniFile::WriteUnlessDefault(const SettingsKeys::TextKey& key, const QString& value)
{
    if (value != QString::fromUtf8(key.Default) ||
        HasKey(QLatin1String(key.Section), QLatin1String(key.Name)))
        Write(key, value);
}

QByteArray IniFile::ToBytes() const
{
    // The sections that written keys go to, each with its keys, in the order first written.
    struct Target
    {
        WantedName Section;
        std::vector<const Assignment*> Keys;
        std::vector<WantedName> KeyNames;
        std::vector<bool> Placed;
        bool Found = false; // its first section in the file has been met
    };
    std::vector<Target> targets;
    for (const Assignment& a : Written) {
        auto t = std::find_if(targets.begin(), targets.end(),
                              [&](const Target& x) { return x.Section.Matches(a.Section); });
        if (t == targets.end())
            t = targets.insert(targets.end(), Target{WantedName(a.Section), {}, {}, {}, false});
        t->Keys.push_back(&a);
        t->KeyNames.emplace_back(a.Key);
        t->Placed.push_back(false);
    }

    QByteArray out;
    out.reserve(ByteOrderMark.size() + Text.size() + 64 * qsizetype(Written.size()) + 64);
    if (HasByteOrderMark)
        out += ByteOrderMark;
    bool empty = true;
    // Written as every key line is laid out: without the blanks around the value, which reading
    // takes off anyway. Written with them, saving the saved file again would change it.
    auto appendKey = [&](QByteArrayView name, const QString& value) {
        out += name;
        out += '=';
        out += value.toUtf8().trimmed();
        out += '\n';
    };
    // The written keys that the section just copied lacked go to its end.
    Target* current = nullptr;
    auto closeSection = [&] {
        if (!current)
            return;
        for (size_t i = 0; i < current->Keys.size(); ++i)
            if (!current->Placed[i])
                appendKey(current->Keys[i]->Key.toUtf8(), current->Keys[i]->Value);
        current = nullptr;
    };

    LineCursor cursor(Text, 0, Text.size());
    QByteArrayView raw;
    while (cursor.Next(raw)) {
        const Line line = Line::Of(raw);
        switch (line.What) {
        case Line::Blank:
            continue; // blank lines are laid out anew
        case Line::Header:
            closeSection();
            if (!empty)
                out += '\n';
            out += line.Text;
            out += '\n';
            for (Target& t : targets) {
                if (!t.Found && t.Section.Matches(line.Name)) {
                    t.Found = true;
                    current = &t;
                    break;
                }
            }
            break;
        case Line::Key: {
            bool replaced = false;
            for (size_t i = 0; current && !replaced && i < current->Keys.size(); ++i) {
                if (!current->Placed[i] && current->KeyNames[i].Matches(line.Name)) {
                    appendKey(line.Name, current->Keys[i]->Value);
                    current->Placed[i] = true;
                    replaced = true;
                }
            }
            if (!replaced) {
                out += line.Name;
                out += '=';
                out += line.Value;
                out += '\n';
            }
            break;
        }
        case Line::Other:
            out += line.Text;
            out += '\n';
            break;
        }
        empty = false;
    }
    closeSection();

    for (Target& t : targets) {
        if (t.Found)
            continue;
        if (!empty)
            out += '\n';
        out += '[' + t.Section.Text().toUtf8() + "]\n";
        for (const Assignment* a : t.Keys)
            appendKey(a->Key.toUtf8(), a->Value);
        empty = false;
    }
    return out;
}

void IniFile::UpdateFile() const
{
    const QByteArray bytes = ToBytes();
    // Unbuffered, so that a write cut short shows here. Through Qt's write buffer a write stopped by
    // the file size limit would go unnoticed, and the commit would put the cut file in place of the old.
    QSaveFile file(Path);
    // The temporary file needs a directory that takes new files. Where it does not, but the file
    // itself may be written (a settings file handed to its user in a shared directory), the file is
    // rewritten in place: the save works, though one that fails midway there leaves it cut short.
    file.setDirectWriteFallback(true);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qsizetype done = 0; written && done < bytes.size();) {
        // A short write is followed by one more, which fails and tells why.
        const qint64 count = file.write(bytes.constData() + done, bytes.size() - done);
        written = count > 0;
        done += written ? count : 0;
    }
    if (!written || !file.commit())
        throw IniError(QStringLiteral("Cannot write the settings file \"%1\": %2.")
                           .arg(Absolute(Path), file.errorString()));
}
