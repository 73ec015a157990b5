// Arbitrary text as "Settings.ini": written to a temporary file, every settings key read as the
// windows read them (a value that does not convert gives the key's default), every key written back
// as the windows save their controls, one of them with a text taken from the input, and the file
// saved (a file over the size limit must be refused instead). Then:
// - every written value reads back from the saved file as it was written;
// - every other line of the file survives, in its order, with unknown sections, keys, comments and
//   bytes that are no UTF-8 (only blanks around names and values and empty lines are laid out anew);
//   sections the file lacked are appended;
// - the byte-order mark is kept when there was one, and saving what was saved changes nothing.

#include <cstdint>
#include <variant>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include "FuzzCheck.h"
#include "persistence/IniError.h"
#include "persistence/IniFile.h"
#include "persistence/SettingsKeys.h"

namespace {

namespace K = SettingsKeys;

using AnyKey = std::variant<K::IntegerKey, K::BoolKey, K::TextKey>;
using Value = std::variant<int32_t, bool, QString>;

// Every key both windows read and write, in their order.
const AnyKey Keys[] = {K::FormWidth,
                       K::FormHeight,
                       K::FormTop,
                       K::FormLeft,
                       K::FormSettingsCaption,
                       K::FormSettingsWidth,
                       K::InterfacePort,
                       K::FontSize,
                       K::ShowDetails,
                       K::EnableLogging,
                       K::EnableGraph,
                       K::OutputPath,
                       K::SaveEveryXMs,
                       K::UseDg,
                       K::NewFileAtMidnight,
                       K::GraphWidth,
                       K::GraphHeight,
                       K::GraphTop,
                       K::GraphLeft,
                       K::GraphSettingsCaption,
                       K::GraphMinHeight,
                       K::GraphPanelSettingsHeight,
                       K::GraphMaxXValues};
constexpr int OutputPathIndex = 11;

const QByteArray ByteOrderMark("\xEF\xBB\xBF");

const QString& SettingsPath()
{
    static QTemporaryDir directory;
    static const QString path = directory.filePath(QStringLiteral("Settings.ini"));
    FUZZ_CHECK(directory.isValid());
    return path;
}

const char* SectionOf(const AnyKey& key)
{
    return std::visit([](const auto& k) { return k.Section; }, key);
}

const char* NameOf(const AnyKey& key)
{
    return std::visit([](const auto& k) { return k.Name; }, key);
}

bool SameName(const QString& a, const char* b)
{
    return a.compare(QLatin1StringView(b), Qt::CaseInsensitive) == 0;
}

bool IsWrittenKey(const QString& section, const QString& key)
{
    for (const AnyKey& k : Keys)
        if (SameName(section, SectionOf(k)) && SameName(key, NameOf(k)))
            return true;
    return false;
}

// Reads a key as the windows do: a value that does not convert gives the key's default.
Value ReadAsTheWindowsDo(const IniFile& ini, const AnyKey& key)
{
    return std::visit(
        [&](const auto& k) -> Value {
            try {
                return ini.Read(k);
            } catch (const IniError&) {
                if constexpr (std::is_same_v<std::decay_t<decltype(k)>, K::TextKey>)
                    return QString::fromUtf8(k.Default);
                else
                    return k.Default;
            }
        },
        key);
}

// The options the windows write only once they differ from their defaults or the file has them.
bool WrittenUnlessDefault(const AnyKey& key)
{
    return SameName(QString::fromLatin1(NameOf(key)), K::NewFileAtMidnight.Name) &&
           SameName(QString::fromLatin1(SectionOf(key)), K::NewFileAtMidnight.Section);
}

void Write(IniFile& ini, const AnyKey& key, const Value& value)
{
    std::visit(
        [&](const auto& k) {
            using Key = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<Key, K::IntegerKey>)
                ini.Write(k, std::get<int32_t>(value));
            else if constexpr (std::is_same_v<Key, K::BoolKey>)
                WrittenUnlessDefault(key) ? ini.WriteUnlessDefault(k, std::get<bool>(value))
                                          : ini.Write(k, std::get<bool>(value));
            else
                ini.Write(k, std::get<QString>(value));
        },
        key);
}

