#include "TextPanel.h"

#include <algorithm>
#include <utility>

#include <QPainter>
#include <QStyle>

#include "TextPanelAccessible.h"

namespace {

// How many characters shown keeps of line at its start and at its end: the rest of line is
// replaced by the ellipsis (nothing when shown is line itself).
std::pair<qsizetype, qsizetype> KeptEnds(const QString& line, const QString& shown)
{
    if (line == shown)
        return {line.size(), 0};
    // For "abcdefgh" shown as "abc…gh" this gives head 3 and tail 2: d, e and f are hidden.
    qsizetype head = 0;
    while (head < shown.size() && head < line.size() && shown[head] == line[head])
        ++head;
    // Both bounds leave the head out, so no character counts at both ends.
    qsizetype tail = 0;
    while (tail < shown.size() - head && tail < line.size() - head &&
           shown[shown.size() - 1 - tail] == line[line.size() - 1 - tail])
        ++tail;
    return {head, tail};
}

} // namespace

TextPanel::TextPanel(QWidget* parent, int flags) : QWidget(parent), Flags(flags)
{
    TextPanelAccessible::Install();
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The panel paints its own background (its palette's, as its parent's unless set): a change of
    // its text then repaints the panel alone, where a transparent panel had the widgets beneath it
    // painted again too, up to the window (a status bar and the main window at every batch).
    setAutoFillBackground(true);
}

void TextPanel::setText(const QString& text)
{
    if (text == Text)
        return;
    // The old text is kept for the announcement, which reads the new one from the panel and so
    // must come after the exchange.
    const QString old = std::exchange(Text, text);
    FollowToolTip();
    update();
    TextPanelAccessible::TextChanged(this, old);
}

void TextPanel::setElideMode(Qt::TextElideMode mode)
{
    if (mode == ElideMode)
        return;
    ElideMode = mode;
    FollowToolTip();
    update();
}

void TextPanel::FollowToolTip()
{
    // Without eliding the tooltip is left alone, so one set from outside survives a change of
    // text.
    if (ElideMode != Qt::ElideNone)
        setToolTip(Text);
}

QList<TextPanel::LineLayout> TextPanel::Layout() const
{
    const QRect area = contentsRect();
    const QFontMetrics metrics = fontMetrics();
    // A single-line panel draws line breaks as blanks of about the same width.
    const QStringList lines = (Flags & Qt::TextSingleLine) ? QStringList{Text} : Text.split(u'\n');
    const int spacing = metrics.lineSpacing();
    // No leading follows the last line: three lines with spacing 17 and leading 2 take 49 px.
    const int blockHeight = int(lines.size()) * spacing - metrics.leading();
    int top = area.top();
    if (Flags & Qt::AlignBottom)
        top = area.bottom() + 1 - blockHeight;
    else if (Flags & Qt::AlignVCenter)
        top = area.top() + (area.height() - blockHeight) / 2;

    QList<LineLayout> layout;
    int offset = 0;
    for (const QString& line : lines) {
        const QString shown =
            ElideMode == Qt::ElideNone ? line : metrics.elidedText(line, ElideMode, area.width());
        const int width = metrics.horizontalAdvance(shown);
        int left = area.left();
        if (Flags & Qt::AlignRight)
            left = area.right() + 1 - width;
        else if (Flags & Qt::AlignHCenter)
            left = area.left() + (area.width() - width) / 2;
        layout.append({offset, line, shown, QRect(left, top, width, metrics.height())});
        // The extra one is the line break that split() removed: in "ab\ncd" the second line starts
        // at offset 3.
        offset += int(line.size()) + 1;
        top += spacing;
    }
    return layout;
}

QStringList TextPanel::ShownLines() const
{
    QStringList shown;
    for (const LineLayout& line : Layout())
        shown.append(line.Shown);
    return shown;
}

QRect TextPanel::CharacterRect(int offset) const
{
    // The end of the text counts as outside, so a column just past a line below is always a line
    // break.
    if (offset < 0 || offset >= Text.size())
        return {};
    const QFontMetrics metrics = fontMetrics();
    for (const LineLayout& line : Layout()) {
        const int column = offset - line.Offset;
        if (column < 0 || column > line.Line.size())
            continue;
        const auto [head, tail] = KeptEnds(line.Line, line.Shown);
        // Shown index of the character, or the ellipsis (head up to the kept tail) for a hidden one.
        qsizetype from = column;
        // With "abcdefgh" shown as "abc…gh", column 4 is hidden and gets the ellipsis at index 3;
        // column 6, the g, moves back by the two characters the line became shorter and gets index
        // 4.
        qsizetype to = column + 1;
        if (column >= head && column < line.Line.size() - tail) {
            from = head;
            to = line.Shown.size() - tail;
        } else if (column >= head) {
            from = column - (line.Line.size() - line.Shown.size());
            to = from + 1;
        }
        // A line break lies past the last shown character: both ends are clamped to the same
        // index, which gives it the width of a blank below.
        from = std::min(from, line.Shown.size());
        to = std::min(to, line.Shown.size());
        // Measured from the line's start, so the rectangles of neighbours meet however the font
        // rounds or kerns.
        const int x = line.Box.left() + metrics.horizontalAdvance(line.Shown.left(from));
        const int right = line.Box.left() + metrics.horizontalAdvance(line.Shown.left(to));
        const int width = to > from ? right - x : metrics.horizontalAdvance(u' '); // the line break
        return QRect(x, line.Box.top(), width, line.Box.height());
    }
    return {};
}

int TextPanel::OffsetAt(const QPoint& point) const
{
    const QFontMetrics metrics = fontMetrics();
    for (const LineLayout& line : Layout()) {
        if (point.y() < line.Box.top() || point.y() > line.Box.bottom() || point.x() < line.Box.left())
            continue;
        const auto [head, tail] = KeptEnds(line.Line, line.Shown);
        for (qsizetype i = 0; i < line.Shown.size(); ++i) {
            // The first character whose right edge lies beyond the point is the one hit; a point
            // to the right of the line finds none and ends in -1.
            if (point.x() >= line.Box.left() + metrics.horizontalAdvance(line.Shown.left(i + 1)))
                continue;
            if (i < head)
                return line.Offset + int(i);
            // The reverse of the shift in CharacterRect(): index 4 of "abc…gh" is the g at offset
            // 6 of "abcdefgh".
            if (i >= line.Shown.size() - tail)
                return line.Offset + int(i + line.Line.size() - line.Shown.size());
            return line.Offset + int(head); // the ellipsis stands for the first hidden character
        }
    }
    return -1;
}

QSize TextPanel::sizeHint() const
{
    // One line high even for a text of several, so the room for more has to come from the layout.
    return {minimumWidth(), fontMetrics().height()};
}

QSize TextPanel::minimumSizeHint() const
{
    return sizeHint();
}

void TextPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The style does not elide, so it is given the lines already shortened; without eliding the
    // text goes to it whole and no layout is computed.
    const QString shown = ElideMode == Qt::ElideNone ? Text : ShownLines().join(u'\n');
    style()->drawItemText(&painter, contentsRect(), Flags, palette(), isEnabled(), shown, foregroundRole());
}
