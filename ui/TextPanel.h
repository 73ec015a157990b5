#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

// Plain text that changes often, drawn as a label draws it: the last received line in the status
// bar, the mirrored display. A label asks its window to lay itself out anew at every change of its
// text (the status bar then repainted whole; for the display the layouts up to the window took a
// third of a millisecond, ten times a second at line rate). This panel's size does not depend on its
// text and it fills its own background, so a change repaints the panel alone. Text wider than the panel is cut off, or elided when
// an elide mode is set; an eliding panel shows its whole text as its tooltip.
//
// Screen readers see the panel as a label whose name is its whole text (TextPanelAccessible); a
// change of the text is announced to them only while accessibility is active.
class TextPanel : public QWidget
{
    Q_OBJECT

public:
    // flags: Qt::Alignment and Qt::TextFlag values, as for QPainter::drawText.
    explicit TextPanel(QWidget* parent = nullptr, int flags = Qt::AlignCenter);

    QString text() const { return Text; }
    void setText(const QString& text);

    Qt::TextElideMode elideMode() const { return ElideMode; }
    void setElideMode(Qt::TextElideMode mode);

    // The lines as they are drawn (elided where the panel elides).
    QStringList ShownLines() const;
    // Where the character at offset of text() is drawn, in the panel's coordinates; the characters
    // an elision hides share the rectangle of the ellipsis. Empty for an offset outside the text.
    QRect CharacterRect(int offset) const;
    // The offset of text() whose character is drawn at point (panel coordinates), or -1.
    int OffsetAt(const QPoint& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct LineLayout
    {
        int Offset;    // of the line's first character in Text
        QString Line;  // as in Text
        QString Shown; // as drawn
        QRect Box;     // of the drawn line
    };
    QList<LineLayout> Layout() const;
    void FollowToolTip();

    const int Flags;
    QString Text;
    Qt::TextElideMode ElideMode = Qt::ElideNone;
};
