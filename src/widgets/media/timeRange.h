#pragma once
// The time-range list editor of the split pages: rows of From/To times, an add button above
// them and a remove button on each row, turned into the splitter's piece list.
//
// Usage (a page owns one, built into its option layout; the splitters take it with their
// modes, widgets/media/splitModes.h):
//
//   TimeRange *timeRange = nullptr;
//   timeRange = new TimeRange(layArea, this);   // appends the add row and a first range row
//   timeRange->setEnable(radioRange->isChecked());   // in the page's setUI
//   QList<QPair<QString, QString>> pieces = timeRange->getRanges();   // (start, length) in seconds
//
// It is not a widget: it puts its layouts at the end of the layout it is given and keeps the
// widgets it made. Everything runs on the interface thread. No row is checked here: a To not
// after its From gives a length of 0 or below, which the page refuses at Start.

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <tuple>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLayout;
class QTimeEdit;
class QToolButton;
class QVBoxLayout;

class TimeRange : public QObject
{
    Q_OBJECT
public:
    // One row: its layout and its two time boxes.
    struct Row {
        QHBoxLayout *layout = nullptr;
        QTimeEdit *timeFrom = nullptr;
        QTimeEdit *timeTo = nullptr;
    };

    explicit TimeRange(QVBoxLayout *layMain, QObject *parent = nullptr);

    void setUI();                         // setEnable(true)
    void setEnable(bool enable);          // buttons on/off, time boxes editable/read-only
    static void setlayoutStyle(QLayout *layout, bool enable);
    // (start, end - start) per row in row order, whole seconds as decimal texts.
    QList<QPair<QString, QString>> getRanges() const;

    // Rows in order, for the pages' tests.
    int rowCount() const { return int(ranges.size()); }
    Row row(int index) const { return ranges.at(size_t(index)).second; }
    QToolButton *removeButton(int index) const { return ranges.at(size_t(index)).first; }

    QVBoxLayout *layMain = nullptr;
    // Remove button -> row, in the order the rows were added.
    std::vector<std::pair<QToolButton *, Row>> ranges;
    QButtonGroup *btnsRange = nullptr;
    QToolButton *btnAdd = nullptr;

public Q_SLOTS:
    void addRange();
    void delItem(QAbstractButton *button);
};
