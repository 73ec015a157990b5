#include <vector>

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include "TextPanel.h"
#include "TextPanelAccessible.h"
#include "UiTestSupport.h"

namespace {

// What an accessibility event said, kept after the event is gone.
struct HeardEvent
{
    QAccessible::Event Type;
    QObject* Object;
    QString Removed; // of a text update
    QString Inserted;
};

std::vector<HeardEvent> Heard;

void HearEvent(QAccessibleEvent* event)
{
    HeardEvent heard{event->type(), event->object(), {}, {}};
    if (event->type() == QAccessible::TextUpdated) {
        const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
        heard.Removed = update->textRemoved();
        heard.Inserted = update->textInserted();
    }
    Heard.push_back(heard);
}

std::vector<HeardEvent> HeardFrom(const QObject* object)
{
    std::vector<HeardEvent> from;
    for (const HeardEvent& event : Heard)
        if (event.Object == object)
            from.push_back(event);
    return from;
}

} // namespace

// A text panel looks exactly like a label showing the same plain text, and reads like one to
// screen readers.
class TestTextPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        TextPanelAccessible::SetListener(nullptr);
        Heard.clear();
    }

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
        QTest::newRow("display, blanks at the ends") << QStringLiteral("  Idle   \n 12 gr ") << display << 27 << true;
        QTest::newRow("display, an empty line") << QStringLiteral("\nNot allowed") << display << 27 << true;
        QTest::newRow("display, tab and return") << QStringLiteral("a\tb\rc\nd") << display << 27 << true;
        QTest::newRow("display, wider than the panel") << QString(60, u'W') << display << 27 << true;
        QTest::newRow("last line") << QStringLiteral("Code : #0,1,2,$3 [valid]") << lastLine << 12 << true;
        QTest::newRow("last line, disabled")
            << QStringLiteral("Code : #0 [invalid]") << lastLine << 12 << false;
        QTest::newRow("last line, a line break") << QStringLiteral("Code : #0\n1 ") << lastLine << 12 << true;
        QTest::newRow("last line, wider than the panel") << QString(80, u'M') << lastLine << 12 << true;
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

    // A panel in a status bar changes with every record: it paints over its own background, so the
    // status bar and the window beneath it are not painted again for it; a text set again as it is
    // paints nothing at all.
    void ChangeRepaintsThePanelAlone_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("panelPainted");
        QTest::newRow("new text") << QStringLiteral("Code : #0,2 [valid]") << true;
        QTest::newRow("same text") << QStringLiteral("Code : #0,1 [valid]") << false;
    }

    void ChangeRepaintsThePanelAlone()
    {
        QFETCH(QString, next);
        QFETCH(bool, panelPainted);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* bar = new QWidget;
        auto* barLayout = new QHBoxLayout(bar);
        auto* panel = new TextPanel(nullptr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
        panel->setFixedSize(300, 30);
        barLayout->addWidget(panel);
        layout->addWidget(bar);
        panel->setText(QStringLiteral("Code : #0,1 [valid]"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The first paint after the window is exposed may still come: the counts start after it.
        QTest::qWait(50);
        const PaintCounter windowPaints(&window);
        const PaintCounter barPaints(bar);
        const PaintCounter panelPaints(panel);

        panel->setText(next);
        QTest::qWait(50);
        QCOMPARE(panelPaints.Paints > 0, panelPainted);
        QCOMPARE(barPaints.Paints, 0);
        QCOMPARE(windowPaints.Paints, 0);
        QCOMPARE(panel->text(), next);
    }

    void ReadsAsALabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("elideMode");
        const int display = Qt::AlignCenter;
        const int lastLine = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        QTest::newRow("display") << QStringLiteral(">AUTOFILL  [ 50%]\n  1234.5 gr") << display
                                 << int(Qt::ElideNone);
        QTest::newRow("display, empty") << QString() << display << int(Qt::ElideNone);
        QTest::newRow("last line") << QStringLiteral("Code : #0,1,2,$3 [valid]") << lastLine
                                   << int(Qt::ElideNone);
        QTest::newRow("elided status") << QStringLiteral("Status : LOG NOT SAVED - ") + QString(300, u'x')
                                       << lastLine << int(Qt::ElideRight);
    }

    // The whole text is the label's name and value, and can be read as text, whatever is drawn.
    void ReadsAsALabel()
    {
        QFETCH(QString, text);
        QFETCH(int, flags);
        QFETCH(int, elideMode);
        TextPanel panel(nullptr, flags);
        panel.setElideMode(Qt::TextElideMode(elideMode));
        panel.setFixedSize(200, 90);
        panel.setText(text);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&panel);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::StaticText);
        QCOMPARE(accessible->text(QAccessible::Name), text);
        QCOMPARE(accessible->text(QAccessible::Value), text);
        QCOMPARE(accessible->text(QAccessible::Description), QString());
        QCOMPARE(accessible->object(), &panel);
        QAccessibleTextInterface* textInterface = accessible->textInterface();
        QVERIFY(textInterface);
        QCOMPARE(textInterface->characterCount(), text.size());
        QCOMPARE(textInterface->text(0, int(text.size())), text);
        QCOMPARE(textInterface->selectionCount(), 0);
        int start = 0;
        int end = 0;
        if (text.contains(u'\n')) {
            QCOMPARE(textInterface->textAtOffset(1, QAccessible::LineBoundary, &start, &end),
                     text.section(u'\n', 0, 0) + u'\n');
        }
    }

    void AnnouncesChangedTexts_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("announced");
        const QString code = QStringLiteral("Code : #1 [valid]");
        QTest::newRow("new text") << QStringLiteral("Code") << code << true;
        QTest::newRow("emptied") << code << QString() << true;
        QTest::newRow("same text") << code << code << false;
    }

    // A change of the text tells screen readers the new name and the new text; an unchanged text
    // tells nothing.
    void AnnouncesChangedTexts()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, announced);
        TextPanel panel(nullptr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
        panel.setFixedSize(200, 20);
        panel.setText(before);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        TextPanelAccessible::SetListener(&HearEvent);
        Heard.clear();

        panel.setText(after);
        QCOMPARE(panel.text(), after);
        const std::vector<HeardEvent> heard = HeardFrom(&panel);
        if (!announced) {
            QCOMPARE(heard.size(), size_t(0));
            return;
        }
        QCOMPARE(heard.size(), size_t(2));
        QCOMPARE(heard[0].Type, QAccessible::NameChanged);
        QCOMPARE(heard[1].Type, QAccessible::TextUpdated);
        QCOMPARE(heard[1].Removed, before);
        QCOMPARE(heard[1].Inserted, after);
        // Setting the same text again tells nothing more.
        panel.setText(after);
        QCOMPARE(HeardFrom(&panel).size(), size_t(2));
    }

    void ElidesWithTheWholeTextInTheToolTip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("elideMode");
        QTest::addColumn<bool>("elided");
        const QString longText =
            QStringLiteral("Status : ERROR - ") + QString(500, u'e') + QStringLiteral("end");
        QTest::newRow("right") << longText << int(Qt::ElideRight) << true;
        QTest::newRow("middle") << longText << int(Qt::ElideMiddle) << true;
        QTest::newRow("left") << longText << int(Qt::ElideLeft) << true;
        QTest::newRow("fits") << QStringLiteral("Status : CONNECTED") << int(Qt::ElideRight) << false;
    }

    // An eliding panel draws what fits with an ellipsis, shows the whole text as its tooltip and
    // gives screen readers the whole text.
    void ElidesWithTheWholeTextInTheToolTip()
    {
        QFETCH(QString, text);
        QFETCH(int, elideMode);
        QFETCH(bool, elided);
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* panel = new TextPanel(nullptr, flags);
        panel->setElideMode(Qt::TextElideMode(elideMode));
        auto* drawn = new TextPanel(nullptr, flags); // shows the elided text as it is
        for (TextPanel* p : {panel, drawn}) {
            p->setFixedSize(220, 20);
            layout->addWidget(p);
        }
        panel->setText(text);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QStringList shown = panel->ShownLines();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().contains(QChar(0x2026)), elided);
        QCOMPARE(shown.first() == text, !elided);
        QVERIFY(panel->fontMetrics().horizontalAdvance(shown.first()) <= panel->contentsRect().width());
        drawn->setText(shown.first());
        QCOMPARE(panel->grab().toImage(), drawn->grab().toImage());
        QCOMPARE(panel->text(), text);
        QCOMPARE(panel->toolTip(), text);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(panel);
        QCOMPARE(accessible->text(QAccessible::Name), text);
        QCOMPARE(accessible->text(QAccessible::Description), QString());

        // The tooltip follows the text.
        panel->setText(QStringLiteral("Status : CONNECTION ERROR"));
        QCOMPARE(panel->toolTip(), QStringLiteral("Status : CONNECTION ERROR"));
    }

    void FindsCharactersWhereTheyAreDrawn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("elideMode");
        const int lastLine = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        QTest::newRow("display, centred lines")
            << QStringLiteral(">AUTOFILL  [ 50%]\n  1234.5 gr\n#Container : 3") << int(Qt::AlignCenter)
            << int(Qt::ElideNone);
        QTest::newRow("right aligned")
            << QStringLiteral("12.5 gr") << int(Qt::AlignRight | Qt::AlignBottom) << int(Qt::ElideNone);
        QTest::newRow("last line") << QStringLiteral("Code : #0,1,2,$3 [valid]") << lastLine
                                   << int(Qt::ElideNone);
        QTest::newRow("elided at the right")
            << QStringLiteral("Status : LOG NOT SAVED - ") + QString(80, u'w') << lastLine
            << int(Qt::ElideRight);
        QTest::newRow("elided in the middle")
            << QStringLiteral("Status : LOG NOT SAVED - ") + QString(80, u'w') + QStringLiteral("end")
            << lastLine << int(Qt::ElideMiddle);
    }

    // Each character's rectangle lies in the panel, left of the next one on its line, and leads
    // back to its offset; the characters an elision hides share the ellipsis.
    void FindsCharactersWhereTheyAreDrawn()
    {
        QFETCH(QString, text);
        QFETCH(int, flags);
        QFETCH(int, elideMode);
        TextPanel panel(nullptr, flags);
        panel.setElideMode(Qt::TextElideMode(elideMode));
        panel.setFixedSize(300, 90);
        panel.setText(text);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QAccessibleTextInterface* textInterface =
            QAccessible::queryAccessibleInterface(&panel)->textInterface();
        const QPoint origin = panel.mapToGlobal(QPoint(0, 0));

        int hidden = 0;
        QRect previous;
        for (int i = 0; i < text.size(); ++i) {
            const QRect rect = panel.CharacterRect(i);
            QVERIFY2(panel.rect().contains(rect), qPrintable(QString::number(i)));
            QCOMPARE(textInterface->characterRect(i), rect.translated(origin));
            if (text.at(i) == u'\n') {
                previous = QRect();
                continue;
            }
            if (rect == previous) {
                ++hidden;
                continue;
            }
            if (!previous.isNull())
                QCOMPARE(rect.left(), previous.right() + 1);
            previous = rect;
            // The first hidden character stands for the ellipsis.
            QCOMPARE(panel.OffsetAt(rect.center()), i);
            QCOMPARE(textInterface->offsetAtPoint(rect.center() + origin), i);
        }
        QCOMPARE(hidden > 0, elideMode != int(Qt::ElideNone));
        QVERIFY(panel.CharacterRect(int(text.size())).isNull());
        QCOMPARE(panel.OffsetAt(QPoint(-5, 45)), -1);
    }
};

QTEST_MAIN(TestTextPanel)
#include "tst_TextPanel.moc"
