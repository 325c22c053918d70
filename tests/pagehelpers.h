#pragma once
// Driving a page through its widgets as a user does: adding files and pressing Start.

#include "widgets/framework/tools.h"

#include <QDir>
#include <QImage>
#include <QWidget>
#include <QtTest>

namespace pages {

// Adds the files and waits until each has its row, the add has ended and the thumbnails
// drawn behind the rows (drawings) are in.
inline void add(BaseView &page, const QStringList &files)
{
    const qsizetype before = page.items.size();
    page.addFiles(files);
    QTRY_COMPARE_WITH_TIMEOUT(page.items.size(), before + files.size(), 20000);
    QTRY_VERIFY(!page.isAdding());
    QVERIFY(page.waitForThreads(60000));
    QCoreApplication::processEvents();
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

// Shows `w` at `size` and takes a picture of it, which must not be empty. With QUILLO_SHOTS
// naming a folder the picture is kept there as <name>.png, to look at; otherwise nothing is
// written, so runs at the same time never share a file.
inline void shot(QWidget *w, const QString &name, QSize size = QSize(1000, 640))
{
    w->resize(size);
    w->show();
    QCoreApplication::processEvents();
    const QImage image = w->grab().toImage();
    QVERIFY(!image.isNull());
    const QString folder = qEnvironmentVariable("QUILLO_SHOTS");
    if (!folder.isEmpty())
        QVERIFY(image.save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

} // namespace pages
