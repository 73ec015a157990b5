#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "session/LogTableModel.h"

namespace {

LogRow::Row MakeRow(int n)
{
    LogRow::Row row;
    for (int column = 0; column < LogRow::ColumnCount; ++column)
        row[size_t(column)] = QStringLiteral("r%1c%2").arg(n).arg(column);
    return row;
}

} // namespace

class TestLogTableModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void HeaderCaptions();
    void AppendsRowsAtTheEnd();
    void ClearEmptiesTheTable_data();
    void ClearEmptiesTheTable();
    void DropFirstKeepsTheRestInOrder_data();
    void DropFirstKeepsTheRestInOrder();
    void ClearGivesBackTheRoomOfRowsKeptThroughFailedSaves();
    void ViewFollowsTheModel();
    void BatchedByTheOwnerShowsRowsOnlyWhenAsked();
};

void TestLogTableModel::HeaderCaptions()
{
    LogTableModel model;
    const QStringList expected{"TIME",         "CONTAINER NUMBER", "WEIGHT",      "WEIGHT TARED", "TARE",
                               "WEIGHT LIMIT", "ACTION",           "FILL STATUS", "DURATION",     "HOLD"};
    QCOMPARE(model.columnCount(), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(model.headerData(i, Qt::Horizontal).toString(), expected[i]);
        QCOMPARE(LogTableModel::ColumnCaptions()[size_t(i)], expected[i]);
    }
    QVERIFY(!model.headerData(10, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
}

void TestLogTableModel::AppendsRowsAtTheEnd()
{
    LogTableModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy shown(&model, &LogTableModel::RowsShown);
    for (int n = 0; n < 3; ++n)
        model.AppendRow(MakeRow(n));
    // Held at once, shown to views in one batch.
    QCOMPARE(model.Rows().size(), size_t(3));
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(shown.wait(2000));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted[0][1].toInt(), 0);
    QCOMPARE(inserted[0][2].toInt(), 2);
    model.AppendRow(MakeRow(3));
    model.ShowPendingRows();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted[1][1].toInt(), 3);
    model.ShowPendingRows(); // nothing new: no empty insertion
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(model.data(model.index(2, 9)).toString(), QStringLiteral("r2c9"));
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("r0c0"));
    QVERIFY(!model.data(model.index(0, 0), Qt::EditRole).isValid());
    QCOMPARE(model.Rows().size(), size_t(4));
    QCOMPARE(model.Rows()[1], MakeRow(1));
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
}

void TestLogTableModel::ClearEmptiesTheTable_data()
{
    QTest::addColumn<int>("shown"); // rows the view has been shown before the table is emptied
    QTest::newRow("rows not shown yet") << 0;
    QTest::newRow("rows shown") << 5;
}

void TestLogTableModel::ClearEmptiesTheTable()
{
    QFETCH(int, shown);
    LogTableModel model(nullptr, LogTableModel::Batching::ByOwner);
    for (int n = 0; n < 5; ++n)
        model.AppendRow(MakeRow(n));
    if (shown > 0)
        model.ShowPendingRows();
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.Clear();
    QVERIFY(model.Rows().empty());
    // The view keeps what it shows until the next batch; rows it never saw just go.
    QCOMPARE(model.rowCount(), shown);
    QCOMPARE(reset.count(), 0);
    if (shown > 0)
        QCOMPARE(model.data(model.index(4, 2)).toString(), QStringLiteral("r4c2"));

    model.AppendRow(MakeRow(7));
    model.Clear(); // emptied again before the view was: still one reset
    model.AppendRow(MakeRow(8));
    QCOMPARE(model.Rows().size(), size_t(1));
    model.ShowPendingRows();
    QCOMPARE(reset.count(), shown > 0 ? 1 : 0);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("r8c1"));
    model.ShowPendingRows();
    QCOMPARE(reset.count(), shown > 0 ? 1 : 0);
}

void TestLogTableModel::DropFirstKeepsTheRestInOrder_data()
{
    QTest::addColumn<int>("shown"); // rows the view has been shown before
    QTest::newRow("rows not shown yet") << 0;
    QTest::newRow("some rows shown") << 3;
    QTest::newRow("all rows shown") << 6;
}

void TestLogTableModel::DropFirstKeepsTheRestInOrder()
{
    QFETCH(int, shown);
    LogTableModel model(nullptr, LogTableModel::Batching::ByOwner);
    for (int n = 0; n < 6; ++n) {
        if (n == shown)
            model.ShowPendingRows();
        model.AppendRow(MakeRow(n));
    }
    if (shown == 6)
        model.ShowPendingRows();
    model.DropFirst(4);
    QCOMPARE(model.Rows().size(), size_t(2));
    QCOMPARE(model.Rows()[0], MakeRow(4));
    QCOMPARE(model.Rows()[1], MakeRow(5));
    // Until the next batch the view reads what it was shown, whole.
    QCOMPARE(model.rowCount(), shown);
    for (int n = 0; n < shown; ++n)
        QCOMPARE(model.data(model.index(n, 0)).toString(), QStringLiteral("r%1c0").arg(n));
    model.ShowPendingRows();
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("r4c0"));
    model.DropFirst(0);
    QCOMPARE(model.Rows().size(), size_t(2));
    model.DropFirst(5);
    QVERIFY(model.Rows().empty());
}

void TestLogTableModel::ClearGivesBackTheRoomOfRowsKeptThroughFailedSaves()
{
    LogTableModel model;
    for (int n = 0; n < 100; ++n)
        model.AppendRow(MakeRow(n));
    model.Clear();
    // The table fills up to the same autosave count again: its room stays.
    QVERIFY(model.Rows().capacity() >= 100);

    // Far more rows than any autosave count: they piled up while saves failed. Once saved, their
    // room goes back, or one outage would keep its memory for the rest of the run.
    for (int n = 0; n < 40000; ++n)
        model.AppendRow(MakeRow(n));
    model.Clear();
    QVERIFY(model.Rows().empty());
    QVERIFY(model.Rows().capacity() <= LogTableModel::KeptCapacity);
    model.AppendRow(MakeRow(1));
    model.ShowPendingRows();
    QCOMPARE(model.rowCount(), 1);
}

void TestLogTableModel::ViewFollowsTheModel()
{
    LogTableModel model;
    QTableView view;
    view.setModel(&model);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int n = 0; n < 1000; ++n)
        model.AppendRow(MakeRow(n));
    QTRY_COMPARE(view.model()->rowCount(), 1000);
    QCOMPARE(view.model()->index(999, 3).data().toString(), QStringLiteral("r999c3"));
    model.Clear();
    QTRY_COMPARE(view.model()->rowCount(), 0);
}

void TestLogTableModel::BatchedByTheOwnerShowsRowsOnlyWhenAsked()
{
    // The main window shows new rows with its other news, in one repaint: no timer of the model's
    // own may show them in between.
    LogTableModel model(nullptr, LogTableModel::Batching::ByOwner);
    QSignalSpy shown(&model, &LogTableModel::RowsShown);
    model.AppendRow(MakeRow(0));
    model.AppendRow(MakeRow(1));
    QVERIFY(!shown.wait(3 * LogTableModel::ShowInterval));
    QCOMPARE(model.rowCount(), 0);
    model.ShowPendingRows();
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(shown.count(), 1);
}

QTEST_MAIN(TestLogTableModel)
#include "tst_LogTableModel.moc"
