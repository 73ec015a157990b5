#pragma once

#include <optional>

#include <QByteArray>

// Cuts received bytes into lines ended by CR LF, however the reads split them. A line longer than
// MaxLineLength is dropped and comes out as its first bytes followed by "..."; when that is
// noticed before its CR LF arrived, the rest of it is discarded as it arrives.
class LineFramer
{
public:
    static constexpr qsizetype MaxLineLength = 4096;

    void Append(const QByteArray& bytes);
    // The next line without its CR LF, or nothing while no whole line waits. A waiting partial
    // line that is already too long is dropped here.
    std::optional<QByteArray> TakeLine();
    // True when TakeLine has a line to give.
    bool HasLine() const;
    // Received bytes held (whole lines and the partial one).
    qsizetype Size() const { return Buffer.size(); }
    void Clear();

private:
    // The partial line, without a CR at its end that may be the start of its CR LF.
    qsizetype PartialLength() const;
    // The first bytes of a dropped overlong line, marked so that it never passes as a record.
    QByteArray Shortened(qsizetype length) const;
    void DropPartialLine();

    QByteArray Buffer;        // received bytes not yet returned as lines
    qsizetype ScanFrom = 0;   // Buffer before this offset holds no CR LF
    bool Discarding = false;  // dropping the rest of an overlong line up to its CR LF
};
