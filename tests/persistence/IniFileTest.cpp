/*
 * Tests how IniFile parses, changes and saves a settings file. Tables drive the pure conversions
 * of numbers, bools and quoted text; FromBytes and ToBytes exercise parsing and layout in memory;
 * the disk tests read a path in the constructor and save with UpdateFile. A written value stays in
 * memory until UpdateFile, so a test can prepare the object first and then make the save fail.
 * Failures arrive as IniError, and after a failed save the tests look at the disk to see that the
 * former content is still there.
 */
#include "persistence/IniFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "persistence/IniError.h"
#include "tests/persistence/FileSizeLimit.h"
#include "tests/persistence/QtPrinters.h"
#include "tests/persistence/Unprivileged.h"

namespace {

// Uses EXPECT, since a fatal ASSERT cannot be used in a function that returns a value. A failed
// open is recorded and the comparison goes on with empty bytes.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The file is closed on return, which flushes the bytes, so an IniFile made afterwards sees them.
// A failed ASSERT leaves this helper, not the calling test.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// All the bytes of a literal, NUL bytes included.
template <size_t N> QByteArray Bytes(const char (&text)[N])
{
    // N counts the terminating NUL of the literal, which is left out. The length is passed
    // explicitly because a QByteArray made from a bare pointer would end at the first NUL.
    return QByteArray(text, qsizetype(N - 1));
}

// A test name readable by CTest and unique per case: double quotes, single quotes and blanks are
// spelled DQ, SQ and SP, any other character outside letters, digits and "+-./" becomes '_'.
std::string CaseName(const char* text)
{
    // For example "1 2" becomes "1SP2", "$10" becomes "_10" and a lone double quote becomes "DQ".
    // An empty text needs a word of its own, or the case would have no visible name.
    std::string name;
    for (const char* c = text; *c; ++c) {
        if (*c == '"')
            name += "DQ";
        else if (*c == '\'')
            name += "SQ";
        else if (*c == ' ')
            name += "SP";
        else if (std::isalnum(static_cast<unsigned char>(*c)) || std::strchr("+-./", *c))
            name += *c;
        else
            name += '_';
    }
    return name.empty() ? "empty" : name;
}

} // namespace

struct IntegerCase
{
    const char* Text;
    std::optional<int32_t> Expected;

    friend void PrintTo(const IntegerCase& c, std::ostream* os) { *os << CaseName(c.Text); }
};

class IniToInteger : public ::testing::TestWithParam<IntegerCase>
{
};

TEST_P(IniToInteger, FollowsTheWholeNumberRule)
{
    // The optionals are compared whole, so a refused text (none) is told apart from a text that
    // gives 0.
    EXPECT_EQ(IniFile::ToInteger(QString::fromUtf8(GetParam().Text)), GetParam().Expected);
}

// Both ends of the 32-bit range are accepted and one step beyond either is refused instead of
// wrapping round. A plus sign and leading zeros are allowed, and "007" is 7. Hexadecimal forms,
// fractions, trailing letters and inner blanks are refused as a whole: "12a" does not give 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniToInteger,
    ::testing::Values(IntegerCase{"750", 750}, IntegerCase{"-12", -12}, IntegerCase{"+5", 5},
                      IntegerCase{"0", 0}, IntegerCase{"007", 7}, IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"-2147483648", INT32_MIN}, IntegerCase{"2147483648", std::nullopt},
                      IntegerCase{"-2147483649", std::nullopt}, IntegerCase{"", std::nullopt},
                      IntegerCase{"-", std::nullopt}, IntegerCase{"12a", std::nullopt},
                      IntegerCase{"1.5", std::nullopt}, IntegerCase{"0x10", std::nullopt},
                      IntegerCase{"$10", std::nullopt}, IntegerCase{"1 2", std::nullopt}));

struct BoolCase
{
    const char* Text;
    std::optional<bool> Expected;

    friend void PrintTo(const BoolCase& c, std::ostream* os) { *os << CaseName(c.Text); }
};

class IniToBool : public ::testing::TestWithParam<BoolCase>
{
};

TEST_P(IniToBool, AcceptsNumbersAndTheTwoWords)
{
    // Here too none differs from false: "no" is refused, not read as false.
    EXPECT_EQ(IniFile::ToBool(QString::fromUtf8(GetParam().Text)), GetParam().Expected);
}

