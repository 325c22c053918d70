// File list and icon grid: models, delegates, drag payloads and reordering.
#include "widgets/framework/style.h"
#include "widgets/framework/views.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {

// The same string goes into the input path and the display texts. names() reads the path back, so
// the string serves as the record's identity in the order checks.
Item makeItem(const QString &name)
{
    auto item = std::make_shared<ItemRecord>();
    item->setInPath(name);
    item->setDisplay(QStringList{name});
    return item;
}

// Records are named after their starting index, "0" to n-1, so the order after a move reads as a
// list of old positions: {"0", "2", "1"} means records 1 and 2 changed places. With n = 0 the list
// is empty.
ItemList makeItems(int n)
{
    ItemList items;
    for (int i = 0; i < n; ++i)
        items.append(makeItem(QString::number(i)));
    return items;
}

// Reads the identities in the list's current order. Every entry is dereferenced, so the list must
// hold no null records.
QStringList names(const ItemList &items)
{
    QStringList out;
    for (const Item &it : items)
        out.append(it->inPath());
    return out;
}

// Sets just the rectangle and the font; state flags keep their defaults, so nothing counts as
// selected or hovered. Geometry checks thus depend on the rectangle passed in, not on a laid-out
// view. The font comes from QApplication, which must exist by then.
QStyleOptionViewItem optionAt(const QRect &rect)
{
    QStyleOptionViewItem opt;
    opt.rect = rect;
    opt.font = QApplication::font();
    return opt;
}

// Gives a braced list the exact type QList<int> that the data columns and QFETCH need. The
// parentheses of the call also keep the commas inside one macro argument when it is used in
// QCOMPARE.
QList<int> ints(std::initializer_list<int> v) { return QList<int>(v); }

// Gives `view` its model, its delegate when one is given, and its size, and shows it; true
// once it is on screen.
bool showWith(QAbstractItemView &view, QAbstractItemModel *model, QSize size,
              QAbstractItemDelegate *delegate = nullptr)
{
    // The model is set before the view is shown, so the first layout already sees its rows.
    // Callers must check the result: cell rectangles and paint events are of no use until the
    // window is exposed.
    view.setModel(model);
    if (delegate)
        view.setItemDelegate(delegate);
    view.resize(size);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

}  // namespace

// Lets a QVariant carry QList<QRect>, the type of the "cells" column of listGeometry. The macro
// has to stand at global scope, which is why it sits outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<QRect>)

class TestViews : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Emitted from a worker thread in workerRepaintRequestsAreMerged. The receiver lives in the
    // main thread, so an automatic connection turns each emission into a queued call.
    void repaintRequest();

private Q_SLOTS:
    // Runs once before the tests. With RectItem registered, QSignalSpy can store the button
    // argument of signalBarBtns and barButtonClicks can read it back from a QVariant.
    void initTestCase() { qRegisterMetaType<RectItem>(); }
    // Qt Test pairs slots by name: a slot ending in _data fills a table, and the slot without the
    // ending runs once per table row. Renaming one of a pair without the other breaks the link.
    void exchangeItemsTable_data();
    void exchangeItemsTable();
    void exchangeRefusesBadSelections();

    void listPayloadBytes_data();
    void listPayloadBytes();
    void listModelBasics();
    void listDrop_data();
    void listDrop();
    void listDropRefusesBadBodies_data();
    void listDropRefusesBadBodies();
    void moveKeepsHiddenRowsOnTheirRecords();
    void reorderKeepsHiddenRowsAndSelection();

    void listGeometry_data();
    void listGeometry();
    void barButtonSlots_data();
    void barButtonSlots();
    void hiddenUpDownButtons();
    void barButtonClicks();
    void progressFillShape();
    void busyAnimationRunsOnlyWhileRunning();
    void listViewMovementSettings();
    void dropIndicatorLine();

    void iconGeometry_data();
    void iconGeometry();
    void iconModelBasics();
    void iconButtonClicks();
    void iconPayloadBytes();
    void iconPayloadDecoding_data();
    void iconPayloadDecoding();
    void iconDropReordersByDropPosition();
    void iconDropIgnoresForeignDrags();
    void iconRubberBand();
    void iconDragPicture();

    void pixmapsAreCachedByPathAndSize();
    void workerRepaintRequestsAreMerged();
    void manyRowsDoNotAskEveryRowTheirSize();
};

// ---------------------------------------------------------------------------------------

void TestViews::exchangeItemsTable_data()
{
    // "pos" is an insertion point counted in the list before the move. The result is the
    // unselected entries in front of pos, then the selected ones in the order given, then the
    // remaining entries.
    QTest::addColumn<QList<int>>("selects");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("[4] at 2") << ints({4}) << 2 << ints({0, 1, 4, 2, 3, 5});
    QTest::newRow("[3,4] at 2") << ints({3, 4}) << 2 << ints({0, 1, 3, 4, 2, 5});
    // An insertion point inside the moved run changes nothing: 0, 1, 2 stand in front of it, then
    // come 3, 4, then 5.
    QTest::newRow("[3,4] at 3 inside run") << ints({3, 4}) << 3 << ints({0, 1, 2, 3, 4, 5});
    QTest::newRow("[3,5] at 3") << ints({3, 5}) << 3 << ints({0, 1, 2, 3, 5, 4});
    QTest::newRow("[3,5] at 5") << ints({3, 5}) << 5 << ints({0, 1, 2, 4, 3, 5});
    // Selected entries on both sides of pos: 0 and 2 are the unselected ones before 3, then come
    // 1, 3, 5, then 4. Counting pos after taking the selection out would give another result.
    QTest::newRow("[1,3,5] at 3") << ints({1, 3, 5}) << 3 << ints({0, 2, 1, 3, 5, 4});
    QTest::newRow("[1,3] at 6") << ints({1, 3}) << 6 << ints({0, 2, 4, 5, 1, 3});
    // The selection is not sorted first: 4 lands in front of 1 because it was listed first. That
    // is also why {4, 3} at 3 swaps the two rather than leaving the list alone.
    QTest::newRow("[4,1] at 0 keeps order") << ints({4, 1}) << 0 << ints({4, 1, 0, 2, 3, 5});
    QTest::newRow("[4,3] at 3") << ints({4, 3}) << 3 << ints({0, 1, 2, 4, 3, 5});
    // A single entry has two insertion points that leave it in place, its own index and the one
    // after it, hence the same result at 2 and at 3.
    QTest::newRow("[2] at 2") << ints({2}) << 2 << ints({0, 1, 2, 3, 4, 5});
    QTest::newRow("[2] at 3") << ints({2}) << 3 << ints({0, 1, 2, 3, 4, 5});
    QTest::newRow("[5] at 6") << ints({5}) << 6 << ints({0, 1, 2, 3, 4, 5});
    // A position past the end counts as the end, so 9 behaves like 6 in a list of six.
    QTest::newRow("[5] at 9") << ints({5}) << 9 << ints({0, 1, 2, 3, 4, 5});
    QTest::newRow("[] at 1") << ints({}) << 1 << ints({0, 1, 2, 3, 4, 5});
}

