#include "persistence/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include "persistence/IniError.h"

namespace {

const QByteArray ByteOrderMark("\xEF\xBB\xBF");

QString Absolute(const QString& fileName)
{
    return QFileInfo(fileName).absoluteFilePath();
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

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
    // One byte more than allowed tells a file that is too large without reading all of it, also
    // where the size the system tells is no help (0 for the files under /proc).
    const QByteArray contents = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw IniError(ReadError(fileName, file.errorString()));
    if (contents.size() > MaxFileSize)
        throw IniError(TooLargeError(fileName));
    Parse(contents);
}

IniFile IniFile::FromBytes(const QByteArray& contents, const QString& fileName)
{
    IniFile ini;
    ini.Path = fileName;
    ini.Parse(contents);
    return ini;
}

void IniFile::Parse(QByteArrayView contents)
{
    HasByteOrderMark = contents.startsWith(ByteOrderMark);
    if (HasByteOrderMark)
        contents = contents.sliced(ByteOrderMark.size());
    Lines.clear();
    while (!contents.isEmpty()) {
        const qsizetype end = contents.indexOf('\n');
        const QByteArrayView text = (end < 0 ? contents : contents.first(end)).trimmed();
        contents = end < 0 ? QByteArrayView() : contents.sliced(end + 1);
        if (text.isEmpty())
            continue; // blank lines are laid out anew on writing

        Line line;
        line.Text = text.toByteArray();
        const qsizetype close = text.indexOf(']');
        const qsizetype equals = text.indexOf('=');
        if (text.startsWith('[') && close > 0) {
            line.What = Line::Header;
            line.Name = QString::fromUtf8(text.sliced(1, close - 1).trimmed());
        } else if (!text.startsWith(';') && !text.startsWith('#') && equals > 0) {
            line.What = Line::Key;
            line.Text = text.first(equals).trimmed().toByteArray();
            line.Name = QString::fromUtf8(line.Text);
            line.Value = text.sliced(equals + 1).trimmed().toByteArray();
        }
        Lines.push_back(std::move(line));
    }
}

std::optional<QString> IniFile::Find(const QString& section, const QString& key) const
{
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    bool inside = false; // lines before the first header belong to no section
    for (const Line& line : Lines) {
        if (line.What == Line::Header)
            inside = SameName(line.Name, sectionName);
        else if (inside && line.What == Line::Key && SameName(line.Name, keyName))
            return Unquote(QString::fromUtf8(line.Value));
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
    return Find(section, key).value_or(defaultValue);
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
    const std::optional<QString> value = Find(section, key);
    if (!value)
        return defaultValue;
    const std::optional<int32_t> number = ToInteger(*value);
    if (!number)
        throw IniError(ConversionError(section, key, *value, QStringLiteral("a whole number")));
    return *number;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    const std::optional<QString> value = Find(section, key);
    if (!value)
        return defaultValue;
    const std::optional<bool> flag = ToBool(*value);
    if (!flag)
        throw IniError(ConversionError(section, key, *value, QStringLiteral("a number, true or false")));
    return *flag;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    // Without the blanks around it, as every key line is laid out: reading takes them off anyway,
    // and written with them, saving the saved file again would change it.
    const QByteArray bytes = value.toUtf8().trimmed();
    const Line newLine{Line::Key, keyName, keyName.toUtf8(), bytes};

    const auto first = std::find_if(Lines.begin(), Lines.end(), [&](const Line& line) {
        return line.What == Line::Header && SameName(line.Name, sectionName);
    });
    if (first == Lines.end()) {
        Lines.push_back(Line{Line::Header, sectionName, '[' + sectionName.toUtf8() + ']', {}});
        Lines.push_back(newLine);
        return;
    }
    const auto end =
        std::find_if(first + 1, Lines.end(), [](const Line& line) { return line.What == Line::Header; });
    const auto found = std::find_if(first + 1, end, [&](const Line& line) {
        return line.What == Line::Key && SameName(line.Name, keyName);
    });
    if (found != end)
        found->Value = bytes; // the name stays as the file spells it
    else
        Lines.insert(end, newLine);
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
    QByteArray out;
    if (HasByteOrderMark)
        out += ByteOrderMark;
    for (size_t i = 0; i < Lines.size(); ++i) {
        const Line& line = Lines[i];
        if (line.What == Line::Header && i > 0)
            out += '\n';
        out += line.Text;
        if (line.What == Line::Key)
            out += '=' + line.Value;
        out += '\n';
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
