/*
 * Indexes the expected rows by container number, then makes one pass over the file, taking each
 * line as a header or a row and counting what is wrong with it. A final pass over the expected
 * rows finds those not seen. The counters add up over calls to Check, and the expected vector is
 * held by reference, so it must outlive the checker.
 */
#include "CsvLogCheck.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>

#include "model/LogRow.h"

CsvLogCheck::CsvLogCheck(const std::vector<ExpectedRow>& expected, int64_t limit)
    : Expected(expected), ExpectedIndex(size_t(limit), 0)
{
    for (size_t i = 0; i < expected.size(); ++i)
        ExpectedIndex[size_t(expected[i].Container)] = uint32_t(i + 1);
}

void CsvLogCheck::Problem(size_t& counter, size_t lineNumber)
{
    ++counter;
    if (FirstProblemLine == 0)
        FirstProblemLine = lineNumber;
}

bool CsvLogCheck::Check(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = LogRow::ColumnCaptions().front().toLatin1() + ',';
    std::vector<uint8_t> seen(ExpectedIndex.size(), 0);
    int64_t previous = 0;
    size_t lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        ++lineNumber;
        if (line.startsWith(header)) {
            ++Headers;
            if (lineNumber != 1)
                Problem(Unexpected, lineNumber);
            continue;
        }
        ++Rows;
        // TIME,CONTAINER NUMBER,WEIGHT,...
        const QByteArrayList fields = line.split(',');
        bool containerOk = false;
        bool weightOk = false;
        const int64_t container =
            fields.size() == LogRow::ColumnCount ? fields[1].toLongLong(&containerOk) : 0;
        const int32_t weight = fields.size() == LogRow::ColumnCount ? fields[2].toInt(&weightOk) : 0;
        // The range is tested before the lookup, since the number comes from the file and indexes
        // both ExpectedIndex and seen.
        if (!containerOk || !weightOk || container <= 0 || container >= int64_t(ExpectedIndex.size()) ||
            ExpectedIndex[size_t(container)] == 0) {
            Problem(Unexpected, lineNumber);
            continue;
        }
        if (seen[size_t(container)]++ > 0)
            Problem(Doubled, lineNumber);
        if (container < previous)
            Problem(OutOfOrder, lineNumber);
        // Follows the row even when it went backwards: with 5, 9, 6, 7 only 6 is counted, as 7 is
        // compared with 6.
        previous = container;
        if (Expected[ExpectedIndex[size_t(container)] - 1].Weight != weight)
            Problem(WrongWeight, lineNumber);
    }
    // Missing++ runs only for unseen rows and yields 0 just once, so FirstMissing is the first in
    // sending order.
    for (const ExpectedRow& row : Expected)
        if (seen[size_t(row.Container)] == 0 && Missing++ == 0)
            FirstMissing = row.Container;
    return true;
}
