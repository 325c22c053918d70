#pragma once
// Small widgets of the tool framework: the tool page and its file-drop stack, the start and
// "Found nothing" pages, and the search box of the main window.

#include <QLineEdit>
#include <QStackedWidget>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include "ui_pageEmpty.h"
#include "ui_pageStart.h"

class QHBoxLayout;
class QMimeData;

// Page stack of every tool page; takes local files dropped from the file manager, keeps
// those with an accepted extension (all files when `inExts` is empty) and hands them on as
// one list through `signalDrop`.
class StackTool : public QStackedWidget
{
    Q_OBJECT
public:
    explicit StackTool(QWidget *parent = nullptr);

    QStringList inExts() const { return inExts_; }
    void setInExts(const QStringList &exts) { inExts_ = exts; }

    // The accepted paths of a drag, absolute and in native form, in the drag's order.
    QStringList drag_files(const QMimeData *mimeData) const;

Q_SIGNALS:
    void signalDrop(const QStringList &paths);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QStringList inExts_;
};

class PageStart : public QWidget, public Ui_pageStart
{
    Q_OBJECT
public:
    explicit PageStart(QWidget *parent = nullptr);
    void setUI();
};

class PageEmpty : public QWidget, public Ui_pageEmpty
{
    Q_OBJECT
public:
    explicit PageEmpty(QWidget *parent = nullptr);
    void setUI();
};

// Search field with a search button at the left, a clear button at the right (shown while
// there is text) and a hint painted while it is empty.
class TxtSearch : public QLineEdit
{
    Q_OBJECT
public:
    class SearchButton : public QToolButton
    {
    public:
        explicit SearchButton(QWidget *parent = nullptr);
        void setUI();
    };

    explicit TxtSearch(QWidget *parent = nullptr);

    void initUI(const QString &inactive_text = QString());
    void setUI();

    QString inactive_text;
    SearchButton *btnSearch = nullptr;
    SearchButton *btnClear = nullptr;
    int padding = 10;
    int size_search = 0;
    int size_clear = 0;
    QHBoxLayout *layoutSearch = nullptr;

public Q_SLOTS:
    void slotClear(const QString &search);

protected:
    void paintEvent(QPaintEvent *event) override;
};
