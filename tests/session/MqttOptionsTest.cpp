#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "persistence/IniFile.h"
#include "persistence/SettingsKeys.h"
#include "persistence/SettingsReader.h"
#include "persistence/Unprivileged.h"
#include "publish/RecordMessage.h"
#include "session/MqttOptions.h"

namespace {

// Texts compared as std::string, which GoogleTest prints as text.
std::string Shown(const QString& text)
{
    return text.toStdString();
}

std::optional<std::string> Shown(const std::optional<QString>& text)
{
    return text ? std::optional(text->toStdString()) : std::nullopt;
}

bool WriteFile(const QString& fileName, const QByteArray& contents)
{
    QFile out(fileName);
    return out.open(QIODevice::WriteOnly) && out.write(contents) == contents.size();
}

void ExpectSettings(const MqttSettings& actual, const MqttSettings& expected)
{
    EXPECT_EQ(Shown(actual.BrokerUrl), Shown(expected.BrokerUrl));
    EXPECT_EQ(Shown(actual.MachineId), Shown(expected.MachineId));
    EXPECT_EQ(Shown(actual.Prefix), Shown(expected.Prefix));
    EXPECT_EQ(Shown(actual.CaFile), Shown(expected.CaFile));
    EXPECT_EQ(Shown(actual.User), Shown(expected.User));
    EXPECT_EQ(Shown(actual.PasswordFile), Shown(expected.PasswordFile));
    EXPECT_EQ(Shown(actual.Confirm), Shown(expected.Confirm));
}

MqttSettings Expected(const char* url, const char* machineId, const char* prefix, const char* caFile,
                      const char* user, const char* passwordFile, const char* confirm = "broker")
{
    return MqttSettings{QString::fromUtf8(url),    QString::fromUtf8(machineId),
                        QString::fromUtf8(prefix), QString::fromUtf8(caFile),
                        QString::fromUtf8(user),   QString::fromUtf8(passwordFile),
                        QString::fromUtf8(confirm)};
}

const MqttSettings Defaults = Expected("", "", "pourvex", "", "", "");

// As an operator writes it: other sections around it, Windows line ends, quotes kept or left out.
const char* const FullSection = "[Settings]\r\n"
                                "InterfacePort=/dev/ttyUSB0\r\n"
                                "\r\n"
                                "[MQTT]\r\n"
                                "Url=\"mqtts://broker.plant.example:8883\"\r\n"
                                "MachineId=filler1\r\n"
                                "Prefix=\"plant/hall2\"\r\n"
                                "CaFile=/etc/pourvex/plant-ca.pem\r\n"
                                "User=\" line operator \"\r\n"
                                "PasswordFile=\"/etc/pourvex/mqtt password\"\r\n"
                                "Confirm=collector\r\n"
                                "\r\n"
                                "[FormGraph]\r\n"
                                "Width=900\r\n";

const MqttSettings FullValues =
    Expected("mqtts://broker.plant.example:8883", "filler1", "plant/hall2", "/etc/pourvex/plant-ca.pem",
             " line operator ", "/etc/pourvex/mqtt password", "collector");

struct SettingsCase
{
    const char* Name;
    const char* Settings; // nullptr: no file
    MqttOverrides Overrides;
    MqttSettings Result;

    friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.Name; }
};

class MqttSettingsTable : public testing::TestWithParam<SettingsCase>
{
};

TEST_P(MqttSettingsTable, ReadsTheSectionThenTheOverrides)
{
    const SettingsCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Settings.ini"));
    if (c.Settings) {
        ASSERT_TRUE(WriteFile(file, c.Settings));
    }
    ExpectSettings(ReadMqttSettings(file, c.Overrides), c.Result);
}

const MqttOverrides AllOverrides{
    QStringLiteral("mqtt://localhost"), QStringLiteral("bench"),  QStringLiteral("test"),
    QStringLiteral("/tmp/ca.pem"),      QStringLiteral("tester"), QStringLiteral("/run/secret"),
    QStringLiteral("broker")};