void TestViews::exchangeItemsTable()
{
    QFETCH(QList<int>, selects);
    QFETCH(int, pos);
    QFETCH(QList<int>, expected);
    QList<int> source{0, 1, 2, 3, 4, 5};
    exchangeItems(source, selects, pos);
    QCOMPARE(source, expected);
    // exchangeOrder gives the move as a list of old indexes, entry i naming what ends up at place
    // i. As the source holds its own indexes, both functions have to produce the same numbers.
    QCOMPARE(exchangeOrder(6, selects, pos), expected);

    QList<int> empty;
    // Runs for every table row, so an empty list meets positions up to 9 and must stay empty.
    exchangeItems(empty, QList<int>{}, pos);
    QVERIFY(empty.isEmpty());
}

void TestViews::exchangeRefusesBadSelections()
{
    // Repeated or out-of-range indexes are refused as a whole, never half applied.
    for (const QList<int> &bad : {ints({1, 1}), ints({6}), ints({-1}), ints({0, 7})}) {
        QList<int> source{0, 1, 2, 3, 4, 5};
        exchangeItems(source, bad, 2);
        QCOMPARE(source, ints({0, 1, 2, 3, 4, 5}));
        // An empty order is the refusal. It can be told from a move that changes nothing, which
        // yields the full identity {0, 1, 2, 3, 4, 5}. In {0, 7} one good index does not save the
        // bad one.
        QVERIFY(exchangeOrder(6, bad, 2).isEmpty());
    }
}

// ---------------------------------------------------------------------------------------

void TestViews::listPayloadBytes_data()
{
    // The payload holds row numbers in decimal, ascending, without repeats, joined by commas. Rows
    // 3, 1, 3 therefore give "1,3": the order of selection is lost, unlike in the icon view's
    // payload.
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("4 and 1") << ints({4, 1}) << QByteArray("\x31\x2c\x34");
    QTest::newRow("12 alone") << ints({12}) << QByteArray("12");
    QTest::newRow("3, 1, 3") << ints({3, 1, 3}) << QByteArray("1,3");
    QTest::newRow("row 0") << ints({0}) << QByteArray("0");
    QTest::newRow("none") << ints({}) << QByteArray();
}

void TestViews::listPayloadBytes()
{
    QFETCH(QList<int>, rows);
    QFETCH(QByteArray, bytes);
    ItemList items = makeItems(20);
    ModelList model(nullptr, items);
    QModelIndexList indexes;
    for (int r : rows)
        indexes.append(model.index(r, 0));
    // mimeData() hands a new object to its caller, so the smart pointer frees it here; in a real
    // drag QDrag would take it over.
    std::unique_ptr<QMimeData> data(model.mimeData(indexes));
    // The format is listed for an empty selection too; in that case just the body is empty.
    QCOMPARE(data->formats(), QStringList{"application/x-list-item"});
    QCOMPARE(data->data("application/x-list-item"), bytes);
}

void TestViews::listModelBasics()
{
    ItemList items = makeItems(3);
    // The model works on the caller's list rather than a copy. The insertRow() check below relies
    // on this: the row added through the model shows up in items.
    ModelList model(nullptr, items);
    QCOMPARE(model.rowCount(), 3);
    // The 140 pixel row height is the one the geometry and painting tests use for their
    // rectangles.
    QCOMPARE(model.data(model.index(1, 0), Qt::SizeHintRole).toSize(), QSize(50, 140));
    QVERIFY(!model.data(model.index(1, 0), Qt::DisplayRole).isValid());
    // The invalid index stands for the space between and below the rows. It has to accept drops,
    // or a row could be dropped onto another row but not between two.
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
    QCOMPARE(model.flags(model.index(0, 0)),
             Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    QCOMPARE(model.supportedDropActions(), Qt::MoveAction);
    QCOMPARE(model.mimeTypes(), QStringList{"application/x-list-item"});

    // Announcing zero rows sends nothing whose last row lies before its first.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QVERIFY(model.removeRows(0, 0));
    QCOMPARE(removed.count(), 0);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Row 3 of a three-row model is the place after the last row, so this appends.
    QVERIFY(model.insertRow(3));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(items.size(), 4);
    // An inserted row must bring a real, blank record. A null entry would crash code that reads
    // through the pointer, as names() does.
    QVERIFY(items.at(3) && items.at(3)->inPath().isEmpty());
}

void TestViews::listDrop_data()
{
    // "row" and "parentRow" follow Qt's drop arguments: a row number with no parent means a gap
    // between rows, row -1 with a parent means onto that row, and -1 for both means the empty
    // area. "moves" is how many moves the model should announce.
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("parentRow");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<int>("moves");
    // The gaps directly above and below a row both leave it in place. Qt's beginMoveRows() refuses
    // such a destination, so no move may be announced for either.
    QTest::newRow("row 2 between 1 and 2") << 2 << 2 << -1 << ints({0, 1, 2, 3, 4}) << 0;
    QTest::newRow("row 2 between 2 and 3") << 2 << 3 << -1 << ints({0, 1, 2, 3, 4}) << 0;
    QTest::newRow("row 0 below the rows") << 0 << -1 << -1 << ints({1, 2, 3, 4, 0}) << 1;
    // A drop onto a row inserts in front of it. Row 1 onto row 3 has destination 3, counted before
    // the row leaves, so record 1 ends at index 2, just ahead of record 3.
    QTest::newRow("row 1 onto row 3") << 1 << -1 << 3 << ints({0, 2, 1, 3, 4}) << 1;
    QTest::newRow("row 4 onto row 1") << 4 << -1 << 1 << ints({0, 4, 1, 2, 3}) << 1;
    QTest::newRow("row 3 between 0 and 1") << 3 << 1 << -1 << ints({0, 3, 1, 2, 4}) << 1;
}

void TestViews::listDrop()
{
    QFETCH(int, source);
    QFETCH(int, row);
    QFETCH(int, parentRow);
    QFETCH(QList<int>, order);
    QFETCH(int, moves);
    ItemList items = makeItems(5);
    ModelList model(nullptr, items);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsAboutToBeMoved);
    QMimeData data;
    data.setData("application/x-list-item", QByteArray::number(source));
    const QModelIndex parent = parentRow >= 0 ? model.index(parentRow, 0) : QModelIndex();
    // The answer is false even after a successful move. Qt's item views take true as an accepted
    // drop, and a move drag then removes its source rows, although the model has already put the
    // row in its new place.
    QVERIFY(!model.dropMimeData(&data, Qt::MoveAction, row, 0, parent));
    QCOMPARE(moved.count(), moves);
    if (moves) {
        // Rebuilds the announced destination: the gap if there is one, else the row dropped on,
        // else 5, the end of the list. Row 0 dropped below the rows is announced as going to 5
        // although it ends at index 4.
        const int target = row != -1 ? row : (parentRow >= 0 ? parentRow : 5);
        // Arguments 1 and 2 of rowsAboutToBeMoved are the first and last source row, equal here as
        // a single row moves; argument 4 is the destination row.
        QCOMPARE(moved.at(0).at(1).toInt(), source);
        QCOMPARE(moved.at(0).at(2).toInt(), source);
        QCOMPARE(moved.at(0).at(4).toInt(), target);
    }
    QStringList expected;
    for (int i : order)
        expected.append(QString::number(i));
    QCOMPARE(names(items), expected);
    // An ignored action is answered true, in contrast to the moves above.
    QVERIFY(model.dropMimeData(&data, Qt::IgnoreAction, 0, 0, QModelIndex()));
}

