#include "link/RecordDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/StatusFields.h"
#include "tests/model/ModelPrinters.h"
#include "tests/support/RecordText.h"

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

// Records that tell every field apart: each field alone at the ends of what the line carries (the
// 64-bit fields receive 32-bit values only), a flag alone set, and all fields at once, each other.
std::vector<StatusRecord> RecordsThatTellTheFieldsApart()
{
    std::vector<StatusRecord> records;
    for (const StatusFields::Field& field : StatusFields::Table) {
        const bool flag = field.Kind() == StatusFields::FieldKind::Flag;
        for (const int64_t value : {int64_t{std::numeric_limits<int32_t>::min()},
                                    int64_t{std::numeric_limits<int32_t>::max()}, int64_t{-1}}) {
            StatusRecord r;
            field.StoreIn(r, flag ? 1 : value);
            records.push_back(r);
        }
    }
    StatusRecord all;
    for (const StatusFields::Field& field : StatusFields::Table) {
        const int64_t sign = field.Position % 2 ? -1 : 1;
        field.StoreIn(all, field.Kind() == StatusFields::FieldKind::Flag ? field.Position % 2
                                                                           : sign * (1000 * field.Position + 17));
    }
    records.push_back(all);
    return records;
}

TEST(StatusFieldTable, EveryFieldRoundTripsThroughTheLineAndTheDecoder)
{
    for (const StatusRecord& r : RecordsThatTellTheFieldsApart()) {
        const QByteArray text = RecordText(r);
        SCOPED_TRACE(text.constData());
        ASSERT_TRUE(text.endsWith("$\r\n"));
        const QByteArray line = text.chopped(2);
        ASSERT_TRUE(RecordDecoder::IsFramedRecord(line));

        // Each field's text stands at its position, flags as "0" and "1".
        std::vector<std::string> texts = RecordDecoder::SplitFields(line);
        ASSERT_EQ(texts.size(), size_t(StatusFields::Count));
        texts.front().erase(0, 1);
        texts.back().pop_back();
        for (const StatusFields::Field& field : StatusFields::Table)
            EXPECT_EQ(texts[size_t(field.Position)], std::to_string(field.ValueIn(r))) << field.Name;

        RecordDecoder::State state;
        ASSERT_TRUE(RecordDecoder::DecodeRecord(line, state));
        EXPECT_EQ(state.Record, r);
    }
}

// The fields in the machine's order, by the names the record gives them, each 32-bit or 64-bit
// integer or flag as the machine sends it.
TEST(StatusFieldTable, NamesTheRecordsFieldsInWireOrder)
{
    struct Expected
    {
        std::string_view Name;
        StatusFields::FieldKind Kind;
    };
    using enum StatusFields::FieldKind;
    const Expected expected[] = {
        {"ContainerNumber", Integer64}, {"Weight", Integer32},        {"Tare", Integer32},
        {"WeightLimit", Integer32},     {"FillStatus", Integer32},    {"ManualFill", Flag},
        {"Weighing", Flag},             {"AutoFill", Flag},           {"AutoFillAborted", Flag},
        {"SelfCheckStage", Integer32},  {"RunState", Integer32},      {"MenuItem", Integer32},
        {"ScreenId", Integer32},        {"Duration", Integer64},      {"SavedLimit", Integer32},
        {"LoadableLimit", Integer32},   {"RawValue1", Integer32},     {"RawValue2", Integer32},
        {"RawValue3", Integer32},       {"RawValue4", Integer32},     {"CalibrationWeight", Integer32},
    };
    ASSERT_EQ(std::size(expected), StatusFields::Table.size());
    for (const StatusFields::Field& field : StatusFields::Table) {
        const Expected& e = expected[size_t(field.Position)];
        EXPECT_EQ(field.Name, e.Name) << field.Position;
        EXPECT_EQ(field.Kind(), e.Kind) << e.Name;
    }
}

// The table's member of each name holds what the record's member of that name holds.
void ExpectEachNameHoldsItsMember(const StatusRecord& r)
{
    const std::pair<std::string_view, int64_t> byName[] = {
        {"ContainerNumber", r.ContainerNumber}, {"Weight", r.Weight},
        {"Tare", r.Tare},                       {"WeightLimit", r.WeightLimit},
        {"FillStatus", r.FillStatus},           {"ManualFill", r.ManualFill},
        {"Weighing", r.Weighing},               {"AutoFill", r.AutoFill},
        {"AutoFillAborted", r.AutoFillAborted}, {"SelfCheckStage", r.SelfCheckStage},
        {"RunState", r.RunState},               {"MenuItem", r.MenuItem},
        {"ScreenId", r.ScreenId},               {"Duration", r.Duration},
        {"SavedLimit", r.SavedLimit},           {"LoadableLimit", r.LoadableLimit},
        {"RawValue1", r.RawValue1},             {"RawValue2", r.RawValue2},
        {"RawValue3", r.RawValue3},             {"RawValue4", r.RawValue4},
        {"CalibrationWeight", r.CalibrationWeight},
    };
    for (const auto& [name, value] : byName) {
        const auto field = std::find_if(StatusFields::Table.begin(), StatusFields::Table.end(),
                                        [name](const StatusFields::Field& f) { return f.Name == name; });
        ASSERT_NE(field, StatusFields::Table.end()) << name;
        EXPECT_EQ(field->ValueIn(r), value) << name;
    }
}

// Lines whose numbers all differ, one flag set in each: the table's field of each name is the
// record's member of that name.
TEST(StatusFieldTable, EachNameStandsForItsMember)
{
    for (const char* flags : {"1,0,0,0", "0,1,0,0", "0,0,1,0", "0,0,0,1"}) {
        const QByteArray line = QByteArray("#100,101,102,103,104,") + flags +
                                ",109,110,111,112,113,114,115,116,117,118,119,120$";
        SCOPED_TRACE(line.constData());
        RecordDecoder::State state;
        ASSERT_TRUE(RecordDecoder::DecodeRecord(line, state));
        ExpectEachNameHoldsItsMember(state.Record);
    }
}

} // namespace
