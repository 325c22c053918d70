/*
 * Drives a TimeRange editor through its own buttons and time fields and compares getRanges() with
 * pairs of strings: the start in seconds and the length in seconds. The tests build their editor
 * on the layout of a local QWidget, so no rows carry over from one test to the next. Rows are
 * reached by index, and the indexes move when a row is removed. The theme is state shared by the
 * whole program, so the test that changes it sets it again at its end.
 */
#include "widgets/framework/style.h"
#include "widgets/media/timeRange.h"

#include <QButtonGroup>
#include <QLabel>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

using Ranges = QList<QPair<QString, QString>>;

class TestTimeRange : public QObject {
    Q_OBJECT

    static void setRow(TimeRange &tr, int row, const QTime &from, const QTime &to)
    {
        tr.row(row).timeFrom->setTime(from);
        tr.row(row).timeTo->setTime(to);
    }

private Q_SLOTS:
    void initTestCase() { registerImageResources(); }

    void newEditor()
    {
        // Declared before the editor, so it is destroyed after it: the editor never outlives the
        // layout it was given.
        QWidget w;
        auto *lay = new QVBoxLayout(&w);
        TimeRange tr(lay);
        QCOMPARE(tr.rowCount(), 1);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(tr.getRanges(), (Ranges{{"0", "0"}}));
        // The add row first, then the range row.
        QCOMPARE(lay->count(), 2);
        QCOMPARE(lay->itemAt(0)->layout()->itemAt(1)->widget(), tr.btnAdd);
        QCOMPARE(tr.btnAdd->toolTip(), QString("Add new time range"));
        QCOMPARE(tr.removeButton(0)->toolTip(), QString("Remove this range"));
        QCOMPARE(tr.row(0).timeFrom->displayFormat(), QString("HH:mm:ss"));
        QCOMPARE(tr.row(0).timeFrom->size(), QSize(90, 25));
        QCOMPARE(tr.btnAdd->iconSize(), QSize(18, 18));
        QVERIFY(tr.btnAdd->isEnabled());
        QVERIFY(!tr.row(0).timeTo->isReadOnly());
        auto *rowLay = tr.row(0).layout;
        QCOMPARE(rowLay->spacing(), 6);
        QCOMPARE(qobject_cast<QLabel *>(rowLay->itemAt(0)->widget())->text(), QString("From"));
        QCOMPARE(qobject_cast<QLabel *>(rowLay->itemAt(2)->widget())->text(), QString("To"));
    }

    void pieces_data()
    {
        QTest::addColumn<QTime>("from");
        QTest::addColumn<QTime>("to");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("length");
        QTest::newRow("minute and a half") << QTime(0, 1, 0) << QTime(0, 2, 30) << "60" << "90";
        QTest::newRow("past an hour") << QTime(1, 0, 0) << QTime(1, 0, 5) << "3600" << "5";
        // The length is a plain difference and may be negative: 60 - 300 = -240. The editor
        // neither swaps the two times nor clips the result to 0.
        QTest::newRow("reversed") << QTime(0, 5, 0) << QTime(0, 1, 0) << "300" << "-240";
        QTest::newRow("empty") << QTime(1, 0, 0) << QTime(1, 0, 0) << "3600" << "0";
        // 23 * 3600 + 59 * 60 + 59 = 86399, the longest range two times of one day can give.
        QTest::newRow("whole day") << QTime(0, 0, 0) << QTime(23, 59, 59) << "0" << "86399";
    }
    void pieces()
    {
        QFETCH(QTime, from);
        QFETCH(QTime, to);
        QFETCH(QString, start);
        QFETCH(QString, length);
        QWidget w;
        TimeRange tr(new QVBoxLayout(&w));
        setRow(tr, 0, from, to);
        QCOMPARE(tr.getRanges(), (Ranges{{start, length}}));
    }