void TestViews::listDropRefusesBadBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    // mimeData() can write several rows, but a drop takes exactly one.
    QTest::newRow("two numbers") << QByteArray("1,2");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("letters") << QByteArray("abc");
    QTest::newRow("negative") << QByteArray("-1");
    // Five records have rows 0 to 4, so 5 is the first number outside.
    QTest::newRow("past the end") << QByteArray("5");
    // Too large for an int. The conversion has to fail rather than wrap round to some valid row.
    QTest::newRow("huge") << QByteArray("99999999999999999999");
    QTest::newRow("not utf-8") << QByteArray("\xff\xfe");
}

void TestViews::listDropRefusesBadBodies()
{
    QFETCH(QByteArray, body);
    ItemList items = makeItems(5);
    ModelList model(nullptr, items);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsAboutToBeMoved);
    QMimeData data;
    data.setData("application/x-list-item", body);
    // Row 0 is a valid target, so the refusal must come from the body. False is also the answer to
    // a successful move, so this line alone proves little; the spy and the names below show that
    // nothing moved.
    QVERIFY(!model.dropMimeData(&data, Qt::MoveAction, 0, 0, QModelIndex()));
    QMimeData other;
    other.setData("text/plain", "1");
    QVERIFY(!model.dropMimeData(&other, Qt::MoveAction, 0, 0, QModelIndex()));
    QCOMPARE(moved.count(), 0);
    QCOMPARE(names(items), QStringList({"0", "1", "2", "3", "4"}));
}

void TestViews::moveKeepsHiddenRowsOnTheirRecords()
{
    // A search hides the record "1"; moving rows through the model keeps it hidden
    // wherever it goes, and the shown rows stay the shown records.
    ItemList items = makeItems(4);
    // The second argument makes the rows movable. The model is given the view as well as the list,
    // whereas most model tests here pass null.
    ViewList view(nullptr, true);
    ModelList model(&view, items);
    view.setModel(&model);
    view.setRowHidden(1, true);
    // Record "1" goes from row 1 to row 2. Hiding is asked for by row number, so afterwards row 2
    // must be hidden and row 1, now holding record "2", must be visible.
    QVERIFY(model.swapItems(1, 2));   // down on row 1
    QCOMPARE(names(items), QStringList({"0", "2", "1", "3"}));
    QVERIFY(view.isRowHidden(2));
    QVERIFY(!view.isRowHidden(1));
    QVERIFY(model.moveRow(QModelIndex(), 2, QModelIndex(), 0));   // up to the top
    QCOMPARE(names(items), QStringList({"1", "0", "2", "3"}));
    QVERIFY(view.isRowHidden(0));
    for (int r = 1; r < 4; ++r)
        QVERIFY(!view.isRowHidden(r));
    QVERIFY(!model.swapItems(3, 4));   // past the end: nothing
    QCOMPARE(names(items), QStringList({"1", "0", "2", "3"}));
}

void TestViews::reorderKeepsHiddenRowsAndSelection()
{
    ItemList items = makeItems(6);
    ViewIcon view(nullptr, items);
    ModelIcon model(items);
    view.setModel(&model);
    view.setRowHidden(4, true);
    view.setSelectItems({3, 5});
    // The order works out as {0, 3, 5, 1, 2, 4}. Record "4" goes from row 4 to row 5 and takes its
    // hidden state along; the selected rows 3 and 5 become 1 and 2.
    QVERIFY(model.reorder(exchangeOrder(6, {3, 5}, 1)));
    QCOMPARE(names(items), QStringList({"0", "3", "5", "1", "2", "4"}));
    QVERIFY(view.isRowHidden(5));
    for (int r = 0; r < 5; ++r)
        QVERIFY(!view.isRowHidden(r));
    QList<int> selected;
    for (const QModelIndex &idx : view.selectionModel()->selectedIndexes())
        selected.append(idx.row());
    // selectedIndexes() promises no particular order, so the rows are sorted before they are
    // compared.
    std::sort(selected.begin(), selected.end());
    QCOMPARE(selected, ints({1, 2}));
    // An order must name every old row exactly once. This one has the right length but repeats 0
    // and lacks 5, so applying it would duplicate one record and lose another. The next one is too
    // short.
    QVERIFY(!model.reorder({0, 0, 1, 2, 3, 4}));   // not a permutation
    QVERIFY(!model.reorder({0, 1}));
}

// ---------------------------------------------------------------------------------------

void TestViews::listGeometry_data()
{
    QTest::addColumn<QRect>("row");
    QTest::addColumn<int>("texts");
    QTest::addColumn<bool>("thumbnail");
    QTest::addColumn<QList<QRect>>("cells");
    const QRect r(0, 0, 800, 140);
    // The cells share the width from x = 30 to the status icon at 745, less a gap of 30 per text:
    // (715 - 90) / 3 = 208.33. The step is then 238.33, which puts the cells at 30, 268 and 506.
    QTest::newRow("three texts") << r << 3 << false
        << QList<QRect>{{30, 30, 208, 30}, {268, 30, 208, 30}, {506, 30, 208, 30}};
    // With a thumbnail the cells start at 160, past the 100 pixel cover box, and there is one more
    // cell than texts: (585 - 90) / 4 = 123.75. Positions come from the fractional step 153.75,
    // cut to 313, 467 and 621; adding up whole widths would drift to 466 and 619.
    QTest::newRow("three texts and a thumbnail") << r << 3 << true
        << QList<QRect>{{160, 30, 123, 30}, {313, 30, 123, 30}, {467, 30, 123, 30}, {621, 30, 123, 30}};
    // With neither a text nor a thumbnail there is no cell to divide the width among, so the list
    // must be empty.
    QTest::newRow("no text, no thumbnail") << r << 0 << false << QList<QRect>{};
    // The second row starts at y = 140, so its cell is at 170: the rectangles are relative to the
    // row. A lone text gets 715 - 30 = 685.
    QTest::newRow("offset row") << QRect(0, 140, 800, 140) << 1 << false << QList<QRect>{{30, 170, 685, 30}};
}