// Any number other than zero is true, and it is not cut to an integer first: "0.5" is true
// although its whole part is 0. "99999999999999" is beyond 32 bits and still counts. The words
// match in any case, while an unfinished exponent such as "1e" is no number.
INSTANTIATE_TEST_SUITE_P(Cases, IniToBool,
                         ::testing::Values(BoolCase{"-1", true}, BoolCase{"0", false}, BoolCase{"1", true},
                                           BoolCase{"2", true}, BoolCase{"TRUE", true},
                                           BoolCase{"True", true}, BoolCase{"false", false},
                                           BoolCase{"FALSE", false}, BoolCase{"0.0", false},
                                           BoolCase{"0.5", true}, BoolCase{"-0", false},
                                           BoolCase{"1e3", true}, BoolCase{"99999999999999", true},
                                           BoolCase{"yes", std::nullopt}, BoolCase{"", std::nullopt},
                                           BoolCase{"no", std::nullopt}, BoolCase{"1x", std::nullopt},
                                           BoolCase{"e5", std::nullopt}, BoolCase{"1e", std::nullopt}));

struct QuoteCase
{
    const char* Raw;
    const char* Expected;

    friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << CaseName(c.Raw); }
};

class IniUnquote : public ::testing::TestWithParam<QuoteCase>
{
};

TEST_P(IniUnquote, RemovesOneMatchingPair)
{
    // Compared as std::string so that a failure prints plain text.
    EXPECT_EQ(IniFile::Unquote(QString::fromUtf8(GetParam().Raw)).toStdString(), GetParam().Expected);
}

// The quotes must be of the same kind at both ends, and a single quote character cannot be its own
// partner. Only the outer pair goes, so a doubly quoted x keeps one pair. Blanks inside the quotes
// belong to the value.
INSTANTIATE_TEST_SUITE_P(Cases, IniUnquote,
                         ::testing::Values(QuoteCase{"\"/data/logs\"", "/data/logs"},
                                           QuoteCase{"'/data/logs'", "/data/logs"}, QuoteCase{"\"\"", ""},
                                           QuoteCase{"\"", "\""}, QuoteCase{"\"a'", "\"a'"},
                                           QuoteCase{"\"\"x\"\"", "\"x\""},
                                           QuoteCase{"/data/logs", "/data/logs"},
                                           QuoteCase{"\"trailing \"", "trailing "}));

TEST(IniFileRead, NamesMatchWithoutCaseAndBlanksAreIgnored)
{
    const IniFile ini =
        IniFile::FromBytes("[form]\n  WIDTH  =  1264  \n[Settings]\nOutputPath = \"/a b \" \n");
    // The 800 is the fallback, so getting 1264 proves that the key was found despite its case and
    // blanks.
    EXPECT_EQ(ini.ReadInteger("Form", "Width", 800), 1264);
    // The blank after the closing quote is dropped before the quotes are removed; the one inside
    // them stays.
    EXPECT_EQ(ini.ReadString("SETTINGS", "outputpath", "x"), "/a b ");
}

TEST(IniFileRead, MissingKeysGiveDefaultsAndEmptyValuesStayEmpty)
{
    const IniFile ini = IniFile::FromBytes("[Settings]\nInterfacePort=\nFontSize=\n");
    // The key is there with nothing after the "=", so its empty text wins over a default. Only an
    // absent key falls back.
    EXPECT_EQ(ini.Read(SettingsKeys::InterfacePort), "");
    EXPECT_EQ(ini.ReadString("Settings", "Missing", "fallback"), "fallback");
    // From here the keys are absent, so the values are the defaults built into SettingsKeys.
    EXPECT_EQ(ini.Read(SettingsKeys::FormWidth), 800);
    EXPECT_TRUE(ini.Read(SettingsKeys::ShowDetails));
    EXPECT_EQ(ini.Read(SettingsKeys::FormSettingsCaption), ">>");
    // An empty integer is not a whole number.
    EXPECT_THROW(ini.Read(SettingsKeys::FontSize), IniError);
}