INSTANTIATE_TEST_SUITE_P(
    Settings, MqttSettingsTable,
    testing::Values(
        SettingsCase{"NoFile", nullptr, {}, Defaults},
        SettingsCase{"NoSection", "[Settings]\nInterfacePort=COM1\n", {}, Defaults},
        SettingsCase{"EmptySection", "[MQTT]\n", {}, Defaults},
        SettingsCase{"FullSection", FullSection, {}, FullValues},
        // Section and key names match in any case, as every other key does.
        SettingsCase{"NamesInAnyCase",
                     "[mqtt]\nURL=mqtt://broker\nmachineid=m7\n",
                     {},
                     Expected("mqtt://broker", "m7", "pourvex", "", "", "")},
        // An empty value is the operator's, not a missing key; the publisher judges it.
        SettingsCase{"EmptyValuesAreKept",
                     "[MQTT]\nUrl=mqtt://broker\nPrefix=\"\"\n",
                     {},
                     Expected("mqtt://broker", "", "", "", "", "")},
        SettingsCase{"AllOverridesWin", FullSection, AllOverrides,
                     Expected("mqtt://localhost", "bench", "test", "/tmp/ca.pem", "tester", "/run/secret")},
        SettingsCase{"SomeOverridesWin",
                     FullSection,
                     {std::nullopt, QStringLiteral("filler9"), std::nullopt, std::nullopt,
                      QStringLiteral("night"), std::nullopt, std::nullopt},
                     Expected("mqtts://broker.plant.example:8883", "filler9", "plant/hall2",
                              "/etc/pourvex/plant-ca.pem", "night", "/etc/pourvex/mqtt password", "collector")},
        // The command line may give the broker alone and leave the rest to the section, or the reverse.
        SettingsCase{"UrlOverOtherwiseNoSection",
                     nullptr,
                     {QStringLiteral("mqtt://broker:1884"), std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, QStringLiteral("collector")},
                     Expected("mqtt://broker:1884", "", "pourvex", "", "", "", "collector")},
        SettingsCase{"CompletesTheSectionUrl",
                     "[MQTT]\nUrl=mqtt://broker\n",
                     {std::nullopt, std::nullopt, QStringLiteral("site"), std::nullopt, QStringLiteral("u"),
                      QStringLiteral("/run/p"), std::nullopt},
                     Expected("mqtt://broker", "", "site", "", "u", "/run/p")}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.Name); });

TEST(MqttSettings, MissingSectionIsNoProblem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Settings.ini"));
    ASSERT_TRUE(WriteFile(file, "[Settings]\nInterfacePort=COM1\nEnableLogging=-1\n"));
    namespace K = SettingsKeys;
    SettingsReader reader(file);
    EXPECT_EQ(Shown(reader.Read(K::MqttUrl)), "");
    EXPECT_EQ(Shown(reader.Read(K::MqttMachineId)), "");
    EXPECT_EQ(Shown(reader.Read(K::MqttPrefix)), "pourvex");
    EXPECT_EQ(Shown(reader.Read(K::MqttCaFile)), "");
    EXPECT_EQ(Shown(reader.Read(K::MqttUser)), "");
    EXPECT_EQ(Shown(reader.Read(K::MqttPasswordFile)), "");
    EXPECT_TRUE(reader.Problems().isEmpty()) << reader.Problems().join(u';').toStdString();
}

TEST(MqttSettings, UnreadableFileGivesTheDefaults)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A directory where the file should be: the reader notes the problem and goes on with defaults.
    const QString file = dir.filePath(QStringLiteral("Settings.ini"));
    ASSERT_TRUE(QDir().mkdir(file));
    ASSERT_FALSE(SettingsReader(file).Problems().isEmpty());
    ExpectSettings(ReadMqttSettings(file, {}), Defaults);
    ExpectSettings(ReadMqttSettings(file, AllOverrides),
                   Expected("mqtt://localhost", "bench", "test", "/tmp/ca.pem", "tester", "/run/secret"));
}

