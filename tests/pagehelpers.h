#pragma once
// Driving a page through its widgets as a user does: adding files and pressing Start.

#include "widgets/framework/tools.h"

#include <QtTest>

namespace pages {

// Adds the files and waits until each has its row and the add has ended.
inline void add(BaseView &page, const QStringList &files)
{
    const qsizetype before = page.items.size();
    page.addFiles(files);
    QTRY_COMPARE_WITH_TIMEOUT(page.items.size(), before + files.size(), 20000);
    QTRY_VERIFY(!page.isAdding());
}

// Adds the one file of a single-file page and waits until the page holds it.
inline void addOne(BaseMultiplePage &page, const QString &file)
{
    page.addFiles({file});
    QTRY_VERIFY_WITH_TIMEOUT(page.item && page.item->inPath() == file && !page.isAdding(), 20000);
    QTRY_VERIFY(page.hasItem);
}

// Presses Start and waits for the run's end and its threads.
inline void run(BaseTool &page)
{
    QVERIFY(page.pageTool->btnStart->isEnabled());
    page.pageTool->btnStart->click();
    QVERIFY(page.running);
    QTRY_VERIFY_WITH_TIMEOUT(!page.running, 60000);
    QVERIFY(page.waitForThreads(10000));
}

// Each row's outcome: "success", "failure" or "other".
inline QStringList statuses(const ItemList &items)
{
    QStringList out;
    for (const Item &i : items)
        out << (i->status() == ToolViewStatus::success   ? "success"
                : i->status() == ToolViewStatus::failure ? "failure"
                                                         : "other");
    return out;
}

} // namespace pages
