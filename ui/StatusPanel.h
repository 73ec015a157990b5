#pragma once

#include <QString>
#include <QWidget>

// A status bar panel showing one line of plain text that changes often. A label asks the status
// bar to lay itself out anew at every change of its text, and the status bar then repaints whole;
// this panel's size does not depend on its text, so a change repaints the panel alone. Text wider
// than the panel is cut off at its right edge.
class StatusPanel : public QWidget
{
    Q_OBJECT

public:
    StatusPanel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return Text; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString Text;
};