TEST(MqttSettings, SectionSurvivesAWindowSave)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Settings.ini"));
    ASSERT_TRUE(WriteFile(file, FullSection));
    {
        // What the windows do on closing: their own keys written, the file replaced.
        namespace K = SettingsKeys;
        IniFile ini(file);
        ini.Write(K::InterfacePort, QStringLiteral("/dev/ttyACM0"));
        ini.Write(K::OutputPath, QStringLiteral("/srv/logs"));
        ini.Write(K::GraphWidth, 1024);
        ini.WriteUnlessDefault(K::NewFileAtMidnight, true);
        ini.UpdateFile();
    }
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_TRUE(bytes.contains("\n[MQTT]\nUrl=\"mqtts://broker.plant.example:8883\"\nMachineId=filler1\n"))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("User=\" line operator \"\n")) << bytes.toStdString();
    ExpectSettings(ReadMqttSettings(file, {}), FullValues);
}

struct MachineIdCase
{
    const char* Name;
    QString Host;
    QString Port;
    QString Id;

    friend void PrintTo(const MachineIdCase& c, std::ostream* os) { *os << c.Name; }
};

class MqttDefaultMachineIdTable : public testing::TestWithParam<MachineIdCase>
{
};

TEST_P(MqttDefaultMachineIdTable, NamesOneSafeTopicLevel)
{
    const MachineIdCase& c = GetParam();
    const QString id = DefaultMachineId(c.Host, c.Port);
    EXPECT_EQ(Shown(id), Shown(c.Id));
    // Whatever the input, the publisher takes the id as one topic level.
    EXPECT_EQ(Shown(RecordMessage::MachineIdProblem(id)), std::nullopt);
    EXPECT_NE(id, QStringLiteral("."));
    EXPECT_NE(id, QStringLiteral(".."));
}

INSTANTIATE_TEST_SUITE_P(
    Names, MqttDefaultMachineIdTable,
    testing::Values(
        MachineIdCase{"DevicePath", "filler1", "/dev/ttyUSB0", "filler1-ttyUSB0"},
        MachineIdCase{"ById", "filler1", "/dev/serial/by-id/usb-FTDI_X-if00-port0",
                      "filler1-usb-FTDI_X-if00-port0"},
        MachineIdCase{"WindowsPort", "filler1", "COM3", "filler1-COM3"},
        MachineIdCase{"TrailingSlash", "filler1", "/dev/ttyS0/", "filler1-ttyS0"},
        MachineIdCase{"NoHost", "", "/dev/ttyUSB0", "ttyUSB0"},
        MachineIdCase{"NoPort", "filler1", "", "filler1"}, MachineIdCase{"Nothing", "", "", "machine"},
        MachineIdCase{"OnlySlashes", "", "///", "machine"},
        MachineIdCase{"Wildcards", "plant+#", "tty+#", "plant__-tty__"},
        MachineIdCase{"Backslashes", "", "\\\\.\\COM12", "__._COM12"},
        MachineIdCase{"Blanks", "hall 2\tline", "USB Serial", "hall_2_line-USB_Serial"},
        MachineIdCase{"ControlCharacters",
                      QStringLiteral("a\x01"
                                     "b\x7f"),
                      QString(QChar(0x85)) + u'x', "a_b_-_x"},
        MachineIdCase{"NonAsciiKept", QStringLiteral("Abfüller"), "ttyUSB0",
                      QStringLiteral("Abfüller-ttyUSB0")},
        MachineIdCase{"SurrogatePairKept", QStringLiteral("h\U0001F6B0"), "p",
                      QStringLiteral("h\U0001F6B0-p")},
        MachineIdCase{"LoneSurrogate", QString(QChar(0xD800)) + u'h', QString(QChar(0xDC00)), "_h-_"},
        MachineIdCase{"Dot", "", ".", "machine"}, MachineIdCase{"DotDot", "", "/dev/..", "machine"},
        MachineIdCase{"HostDotDot", "..", "", "machine"}, MachineIdCase{"DotsWithBoth", ".", ".", ".-."}),
    [](const testing::TestParamInfo<MachineIdCase>& info) { return std::string(info.param.Name); });

const char* const Password = "s3cr3t-Passw0rd";

