#include "link/RecordDecoder.h"

#include <array>
#include <list>
#include <limits>

namespace RecordDecoder {

using namespace MachineProtocol;

namespace {

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// Walks a line field by field without allocating, except for a quoted field holding a doubled quote.
class FieldCursor
{
public:
    explicit FieldCursor(std::string_view line) : Line(line) {}

    // Returns false when the line is exhausted. The view stays valid until the next call.
    bool Next(std::string_view& field)
    {
        size_t p = Pos;
        const size_t n = Line.size();
        if (p >= n)
            return false;
        const bool first = First;
        First = false;
        if (!first && Line[p] == ',')
            ++p;
        while (p < n && IsBlank(Line[p]))
            ++p;
        if (first && p >= n)
            return false; // a blank line holds no field at all
        if (p < n && Line[p] == '"') {
            ++p;
            Scratch.clear();
            bool copied = false;
            size_t start = p;
            for (;;) {
                if (p >= n) {
                    field = copied ? std::string_view(Scratch.append(Line.substr(start, p - start)))
                                   : Line.substr(start, p - start);
                    break;
                }
                if (Line[p] == '"') {
                    if (p + 1 < n && Line[p + 1] == '"') {
                        Scratch.append(Line.substr(start, p - start + 1));
                        copied = true;
                        p += 2;
                        start = p;
                        continue;
                    }
                    field = copied ? std::string_view(Scratch.append(Line.substr(start, p - start)))
                                   : Line.substr(start, p - start);
                    ++p;
                    break;
                }
                ++p;
            }
        } else {
            const size_t start = p;
            while (p < n && Line[p] != ',' && !IsBlank(Line[p]))
                ++p;
            field = Line.substr(start, p - start);
        }
        while (p < n && IsBlank(Line[p]))
            ++p;
        Pos = p;
        return true;
    }

private:
    std::string_view Line;
    size_t Pos = 0;
    bool First = true;
    std::string Scratch;
};

std::string_view View(QByteArrayView line)
{
    return {line.data(), static_cast<size_t>(line.size())};
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

} // namespace

bool IsFramedRecord(QByteArrayView line)
{
    return !line.isEmpty() && line.front() == '#' && line.back() == '$';
}

std::vector<std::string> SplitFields(QByteArrayView line)
{
    std::vector<std::string> fields;
    FieldCursor cursor(View(line));
    std::string_view field;
    while (cursor.Next(field))
        fields.emplace_back(field);
    return fields;
}

std::optional<int32_t> ToInt32(std::string_view text)
{
    size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    int base = 10;
    if (p < text.size()) {
        const char c = text[p];
        if (c == '$' || c == 'x' || c == 'X') {
            base = 16;
            ++p;
        } else if (c == '0' && p + 1 < text.size() && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
            base = 16;
            p += 2;
        } else if (c == '%') {
            base = 2;
            ++p;
        } else if (c == '&') {
            base = 8;
            ++p;
        }
    }
    if (p >= text.size())
        return std::nullopt;
    // The magnitude may reach 2^31 for the most negative value.
    const int64_t limit = negative ? int64_t{1} << 31 : std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (; p < text.size(); ++p) {
        const int digit = DigitValue(text[p]);
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

void InferLastKey(State& state)
{
    const StatusRecord& r = state.Record;
    if (r.RunState != state.PrevRunState) {
        state.LastKey = LastKey::Start;
        return;
    }
    if (r.MenuItem != state.PrevMenuItem) {
        state.LastKey = LastKey::Menu;
        state.PrevScreenId = r.ScreenId;
    }
    if (r.ScreenId != state.PrevScreenId)
        state.LastKey = IsSetLongScreen(r.ScreenId) ? LastKey::SetLong : LastKey::SetShort;
    // The weighing entry always shows the live weight, unless a self-check covers it.
    if (r.MenuItem == ItemWeight && r.SelfCheckStage == 0)
        state.LastKey = LastKey::Menu;
}

bool DecodeRecord(QByteArrayView line, State& state)
{
    StatusRecord& r = state.Record;
    state.PrevRunState = r.RunState;
    state.PrevMenuItem = r.MenuItem;
    state.PrevScreenId = r.ScreenId;

    // Field texts point into the line, except a quoted field with a doubled quote, which the cursor
    // rebuilds in its scratch; such (rare) copies are kept here, in nodes that never move.
    std::array<std::string_view, FieldCount> fields;
    std::list<std::string> copies;
    FieldCursor cursor(View(line));
    int count = 0;
    std::string_view field;
    while (count < FieldCount && cursor.Next(field)) {
        if (!field.empty() && (field.data() < line.data() || field.data() >= line.data() + line.size()))
            field = copies.emplace_back(field);
        fields[count++] = field;
    }
    if (count < FieldCount)
        return false;

    fields.front().remove_prefix(fields.front().empty() ? 0 : 1);
    fields.back().remove_suffix(fields.back().empty() ? 0 : 1);

    for (const StatusFields::Field& f : StatusFields::Table) {
        const std::string_view text = fields[static_cast<size_t>(f.Position)];
        if (f.Kind() == StatusFields::FieldKind::Flag)
            f.StoreIn(r, text == "1");
        else if (const std::optional<int32_t> value = ToInt32(text))
            f.StoreIn(r, *value); // a 64-bit field takes the 32-bit value sign-extended
    }

    InferLastKey(state);
    return true;
}

} // namespace RecordDecoder
