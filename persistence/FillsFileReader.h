#pragma once

#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "persistence/FillLineParser.h"
#include "persistence/FillsCsv.h"

// Reads a fills file (FillsCsv) from its first byte to its last, handing each fill to the caller as
// it is read, so a file of any size is read in large blocks without ever being held whole and
// without an allocation per fill. The first line must be the header (a UTF-8 byte-order mark before
// it and CR LF line ends are read as well); a file without it gives a text for the operator and no
// fills. Each data line that FillLineParser refuses, an empty one or one longer than MaxLineLength
// included, is skipped and counted, as is a last line without its LF (it may have been cut).
class FillsFileReader
{
public:
    struct Summary
    {
        QString Error; // for the operator, naming the file; empty when the file is a fills file
        int64_t Rows = 0;
        int64_t SkippedLines = 0;
        int64_t FirstSkippedLine = 0; // the header is line 1; 0 when no line was skipped
    };

    // Called for each fill, in file order; the row is only valid during the call.
    using RowHandler = std::function<void(const FillsCsv::Row&)>;

    // Far longer than any line the logger writes (about 120 bytes and the batch).
    static constexpr qsizetype MaxLineLength = 64 * 1024;
    // The size of one read from the file.
    static constexpr qsizetype BlockSize = qsizetype(1) << 20;

    // The whole file (a regular file only: a pipe or a device might never end).
    static Summary Read(const QString& fileName, const RowHandler& take);

    // fileName only names the file in the error texts.
    FillsFileReader(QString fileName, RowHandler take);
    // The next bytes of the file, cut anywhere.
    void Feed(QByteArrayView bytes);
    // False once the first line has shown that this is no fills file.
    bool WantsMore() const { return Reading != Phase::NotFills; }
    // The summary, once all bytes are fed.
    Summary Finish();

private:
    enum class Phase
    {
        Header,
        Rows,
        NotFills
    };

    void TakeLine(QByteArrayView line, bool overlong);
    void Skip();

    QString FileName;
    RowHandler Take;
    Phase Reading = Phase::Header;
    FillLineParser Parser;
    FillsCsv::Row Current;
    QByteArray Partial;    // the start of a line whose LF has not come yet
    bool Overlong = false; // that line passed MaxLineLength: the rest of it is dropped
    bool Empty = true;
    int64_t LineNumber = 0;
    Summary Result;
};