struct PasswordCase
{
    const char* Name;
    std::optional<QByteArray> Contents; // none: no file
    std::optional<QString> Password;    // none: an error
    const char* Reason;                 // what the error says

    friend void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.Name; }
};

class MqttPasswordFileTable : public testing::TestWithParam<PasswordCase>
{
};

TEST_P(MqttPasswordFileTable, ReadsTheFirstLine)
{
    const PasswordCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("mqtt-password"));
    if (c.Contents) {
        ASSERT_TRUE(WriteFile(file, *c.Contents));
    }
    QString error = QStringLiteral("left from before");
    const std::optional<QString> password = ReadPasswordFile(file, error);
    EXPECT_EQ(Shown(password), Shown(c.Password));
    if (c.Password) {
        EXPECT_EQ(Shown(error), "");
        return;
    }
    EXPECT_TRUE(error.contains(QFileInfo(file).absoluteFilePath())) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(c.Reason))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String(Password))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("second"))) << error.toStdString();
}

QByteArray Padded(const QByteArray& start, qsizetype size)
{
    return start + QByteArray(size - start.size(), 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Files, MqttPasswordFileTable,
    testing::Values(
        PasswordCase{"Lf", QByteArray(Password) + "\nsecond\n", QString::fromLatin1(Password), ""},
        PasswordCase{"CrLf", QByteArray(Password) + "\r\nsecond\r\n", QString::fromLatin1(Password), ""},
        PasswordCase{"NoLineEnd", QByteArray(Password), QString::fromLatin1(Password), ""},
        // Blanks may belong to a password; only the line end is cut.
        PasswordCase{"BlanksKept", QByteArray(" two words \t\n"), QStringLiteral(" two words \t"), ""},
        PasswordCase{"Utf8", QByteArray("Kennwort-\xC3\xBC\n"), QStringLiteral("Kennwort-ü"), ""},
        PasswordCase{"LargestFile", Padded(QByteArray(Password) + '\n', MaxPasswordFileSize),
                     QString::fromLatin1(Password), ""},
        PasswordCase{"Empty", QByteArray(), std::nullopt, "has an empty first line"},
        PasswordCase{"EmptyFirstLine", QByteArray("\nsecond\n"), std::nullopt, "has an empty first line"},
        PasswordCase{"EmptyFirstLineCrLf", QByteArray("\r\nsecond\r\n"), std::nullopt,
                     "has an empty first line"},
        PasswordCase{"Missing", std::nullopt, std::nullopt, "cannot be read"},
        PasswordCase{"TooLong", Padded(QByteArray(Password) + '\n', MaxPasswordFileSize + 1), std::nullopt,
                     "is larger than 4096 bytes"},
        PasswordCase{"FarTooLong", Padded(QByteArray(Password) + "\nsecond", 1024 * 1024), std::nullopt,
                     "is larger than 4096 bytes"}),
    [](const testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.Name); });

TEST(MqttPasswordFile, NoRegularFileIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    EXPECT_EQ(Shown(ReadPasswordFile(dir.path(), error)), std::nullopt);
    EXPECT_TRUE(error.contains(QFileInfo(dir.path()).absoluteFilePath())) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("is not a regular file"))) << error.toStdString();
}

TEST(MqttPasswordFile, FileWithoutReadRightIsReported)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("mqtt-password"));
    ASSERT_TRUE(WriteFile(file, QByteArray(Password) + '\n'));
    // The directory may be entered, the file only written.
    const Unprivileged::HandedOver handedFile(file, 0200);
    const Unprivileged::HandedOver handedDirectory(dir.path(), 0500);
    ASSERT_TRUE(handedFile.IsDone());
    ASSERT_TRUE(handedDirectory.IsDone());
    const std::string report = Unprivileged::Run([&]() -> std::string {
        QString error;
        if (ReadPasswordFile(file, error))
            return "the file was read";
        if (!error.contains(QFileInfo(file).absoluteFilePath()) ||
            !error.contains(QLatin1String("cannot be read")) || error.contains(QLatin1String(Password)))
            return "error: " + error.toStdString();
        return {};
    });
    EXPECT_EQ(report, "");
}

} // namespace
