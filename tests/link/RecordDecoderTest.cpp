#include "link/RecordDecoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/model/ModelPrinters.h"

namespace {

using MachineProtocol::LastKey;

using Fields = std::vector<std::string>;

const QByteArray Example = "#12,1520,120,1000,2,0,0,1,0,0,1,1,3,45,1000,1000,0,0,0,0,500$";

// A framed line with the given 21 field texts (the '#' and '$' are added around them).
QByteArray Line(const Fields& fields)
{
    QByteArray line = "#";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += ',';
        line += QByteArray::fromStdString(fields[i]);
    }
    return line + '$';
}

Fields ExampleFields()
{
    return {"12", "1520", "120", "1000", "2",    "0", "0", "1", "0", "0",  "1",
            "1",  "3",    "45",  "1000", "1000", "0", "0", "0", "0", "500"};
}

TEST(Framing, ValidOnlyWithHashFirstAndDollarLast)
{
    struct Case
    {
        QByteArray Line;
        bool Valid;
    };
    const Case cases[] = {
        {Example, true},        {"#$", true},      {"#1,2,3$", true}, {"", false},
        {"#", false},           {"$", false},      {"ABC", false},    {Example + ' ', false},
        {' ' + Example, false}, {"#12$\r", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordDecoder::IsFramedRecord(c.Line), c.Valid) << c.Line.constData();
}

TEST(SplitFields, FollowsTheDelimitedTextRule)
{
    struct Case
    {
        QByteArray Line;
        Fields Expected;
    };
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,c", {"a", "", "c"}},
        {"a,b,", {"a", "b", ""}},
        {",a", {"", "a"}},
        {"", {}},
        {"   ", {}},
        {" a , b ", {"a", "b"}},
        {"1 2,3", {"1", "2", "3"}}, // a blank inside a field splits it
        {"a\t,b", {"a", "b"}},
        {"a, ,b", {"a", "", "b"}},
        {"\"x,y\",z", {"x,y", "z"}}, // a quoted field may hold the delimiter
        {"\"a \"\"q\"\" b\",c", {"a \"q\" b", "c"}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}}, // text after a closing quote starts a new field
        {"\"open", {"open"}},              // an unterminated quote runs to the end
        {"a,\"\"", {"a", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordDecoder::SplitFields(c.Line), c.Expected) << c.Line.constData();
}

TEST(ToInt32, StrictConversion)
{
    struct Case
    {
        std::string Text;
        std::optional<int32_t> Expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"-5", -5},
        {"+7", 7},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$1F", 31},
        {"x1f", 31},
        {"X10", 16},
        {"0x7FFFFFFF", 2147483647},
        {"0x80000000", std::nullopt},
        {"-$10", -16},
        {"%101", 5},
        {"%102", std::nullopt},
        {"&17", 15},
        {"&8", std::nullopt},
        {"007", 7},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"1a", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"--1", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordDecoder::ToInt32(c.Text), c.Expected) << '"' << c.Text << '"';
}

TEST(DecodeRecord, ExampleLine)
{
    RecordDecoder::State state;
    ASSERT_TRUE(RecordDecoder::DecodeRecord(Example, state));
    const StatusRecord& r = state.Record;
    EXPECT_EQ(r.ContainerNumber, 12);
    EXPECT_EQ(r.Weight, 1520);
    EXPECT_EQ(r.Tare, 120);
    EXPECT_EQ(r.WeightLimit, 1000);
    EXPECT_EQ(r.FillStatus, 2);
    EXPECT_FALSE(r.ManualFill);
    EXPECT_FALSE(r.Weighing);
    EXPECT_TRUE(r.AutoFill);
    EXPECT_FALSE(r.AutoFillAborted);
    EXPECT_EQ(r.SelfCheckStage, 0);
    EXPECT_EQ(r.RunState, 1);
    EXPECT_EQ(r.MenuItem, 1);
    EXPECT_EQ(r.ScreenId, 3);
    EXPECT_EQ(r.Duration, 45);
    EXPECT_EQ(r.SavedLimit, 1000);
    EXPECT_EQ(r.LoadableLimit, 1000);
    EXPECT_EQ(r.RawValue1, 0);
    EXPECT_EQ(r.RawValue2, 0);
    EXPECT_EQ(r.RawValue3, 0);
    EXPECT_EQ(r.RawValue4, 0);
    EXPECT_EQ(r.CalibrationWeight, 500);
    // The previous copies start at zero, so a RunState of 1 on the first record reads as Start.
    EXPECT_EQ(state.PrevRunState, 0);
    EXPECT_EQ(state.LastKey, LastKey::Start);
}