TEST(IniFileRead, ConversionErrorNamesFileKeyAndValue)
{
    const IniFile ini = IniFile::FromBytes("[Settings]\nShowDetails=yes\n", "/tmp/x/Settings.ini");
    // Caught by hand instead of with EXPECT_THROW because the message itself is checked. FAIL ends
    // the test if the read wrongly succeeds.
    try {
        ini.Read(SettingsKeys::ShowDetails);
        FAIL() << "no error raised";
    } catch (const IniError& error) {
        const QString message = error.Message();
        EXPECT_TRUE(message.contains("/tmp/x/Settings.ini")) << message.toStdString();
        EXPECT_TRUE(message.contains("ShowDetails")) << message.toStdString();
        EXPECT_TRUE(message.contains("\"yes\"")) << message.toStdString();
    }
}

TEST(IniFileWrite, NewFileHasOneEmptyLineBetweenSectionsAndLfEnds)
{
    IniFile ini = IniFile::FromBytes({});
    // Sections appear in the order of their first write, and keys in the order written within
    // them. The key decides how its text is stored: the caption comes out in quotes, the port
    // bare. Bools are stored as -1 and 0.
    ini.Write(SettingsKeys::FormWidth, 1264);
    ini.Write(SettingsKeys::FormSettingsCaption, "<<");
    ini.Write(SettingsKeys::InterfacePort, "/dev/ttyUSB0");
    ini.Write(SettingsKeys::ShowDetails, true);
    ini.Write(SettingsKeys::EnableGraph, false);
    EXPECT_EQ(ini.ToBytes().toStdString(), "[Form]\nWidth=1264\nSettingsCaption=\"<<\"\n\n"
                                           "[Settings]\nInterfacePort=/dev/ttyUSB0\nShowDetails=-1\n"
                                           "EnableGraph=0\n");
}

TEST(IniFileWrite, ReplacesInPlaceAndKeepsUnknownSectionsKeysAndComments)
{
    // The input mixes CRLF ends, a run of two empty lines, blanks round an "=" and a last line
    // without an end. The save evens these out to LF, one empty line before a section and no
    // blanks round the "=".
    IniFile ini = IniFile::FromBytes("; made by hand\r\n[Other]\r\nA=1\r\n\r\n\r\n[form]\r\nheight=3\r\n"
                                     "Extra = kept \r\nwidth=2\r\n[Tail]\r\nB=2");
    // The existing line is changed where it stands and keeps its own spelling, "width". Top is new
    // and goes after the last key of its section; Settings does not exist yet and is added at the
    // end of the file.
    ini.WriteInteger("Form", "Width", 1264);
    ini.WriteInteger("Form", "Top", 384);
    ini.WriteString("Settings", "InterfacePort", "COM3");
    EXPECT_EQ(ini.ToBytes().toStdString(), "; made by hand\n\n[Other]\nA=1\n\n[form]\nheight=3\nExtra=kept\n"
                                           "width=1264\nTop=384\n\n[Tail]\nB=2\n\n[Settings]\n"
                                           "InterfacePort=COM3\n");
}

TEST(IniFileWrite, WrittenValuesReadBackAsTheyWere)
{
    IniFile ini = IniFile::FromBytes({});
    // Reading drops blanks around a bare text, so this value can survive only if it is saved in a
    // form that protects them.
    ini.Write(SettingsKeys::OutputPath, " /data/with blanks ");
    ini.Write(SettingsKeys::FormTop, -12);
    ini.Write(SettingsKeys::UseDg, true);
    ini.Write(SettingsKeys::InterfacePort, "/dev/ttyS0");
    // Parsed afresh from the saved bytes, so that nothing remembered by the first object can hide
    // a loss.
    const IniFile back = IniFile::FromBytes(ini.ToBytes());
    EXPECT_EQ(back.Read(SettingsKeys::OutputPath), " /data/with blanks ");
    EXPECT_EQ(back.Read(SettingsKeys::FormTop), -12);
    EXPECT_TRUE(back.Read(SettingsKeys::UseDg));
    EXPECT_EQ(back.Read(SettingsKeys::InterfacePort), "/dev/ttyS0");
}

