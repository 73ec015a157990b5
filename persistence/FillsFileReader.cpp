#include "persistence/FillsFileReader.h"

#include <cstring>
#include <utility>

#include <QFile>
#include <QFileInfo>

#include "persistence/CsvFields.h"
#include "persistence/FileBlocks.h"

FillsFileReader::Summary FillsFileReader::Read(const QString& fileName, const RowHandler& take)
{
    FillsFileReader reader(fileName, take);
    if (std::optional<QString> error = FileBlocks::Feed(fileName, BlockSize, reader)) {
        Summary summary;
        summary.Error = std::move(*error);
        return summary;
    }
    return reader.Finish();
}

FillsFileReader::FillsFileReader(QString fileName, RowHandler take)
    : FileName(std::move(fileName)), Take(std::move(take))
{
}

void FillsFileReader::Feed(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    Empty = false;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    // Whole lines are read where they lie; only a line cut by the end of these bytes is copied, to
    // wait for the rest of it.
    while (at < end && WantsMore()) {
        const auto* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        const QByteArrayView piece(at, lf ? lf : end);
        if (!Overlong) {
            if (Partial.size() + piece.size() > MaxLineLength) {
                Overlong = true;
                Partial.clear();
            } else if (!lf || !Partial.isEmpty()) {
                Partial.append(piece);
            }
        }
        if (!lf)
            return;
        TakeLine(Partial.isEmpty() ? piece : QByteArrayView(Partial), Overlong);
        Partial.clear();
        Overlong = false;
        at = lf + 1;
    }
}

FillsFileReader::Summary FillsFileReader::Finish()
{
    if (WantsMore() && (!Partial.isEmpty() || Overlong)) {
        // A last line without its LF: a header is whole as it stands, a fill's line may be cut.
        if (Reading == Phase::Header) {
            TakeLine(Partial, Overlong);
        } else {
            ++LineNumber;
            Skip();
        }
    }
    Partial.clear();
    Overlong = false;

    const QString file = FileBlocks::Quoted(FileName);
    if (Empty) {
        Result = {};
        Result.Error =
            QStringLiteral("The file %1 is empty; a fills file holds at least its header line.").arg(file);
    } else if (Reading != Phase::Rows) {
        Result = {};
        Result.Error =
            QStringLiteral("The file %1 is not a fills file of this program: its first line is not "
                           "the fills file's header (%2).")
                .arg(file, QString::fromLatin1(FillsCsv::HeaderLine()));
    }
    return std::exchange(Result, {});
}

void FillsFileReader::TakeLine(QByteArrayView line, bool overlong)
{
    ++LineNumber;
    if (Reading == Phase::Header) {
        static constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
        if (line.startsWith(ByteOrderMark))
            line = line.sliced(3);
        Reading =
            !overlong && CsvFields::WithoutCr(line) == FillsCsv::HeaderLine() ? Phase::Rows : Phase::NotFills;
        return;
    }
    if (overlong || !Parser.Parse(line, Current)) {
        Skip();
        return;
    }
    ++Result.Rows;
    Take(Current);
}

void FillsFileReader::Skip()
{
    if (Result.SkippedLines++ == 0)
        Result.FirstSkippedLine = LineNumber;
}