TEST(DecodeRecord, FieldThatDoesNotConvertKeepsItsValue)
{
    RecordDecoder::State state;
    const StatusRecord& r = state.Record;
    ASSERT_TRUE(RecordDecoder::DecodeRecord(Example, state));

    Fields f = ExampleFields();
    f[9] = "x";
    f[1] = "2147483648";
    f[2] = "-5";
    ASSERT_TRUE(RecordDecoder::DecodeRecord(Line(f), state));
    EXPECT_EQ(r.SelfCheckStage, 0);
    EXPECT_EQ(r.Weight, 1520);
    EXPECT_EQ(r.Tare, -5);

    // "#," leaves field 0 empty once the '#' is gone: the container number stays.
    f = ExampleFields();
    f[0] = "";
    f[13] = "-1";
    ASSERT_TRUE(RecordDecoder::DecodeRecord(Line(f), state));
    EXPECT_EQ(r.ContainerNumber, 12);
    EXPECT_EQ(r.Duration, -1); // 64-bit fields take the sign-extended 32-bit value
}

TEST(DecodeRecord, FlagsAreTrueOnlyForOne)
{
    struct Case
    {
        std::string Text;
        bool Expected;
    };
    const Case cases[] = {{"1", true},   {" 1", true},    {"\"1\"", true}, {"0", false},
                          {"01", false}, {"true", false}, {"", false},     {"2", false}};
    for (const auto& c : cases) {
        RecordDecoder::State state;
        Fields f = ExampleFields();
        f[5] = c.Text;
        ASSERT_TRUE(RecordDecoder::DecodeRecord(Line(f), state));
        EXPECT_EQ(state.Record.ManualFill, c.Expected) << '"' << c.Text << '"';
    }
}

TEST(DecodeRecord, BlankInsideAFieldShiftsTheLaterFields)
{
    RecordDecoder::State state;
    const StatusRecord& r = state.Record;
    Fields f = ExampleFields();
    f[5] = "1 2"; // becomes two fields: ManualFill "1", Weighing "2", AutoFill "0", ...
    ASSERT_TRUE(RecordDecoder::DecodeRecord(Line(f), state));
    EXPECT_TRUE(r.ManualFill);
    EXPECT_FALSE(r.Weighing);
    EXPECT_FALSE(r.AutoFill);
    EXPECT_TRUE(r.AutoFillAborted);    // was field 7's "1"
    EXPECT_EQ(r.CalibrationWeight, 0); // was field 19's "0"
}

TEST(DecodeRecord, ShortLineStoresNothing)
{
    RecordDecoder::State state;
    ASSERT_TRUE(RecordDecoder::DecodeRecord(Example, state));
    const StatusRecord before = state.Record;

    for (const QByteArray& line : {QByteArray("#$"), QByteArray("#1,2,3$"), Line(Fields(20, "7"))}) {
        state.Record.RunState = 1; // unchanged values: the previous copies refresh to the same
        EXPECT_FALSE(RecordDecoder::DecodeRecord(line, state)) << line.constData();
        RecordDecoder::State expected;
        expected.Record = before;
        expected.PrevRunState = before.RunState;
        expected.PrevMenuItem = before.MenuItem;
        expected.PrevScreenId = before.ScreenId;
        expected.LastKey = LastKey::Start;
        EXPECT_EQ(state, expected) << line.constData();
    }
}

TEST(DecodeRecord, ExtraFieldsAreIgnoredAndField20LosesItsLastCharacter)
{
    RecordDecoder::State state;
    Fields f = ExampleFields();
    f.push_back("7");
    ASSERT_TRUE(RecordDecoder::DecodeRecord(Line(f), state));
    EXPECT_EQ(state.Record.CalibrationWeight, 50);
}