// A bare text is saved as reading would take it: without the blanks around it. It reads back so
// before the save as well, and saving the saved file again changes nothing.
TEST(IniFileWrite, SavedFileSavesAgainUnchangedWhateverBlanksSurroundATextWritten)
{
    struct Case
    {
        const char* Value;
        const char* Line;
        const char* ReadBack;
    };
    // In the third case the value itself carries quotes. They are written as they are, and reading
    // then takes them for the enclosing pair, so COM4 comes back without them.
    const Case cases[] = {
        {"/dev/tty S0", "InterfacePort=/dev/tty S0", "/dev/tty S0"},
        {" COM4\t ", "InterfacePort=COM4", "COM4"},
        {"\"COM4\"   ", "InterfacePort=\"COM4\"", "COM4"},
        {"  ", "InterfacePort=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        IniFile ini = IniFile::FromBytes({});
        ini.Write(SettingsKeys::InterfacePort, QString::fromUtf8(c.Value));
        const QByteArray saved = ini.ToBytes();
        EXPECT_EQ(saved.toStdString(), std::string("[Settings]\n") + c.Line + "\n");
        EXPECT_EQ(ini.Read(SettingsKeys::InterfacePort), QString::fromUtf8(c.ReadBack));
        EXPECT_EQ(IniFile::FromBytes(saved).Read(SettingsKeys::InterfacePort), QString::fromUtf8(c.ReadBack));
        // Parsing and saving the result once more must give the same bytes, or a file would change
        // a little with each save.
        EXPECT_EQ(IniFile::FromBytes(saved).ToBytes(), saved);
    }
}

TEST(IniFileDisk, ByteOrderMarkIsKeptWhenPresentAndNeverAdded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString withMark = dir.filePath("with.ini");
    // The three bytes before the header are the UTF-8 byte order mark. If it were taken as part of
    // the first line, the section would not be found and the read below would give 0.
    WriteAll(withMark, "\xEF\xBB\xBF[Form]\nWidth=1\n");
    IniFile marked(withMark);
    EXPECT_EQ(marked.ReadInteger("Form", "Width", 0), 1);
    marked.WriteInteger("Form", "Width", 2);
    marked.UpdateFile();
    EXPECT_EQ(ReadAll(withMark).toStdString(), "\xEF\xBB\xBF[Form]\nWidth=2\n");

    const QString fresh = dir.filePath("fresh.ini");
    // The file does not exist yet; the save creates it.
    IniFile created(fresh);
    created.WriteInteger("Form", "Width", 2);
    created.UpdateFile();
    EXPECT_EQ(ReadAll(fresh).toStdString(), "[Form]\nWidth=2\n");
}

TEST(IniFileDisk, AbsentFileReadsAsEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const IniFile ini(dir.filePath("none.ini"));
    EXPECT_EQ(ini.Read(SettingsKeys::GraphMaxXValues), 100);
    // The default just read must not have been stored as a key, or a later save would write it
    // out.
    EXPECT_TRUE(ini.ToBytes().isEmpty());
}

TEST(IniFileDisk, UnreadableFileRaisesWithTheSystemMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Settings.ini");
    ASSERT_TRUE(QDir(dir.path()).mkdir("Settings.ini")); // a directory in place of the file
    try {
        IniFile ini(path);
        FAIL() << "no error raised";
    } catch (const IniError& error) {
        EXPECT_TRUE(error.Message().startsWith("Cannot read the settings file \"" + path + "\": "))
            << error.Message().toStdString();
    }
}

TEST(IniFileDisk, FailedWriteLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString blocked = dir.filePath("missing-folder/Settings.ini");
    // FromBytes takes the path without reading from it, so the first disk access is the save and
    // the error can come from nowhere else.
    IniFile ini = IniFile::FromBytes("[Form]\nWidth=1\n", blocked);
    EXPECT_THROW(ini.UpdateFile(), IniError);
    // The missing folder must not be created on the way either.
    EXPECT_FALSE(QFile::exists(blocked));

    // A directory where the file should be: the save fails and the directory is untouched.
    const QString path = dir.filePath("Settings.ini");
    ASSERT_TRUE(QDir(dir.path()).mkdir("Settings.ini"));
    // Something inside the directory lets the last check tell an untouched directory from one that
    // was removed or emptied.
    ASSERT_TRUE(QFile::copy(QString(__FILE__), path + "/inside"));
    IniFile onDirectory = IniFile::FromBytes("[Form]\nWidth=1\n", path);
    try {
        onDirectory.UpdateFile();
        FAIL() << "no error raised";
    } catch (const IniError& error) {
        EXPECT_TRUE(error.Message().startsWith("Cannot write the settings file \"" + path + "\": "))
            << error.Message().toStdString();
    }
    EXPECT_TRUE(QFile::exists(path + "/inside"));
}

// Lines the save does not write are copied byte for byte: bytes that are not UTF-8 stay as they are
// (no U+FFFD in their place), and text after a header's "]" is kept.
struct KeptCase
{
    const char* Name;
    QByteArray Before;
    QByteArray After; // once Width of [Form] is written as 2

    friend void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.Name; }
};