void TestViews::listGeometry()
{
    QFETCH(QRect, row);
    QFETCH(int, texts);
    QFETCH(bool, thumbnail);
    QFETCH(QList<QRect>, cells);
    ItemList items = makeItems(1);
    DelegateList delegate(nullptr, items);
    const QStyleOptionViewItem opt = optionAt(row);
    QCOMPARE(delegate.getMetaRects(opt, texts, thumbnail), cells);
    // The numbers below are absolute and hold for a row that starts at the origin.
    if (row.y() == 0) {
        QCOMPARE(delegate.getCoverRect(opt, QSize(100, 55)), QRect(30, 17, 100, 55));
        // A narrower cover is centred in the 100 pixel box: 30 + (100 - 73) / 2 = 43.5, cut to 43.
        QCOMPARE(delegate.getCoverRect(opt, QSize(73, 55)), QRect(43, 17, 73, 55));
        QCOMPARE(delegate.getStatusRect(opt), QRect(745, 32, 25, 25));
    }
}

void TestViews::barButtonSlots_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("config");
    QTest::addColumn<bool>("output");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QList<int>>("buttons");
    using D = RectItem;
    // Turns the button names into plain ints, so that the column can use QList<int> like the other
    // tables.
    auto v = [](std::initializer_list<D> l) { QList<int> o; for (D d : l) o.append(int(d)); return o; };
    // Buttons are listed from the right edge inward, the order in which they fill the slots. A
    // button that is switched off leaves no hole: without config, up moves from x = 640 to 685.
    QTest::newRow("all five") << true << true << true << true
                              << v({D::remove, D::output, D::config, D::up, D::down});
    QTest::newRow("no config") << true << false << true << true << v({D::remove, D::output, D::up, D::down});
    QTest::newRow("move only") << true << false << false << false << v({D::up, D::down});
    QTest::newRow("defaults of a list tool") << false << false << true << true << v({D::remove, D::output});
    QTest::newRow("none") << false << false << false << false << ints({});
}

void TestViews::barButtonSlots()
{
    QFETCH(bool, move);
    QFETCH(bool, config);
    QFETCH(bool, output);
    QFETCH(bool, remove);
    QFETCH(QList<int>, buttons);
    ItemList items = makeItems(3);
    DelegateList delegate(nullptr, items);
    delegate.setBarBtns(move, config, output, remove);
    const auto rects = delegate.getToolbarRects(optionAt(QRect(0, 0, 800, 140)));
    // Must come before the loop: a failed QCOMPARE leaves the test, so at(i) cannot run past the
    // shorter list.
    QCOMPARE(rects.size(), buttons.size());
    // Slots are 20 pixels wide and 45 apart; the rightmost ends 5 pixels before the edge of the
    // 800 pixel row.
    const QList<QRect> slotRects{{775, 96, 20, 20}, {730, 96, 20, 20}, {685, 96, 20, 20},
                                 {640, 96, 20, 20}, {595, 96, 20, 20}};
    for (int i = 0; i < rects.size(); ++i) {
        QCOMPARE(int(rects.at(i).first), buttons.at(i));
        QCOMPARE(rects.at(i).second, slotRects.at(i));
        QVERIFY(!DelegateList::barIcon(rects.at(i).first).isEmpty());
    }
    QCOMPARE(DelegateList::barTooltip(RectItem::output), QString("Open output directory"));
    // RectItem also names parts of a row that are not bar buttons, such as meta; these have no
    // tooltip.
    QVERIFY(DelegateList::barTooltip(RectItem::meta).isNull());
}

void TestViews::hiddenUpDownButtons()
{
    ItemList items = makeItems(3);
    ModelList model(nullptr, items);
    DelegateList delegate(nullptr, items);
    using D = RectItem;
    // The first row cannot go up and the last cannot go down. Move buttons were not switched on
    // for this delegate, so the answer depends on the row's position and not on setBarBtns().
    QVERIFY(!delegate.needPaintBarBtn(D::up, model.index(0, 0)));
    QVERIFY(delegate.needPaintBarBtn(D::down, model.index(0, 0)));
    QVERIFY(delegate.needPaintBarBtn(D::up, model.index(2, 0)));
    QVERIFY(!delegate.needPaintBarBtn(D::down, model.index(2, 0)));
    QVERIFY(delegate.needPaintBarBtn(D::remove, model.index(2, 0)));
    // Row 0 is now first and last at once and loses both buttons. The list is shortened directly,
    // without a model signal, so the last row has to be worked out from the current length at each
    // call.
    items.resize(1);
    QVERIFY(!delegate.needPaintBarBtn(D::up, model.index(0, 0)));
    QVERIFY(!delegate.needPaintBarBtn(D::down, model.index(0, 0)));
}

