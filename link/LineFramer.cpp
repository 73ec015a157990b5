#include "link/LineFramer.h"

#include <algorithm>

void LineFramer::Append(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    Buffer += bytes;
    if (Discarding) {
        // The rest of a dropped overlong line goes, up to and including its CR LF.
        const qsizetype end = Buffer.indexOf("\r\n");
        if (end < 0) {
            DropPartialLine();
            return;
        }
        Buffer.remove(0, end + 2);
        Discarding = false;
        ScanFrom = 0;
    }
    // Lines may still be waiting before the new bytes (the reader is busy): they keep ScanFrom at
    // or before their CR LF, and moving it past them would merge them into the next line. Without
    // waiting lines ScanFrom marks how far the partial line has been looked at already; a CR at its
    // end is looked at again, as its LF may come next.
    if (Buffer.indexOf("\r\n", ScanFrom) < 0)
        ScanFrom = std::max<qsizetype>(0, Buffer.size() - 1);
}

std::optional<QByteArray> LineFramer::TakeLine()
{
    const qsizetype end = Buffer.indexOf("\r\n", ScanFrom);
    if (end >= 0) {
        QByteArray line = end > MaxLineLength ? Shortened(end) : Buffer.left(end);
        Buffer.remove(0, end + 2);
        ScanFrom = 0;
        return line;
    }
    ScanFrom = std::max<qsizetype>(0, Buffer.size() - 1);
    if (PartialLength() > MaxLineLength) {
        // Input that never ends a line: give up on it, keeping only a short sign of it, so it is
        // shown as an invalid line and memory stays bounded.
        QByteArray shortened = Shortened(Buffer.size());
        DropPartialLine();
        Discarding = true;
        return shortened;
    }
    return std::nullopt;
}

bool LineFramer::HasLine() const
{
    return Buffer.indexOf("\r\n", ScanFrom) >= 0 || PartialLength() > MaxLineLength;
}

void LineFramer::Clear()
{
    Buffer.clear();
    ScanFrom = 0;
    Discarding = false;
}

qsizetype LineFramer::PartialLength() const
{
    return Buffer.size() - (Buffer.endsWith('\r') ? 1 : 0);
}

QByteArray LineFramer::Shortened(qsizetype length) const
{
    return Buffer.left(std::min<qsizetype>(length, 64)) + "...";
}

void LineFramer::DropPartialLine()
{
    // A CR at the end stays: with its LF still to come it ends the line, and taken for part of the
    // line it would have the next line discarded too.
    Buffer = Buffer.endsWith('\r') ? QByteArray("\r") : QByteArray();
    ScanFrom = 0;
}