class IniFileKeeps : public ::testing::TestWithParam<KeptCase>
{
};

TEST_P(IniFileKeeps, WhatTheSaveDoesNotWrite)
{
    // Only Width is written, so any other difference between Before and After comes from the
    // layout: LF ends, and an empty line ahead of a section that follows other lines.
    IniFile ini = IniFile::FromBytes(GetParam().Before);
    ini.WriteInteger("Form", "Width", 2);
    EXPECT_EQ(ini.ToBytes(), GetParam().After);
    // A second pass over the saved bytes must not alter them.
    EXPECT_EQ(IniFile::FromBytes(ini.ToBytes()).ToBytes(), GetParam().After);
}

// The \xe9 bytes are invalid as UTF-8, so decoding a line and encoding it again would destroy
// them. The garbage case holds a NUL and therefore goes through Bytes. A header still names its
// section with text behind it or blanks inside the brackets. A carriage return is dropped at the
// end of a line but kept within one.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileKeeps,
    ::testing::Values(KeptCase{"Latin1ValueInUnknownSection", "[Other]\nName=Andr\xe9\n[Form]\nWidth=1\n",
                               "[Other]\nName=Andr\xe9\n\n[Form]\nWidth=2\n"},
                      KeptCase{"NotUtf8InTheWrittenSection", "[Form]\nNote=\xe9t\xe9\nWidth=1\n",
                               "[Form]\nNote=\xe9t\xe9\nWidth=2\n"},
                      KeptCase{"BinaryGarbage", Bytes("\xff\xfe\x00\x01junk\n\x80=\x81\n[Form]\nWidth=1\n"),
                               Bytes("\xff\xfe\x00\x01junk\n\x80=\x81\n\n[Form]\nWidth=2\n")},
                      KeptCase{"HeaderWithTextAfterIt", "[Form] ; main window\nWidth=1\n[Tail]]\nA=1\n",
                               "[Form] ; main window\nWidth=2\n\n[Tail]]\nA=1\n"},
                      KeptCase{"HeaderWithBlanksInside", "[ form ]\n width = 1 \n", "[ form ]\nwidth=2\n"},
                      KeptCase{"CarriageReturnInsideALine", "[Other]\r\nA=x\ry\r\n[Form]\r\nWidth=1\r\n",
                               "[Other]\nA=x\ry\n\n[Form]\nWidth=2\n"}));

TEST(IniFileRead, KeysAreFoundAcrossSectionsOfTheSameName)
{
    // The first line of a key in any section of the name counts; a written key goes to the first one.
    IniFile ini = IniFile::FromBytes("[Form]\nTop=1\n[Other]\nWidth=5\n[FORM]\n[form]\nWidth=3\nTop=9\n");
    // Three sections match Form. Width is found in the third, as the first two lack it; Top is
    // taken from the first, so the 9 further down is not seen. Width under Other must not be mixed
    // in.
    EXPECT_EQ(ini.ReadInteger("Form", "Width", 0), 3);
    EXPECT_EQ(ini.ReadInteger("Form", "Top", 0), 1);
    EXPECT_EQ(ini.ReadInteger("Other", "Width", 0), 5);
    EXPECT_FALSE(ini.HasKey("Form", "Left"));
    // The new line goes into the first Form section although a Width exists in the third. Reading
    // then meets the 4 first, while the old Width=3 stays in the file.
    ini.WriteInteger("Form", "Width", 4);
    EXPECT_EQ(ini.ReadInteger("Form", "Width", 0), 4);
    EXPECT_EQ(ini.ToBytes().toStdString(),
              "[Form]\nTop=1\nWidth=4\n\n[Other]\nWidth=5\n\n[FORM]\n\n[form]\nWidth=3\nTop=9\n");
}