// What a written value reads back as: quoted texts as they were; a bare text loses the blanks
// around it and one pair of enclosing quotes, by the reading rules.
Value ExpectedBack(const AnyKey& key, const Value& written)
{
    const auto* text = std::get_if<K::TextKey>(&key);
    if (!text || text->Quoted)
        return written;
    return IniFile::Unquote(QString::fromUtf8(std::get<QString>(written).toUtf8().trimmed()));
}

// The lines of a settings file that a save must keep as they are: every line that is not empty,
// without the blanks around it, a key line as name=value without blanks around either, and neither
// the lines of the keys the save writes (in any section of their section's name) nor empty lines.
QList<QByteArray> KeptLines(QByteArrayView file)
{
    if (file.startsWith(ByteOrderMark))
        file = file.sliced(ByteOrderMark.size());
    QList<QByteArray> kept;
    QString section;
    bool inSection = false;
    while (!file.isEmpty()) {
        const qsizetype end = file.indexOf('\n');
        const QByteArrayView line = (end < 0 ? file : file.first(end)).trimmed();
        file = end < 0 ? QByteArrayView() : file.sliced(end + 1);
        if (line.isEmpty())
            continue;
        if (line.startsWith('[') && line.contains(']')) {
            section = QString::fromUtf8(line.sliced(1, line.indexOf(']') - 1).trimmed());
            inSection = true;
            kept.append(line.toByteArray());
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (line.startsWith(';') || line.startsWith('#') || equals <= 0) {
            kept.append(line.toByteArray());
            continue;
        }
        const QByteArrayView key = line.first(equals).trimmed();
        if (inSection && IsWrittenKey(section, QString::fromUtf8(key)))
            continue;
        kept.append(key.toByteArray() + '=' + line.sliced(equals + 1).trimmed().toByteArray());
    }
    return kept;
}

// The header lines of the sections that the save appends because the file lacked them.
QList<QByteArray> NewSections(QByteArrayView original)
{
    QList<QByteArray> headers;
    const QList<QByteArray> lines = KeptLines(original);
    for (const char* section : {K::SectionForm, K::SectionSettings, K::SectionFormGraph}) {
        bool present = false;
        for (const QByteArray& line : lines)
            if (line.startsWith('[') &&
                SameName(QString::fromUtf8(QByteArrayView(line).sliced(1, line.indexOf(']') - 1).trimmed()),
                         section))
                present = true;
        if (!present)
            headers.append(QByteArray("[") + section + ']');
    }
    return headers;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray original(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString& path = SettingsPath();
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(original) == original.size());
    }

    // A file over the size limit is refused as a whole.
    if (original.size() > IniFile::MaxFileSize) {
        bool refused = false;
        try {
            const IniFile ini(path);
        } catch (const IniError&) {
            refused = true;
        }
        FUZZ_CHECK(refused);
        return 0;
    }

    // Loading: the file is readable, so only single values may fail to convert.
    Value values[std::size(Keys)];
    {
        const IniFile ini(path);
        for (size_t i = 0; i < std::size(Keys); ++i)
            values[i] = ReadAsTheWindowsDo(ini, Keys[i]);
    }
    // An output directory may be any text of one line: take the input's first line.
    values[OutputPathIndex] = QString::fromUtf8(original.left(original.indexOf('\n')));

    // Saving, as a window does: read what is there, write every key, replace the file.
    IniFile ini(path);
    const QList<QByteArray> expectedLines = KeptLines(original) + NewSections(original);
    for (size_t i = 0; i < std::size(Keys); ++i)
        Write(ini, Keys[i], values[i]);
    ini.UpdateFile();

    const QByteArray saved = ReadFile(path);
    FUZZ_CHECK(saved == ini.ToBytes());
    FUZZ_CHECK(saved.startsWith(ByteOrderMark) == original.startsWith(ByteOrderMark));
    FUZZ_CHECK(KeptLines(saved) == expectedLines);
    FUZZ_CHECK(IniFile::FromBytes(saved).ToBytes() == saved);

    const IniFile back(path);
    for (size_t i = 0; i < std::size(Keys); ++i) {
        Value read;
        bool converts = true;
        try {
            read = std::visit([&](const auto& k) -> Value { return back.Read(k); }, Keys[i]);
        } catch (const IniError&) {
            converts = false;
        }
        FUZZ_CHECK(converts);
        FUZZ_CHECK(read == ExpectedBack(Keys[i], values[i]));
    }
    return 0;
}
