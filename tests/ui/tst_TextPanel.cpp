#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include "TextPanel.h"

// A text panel looks exactly like a label showing the same plain text.
class TestTextPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void LooksLikeAPlainTextLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("enabled");
        const int display = Qt::AlignCenter;
        const int lastLine = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        QTest::newRow("display, two lines")
            << QStringLiteral(">AUTOFILL  [ 50%]\n  1234.5 gr") << display << 27 << true;
        QTest::newRow("display, markup stays text")
            << QStringLiteral("<b>Set</b> &amp;") << display << 27 << true;
        QTest::newRow("display, empty") << QString() << display << 27 << true;
        QTest::newRow("display, wider than the panel") << QString(60, u'W') << display << 27 << true;
        QTest::newRow("last line") << QStringLiteral("Code : #0,1,2,$3 [valid]") << lastLine << 12 << true;
        QTest::newRow("last line, disabled")
            << QStringLiteral("Code : #0 [invalid]") << lastLine << 12 << false;
    }

    void LooksLikeAPlainTextLabel()
    {
        QFETCH(QString, text);
        QFETCH(int, flags);
        QFETCH(int, pixelSize);
        QFETCH(bool, enabled);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::Alignment(flags & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)));
        auto* panel = new TextPanel(nullptr, flags);
        QFont font = window.font();
        font.setPixelSize(pixelSize);
        font.setBold(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(panel)}) {
            w->setFixedSize(300, 90);
            w->setFont(font);
            w->setPalette(palette);
            w->setAutoFillBackground(true);
            w->setContentsMargins(2, 0, 2, 0);
            w->setEnabled(enabled);
            layout->addWidget(w);
        }
        label->setText(text);
        panel->setText(text);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(panel->grab().toImage(), label->grab().toImage());
    }
};

QTEST_MAIN(TestTextPanel)
#include "tst_TextPanel.moc"
