#include "collect/SqlArray.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/persistence/QtPrinters.h"

namespace {

TEST(SqlArray, ElementsInTheServersArrayText)
{
    const struct
    {
        const char* Name;
        void (*Fill)(SqlArray&);
        QByteArray Text;
    } cases[] = {
        {"empty", [](SqlArray&) {}, "{}"},
        {"numbers",
         [](SqlArray& a) {
             a.Add(int64_t(0));
             a.Add(std::numeric_limits<int64_t>::min());
             a.Add(std::numeric_limits<int64_t>::max());
         },
         "{0,-9223372036854775808,9223372036854775807}"},
        {"flags",
         [](SqlArray& a) {
             a.AddFlag(true);
             a.AddFlag(false);
         },
         "{t,f}"},
        {"texts always quoted",
         [](SqlArray& a) {
             a.Add(QStringLiteral("NULL"));
             a.Add(QStringLiteral(""));
             a.Add(QStringLiteral("a,b {c} d"));
         },
         R"({"NULL","","a,b {c} d"})"},
        {"quote and backslash escaped", [](SqlArray& a) { a.Add(QStringLiteral(R"(say "hi" \o/)")); },
         R"({"say \"hi\" \\o/"})"},
        {"UTF-8", [](SqlArray& a) { a.Add(QStringLiteral("Füllung")); }, "{\"F\xc3\xbcllung\"}"},
        {"null elements",
         [](SqlArray& a) {
             a.AddNull();
             a.AddOrNull(QString());
             a.AddOrNull(QStringLiteral("lot 7"));
         },
         R"({NULL,NULL,"lot 7"})"},
    };
    for (const auto& c : cases) {
        SqlArray array;
        c.Fill(array);
        EXPECT_EQ(array.Text(), c.Text) << c.Name;
    }
}

} // namespace
