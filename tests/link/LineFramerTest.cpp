#include "link/LineFramer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<QByteArray>;

constexpr qsizetype Max = LineFramer::MaxLineLength;

// Takes every line the framer has, checking that HasLine foretells each one.
void Drain(LineFramer& framer, Lines& out)
{
    for (;;) {
        const bool announced = framer.HasLine();
        std::optional<QByteArray> line = framer.TakeLine();
        EXPECT_EQ(announced, line.has_value());
        if (!line)
            return;
        out.push_back(*line);
    }
}

// The stream appended in pieces, the lines taken after each piece (as a reader that keeps up) or
// only at the end (as one that falls behind).
Lines Frame(const QByteArray& stream, const std::vector<qsizetype>& cuts, bool takeAsItComes)
{
    LineFramer framer;
    Lines out;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        framer.Append(stream.mid(from, cut - from));
        from = cut;
        if (takeAsItComes)
            Drain(framer, out);
    }
    framer.Append(stream.mid(from));
    Drain(framer, out);
    return out;
}

struct Case
{
    const char* Name;
    QByteArray Stream;
    Lines Expected; // a partial line at the end stays behind
};

QByteArray Dropped(char fill)
{
    return QByteArray(64, fill) + "...";
}

std::vector<Case> Cases()
{
    return {
        {"lines", "#1$\r\n#2$\r\n", {"#1$", "#2$"}},
        {"partial line at the end waits", "#1$\r\n#2", {"#1$"}},
        {"CR or LF alone stays in the line", "a\rb\nc\r\r\n", {"a\rb\nc\r"}},
        {"empty line", "\r\n#1$\r\n", {"", "#1$"}},
        {"longest line kept", QByteArray(Max, 'k') + "\r\n#ok$\r\n", {QByteArray(Max, 'k'), "#ok$"}},
        {"overlong line dropped", QByteArray(Max + 1, 'x') + "\r\n#ok$\r\n", {Dropped('x'), "#ok$"}},
        {"overlong line with a CR inside",
         QByteArray(Max, 'x') + "\r" + QByteArray(100, 'y') + "\r\n#ok$\r\n",
         {Dropped('x'), "#ok$"}},
        {"runaway bytes take the next line with them",
         QByteArray(Max + 900, 'r') + "#lost$\r\n#ok$\r\n",
         {Dropped('r'), "#ok$"}},
        {"overlong partial line at the end", "#1$\r\n" + QByteArray(Max + 5, 'p'), {"#1$", Dropped('p')}},
    };
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.Name;
}

class LineFramerCase : public testing::TestWithParam<Case>
{
};

TEST_P(LineFramerCase, WholeStreamGivesItsLines)
{
    const Case& c = GetParam();
    EXPECT_EQ(Frame(c.Stream, {}, true), c.Expected);
}

// However the reads cut the stream, and whether the lines are taken at once or later, the same
// lines come out: every cut into two pieces, and pieces of many sizes.
TEST_P(LineFramerCase, ReadsMayCutTheStreamAnywhere)
{
    const Case& c = GetParam();
    const qsizetype size = c.Stream.size();
    for (bool takeAsItComes : {true, false}) {
        for (qsizetype cut = 1; cut < size; ++cut)
            ASSERT_EQ(Frame(c.Stream, {cut}, takeAsItComes), c.Expected)
                << "cut at " << cut << (takeAsItComes ? ", taken as it comes" : ", taken at the end");
        for (qsizetype piece : {1, 2, 3, 7, 61, 64, 1000, 4095, 4096, 4097}) {
            std::vector<qsizetype> cuts;
            for (qsizetype at = piece; at < size; at += piece)
                cuts.push_back(at);
            ASSERT_EQ(Frame(c.Stream, cuts, takeAsItComes), c.Expected)
                << "pieces of " << piece << (takeAsItComes ? ", taken as it comes" : ", taken at the end");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, LineFramerCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(LineFramer, ClearForgetsAPartialAndADroppedLine)
{
    LineFramer framer;
    framer.Append(QByteArray(Max + 1, 'x'));
    ASSERT_EQ(framer.TakeLine(), Dropped('x')); // the rest of that line would be discarded
    framer.Clear();
    EXPECT_EQ(framer.Size(), 0);
    framer.Append("#new$\r\n");
    EXPECT_EQ(framer.TakeLine(), QByteArray("#new$"));
    EXPECT_FALSE(framer.HasLine());
}

} // namespace
