/*
 * Produces the run's lines one by one and tells for each what the logger must make of it. Next
 * moves the machine model on, turns its state into a record and sends it as it is, hands it to
 * Corrupt, or marks it as swallowed by the line before. The place of the next corruption, a
 * pending swallow and the last decoded weight carry over between calls, so a line depends on those
 * before it. The random draws share one generator: adding or moving one changes the later lines of
 * a seed.
 */
#include "SoakStream.h"

#include <chrono>

#include <QByteArrayList>

#include "support/RecordText.h"

namespace {

// Corrupt draws 1 to 8 and casts it to Kind, so the corruptions must stay together in the enum,
// right after Record. Swallowed lies beyond them and is never drawn.
constexpr int CorruptionKinds = 8; // CutShort to UnconvertibleField

// Texts the strict integer conversion refuses: bad digits, no digits after a prefix, out of range.
const char* const Unconvertible[] = {"12x4", "1.5", "99999999999", "",    "0x",          "+-3",       "$",
                                     "&9",   "%2",  "\xB5",        "1e3", "-2147483649", "4294967296"};

QByteArray Framed(const QByteArrayList& fields)
{
    return '#' + fields.join(',') + '$';
}

} // namespace

// Report prints the names with %s through data(), so each must be a string literal that ends in a
// null character.
std::string_view SoakStream::KindName(Kind kind)
{
    switch (kind) {
    case Kind::Record:
        return "record";
    case Kind::CutShort:
        return "cut short";
    case Kind::Garbage:
        return "garbage bytes";
    case Kind::MissingFraming:
        return "missing framing";
    case Kind::BlanksInField:
        return "blanks inside a field";
    case Kind::RunawayLine:
        return "overlong, no CR LF";
    case Kind::OverlongLine:
        return "overlong, with CR LF";
    case Kind::TooFewFields:
        return "framed, too few fields";
    case Kind::UnconvertibleField:
        return "field that does not convert";
    case Kind::Swallowed:
        return "record after a runaway line";
    }
    return "?";
}

SoakStream::SoakStream(uint32_t seed, size_t count)
    : Count(count), Machine(MachineModel::Options{seed, 1, false}), Random(seed)
{
    Machine.Press('2'); // the AUTOFILL entry, so that Start runs fills
}

// Both ends are included. The standard does not fix how the distribution maps the generator's
// numbers, so a seed gives the same lines only with the same standard library.
int SoakStream::Uniform(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(Random);
}

QByteArray SoakStream::RandomBytes(int length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (char& c : bytes) {
        do
            c = static_cast<char>(Uniform(0, 255));
        while (c == '\r' || c == '\n');
    }
    return bytes;
}

// Works on a copy of the state, so the model keeps its own container number. The two characters
// cut off are the CR LF.
QByteArray SoakStream::RecordBody(int64_t container) const
{
    StatusRecord record = Machine.State();
    record.ContainerNumber = container;
    return RecordText(record).chopped(2);
}

bool SoakStream::Next(Line& line)
{
    if (Index >= Count)
        return false;
    const size_t i = Index++;
    if (i % Block == 0)
        CorruptAt = i + size_t(Uniform(1, int(Block) - 2));

    // The machine fills containers one after the other, a record every 5 ms of its time.
    if (i % 3000 == 0)
        Machine.Press('1');
    // One press every 3000 lines of 5 ms each leaves 15 seconds of machine time for a fill.
    Machine.Tick(std::chrono::milliseconds(5));

    line.Container = int64_t(i) + 1;
    line.Weight = Machine.State().Weight;
    const QByteArray body = RecordBody(line.Container);
    // The swallowed record has used up its container number: after a runaway line numbered 51, the
    // next row is 53. DecodedWeight stays as it was.
    if (SwallowNext) {
        SwallowNext = false;
        line.Wire = body + "\r\n";
        line.LineKind = Kind::Swallowed;
        line.Mark = Shown::Nothing;
        line.Row = false;
        return true;
    }
    // The last line is never corrupted, as a runaway line needs a record after it to end it.
    if (i == CorruptAt && i + 1 < Count) {
        Corrupt(line, body);
    } else {
        line.Wire = body + "\r\n";
        line.LineKind = Kind::Record;
        line.Mark = Shown::Valid;
        line.Row = true;
    }
    // A decoded record keeps the last weight that converted.
    if (line.Row)
        DecodedWeight = line.Weight;
    return true;
}