// Records reduced to the three codes and the self-check stage that the key inference reads.
struct Codes
{
    int RunState;
    int MenuItem;
    int ScreenId;
    int SelfCheckStage = 0;
};

QByteArray CodesLine(const Codes& c)
{
    Fields f = ExampleFields();
    f[9] = std::to_string(c.SelfCheckStage);
    f[10] = std::to_string(c.RunState);
    f[11] = std::to_string(c.MenuItem);
    f[12] = std::to_string(c.ScreenId);
    return Line(f);
}

TEST(LastKey, InferenceTable)
{
    struct Case
    {
        const char* Name;
        Codes Before;
        Codes After;
        std::optional<LastKey> Expected; // none: the earlier key stays
    };
    const Case cases[] = {
        {"run state change wins over a menu change", {0, 3, 1}, {1, 4, 1}, LastKey::Start},
        {"menu change with a long-press screen", {0, 5, 12}, {0, 6, 13}, LastKey::Menu},
        {"screen to 13 without a menu change", {0, 5, 12}, {0, 5, 13}, LastKey::SetLong},
        {"screen to 14", {0, 5, 12}, {0, 5, 14}, LastKey::SetShort},
        {"screen to 15", {0, 13, 16}, {0, 13, 15}, LastKey::SetLong},
        {"screen to 17", {0, 14, 18}, {0, 14, 17}, LastKey::SetLong},
        {"screen to 22", {0, 15, 21}, {0, 15, 22}, LastKey::SetLong},
        {"screen to 27", {0, 15, 26}, {0, 15, 27}, LastKey::SetLong},
        {"screen to 28", {0, 3, 1}, {0, 3, 28}, LastKey::SetShort},
        {"weighing entry without self-check", {0, 2, 1}, {0, 2, 5}, LastKey::Menu},
        {"weighing entry during self-check, short", {0, 2, 1, 1}, {0, 2, 5, 1}, LastKey::SetShort},
        {"weighing entry during self-check, long", {0, 2, 1, 1}, {0, 2, 13, 1}, LastKey::SetLong},
        {"nothing changed", {0, 5, 12}, {0, 5, 12}, std::nullopt},
    };
    // Every case starts from every key the record before could have left.
    for (const auto& c : cases) {
        for (const LastKey earlier : MachineProtocol::LastKeys) {
            RecordDecoder::State state;
            ASSERT_TRUE(RecordDecoder::DecodeRecord(CodesLine(c.Before), state));
            state.LastKey = earlier;
            ASSERT_TRUE(RecordDecoder::DecodeRecord(CodesLine(c.After), state));
            EXPECT_EQ(state.LastKey, c.Expected.value_or(earlier))
                << c.Name << ", earlier " << testing::PrintToString(earlier);
        }
    }
}

TEST(LastKey, NoneUntilSomethingChanges)
{
    RecordDecoder::State state;
    ASSERT_TRUE(RecordDecoder::DecodeRecord(CodesLine({0, 0, 0}), state));
    EXPECT_EQ(state.LastKey, LastKey::None);
}

// The previous copies are the decoder's: a menu change sets PrevScreenId to the new screen, so that
// the record after, on the same screen, reads as no key at all.
TEST(LastKey, MenuChangeTakesTheNewScreenAsPrevious)
{
    RecordDecoder::State state;
    ASSERT_TRUE(RecordDecoder::DecodeRecord(CodesLine({0, 5, 12}), state));
    ASSERT_TRUE(RecordDecoder::DecodeRecord(CodesLine({0, 6, 13}), state));
    EXPECT_EQ(state.LastKey, LastKey::Menu);
    EXPECT_EQ(state.PrevMenuItem, 5);
    EXPECT_EQ(state.PrevScreenId, 13);
    ASSERT_TRUE(RecordDecoder::DecodeRecord(CodesLine({0, 6, 13}), state));
    EXPECT_EQ(state.LastKey, LastKey::Menu);
    EXPECT_EQ(state.PrevMenuItem, 6);
    EXPECT_EQ(state.PrevScreenId, 13);
}

} // namespace
