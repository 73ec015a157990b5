#pragma once

#include <QString>
#include <QWidget>

// Plain text that changes often, drawn as a label draws it: the last received line in the status
// bar, the mirrored display. A label asks its window to lay itself out anew at every change of its
// text (the status bar then repainted whole; for the display the layouts up to the window took a
// third of a millisecond, ten times a second at line rate). This panel's size does not depend on its
// text, so a change repaints the panel alone. Text wider than the panel is cut off.
class TextPanel : public QWidget
{
    Q_OBJECT

public:
    // flags: Qt::Alignment and Qt::TextFlag values, as for QPainter::drawText.
    explicit TextPanel(QWidget* parent = nullptr, int flags = Qt::AlignCenter);

    QString text() const { return Text; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const int Flags;
    QString Text;
};
