#include "persistence/IniFile.h"

#include <algorithm>
#include <limits>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "persistence/IniError.h"

namespace {

const QByteArray ByteOrderMark("\xEF\xBB\xBF");

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString Absolute(const QString& fileName)
{
    return QFileInfo(fileName).absoluteFilePath();
}

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

IniFile::IniFile(const QString& fileName) : Path(fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw IniError(QStringLiteral("Cannot read the settings file \"%1\": %2.")
                           .arg(Absolute(fileName), file.errorString()));
    const QByteArray contents = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw IniError(QStringLiteral("Cannot read the settings file \"%1\": %2.")
                           .arg(Absolute(fileName), file.errorString()));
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
    QByteArray body = contents;
    HasByteOrderMark = body.startsWith(ByteOrderMark);
    if (HasByteOrderMark)
        body.remove(0, ByteOrderMark.size());

    Sections.clear();
    Sections.push_back(Section{QString(), false, {}});
    const QStringList lines = QString::fromUtf8(body).split(u'\n');
    for (const QString& rawLine : lines) {
        QString line = rawLine;
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue; // blank lines are laid out anew when the file is written
        if (trimmed.startsWith(u'[') && trimmed.contains(u']')) {
            const qsizetype close = trimmed.indexOf(u']');
            Sections.push_back(Section{trimmed.mid(1, close - 1).trimmed(), true, {}});
            continue;
        }
        const qsizetype equals = trimmed.indexOf(u'=');
        const bool comment = trimmed.startsWith(u';') || trimmed.startsWith(u'#');
        if (comment || equals <= 0) {
            Sections.back().Entries.push_back(Entry{QString(), QString(), trimmed});
            continue;
        }
        Sections.back().Entries.push_back(
            Entry{trimmed.left(equals).trimmed(), trimmed.mid(equals + 1).trimmed(), QString()});
    }
    if (Sections.front().Entries.empty())
        Sections.erase(Sections.begin());
}

const IniFile::Entry* IniFile::FindEntry(const QString& section, const QString& key) const
{
    const QString wantedKey = key.trimmed();
    for (const Section& s : Sections) {
        if (!s.HasHeader || !SameName(s.Name, section.trimmed()))
            continue;
        for (const Entry& e : s.Entries)
            if (!e.Key.isEmpty() && SameName(e.Key, wantedKey))
                return &e;
    }
    return nullptr;
}

bool IniFile::HasKey(const QString& section, const QString& key) const
{
    return FindEntry(section, key) != nullptr;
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
    const Entry* entry = FindEntry(section, key);
    return entry ? Unquote(entry->Value) : defaultValue;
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
    const Entry* entry = FindEntry(section, key);
    if (!entry)
        return defaultValue;
    const QString value = Unquote(entry->Value);
    const std::optional<int32_t> number = ToInteger(value);
    if (!number)
        throw IniError(ConversionError(section, key, value, QStringLiteral("a whole number")));
    return *number;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    const Entry* entry = FindEntry(section, key);
    if (!entry)
        return defaultValue;
    const QString value = Unquote(entry->Value);
    const std::optional<bool> flag = ToBool(value);
    if (!flag)
        throw IniError(ConversionError(section, key, value, QStringLiteral("a number, true or false")));
    return *flag;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const QString wantedSection = section.trimmed();
    const QString wantedKey = key.trimmed();
    auto s = std::find_if(Sections.begin(), Sections.end(),
                          [&](const Section& x) { return x.HasHeader && SameName(x.Name, wantedSection); });
    if (s == Sections.end()) {
        Sections.push_back(Section{wantedSection, true, {}});
        s = Sections.end() - 1;
    }
    for (Entry& e : s->Entries) {
        if (!e.Key.isEmpty() && SameName(e.Key, wantedKey)) {
            e.Value = value;
            return;
        }
    }
    s->Entries.push_back(Entry{wantedKey, value, QString()});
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

QByteArray IniFile::ToBytes() const
{
    QString text;
    bool first = true;
    for (const Section& s : Sections) {
        if (!first)
            text += u'\n';
        first = false;
        if (s.HasHeader)
            text += QStringLiteral("[") + s.Name + QStringLiteral("]\n");
        for (const Entry& e : s.Entries)
            text += (e.Key.isEmpty() ? e.Verbatim : e.Key + u'=' + e.Value) + u'\n';
    }
    QByteArray bytes = text.toUtf8();
    if (HasByteOrderMark)
        bytes.prepend(ByteOrderMark);
    return bytes;
}

void IniFile::UpdateFile() const
{
    QSaveFile file(Path);
    const QByteArray bytes = ToBytes();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw IniError(QStringLiteral("Cannot write the settings file \"%1\": %2.")
                           .arg(Absolute(Path), file.errorString()));
}