void TestViews::barButtonClicks()
{
    ItemList items = makeItems(3);
    ModelList model(nullptr, items);
    DelegateList delegate(nullptr, items);
    delegate.setBarBtns(true, false, true, true);   // remove, output, up, down
    QSignalSpy spy(&delegate, &DelegateList::signalBarBtns);
    const QStyleOptionViewItem opt = optionAt(QRect(0, 0, 800, 140));

    // Any button's release over the output button of row 1: one signal, answer false.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(735, 100), QPointF(735, 100), Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    // Without config the output button fills the second slot, x 730 to 749 and y 96 to 115, so
    // (735, 100) hits it. The row reported comes from the index, not from the rectangle, which is
    // still that of the first row.
    QVERIFY(!delegate.editorEvent(&release, &model, opt, model.index(1, 0)));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<RectItem>(), RectItem::output);
    QCOMPARE(spy.at(0).at(1).toInt(), 1);

    // Over the empty slot of the hidden up button of row 0: nothing.
    QMouseEvent releaseUp(QEvent::MouseButtonRelease, QPointF(690, 100), QPointF(690, 100), Qt::LeftButton,
                          Qt::NoButton, Qt::NoModifier);
    // Up has the third slot, from x = 685, and is not shown in row 0. Its slot stays reserved, so
    // the click falls on nothing rather than on the button beside it.
    QVERIFY(!delegate.editorEvent(&releaseUp, &model, opt, model.index(0, 0)));
    QCOMPARE(spy.count(), 1);

    // A move over a shown button is taken; elsewhere it is not, and the position is kept.
    QVERIFY(!delegate.hoverPos.has_value());
    QMouseEvent over(QEvent::MouseMove, QPointF(780, 100), QPointF(780, 100), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QVERIFY(delegate.editorEvent(&over, &model, opt, model.index(1, 0)));
    QCOMPARE(*delegate.hoverPos, QPoint(780, 100));
    QMouseEvent away(QEvent::MouseMove, QPointF(300, 40), QPointF(300, 40), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QVERIFY(!delegate.editorEvent(&away, &model, opt, model.index(1, 0)));
    QCOMPARE(*delegate.hoverPos, QPoint(300, 40));
    QCOMPARE(spy.count(), 1);

    // Without bar buttons the pointer is never recorded.
    DelegateList bare(nullptr, items);
    // The same event was taken by the first delegate; here setBarBtns() has not been called, so it
    // is neither taken nor recorded.
    QVERIFY(!bare.editorEvent(&over, &model, opt, model.index(1, 0)));
    QVERIFY(!bare.hoverPos.has_value());
}

void TestViews::progressFillShape()
{
    ItemList items = makeItems(1);
    items[0]->setStatus(ToolViewStatus::running);
    items[0]->setHasProgress(true);
    ModelList model(nullptr, items);
    DelegateList delegate(nullptr, items);
    const QColor fill(Colors::progressItem());
    struct Case { int progress; int insideX; int outsideX; };
    // insideX is a column the fill must cover and outsideX one it must not; -1 skips that check.
    // In a row 800 wide, 50 % ends near x = 400, so 395 is filled and 420 is not.
    for (const Case c : {Case{50, 395, 420}, Case{99, 790, -1}, Case{100, 798, -1}, Case{0, -1, 5}}) {
        items[0]->setProgress(c.progress);
        QImage img(800, 140, QImage::Format_ARGB32);
        // On a transparent image, alpha 0 means the delegate painted nothing there; the checks on
        // the button strip depend on it.
        img.fill(Qt::transparent);
        QPainter p(&img);
        delegate.paint(&p, optionAt(QRect(0, 0, 800, 140)), model.index(0, 0));
        p.end();
        if (c.insideX >= 0)
            QCOMPARE(img.pixelColor(c.insideX, 45).rgb(), fill.rgb());
        if (c.outsideX >= 0)
            QVERIFY(img.pixelColor(c.outsideX, 45).rgb() != fill.rgb() || img.pixelColor(c.outsideX, 45).alpha() == 0);
        // The fill stops above the button strip.
        QVERIFY(img.pixelColor(c.insideX >= 0 ? c.insideX : 5, 110).alpha() == 0);
    }
}

void TestViews::busyAnimationRunsOnlyWhileRunning()
{
    ItemList items = makeItems(2);
    ViewList view(nullptr, false);
    ModelList model(&view, items);
    DelegateList delegate(&view, items);
    QVERIFY(showWith(view, &model, QSize(600, 400), &delegate));
    // QMovie speed is a percentage, so the animation runs a little slower than recorded.
    QCOMPARE(delegate.movie->speed(), 80);
    QVERIFY(delegate.movie->state() != QMovie::Running);

    // From here on the movie has to play, which needs its image data. The checks above hold
    // without it, so they come before the skip.
    if (!delegate.movie->isValid())
        QSKIP("the busy animation resource is not available in this build");
    // Ties the frames to the screen: each new frame asks the viewport to repaint.
    connect(delegate.movie, &QMovie::frameChanged, view.viewport(), qOverload<>(&QWidget::update));
    // The status is set straight on the record, so a repaint is requested by hand after each
    // change. update() merely schedules the paint, which is why the movie's state is polled
    // instead of checked at once.
    items[1]->setStatus(ToolViewStatus::running);
    view.viewport()->update();
    QTRY_COMPARE(delegate.movie->state(), QMovie::Running);
    items[1]->setStatus(ToolViewStatus::success);
    view.viewport()->update();
    QTRY_VERIFY(delegate.movie->state() != QMovie::Running);
}

void TestViews::listViewMovementSettings()
{
    ViewList still(nullptr, false);
    QCOMPARE(still.dragDropMode(), QAbstractItemView::NoDragDrop);
    // The drop line style is installed just on movable lists; a fixed list has no drops to mark.
    QVERIFY(!qobject_cast<IndicatorStyle *>(still.style()));
    QCOMPARE(still.focusPolicy(), Qt::NoFocus);
    QCOMPARE(still.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(still.hasMouseTracking());
    QVERIFY(!still.parent());

    ViewList movable(nullptr, true);
    QCOMPARE(movable.dragDropMode(), QAbstractItemView::InternalMove);
    // Matches the model, which supports MoveAction alone.
    QCOMPARE(movable.defaultDropAction(), Qt::MoveAction);
    QVERIFY(movable.showDropIndicator());
    QVERIFY(qobject_cast<IndicatorStyle *>(movable.style()));
    QCOMPARE(ViewList::CoverSize, QSize(100, 55));
}

void TestViews::dropIndicatorLine()
{
    IndicatorStyle style;
    QImage img(100, 40, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QStyleOption opt;
    opt.rect = QRect(10, 20, 80, 15);   // a whole row: the line goes along its top edge
    style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &opt, &p);
    opt.rect = QRect();   // empty area below the rows: nothing
    style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &opt, &p);
    p.end();
    const QRgb link = QColor(Colors::textLink()).rgb();
    // Row 20 is the top edge of the rectangle and carries the line. Row 30 is inside it and must
    // stay white, so no frame is drawn; a white corner shows that the null rectangle left no mark
    // at the origin.
    QCOMPARE(img.pixel(50, 20), link);
    QCOMPARE(img.pixel(50, 30), QColor(Qt::white).rgb());
    QCOMPARE(img.pixel(0, 0), QColor(Qt::white).rgb());
}

// ---------------------------------------------------------------------------------------

void TestViews::iconGeometry_data()
{
    QTest::addColumn<QRect>("cell");
    QTest::addColumn<QSize>("cover");
    QTest::addColumn<QRect>("coverRect");
    // The cover is centred in the 120 x 130 area above the button strip: (120 - 110) / 2 = 5 and
    // (130 - 124) / 2 = 3. An odd size gives 5.5 and 3.5, cut to the same 5 and 3, and an empty
    // cover collapses to the centre, (60, 65).
    QTest::newRow("110x124 at origin") << QRect(0, 0, 120, 150) << QSize(110, 124) << QRect(5, 3, 110, 124);
    QTest::newRow("109x123 halves") << QRect(0, 0, 120, 150) << QSize(109, 123) << QRect(5, 3, 109, 123);
    QTest::newRow("offset cell") << QRect(150, 180, 120, 150) << QSize(110, 124) << QRect(155, 183, 110, 124);
    QTest::newRow("no cover") << QRect(0, 0, 120, 150) << QSize(0, 0) << QRect(60, 65, 0, 0);
}

void TestViews::iconGeometry()
{
    QFETCH(QRect, cell);
    QFETCH(QSize, cover);
    QFETCH(QRect, coverRect);
    ItemList items = makeItems(1);
    DelegateIcon delegate(items);
    const QStyleOptionViewItem opt = optionAt(cell);
    QCOMPARE(delegate.getCoverRect(opt, cover), coverRect);
    const int x = cell.x(), y = cell.y();
    // The lowest 20 of the cell's 150 pixels hold the remove button on the left, the menu button
    // on the right and the name between them, with 5 pixels free on either side of the name.
    QCOMPARE(delegate.getRect(opt, DelegateIcon::RemoveRect), QRect(x, y + 130, 20, 20));
    QCOMPARE(delegate.getRect(opt, DelegateIcon::MenuRect), QRect(x + 100, y + 130, 20, 20));
    QCOMPARE(delegate.getRect(opt, DelegateIcon::NameRect), QRect(x + 25, y + 130, 70, 20));
    QCOMPARE(delegate.getRect(opt), cell);
}

void TestViews::iconModelBasics()
{
    ItemList items;
    ModelIcon model(items);
    QCOMPARE(model.rowCount(), 0);
    // Assigning replaces the contents of the list the model refers to, so the row count follows
    // without a signal. With a view attached such a change would go unnoticed; rows should then be
    // added through the model.
    items = makeItems(2);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 0), Qt::SizeHintRole).toSize(), QSize(120, 150));
    QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
    QVERIFY(model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    // The space around the cells takes drops but cannot be dragged.
    QVERIFY(!(model.flags(QModelIndex()) & Qt::ItemIsDragEnabled));
    QVERIFY(model.flags(model.index(1, 0)) & Qt::ItemIsDragEnabled);
    QVERIFY(model.flags(model.index(1, 0)) & Qt::ItemIsDropEnabled);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QVERIFY(model.removeRows(0, 0));
    QCOMPARE(removed.count(), 0);
}