TEST(IniFileDisk, FileOfTheLargestSizeReadIsReadAndSavedWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Settings.ini");
    // A damaged file of exactly MaxFileSize bytes: lines nobody knows, the program's section at the
    // very end.
    const QByteArray tail = "\n[Form]\nWidth=1\n";
    // The loop stops within 100 bytes of the limit. A line here is about 44 bytes long, so the
    // last one added cannot overshoot and there is room left for the filler.
    QByteArray junk = "[Junk]\n";
    for (int i = 0; junk.size() + tail.size() < IniFile::MaxFileSize - 100; ++i)
        junk += "Line" + QByteArray::number(i) + "=some text, [brackets] and = signs\n";
    // A comment line fills the gap exactly; the 3 stands for "; " and the line end around the x
    // characters.
    junk += "; " + QByteArray(IniFile::MaxFileSize - junk.size() - tail.size() - 3, 'x') + "\n";
    ASSERT_EQ(junk.size() + tail.size(), IniFile::MaxFileSize);
    WriteAll(path, junk + tail);

    IniFile ini(path);
    EXPECT_EQ(ini.Read(SettingsKeys::FormWidth), 1);
    // Height is absent from the file, so this is the default. The later write adds it after Width,
    // at the very end.
    EXPECT_EQ(ini.Read(SettingsKeys::FormHeight), 600);
    EXPECT_EQ(ini.Read(SettingsKeys::InterfacePort), "");
    ini.Write(SettingsKeys::FormWidth, 1264);
    ini.Write(SettingsKeys::FormHeight, 580);
    ini.UpdateFile();
    // Compared as a whole without printing a megabyte on a failure.
    const QByteArray expected = junk + "\n[Form]\nWidth=1264\nHeight=580\n";
    // The junk must come back unchanged. Its lines hold brackets and extra "=" signs, which must
    // be taken neither for headers nor for further keys.
    const QByteArray saved = ReadAll(path);
    EXPECT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);
}

TEST(IniFileDisk, FileOverTheSizeLimitIsNotRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Settings.ini");
    {
        // The inner scope closes the file before IniFile opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("[Form]\nWidth=1\n"), 15);
        // One byte past the limit, the smallest size that must be refused. The start is still a
        // valid file, so it is the size that causes the error, not the content.
        ASSERT_TRUE(file.resize(IniFile::MaxFileSize + 1)); // sparse: costs no disk space
    }
    try {
        IniFile ini(path);
        FAIL() << "no error raised";
    } catch (const IniError& error) {
        EXPECT_TRUE(error.Message().startsWith("The settings file \"" + path + "\" is larger than 1 MiB, "))
            << error.Message().toStdString();
    }
    // Refusing the file must not shorten or replace it.
    EXPECT_EQ(QFileInfo(path).size(), IniFile::MaxFileSize + 1);
}

struct UnreadableCase
{
    const char* Name;
    // Puts the obstacle at the given path and returns whether that worked, so that a failed setup
    // is not mistaken for the expected error.
    std::function<bool(const QString& path)> Make;
    QString Reason; // after "Cannot read the settings file "<path>": "
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.Name;
}

class IniFileUnreadable : public ::testing::TestWithParam<UnreadableCase>
{
};

// Root reads every file whatever its permissions; these fail for root as well.
TEST_P(IniFileUnreadable, RaisesWithTheReasonAndReadsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Settings.ini");
    ASSERT_TRUE(GetParam().Make(path));
    try {
        IniFile ini(path);
        FAIL() << "no error raised";
    } catch (const IniError& error) {
        // The whole message is compared, including the full stop that follows the reason.
        EXPECT_EQ(error.Message(),
                  "Cannot read the settings file \"" + path + "\": " + GetParam().Reason + ".");
    }
}

