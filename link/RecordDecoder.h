#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArrayView>

#include "model/MachineProtocol.h"
#include "model/StatusFields.h"
#include "model/StatusRecord.h"

// Decoding of the machine's status line: "#" 21 comma-separated fields "$", without its CR LF.
namespace RecordDecoder {

// Number of fields a status record carries.
inline constexpr int FieldCount = StatusFields::Count;

// A line is a record when it is not empty, starts with '#' and ends with '$'. Nothing else is tested.
bool IsFramedRecord(QByteArrayView line);

// Splits a line into fields the way a delimited-text list does in its non-strict mode: ',' separates,
// blanks and control characters around a field are dropped and also end an unquoted field, and a
// double-quoted field may hold ',' and blanks, with a doubled quote standing for one.
std::vector<std::string> SplitFields(QByteArrayView line);

// Strict conversion of a whole text to a signed 32-bit integer: optional sign, optional base prefix
// ("$", "x", "X", "0x" hexadecimal; "%" binary; "&" octal), then digits. Empty text, any other
// character or a value outside the 32-bit range gives no value.
std::optional<int32_t> ToInt32(std::string_view text);

// What decoding carries from one line to the next: the record, the RunState, MenuItem and ScreenId
// of the record before it, which key inference compares with the record's own, and the key last
// inferred. Everything starts at zero and LastKey::None.
struct State
{
    StatusRecord Record;
    int32_t PrevRunState = 0;
    int32_t PrevMenuItem = 0;
    int32_t PrevScreenId = 0;
    MachineProtocol::LastKey LastKey = MachineProtocol::LastKey::None;

    bool operator==(const State&) const = default;
};

// The key that the change between the previous and the current record implies; LastKey stays as it
// is when none. May also move PrevScreenId to ScreenId, so a menu change is not taken for a Set press.
void InferLastKey(State& state);

// Decodes one framed line into the record, after copying RunState, MenuItem and ScreenId into their
// previous copies, then infers LastKey. Returns false, storing nothing else, when the line has
// fewer than 21 fields.
bool DecodeRecord(QByteArrayView line, State& state);

} // namespace RecordDecoder
