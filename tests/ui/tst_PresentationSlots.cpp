/*
 * Checks the arithmetic that turns a moment on a millisecond clock into the wait until the next
 * slot of a repeating period. Slots lie where the moment modulo the period equals the offset, and
 * a wait shorter than the least delay moves on by whole periods. A table pins single moments and
 * edge cases, then a sweep compares two offsets of one period. No real clock or timer is involved,
 * so the results depend on the arguments alone.
 */
#include <cstdint>

#include <QTest>

#include "PresentationSlots.h"

class TestPresentationSlots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void DelayReachesTheNextSlotOfItsPlaceInThePeriod_data()
    {
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("minDelay");
        QTest::addColumn<int>("expected");
        // The typed parameters turn plain literals into qint64 and int, which have to match the
        // column types exactly.
        const auto row = [](const char* name, qint64 now, int period, int offset, int minDelay,
                            int expected) {
            QTest::newRow(name) << now << period << offset << minDelay << expected;
        };
        row("on a slot: the next one, never the same moment again", 0, 100, 0, 1, 100);
        row("30 ms into the period", 30, 100, 0, 1, 70);
        row("1 ms before the slot", 99, 100, 0, 1, 1);
        row("the chart's place, halfway", 30, 100, 50, 1, 20);
        row("on the chart's place", 50, 100, 50, 1, 100);
        row("just past the chart's place", 51, 100, 50, 1, 99);
        // 1234567 is 67 into its period, so the next slot is at 1234650, 83 ms away.
        row("any moment of a long run", 1234567, 100, 50, 1, 83);
        // The remainder of a negative number is negative in C++, yet the slot at 0 has to be
        // found.
        row("a clock below zero", -30, 100, 0, 1, 30);
        row("an offset beyond the period is taken modulo", 30, 100, 150, 1, 20);
        row("a slot closer than the least delay is skipped", 30, 100, 50, 40, 120);
        // The wait must reach at least 280, and the first slot from there is 350, so 320.
        row("several slots closer than the least delay", 30, 100, 50, 250, 320);
        row("exactly the least delay away is taken", 30, 100, 50, 20, 20);
        row("every millisecond", 10, 1, 0, 1, 1);
        row("a period of zero counts as one", 10, 0, 0, 1, 1);
    }
    void DelayReachesTheNextSlotOfItsPlaceInThePeriod()
    {
        QFETCH(qint64, now);
        QFETCH(int, period);
        QFETCH(int, offset);
        QFETCH(int, minDelay);
        QFETCH(int, expected);
        QCOMPARE(PresentationSlots::DelayToSlot(now, period, offset, minDelay), expected);
    }

    // Whenever each is asked for, the main window's slots and the chart's stay half a period apart.
    void TwoPlacesOfOnePeriodNeverMeet()
    {
        // Steps of 7 share no factor with 100, so the sweep meets all 100 positions within the
        // period.
        for (int64_t now = 0; now < 1000; now += 7) {
            const int64_t main = now + PresentationSlots::DelayToSlot(now, 100, 0);
            const int64_t chart = now + PresentationSlots::DelayToSlot(now, 100, 50);
            QCOMPARE(main % 100, 0);
            QCOMPARE(chart % 100, 50);
            QVERIFY2(main > now && main <= now + 100, qPrintable(QString::number(now)));
            QVERIFY2(chart > now && chart <= now + 100, qPrintable(QString::number(now)));
        }
    }
};

QTEST_MAIN(TestPresentationSlots)
#include "tst_PresentationSlots.moc"
