#pragma once

#include <QHeaderView>
#include <QSize>

// The log table's column header. Its captions never change, yet every reset of the model (the
// table emptied at a save) has QHeaderView measure them all again for the header's height, at
// each batch when saves come often. The size is measured once, and again when the font, the style
// or the captions change.
class LogHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    explicit LogHeaderView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    mutable QSize Measured; // invalid until measured with sections to measure
};
