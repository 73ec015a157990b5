/*
 * Puts a plain scroll bar and a steady one through the same changes and compares their pictures
 * pixel by pixel after each. The steady bar is grabbed twice per step, so both a fresh drawing and
 * a repeated one have to match. The changes build on each other, so their order matters. Each step
 * after the first must also alter the plain bar, or equal pictures would prove nothing.
 */
#include <functional>

#include <QHBoxLayout>
#include <QScrollBar>
#include <QTest>

#include "SteadyScrollBar.h"

// A plain scroll bar and a steady one side by side, set up alike.
struct BarPair
{
    explicit BarPair(Qt::Orientation orientation)
        : Plain(new QScrollBar(orientation, &Window)), Steady(new SteadyScrollBar(orientation, &Window))
    {
        auto* layout = new QHBoxLayout(&Window);
        for (QScrollBar* bar : {Plain, static_cast<QScrollBar*>(Steady)}) {
            layout->addWidget(bar);
            if (orientation == Qt::Horizontal)
                bar->setFixedSize(300, 16);
            else
                bar->setFixedSize(16, 200);
        }
        // A page of 10 over a range of 90 makes the slider a tenth of its groove, leaving room to
        // see it move and grow.
        Apply([](QScrollBar& bar) { bar.setRange(0, 90), bar.setPageStep(10); });
        Window.show();
    }
    void Apply(const std::function<void(QScrollBar&)>& change)
    {
        change(*Plain);
        change(*Steady);
    }

    // Must stay the first member: the constructor passes its address as the parent of both bars,
    // and it deletes them.
    QWidget Window;
    QScrollBar* Plain;
    SteadyScrollBar* Steady;
};

class TestSteadyScrollBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void LooksLikeAPlainScrollBarThroughEveryChange_data();
    void LooksLikeAPlainScrollBarThroughEveryChange();
};

void TestSteadyScrollBar::LooksLikeAPlainScrollBarThroughEveryChange_data()
{
    QTest::addColumn<int>("orientation");
    QTest::newRow("horizontal") << int(Qt::Horizontal);
    QTest::newRow("vertical") << int(Qt::Vertical);
}

void TestSteadyScrollBar::LooksLikeAPlainScrollBarThroughEveryChange()
{
    QFETCH(int, orientation);
    BarPair bars{static_cast<Qt::Orientation>(orientation)};
    QVERIFY(QTest::qWaitForWindowExposed(&bars.Window));

    // Each step changes the picture; the steady bar must follow every one, and draw the unchanged
    // bar again as it was.
    const std::function<void(QScrollBar&)> changes[] = {
        [](QScrollBar&) {},
        [](QScrollBar& bar) { bar.setValue(45); },
        [](QScrollBar& bar) { bar.setRange(0, 9000); },
        [](QScrollBar& bar) { bar.setPageStep(4000); },
        [](QScrollBar& bar) { bar.setValue(9000); },
        [](QScrollBar& bar) { bar.setRange(0, 9500); },
        [](QScrollBar& bar) { bar.setValue(0); },
        [](QScrollBar& bar) { bar.setRange(0, 0); },
        [](QScrollBar& bar) { bar.setRange(0, 30); },
        [](QScrollBar& bar) { bar.setEnabled(false); },
        [](QScrollBar& bar) { bar.setEnabled(true); },
    };
    QImage previous;
    // Values carry over from step to step. After the value reaches 9000, for example, widening the
    // range to 9500 moves the slider off the end although the value stays.
    for (size_t i = 0; i < std::size(changes); ++i) {
        bars.Apply(changes[i]);
        const QImage plain = bars.Plain->grab().toImage();
        QCOMPARE(bars.Steady->grab().toImage(), plain);
        QCOMPARE(bars.Steady->grab().toImage(), plain); // from the kept picture
        // The first step changes nothing and has no picture before it, so the check starts with
        // the second.
        if (i > 0)
            QVERIFY2(plain != previous, qPrintable(QStringLiteral("change %1 shows nothing").arg(i)));
        previous = plain;
    }
}

QTEST_MAIN(TestSteadyScrollBar)
#include "tst_SteadyScrollBar.moc"
