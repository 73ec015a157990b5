#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

#include "model/StatusRecord.h"

// The 21 fields of the machine's status record, in wire order: the one description of the record's
// layout that the decoder, the simulated machine, the published message, the collector and the tests
// all read. Values are numbers, flags 0 and 1, as a row of a table or an array of a message holds them.
namespace StatusFields {

inline constexpr int Count = 21;

// How a field's text reads and what it holds: a signed 32-bit or 64-bit integer, or a flag.
enum class FieldKind
{
    Integer32,
    Integer64,
    Flag
};

struct Field
{
    // The alternatives in the order of FieldKind.
    using Member = std::variant<int32_t StatusRecord::*, int64_t StatusRecord::*, bool StatusRecord::*>;

    int Position;                // within the line and the message's "fields" array
    std::string_view Name;       // the record's member
    Member Of;                   // that member
    std::string_view MessageKey; // the record message's key that carries the value by itself, or empty
    std::string_view Column;     // the collector's database column that holds it by itself, or empty

    constexpr FieldKind Kind() const { return static_cast<FieldKind>(Of.index()); }

    struct ValueRange
    {
        int64_t Lowest;
        int64_t Highest;
    };
    // The values the field holds.
    constexpr ValueRange Range() const
    {
        switch (Kind()) {
        case FieldKind::Integer32:
            return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
        case FieldKind::Integer64:
            return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
        case FieldKind::Flag:
            break;
        }
        return {0, 1};
    }

    constexpr int64_t ValueIn(const StatusRecord& record) const
    {
        return std::visit([&record](auto member) { return static_cast<int64_t>(record.*member); }, Of);
    }

    // Stores a value of the field's range; a flag is set by any value but 0.
    constexpr void StoreIn(StatusRecord& record, int64_t value) const
    {
        std::visit(
            [&record, value](auto member) {
                using Type = std::remove_reference_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<Type, bool>)
                    record.*member = value != 0;
                else
                    record.*member = static_cast<Type>(value);
            },
            Of);
    }
};

// The record message also gives the fill status, as the log's text, under "fillStatus", and the
// database has it as that text in fill_status: neither is the field's number, so neither is named here.
inline constexpr std::array<Field, Count> Table{{
    {0, "ContainerNumber", &StatusRecord::ContainerNumber, "container", "container"},
    {1, "Weight", &StatusRecord::Weight, "weight", "weight"},
    {2, "Tare", &StatusRecord::Tare, "tare", "tare"},
    {3, "WeightLimit", &StatusRecord::WeightLimit, "weightLimit", "weight_limit"},
    {4, "FillStatus", &StatusRecord::FillStatus, "", ""},
    {5, "ManualFill", &StatusRecord::ManualFill, "", ""},
    {6, "Weighing", &StatusRecord::Weighing, "", ""},
    {7, "AutoFill", &StatusRecord::AutoFill, "", ""},
    {8, "AutoFillAborted", &StatusRecord::AutoFillAborted, "", ""},
    {9, "SelfCheckStage", &StatusRecord::SelfCheckStage, "", ""},
    {10, "RunState", &StatusRecord::RunState, "", ""},
    {11, "MenuItem", &StatusRecord::MenuItem, "", ""},
    {12, "ScreenId", &StatusRecord::ScreenId, "", ""},
    {13, "Duration", &StatusRecord::Duration, "duration", "duration"},
    {14, "SavedLimit", &StatusRecord::SavedLimit, "", ""},
    {15, "LoadableLimit", &StatusRecord::LoadableLimit, "", ""},
    {16, "RawValue1", &StatusRecord::RawValue1, "", ""},
    {17, "RawValue2", &StatusRecord::RawValue2, "", ""},
    {18, "RawValue3", &StatusRecord::RawValue3, "", ""},
    {19, "RawValue4", &StatusRecord::RawValue4, "", ""},
    {20, "CalibrationWeight", &StatusRecord::CalibrationWeight, "", ""},
}};

constexpr bool PositionsFollowTheTable()
{
    for (int i = 0; i < Count; ++i) {
        if (Table[static_cast<size_t>(i)].Position != i)
            return false;
    }
    return true;
}
static_assert(PositionsFollowTheTable(), "a field's position is its place in the table");

std::array<int64_t, Count> Values(const StatusRecord& record);

} // namespace StatusFields