void TestViews::iconButtonClicks()
{
    ItemList items = makeItems(2);
    ModelIcon model(items);
    DelegateIcon delegate(items);
    QSignalSpy removes(&delegate, &DelegateIcon::signalItemRemove);
    QSignalSpy menus(&delegate, &DelegateIcon::signalItemMenu);
    const QStyleOptionViewItem opt = optionAt(QRect(150, 0, 120, 150));
    // Feeds the release straight to the delegate with a hand-made cell at x = 150. The reported
    // row comes from the index, so it is 1 wherever the cell stands.
    auto release = [&](QPointF pos, Qt::MouseButton b) {
        QMouseEvent e(QEvent::MouseButtonRelease, pos, pos, b, Qt::NoButton, Qt::NoModifier);
        return delegate.editorEvent(&e, &model, opt, model.index(1, 0));
    };
    QVERIFY(!release(QPointF(155, 140), Qt::MiddleButton));
    QCOMPARE(removes.count(), 1);
    QCOMPARE(removes.at(0).at(0).toInt(), 1);
    // The menu button covers x 250 to 269 and y 130 to 149, so this is its last pixel; one further
    // in either direction would miss.
    QVERIFY(!release(QPointF(269, 149), Qt::LeftButton));   // edge of the menu button
    QCOMPARE(menus.count(), 1);
    QVERIFY(!release(QPointF(210, 60), Qt::LeftButton));    // the thumbnail
    QCOMPARE(removes.count() + menus.count(), 2);

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(155, 140), QPointF(155, 140), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The same spot as the first release, but a press sends no signal. Acting on both would remove
    // an item twice for one click.
    QVERIFY(!delegate.editorEvent(&press, &model, opt, model.index(1, 0)));
    QCOMPARE(removes.count(), 1);
    QMouseEvent move(QEvent::MouseMove, QPointF(260, 140), QPointF(260, 140), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QVERIFY(delegate.editorEvent(&move, &model, opt, model.index(1, 0)));
    QCOMPARE(*delegate.hoverPos, QPoint(260, 140));
}

void TestViews::iconPayloadBytes()
{
    // The layout QDataStream gives a string list: a 32-bit count, then per row a 32-bit length in
    // bytes and the digits as UTF-16. Rows 2 and 10 take 4 + (4 + 2) + (4 + 4) = 18 bytes.
    const QByteArray expected = QByteArray::fromHex("00000002" "00000002" "0032" "00000004" "00310030");
    QCOMPARE(ViewIcon::encodeRows({2, 10}), expected);
    QCOMPARE(expected.size(), 18);
    // The second argument is the number of rows in the list; 11 is the smallest that admits row
    // 10.
    QCOMPARE(*ViewIcon::decodeRows(expected, 11), ints({2, 10}));
}

void TestViews::iconPayloadDecoding_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QList<int>>("rows");
    // Order survives the round trip, 5 before 0 before 3, since it decides the order in which the
    // records are inserted.
    QTest::newRow("own payload") << ViewIcon::encodeRows({5, 0, 3}) << true << ints({5, 0, 3});
    // A count of zero or below is a valid payload naming no rows, which is different from a
    // refused one.
    QTest::newRow("count zero") << QByteArray::fromHex("00000000") << true << ints({});
    QTest::newRow("count negative") << QByteArray::fromHex("ffffffff") << true << ints({});
    // The announced count far exceeds the list and no entries follow, so it must be refused before
    // it is relied on.
    QTest::newRow("count larger than the list") << QByteArray::fromHex("7fffffff") << false << ints({});
    QTest::newRow("row outside the list") << ViewIcon::encodeRows({6}) << false << ints({});
    QTest::newRow("row twice") << ViewIcon::encodeRows({1, 1}) << false << ints({});
    // Two one-digit rows take 4 + 6 + 6 = 16 bytes. Cutting 10 leaves the count and half of the
    // first length, so reading fails inside the first entry.
    QTest::newRow("entry missing") << ViewIcon::encodeRows({1, 2}).chopped(10) << false << ints({});
    // The length claims far more bytes than the two that follow.
    QTest::newRow("huge entry length") << QByteArray::fromHex("00000001" "7ffffffe" "0031") << false << ints({});
    QTest::newRow("not digits") << QByteArray::fromHex("00000001" "00000002" "002d") << false << ints({});
    // A well-formed payload must also end where its last entry ends; one extra byte spoils it.
    QTest::newRow("trailing bytes") << ViewIcon::encodeRows({1}) + "x" << false << ints({});
    // The size is passed explicitly because a QByteArray made from a plain literal would stop at
    // the first zero byte and be empty.
    QTest::newRow("too short") << QByteArray("\0\0", 2) << false << ints({});
}

