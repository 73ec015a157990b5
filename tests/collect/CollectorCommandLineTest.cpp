#include "collect/CollectorCommandLine.h"

#include <gtest/gtest.h>

namespace {

CollectorCommandLine Parse(const QStringList& arguments)
{
    return ParseCollectorCommandLine(QStringList{"pourvex-collect"} + arguments, "hall-pc");
}

TEST(CollectorCommandLine, TakesTheBrokerTheDirectoryAndTheirCompanions)
{
    const CollectorCommandLine plain = Parse({"--mqtt", "mqtt://broker:1883", "--output-dir=/srv/fills"});
    ASSERT_EQ(plain.What, CollectorCommandLine::Outcome::Run) << plain.Error.toStdString();
    EXPECT_EQ(plain.Broker.BrokerUrl, "mqtt://broker:1883");
    EXPECT_EQ(plain.OutputDirectory, "/srv/fills");
    EXPECT_EQ(plain.Broker.Prefix, "pourvex");
    EXPECT_EQ(plain.ClientId, "pourvex-collect-hall-pc");

    const CollectorCommandLine full =
        Parse({"--mqtt=mqtts://broker", "--output-dir", "out", "--mqtt-prefix", "plant/hall-2", "--mqtt-ca", "ca.pem",
               "--mqtt-user", "collector", "--mqtt-password-file", "/etc/secret", "--client-id", "c-1"});
    ASSERT_EQ(full.What, CollectorCommandLine::Outcome::Run) << full.Error.toStdString();
    EXPECT_EQ(full.Broker.Prefix, "plant/hall-2");
    EXPECT_EQ(full.Broker.CaFile, "ca.pem");
    EXPECT_EQ(full.Broker.User, "collector");
    EXPECT_EQ(full.Broker.PasswordFile, "/etc/secret");
    EXPECT_EQ(full.ClientId, "c-1");
    EXPECT_EQ(full.DatabaseUrl, QString());

    const CollectorCommandLine database =
        Parse({"--mqtt", "mqtt://b", "--output-dir", "o", "--database", "postgresql://collector@db/pourvex",
               "--database-password-file=/etc/pourvex/pgpass"});
    ASSERT_EQ(database.What, CollectorCommandLine::Outcome::Run) << database.Error.toStdString();
    EXPECT_EQ(database.DatabaseUrl, "postgresql://collector@db/pourvex");
    EXPECT_EQ(database.DatabasePasswordFile, "/etc/pourvex/pgpass");
    EXPECT_FALSE(database.Dashboard.has_value());
}

TEST(CollectorCommandLine, TakesTheDashboardsAddressAndItsGuards)
{
    const struct
    {
        QStringList Arguments;
        const char* Address;
        quint16 Port;
        bool Tls;
    } cases[] = {
        {{"--http", "8080"}, "127.0.0.1", 8080, false},
        {{"--http=127.0.0.1:8081"}, "127.0.0.1", 8081, false},
        {{"--http", "[::1]:8082"}, "::1", 8082, false},
        {{"--http", "0.0.0.0:8443", "--http-cert", "d.pem", "--http-key", "d.key", "--http-password-file", "p"},
         "0.0.0.0", 8443, true},
    };
    for (const auto& c : cases) {
        const CollectorCommandLine result = Parse(QStringList{"--mqtt", "mqtt://b", "--output-dir", "o"} + c.Arguments);
        ASSERT_EQ(result.What, CollectorCommandLine::Outcome::Run) << result.Error.toStdString();
        ASSERT_TRUE(result.Dashboard.has_value());
        EXPECT_EQ(result.Dashboard->Address.toString(), c.Address);
        EXPECT_EQ(result.Dashboard->Port, c.Port);
        EXPECT_EQ(result.Dashboard->Tls(), c.Tls);
    }
}

TEST(CollectorCommandLine, HelpAndVersionAnswerAndEnd)
{
    for (const QString option : {"--help", "-h"}) {
        const CollectorCommandLine c = Parse({option});
        EXPECT_EQ(c.What, CollectorCommandLine::Outcome::Exit);
        EXPECT_EQ(c.ExitStatus, 0);
        EXPECT_TRUE(c.Output.contains("--output-dir DIR")) << c.Output.toStdString();
    }
    for (const QString option : {"--version", "-v"}) {
        const CollectorCommandLine c = Parse({option});
        EXPECT_EQ(c.ExitStatus, 0);
        EXPECT_TRUE(c.Output.startsWith("pourvex-collect ")) << c.Output.toStdString();
    }
}

TEST(CollectorCommandLine, UsageErrorsEndWithStatusTwo)
{
    const struct
    {
        QStringList Arguments;
        const char* Says;
    } cases[] = {{{}, "--mqtt URL is needed"},
                 {{"--mqtt", "mqtt://b"}, "--output-dir DIR is needed"},
                 {{"--output-dir", "o"}, "--mqtt URL is needed"},
                 {{"--mqtt"}, "--mqtt needs a value"},
                 {{"--mqtt=", "--output-dir", "o"}, "--mqtt needs a value"},
                 {{"--mqtt", "mqtt://b", "--output-dir", "o", "--frobnicate"}, "unknown option '--frobnicate'"},
                 {{"--mqtt-password=hunter2"}, "--mqtt-password-file FILE"},
                 {{"--database-password", "hunter2"}, "--database-password-file FILE"},
                 {{"--mqtt", "mqtt://b", "--output-dir", "o", "--database"}, "--database needs a value"},
                 {{"--help=yes"}, "takes no value"},
                 {{"--mqtt", "mqtt://b", "--output-dir", "o", "--http", "0.0.0.0:8080"}, "beyond this computer"},
                 {{"--mqtt", "mqtt://b", "--output-dir", "o", "--http", "80a"}, "[ADDRESS:]PORT"},
                 {{"--mqtt", "mqtt://b", "--output-dir", "o", "--http-cert", "d.pem"}, "go with --http"},
                 {{"--mqtt", "mqtt://b", "--output-dir", "o", "--http"}, "--http needs a value"}};
    for (const auto& c : cases) {
        const CollectorCommandLine result = Parse(c.Arguments);
        EXPECT_EQ(result.What, CollectorCommandLine::Outcome::Exit) << c.Says;
        EXPECT_EQ(result.ExitStatus, 2) << c.Says;
        EXPECT_TRUE(result.Error.contains(c.Says)) << result.Error.toStdString();
        EXPECT_FALSE(result.Error.contains("hunter2"));
    }
}

} // namespace