// The link and read failures carry the system's own text, fetched through strerror so that the
// wording is not fixed here. The other reasons are worded by IniFile itself, since the kind of
// file is refused there and not by a failing system call.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileUnreadable,
    ::testing::Values(
        UnreadableCase{"LinkInACircle", [](const QString& path) { return QFile::link(path, path); },
                       QString::fromLocal8Bit(std::strerror(ELOOP))},
        // The first page of the address space is never mapped: opening works, reading fails.
        UnreadableCase{"ReadFails", [](const QString& path) { return QFile::link("/proc/self/mem", path); },
                       QString::fromLocal8Bit(std::strerror(EIO))},
        // Opening a pipe would wait for a writer.
        UnreadableCase{"Pipe",
                       [](const QString& path) { return ::mkfifo(QFile::encodeName(path), 0600) == 0; },
                       "it is not a regular file"},
        // Endless, and the save would replace the device.
        UnreadableCase{"Device", [](const QString& path) { return QFile::link("/dev/zero", path); },
                       "it is not a regular file"},
        UnreadableCase{"Directory", [](const QString& path) { return QDir().mkdir(path); },
                       "it is a directory"}));

TEST(IniFileDisk, SavingWritesThroughALinkAndKeepsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Settings.ini");
    const QString target = dir.filePath("kept.ini");
    // The target does not exist yet, so at first the link points to nothing.
    ASSERT_TRUE(QFile::link(target, path));

    // A link to a file not made yet reads as empty, and the save makes the file.
    IniFile fresh(path);
    EXPECT_EQ(fresh.Read(SettingsKeys::FormWidth), 800);
    fresh.Write(SettingsKeys::FormWidth, 1);
    fresh.UpdateFile();
    // Putting a new file in place of the path itself would turn the link into a plain file and
    // leave the target stale.
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(ReadAll(target).toStdString(), "[Form]\nWidth=1\n");

    // The same again with a target that exists now, so this save has to replace content and not
    // only create it.
    IniFile again(path);
    again.Write(SettingsKeys::FormWidth, 2);
    again.UpdateFile();
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(ReadAll(target).toStdString(), "[Form]\nWidth=2\n");
}

TEST(IniFileDisk, WriteStoppedByTheFileSizeLimitLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Settings.ini");
    const QByteArray old = "[Other]\nKeep=me\n\n[Form]\nWidth=1\n";
    WriteAll(path, old);
    IniFile ini(path);
    // 4000 characters make the new content far larger than the 1000 bytes allowed below, while the
    // old file has only 32 bytes.
    ini.Write(SettingsKeys::OutputPath, QString(4000, u'x'));
    {
        // The limit holds for the whole process, so it is kept to this scope around the save and
        // is gone before the checks that follow.
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.IsApplied());
        try {
            ini.UpdateFile();
            FAIL() << "no error raised";
        } catch (const IniError& error) {
            EXPECT_EQ(error.Message(), "Cannot write the settings file \"" + path +
                                           "\": " + QString::fromLocal8Bit(std::strerror(EFBIG)) + ".");
        }
    }
    EXPECT_EQ(ReadAll(path), old);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Settings.ini"});
}

// A directory that takes no new file, holding a settings file: the save writes a file that may be
// written in place, and one that may not stays as it was.
TEST(IniFileDisk, SavingInADirectoryThatTakesNoNewFileWritesInPlace)
{
    struct Case
    {
        const char* Name;
        // Owner rights only: 0600 lets the owner write the file, 0400 lets the owner just read it.
        mode_t FileMode;
        bool Saved;
    };
    const Case cases[] = {
        {"writable file", 0600, true},
        {"read-only file", 0400, false},
    };
    const QByteArray old = "[Other]\nKeep=me\n\n[Form]\nWidth=1\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new directory for each case, so that the modes and content of one case cannot affect
        // the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("Settings.ini");
        WriteAll(path, old);
        {
            Unprivileged::HandedOver file(path, c.FileMode);
            // 0500 allows listing and entering the directory but not adding a name to it, so a
            // temporary file beside the settings file cannot be made.
            Unprivileged::HandedOver directory(dir.path(), 0500);
            ASSERT_TRUE(file.IsDone());
            ASSERT_TRUE(directory.IsDone());
            // The callable hands its outcome back as text, either "saved" or the error message,
            // and the assertions are made on that text outside it.
            const std::string report = Unprivileged::Run([&]() -> std::string {
                try {
                    IniFile ini(path);
                    ini.Write(SettingsKeys::FormWidth, 2);
                    // Adding Height makes the new content longer than the old, so writing in place
                    // has to extend the file as well as overwrite it.
                    ini.Write(SettingsKeys::FormHeight, 300);
                    ini.UpdateFile();
                    return "saved";
                } catch (const IniError& error) {
                    return error.Message().toStdString();
                }
            });
            if (c.Saved)
                EXPECT_EQ(report, "saved");
            else
                EXPECT_TRUE(QString::fromStdString(report).startsWith("Cannot write the settings file \"" +
                                                                      path + "\": "))
                    << report;
        }
        // The refused save must leave the old bytes complete, not cut short or half overwritten.
        EXPECT_EQ(ReadAll(path).toStdString(),
                  c.Saved ? "[Other]\nKeep=me\n\n[Form]\nWidth=2\nHeight=300\n" : old.toStdString());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"Settings.ini"});
    }
}