void TestViews::iconPayloadDecoding()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    QFETCH(QList<int>, rows);
    const auto decoded = ViewIcon::decodeRows(payload, 6);
    // Checked before the value is read: a refused payload gives an empty optional, which must not
    // be dereferenced, while an accepted one may still hold an empty list.
    QCOMPARE(decoded.has_value(), accepted);
    if (accepted)
        QCOMPARE(*decoded, rows);
}

void TestViews::iconDropReordersByDropPosition()
{
    ItemList items = makeItems(6);
    QWidget page;
    ViewIcon view(&page, items);
    ModelIcon model(items);
    DelegateIcon delegate(items);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.resize(1000, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QRect cell3 = view.visualRect(model.index(3, 0));
    QVERIFY(cell3.isValid());

    // The marker rule: the middle column belongs to the left half.
    const int L = cell3.left();
    // Cells are 120 wide. Columns 0 to 59 insert in front of the cell and give its own index, 3;
    // columns 60 to 119 insert behind it and give 4.
    QCOMPARE(*view.dropIndexAt(QPoint(L + 59, cell3.center().y())), 3);
    QCOMPARE(*view.dropIndexAt(QPoint(L + 60, cell3.center().y())), 4);
    QVERIFY(!view.dropIndexAt(QPoint(L - 10, cell3.center().y())).has_value());   // gap between cells

    view.setRowHidden(1, true);   // a search hides record "1"
    view.setSelectItems({3, 5});
    view.dropIndex = 0;   // a stale value from an earlier paint must not be used
    // Inserting rows 3 and 5 at 3 or at 4 gives the order checked below, while the stale 0 would
    // give 3, 5, 0, 1, 2, 4. The moved records stay selected in their new rows, 3 and 4.
    QVERIFY(view.dropRows(ViewIcon::encodeRows({3, 5}), QPoint(L + 10, cell3.center().y())));
    QCOMPARE(names(items), QStringList({"0", "1", "2", "3", "5", "4"}));
    QList<int> selected;
    for (const QModelIndex &idx : view.selectionModel()->selectedIndexes())
        selected.append(idx.row());
    std::sort(selected.begin(), selected.end());
    QCOMPARE(selected, ints({3, 4}));
    QVERIFY(view.isRowHidden(1));

    // Right half of the last cell: to the end. A gap: nothing moves.
    const QRect last = view.visualRect(model.index(5, 0));
    // Inserting at 6 sends record "0" to the end and moves the others up one row, so the hidden
    // record "1" is now in row 0.
    QVERIFY(view.dropRows(ViewIcon::encodeRows({0}), QPoint(last.right() - 5, last.center().y())));
    QCOMPARE(names(items), QStringList({"1", "2", "3", "5", "4", "0"}));
    QVERIFY(view.isRowHidden(0));
    // True although nothing moves: the payload is good and just the spot names no position. False
    // is kept for a payload that cannot be decoded, such as row 9 in a list of six below.
    QVERIFY(view.dropRows(ViewIcon::encodeRows({2}), QPoint(last.right() + 10, last.center().y())));
    QCOMPARE(names(items), QStringList({"1", "2", "3", "5", "4", "0"}));
    QVERIFY(!view.dropRows(ViewIcon::encodeRows({9}), QPoint(L + 10, cell3.center().y())));
    QCOMPARE(names(items), QStringList({"1", "2", "3", "5", "4", "0"}));
}

void TestViews::iconDropIgnoresForeignDrags()
{
    ItemList items = makeItems(3);
    ViewIcon view(nullptr, items);
    ModelIcon model(items);
    QVERIFY(showWith(view, &model, QSize(800, 400)));
    const QRect cell = view.visualRect(model.index(0, 0));

    // A drag of this format that does not come from this view (here: no source at all).
    QMimeData data;
    data.setData(ViewIcon::MimeType, ViewIcon::encodeRows({2}));
    // A hand-made event has no source widget, so the view cannot recognise the drag as its own
    // although format and payload are valid. It goes to the viewport, where Qt's item views
    // receive their drag events.
    QDragEnterEvent enter(cell.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    QVERIFY(!enter.isAccepted());
    // The point is in the left half of the first cell. Had the drop been taken, row 2 would have
    // moved to the front, so the unchanged names prove the refusal.
    QDropEvent drop(QPointF(cell.topLeft() + QPoint(5, 5)), Qt::CopyAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(names(items), QStringList({"0", "1", "2"}));
    QVERIFY(!view.dragPos.has_value());

    // Files from the system are left to the page as well.
    QMimeData files;
    // The file need not exist; a drag carries just its URL.
    files.setUrls({QUrl::fromLocalFile("/tmp/a.png")});
    QDragMoveEvent move(cell.center(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QVERIFY(!move.isAccepted());
    QVERIFY(!view.dragPos.has_value());
}

void TestViews::iconRubberBand()
{
    ItemList items = makeItems(6);
    ViewIcon view(nullptr, items);
    ModelIcon model(items);
    QVERIFY(showWith(view, &model, QSize(1000, 600)));
    QWidget *vp = view.viewport();
    const QRect c0 = view.visualRect(model.index(0, 0));
    const QRect c1 = view.visualRect(model.index(1, 0));
    // Selected beforehand so that the press has something to clear.
    view.setSelectItems({4});

    // Press in the gap above the first row: a band starts and the selection is cleared.
    const QPoint start(c0.left() + 10, c0.top() - 5);
    // Guards the test's own premise: if the point hit a cell, the press would act on that cell
    // instead of starting a band.
    QVERIFY(!view.indexAt(start).isValid());
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, start);
    QVERIFY(view.selectStart.has_value());
    QVERIFY(view.selectionModel()->selectedIndexes().isEmpty());
    // A drag move has no button of its own but reports the left one as held down, so the event is
    // built by hand with both values.
    QMouseEvent move(QEvent::MouseMove, QPointF(c1.center()), vp->mapToGlobal(QPointF(c1.center())),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    // The band runs from above cell 0 to the middle of cell 1 and touches both. The selection is
    // worked out anew at each move, which is why pulling back drops cell 1 again.
    QCOMPARE(view.selectionModel()->selectedIndexes().size(), 2);
    // Shrinking the band off cell 1 deselects it.
    QMouseEvent back(QEvent::MouseMove, QPointF(c0.center()), vp->mapToGlobal(QPointF(c0.center())), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &back);
    QCOMPARE(view.selectionModel()->selectedIndexes().size(), 1);
    QCOMPARE(view.selectionModel()->selectedIndexes().at(0).row(), 0);
    // Releasing a different button than the one that began the band ends it too, and no rectangle
    // is left to draw.
    QTest::mouseRelease(vp, Qt::RightButton, Qt::NoModifier, c0.center());
    QVERIFY(!view.selectStart.has_value());
    QVERIFY(!view.get_selection_rect().has_value());

    // A right press on empty space starts no band.
    QTest::mousePress(vp, Qt::RightButton, Qt::NoModifier, start);
    QVERIFY(!view.selectStart.has_value());
}

void TestViews::iconDragPicture()
{
    ItemList items = makeItems(3);
    ViewIcon view(nullptr, items);
    ModelIcon model(items);
    QVERIFY(showWith(view, &model, QSize(800, 400)));
    const QImage picture = view.dragPicture({0, 2}).toImage();
    QCOMPARE(picture.size(), QSize(70, 100));
    // Text in the band at the top, in the warning colour (blended at 80 %).
    int textPixels = 0;
    // Counts the pixels with some opacity in the top 30 rows. The exact number depends on the
    // font, so the check asks for just more than 10.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 70; ++x)
            textPixels += qAlpha(picture.pixel(x, y)) > 0;
    QVERIFY(textPixels > 10);
    // With no rows to show, the middle of the picture stays transparent.
    QVERIFY(view.dragPicture({}).toImage().pixelColor(35, 50).alpha() == 0);
}

void TestViews::pixmapsAreCachedByPathAndSize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cover.png");
    QImage img(64, 32, QImage::Format_RGB32);
    img.fill(Qt::red);
    QVERIFY(img.save(path));
    // The requested sizes keep the image's 2:1 shape, so the results do not depend on how other
    // proportions are fitted.
    const QPixmap a = viewPixmap(path, QSize(20, 10));
    QCOMPARE(a.size(), QSize(20, 10));
    // Equal cache keys mean both pixmaps share the same data, so the second request was served
    // without scaling the file again.
    QCOMPARE(viewPixmap(path, QSize(20, 10)).cacheKey(), a.cacheKey());
    QCOMPARE(viewPixmap(path, QSize(40, 20)).size(), QSize(40, 20));
    // A missing file, an empty path and an empty size all give a null pixmap, so callers need no
    // checks of their own before asking.
    QVERIFY(viewPixmap(dir.filePath("gone.png"), QSize(20, 10)).isNull());
    QVERIFY(viewPixmap(QString(), QSize(20, 10)).isNull());
    QVERIFY(viewPixmap(path, QSize(0, 0)).isNull());
    const QPixmap star = viewPixmap(Icons::star(), QSize(40, 40));
    QCOMPARE(star.size(), QSize(40, 40));
}

namespace {
// Counts the paint events on their way to the watched widget. Returning false passes them on, so
// the widget still paints as usual.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
}  // namespace

void TestViews::workerRepaintRequestsAreMerged()
{
    // Progress steps from a worker ask for a repaint each; the view paints once for many.
    ItemList items = makeItems(3);
    ViewList view(nullptr, false);
    ModelList model(&view, items);
    DelegateList delegate(&view, items);
    QVERIFY(showWith(view, &model, QSize(600, 400), &delegate));
    // Lets the paints caused by showing the window finish before the counter is installed;
    // otherwise they would count against the limit.
    QCoreApplication::processEvents();
    // The signal is emitted in the worker but the viewport belongs to the main thread, so Qt
    // queues the call. Calling update() directly from the worker would not be allowed.
    connect(this, &TestViews::repaintRequest, view.viewport(), qOverload<>(&QWidget::update));
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    QThread *worker = QThread::create([this, &items] {
        for (int p = 0; p <= 100; ++p) {
            items[0]->setProgress(p);
            Q_EMIT repaintRequest();
        }
    });
    worker->start();
    // The main thread blocks here, so it neither paints nor reads the record while the worker
    // writes it. The 101 queued requests wait until events are processed again, and update() then
    // merges them.
    QVERIFY(worker->wait(5000));
    delete worker;
    QTRY_VERIFY(counter.paints >= 1);
    // Gives late paints time to arrive, so that the upper limit is not checked too early.
    QTest::qWait(50);
    // Up to three are allowed, since the window system may ask for a repaint of its own.
    QVERIFY2(counter.paints <= 3, qPrintable(QString::number(counter.paints)));
}

namespace {
// Wraps a model and counts how often a view asks for a row's size, passing the query on unchanged.
// The counter is mutable because data() is const.
template <class Base>
class Counting : public Base {
public:
    using Base::Base;
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::SizeHintRole)
            ++sizeAsks;
        return Base::data(index, role);
    }
    mutable int sizeAsks = 0;
};
}  // namespace

void TestViews::manyRowsDoNotAskEveryRowTheirSize()
{
    // A thousand files added one by one, each scrolled into view as the framework does.
    ItemList items;
    ViewList view(nullptr, false);
    Counting<ModelList> model(&view, items);
    QVERIFY(showWith(view, &model, QSize(600, 400)));
    const int n = 1000;
    for (int i = 0; i < n; ++i) {
        model.appendItem(makeItem(QString::number(i)));
        view.scrollToBottom();
        // Events are handled once per 50 rows, so posted layouts and paints take part without
        // dominating the run time.
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    QCOMPARE(model.rowCount(), n);
    // Asking all rows again after each addition would take 1 + 2 + ... + 1000 = 500500 queries;
    // the limit of 4000 allows a small constant number per row.
    QVERIFY2(model.sizeAsks < 4 * n, qPrintable(QString::number(model.sizeAsks)));
    // Saving on queries must not cost accuracy: the last row still has the full height from the
    // size hint.
    QCOMPARE(view.visualRect(model.index(n - 1, 0)).height(), 140);

    ItemList cells;
    ViewIcon grid(nullptr, cells);
    Counting<ModelIcon> iconModel(cells);
    QVERIFY(showWith(grid, &iconModel, QSize(600, 400)));
    for (int i = 0; i < n; ++i) {
        iconModel.appendItem(makeItem(QString::number(i)));
        grid.scrollToBottom();
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    QVERIFY2(iconModel.sizeAsks < 4 * n, qPrintable(QString::number(iconModel.sizeAsks)));
    // The grid's counterpart of the height check: the last cell has the full size the model hints.
    QCOMPARE(grid.visualRect(iconModel.index(n - 1, 0)).size(), QSize(120, 150));
}

// Supplies main() with the QApplication that the widgets and optionAt() need. The moc include
// below is required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestViews)
#include "tst_views.moc"
