#include <QHeaderView>
#include <QTest>

#include "LogHeaderView.h"
#include "model/LogRow.h"
#include "session/LogTableModel.h"

namespace {

// Counts how often the header measures a caption.
class CountingHeader : public LogHeaderView
{
public:
    mutable int Measures = 0;

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        ++Measures;
        return LogHeaderView::sectionSizeFromContents(logicalIndex);
    }
};

LogRow::Row Row(int n)
{
    LogRow::Row row;
    for (size_t c = 0; c < row.size(); ++c)
        row[c] = QStringLiteral("r%1c%2").arg(n).arg(c);
    return row;
}

} // namespace

class TestLogHeaderView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The log's model is reset whenever the table is emptied by a save: the header keeps its size
    // over that, the size a plain header gives, and measures again for a new font or new captions.
    void MeasuresOnceAndAgainWhenTheLookChanges()
    {
        LogTableModel model(nullptr, LogTableModel::Batching::ByOwner);
        CountingHeader header;
        header.setModel(&model);
        QHeaderView plain(Qt::Horizontal);
        plain.setModel(&model);

        QCOMPARE(header.sizeHint(), plain.sizeHint());
        QVERIFY(header.sizeHint().height() > 0);
        const int first = header.Measures;
        QVERIFY(first >= LogRow::ColumnCount);

        for (int save = 0; save < 3; ++save) {
            for (int n = 0; n < 5; ++n)
                model.AppendRow(Row(n));
            model.ShowPendingRows();
            model.Clear();
            model.ShowPendingRows(); // a reset
            QCOMPARE(header.sizeHint(), plain.sizeHint());
        }
        QCOMPARE(header.Measures, first);

        QFont larger = header.font();
        larger.setPixelSize(3 * QFontInfo(larger).pixelSize());
        header.setFont(larger);
        plain.setFont(larger);
        QVERIFY(header.sizeHint().height() > QHeaderView(Qt::Horizontal).sizeHint().height());
        QCOMPARE(header.sizeHint(), plain.sizeHint());
        QCOMPARE(header.Measures, 2 * first);

        Q_EMIT model.headerDataChanged(Qt::Horizontal, 0, 0);
        QCOMPARE(header.sizeHint(), plain.sizeHint());
        QCOMPARE(header.Measures, 3 * first);
    }

    // Without sections there is nothing to keep: the size of the captions set later counts.
    void AHeaderWithoutModelMeasuresOnceItHasOne()
    {
        CountingHeader header;
        const QSize empty = header.sizeHint();
        LogTableModel model(nullptr, LogTableModel::Batching::ByOwner);
        header.setModel(&model);
        QHeaderView plain(Qt::Horizontal);
        plain.setModel(&model);
        QVERIFY(header.sizeHint() != empty);
        QCOMPARE(header.sizeHint(), plain.sizeHint());
    }
};

QTEST_MAIN(TestLogHeaderView)
#include "tst_LogHeaderView.moc"