// An option is written only once it differs from its default or the file holds it already, so a
// file that never used it is saved byte for byte as it was.
TEST(IniFileWrite, KeysWrittenUnlessDefaultStayOutOfFilesThatNeverHadThem)
{
    struct Case
    {
        const char* Name;
        QByteArray Before;
        std::function<void(IniFile&)> Write;
        QByteArray After;
    };
    namespace K = SettingsKeys;
    // Laid out as the program saves it.
    const QByteArray plain = "; by hand\n\n[Form]\nWidth=800\n\n[Settings]\nUseDg=0\n\n[Other]\nA=1\n";
    // The first write of a value other than the default adds the key, and from then on the file
    // holds it: going back to the default overwrites the line instead of removing it. The key is
    // matched without case and keeps its spelling, as "newfileatmidnight" shows. A missing section
    // such as FormGraph is added at the end, after an empty line.
    const Case cases[] = {
        {"bool at its default, key absent", plain,
         [](IniFile& ini) { ini.WriteUnlessDefault(K::NewFileAtMidnight, false); }, plain},
        {"bool set, key absent", plain,
         [](IniFile& ini) { ini.WriteUnlessDefault(K::NewFileAtMidnight, true); },
         "; by hand\n\n[Form]\nWidth=800\n\n[Settings]\nUseDg=0\nNewFileAtMidnight=-1\n\n[Other]\nA=1\n"},
        {"bool back at its default, key present", "[Settings]\nnewfileatmidnight=-1\nUseDg=0\n",
         [](IniFile& ini) { ini.WriteUnlessDefault(K::NewFileAtMidnight, false); },
         "[Settings]\nnewfileatmidnight=0\nUseDg=0\n"},
        {"bool at its default, key present at its default", "[Settings]\nNewFileAtMidnight=0\n",
         [](IniFile& ini) { ini.WriteUnlessDefault(K::NewFileAtMidnight, false); },
         "[Settings]\nNewFileAtMidnight=0\n"},
        {"bool set, no file yet", "",
         [](IniFile& ini) { ini.WriteUnlessDefault(K::NewFileAtMidnight, true); },
         "[Settings]\nNewFileAtMidnight=-1\n"},
        {"integer at its default, key absent", plain,
         [](IniFile& ini) { ini.WriteUnlessDefault(K::GraphMaxXValues, 100); }, plain},
        {"integer changed, key absent", plain,
         [](IniFile& ini) { ini.WriteUnlessDefault(K::GraphMaxXValues, 5); },
         plain + "\n[FormGraph]\nSpinEditMaxXValues=5\n"},
        {"text at its default, key absent", plain,
         [](IniFile& ini) { ini.WriteUnlessDefault(K::InterfacePort, QString()); }, plain},
        {"text at its default, key present", "[Settings]\nInterfacePort=COM1\n",
         [](IniFile& ini) { ini.WriteUnlessDefault(K::InterfacePort, QString()); },
         "[Settings]\nInterfacePort=\n"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.filePath("Settings.ini");
        // The cases share one path, so the file of the previous case must go first. On the first
        // pass there is nothing to remove, and the result is ignored.
        QFile::remove(path);
        // Empty bytes stand for no file at all, not for a file of length 0.
        if (!c.Before.isEmpty())
            WriteAll(path, c.Before);
        IniFile ini(path);
        c.Write(ini);
        // Saved even where the call changed nothing, since the point is that such a save leaves
        // the bytes alone.
        ini.UpdateFile();
        EXPECT_EQ(ReadAll(path), c.After);
    }
}