    void addAndRemove()
    {
        QWidget w;
        auto *lay = new QVBoxLayout(&w);
        TimeRange tr(lay);
        tr.btnAdd->click();
        tr.btnAdd->click();
        QCOMPARE(tr.rowCount(), 3);
        setRow(tr, 0, QTime(0, 0, 10), QTime(0, 0, 40));
        setRow(tr, 1, QTime(0, 0, 50), QTime(0, 0, 55));
        setRow(tr, 2, QTime(0, 1, 0), QTime(0, 1, 30));
        // A QPointer turns null when its object is deleted, which lets the test see that the
        // removed row's field is really gone.
        QPointer<QTimeEdit> middle = tr.row(1).timeFrom;
        tr.removeButton(1)->click();
        QCOMPARE(tr.getRanges(), (Ranges{{"10", "30"}, {"60", "30"}}));
        // No event loop runs here, so deferred deletions have to be delivered by hand before the
        // pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(middle.isNull());
        QCOMPARE(lay->count(), 3);   // the add row and two range rows
        tr.btnAdd->click();
        // After the removal two rows are left, so the new one gets index 2, not 3.
        setRow(tr, 2, QTime(0, 2, 0), QTime(0, 2, 1));
        QCOMPARE(tr.getRanges(), (Ranges{{"10", "30"}, {"60", "30"}, {"120", "1"}}));
        // The rows on screen follow the same order.
        QCOMPARE(lay->itemAt(3)->layout(), tr.row(2).layout);

        // A button that belongs to no row changes nothing.
        QToolButton stray;
        tr.delItem(&stray);
        QCOMPARE(tr.rowCount(), 3);

        // Removing moves the later rows down by one, so row 0 is the one to click until the count
        // reaches 0.
        while (tr.rowCount() > 0)
            tr.removeButton(0)->click();
        QCOMPARE(tr.getRanges(), Ranges{});
        QCOMPARE(tr.btnsRange->buttons().size(), 0);
        tr.btnAdd->click();
        QCOMPARE(tr.getRanges(), (Ranges{{"0", "0"}}));
    }

    void switchedOffAndOn()
    {
        QWidget w;
        TimeRange tr(new QVBoxLayout(&w));
        tr.btnAdd->click();
        setRow(tr, 1, QTime(0, 0, 5), QTime(0, 0, 9));
        tr.setEnable(false);
        QVERIFY(!tr.btnAdd->isEnabled());
        for (int i = 0; i < tr.rowCount(); ++i) {
            QVERIFY(!tr.removeButton(i)->isEnabled());
            QVERIFY(tr.row(i).timeFrom->isEnabled());     // never disabled as a widget
            QVERIFY(tr.row(i).timeFrom->isReadOnly());
            QVERIFY(tr.row(i).timeTo->isReadOnly());
            QCOMPARE(tr.row(i).timeTo->styleSheet(), StyleSheet::timeEditDisable());
        }
        // Switching off keeps the values: the second row still gives 5 and 9 - 5 = 4.
        QCOMPARE(tr.getRanges(), (Ranges{{"0", "0"}, {"5", "4"}}));

        // The theme changes while the editor is off, so switching on has to apply the style sheets
        // of the current theme, not those from construction.
        Theme::setTheme(Theme::dark());
        tr.setEnable(true);
        QVERIFY(tr.btnAdd->isEnabled());
        QCOMPARE(tr.row(1).timeFrom->styleSheet(), StyleSheet::timeEdit());
        QVERIFY(!tr.row(1).timeFrom->isReadOnly());
        QVERIFY(tr.removeButton(1)->isEnabled());
        QCOMPARE(tr.removeButton(1)->styleSheet(), StyleSheet::toolbutton());
        auto *label = qobject_cast<QLabel *>(tr.row(1).layout->itemAt(0)->widget());
        QCOMPARE(label->styleSheet(), StyleSheet::labelBlock());
        Theme::setTheme(Theme::light());
    }
};

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(TestTimeRange)
#include "tst_timerange.moc"
