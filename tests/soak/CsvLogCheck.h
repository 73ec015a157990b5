#pragma once

#include <cstdint>
#include <vector>

#include <QString>

// Compares a CSV log file with the rows a soak run must have produced: each expected row exactly
// once and in order, nothing else. Rows are told apart by their container number, which is unique
// to each line of the run; the weight is compared too.
class CsvLogCheck
{
public:
    struct ExpectedRow
    {
        int64_t Container = 0;
        int32_t Weight = 0;
    };

    // The expected rows, in the order the lines were sent; every container number below limit.
    CsvLogCheck(const std::vector<ExpectedRow>& expected, int64_t limit);

    // Reads the file line by line; false when it cannot be read.
    bool Check(const QString& fileName);

    size_t Rows = 0;             // data lines in the file
    size_t Headers = 0;          // header lines (one expected, as the first line)
    size_t Missing = 0;          // expected rows not in the file
    size_t Doubled = 0;          // rows found more than once (each extra copy counts)
    size_t OutOfOrder = 0;       // rows whose container number is below the one before
    size_t Unexpected = 0;       // rows of lines that must not log one, or that cannot be read
    size_t WrongWeight = 0;      // expected rows with another weight
    size_t FirstProblemLine = 0; // line number of the first problem, 0 when there is none
    int64_t FirstMissing = 0;    // container number of the first missing row, 0 when none is

private:
    void Problem(size_t& counter, size_t lineNumber);

    const std::vector<ExpectedRow>& Expected;
    // Per container number: 0 when no row is expected, else its index in Expected plus 1.
    std::vector<uint32_t> ExpectedIndex;
};