void SoakStream::Corrupt(Line& line, const QByteArray& body)
{
    const QByteArray inner = body.mid(1).chopped(1);
    QByteArrayList fields = inner.split(',');
    line.LineKind = static_cast<Kind>(1 + Uniform(0, CorruptionKinds - 1));
    line.Mark = Shown::Invalid;
    line.Row = false;
    switch (line.LineKind) {
    case Kind::CutShort:
        // Keeps at least the "#" and always loses the "$".
        line.Wire = body.left(Uniform(1, int(body.size()) - 1)) + "\r\n";
        break;
    case Kind::Garbage: {
        QByteArray junk = RandomBytes(Uniform(1, 120));
        // Junk at the front must not start with "#", and junk at the back must not end with "$",
        // or chance could frame the line and make it valid.
        switch (Uniform(0, 2)) {
        case 0:
            if (junk.front() == '#')
                junk.front() = '?';
            line.Wire = junk;
            break;
        case 1:
            if (junk.front() == '#')
                junk.front() = '?';
            line.Wire = junk + body;
            break;
        default:
            if (junk.back() == '$')
                junk.back() = '?';
            line.Wire = body + junk;
        }
        line.Wire += "\r\n";
        break;
    }
    case Kind::MissingFraming:
        switch (Uniform(0, 2)) {
        case 0:
            line.Wire = body.mid(1);
            break;
        case 1:
            line.Wire = body.chopped(1);
            break;
        default:
            line.Wire = inner;
        }
        line.Wire += "\r\n";
        break;
    case Kind::BlanksInField: {
        // After the weight, so that the row's container number and weight stay as sent.
        int field = 0;
        // Fields 0 and 1 are the container number and the weight. The field needs two characters
        // so that the blanks land inside it: "12" becomes "1 2".
        do
            field = Uniform(2, int(fields.size()) - 1);
        while (fields[field].size() < 2);
        QByteArray blanks;
        for (int n = Uniform(1, 3); n > 0; --n)
            blanks += Uniform(0, 1) ? ' ' : '\t';
        fields[field].insert(Uniform(1, int(fields[field].size()) - 1), blanks);
        line.Wire = Framed(fields) + "\r\n";
        line.Mark = Shown::Valid;
        line.Row = true;
        break;
    }
    case Kind::RunawayLine:
        line.Wire = RandomBytes(Uniform(OverlongMin, OverlongMax));
        SwallowNext = true;
        break;
    case Kind::OverlongLine: {
        const QByteArray junk = RandomBytes(Uniform(OverlongMin, OverlongMax));
        line.Wire = (Uniform(0, 1) ? '#' + junk + '$' : junk) + "\r\n";
        break;
    }
    case Kind::TooFewFields:
        // Taking no fields at all gives "#$", which is still framed.
        line.Wire = Framed(fields.mid(0, Uniform(0, 20))) + "\r\n";
        line.Mark = Shown::Valid;
        break;
    case Kind::UnconvertibleField: {
        const int field = Uniform(1, int(fields.size()) - 1);
        fields[field] = Unconvertible[Uniform(0, int(std::size(Unconvertible)) - 1)];
        line.Wire = Framed(fields) + "\r\n";
        line.Mark = Shown::Valid;
        line.Row = true;
        // The weight itself did not convert, so the row repeats the last decoded one: after a row
        // of 1200, a line sent with 1250 and a spoilt weight is expected as 1200.
        if (field == 1)
            line.Weight = DecodedWeight;
        break;
    }
    case Kind::Record:
    case Kind::Swallowed:
        break;
    }
}
