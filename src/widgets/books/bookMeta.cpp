/*
 * Loads one book's fields into an editable panel and writes the user's edits back to the same
 * file. Adding a book runs getMeta, which fills the record and the panel rows. Starting a run goes
 * through condition, which puts the panel's pending writes into option, and then doTask, which
 * reads them back through taskOption rather than from the panel.
 */
#include "widgets/books/bookMeta.h"

#include "modules/books/books.h"
#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "widgets/media/wMeta.h"

#include <exception>

const ToolInfo &BookMeta::info()
{
    static const ToolInfo i = [] {
        ToolInfo t = describeTool<BookMeta>(BaseMultiplePage::info(), QStringLiteral("BookMeta"));
        t.category = {ProductList::Ultra, ProductList::Book};
        t.support = WIN || MAC;
        t.name = ::tr("Book Metadata");
        t.description = ::tr("Edit book metadata like title, author for better organization and display.");
        t.inExts = QStringList{QStringLiteral(".epub"), QStringLiteral(".mobi"), QStringLiteral(".azw3")};
        ItemRecord item = BaseMultiplePage::info().initItem;
        item.setHasThumbnail(true);
        t.initItem = item;
        return t;
    }();
    return i;
}

BookMeta::BookMeta(QObject *parent) : MetaPanelPage(info(), parent)
{
    option = QVariantMap();
    addMetaPanel();
    setUI();
}

void BookMeta::clearUI()
{
    // The book in hand stays while it is being added or written.
    if (adding_ || running)
        return;
    // Reached only when no book is being added and no run is active, since either one still needs
    // the item.
    MetaPanelPage::clearUI();
}

bool BookMeta::condition()
{
    if (wMeta->writes.isEmpty())
        return false;
    option.insert(QStringLiteral("writes"), QVariant::fromValue(wMeta->writes));
    return true;
}

// Each field goes out twice: flat under its own key, and wrapped as a MetaValue inside "editMeta",
// which also carries the path and size as read-only rows.
ItemMap BookMeta::getMeta(const Item &item)
{
    const BookFields record = getBookMeta(item->inPath(), item->cover());
    ItemMap out;
    for (const auto &[key, value] : record)
        out.insert(key, value);
    auto row = [](const QString &value, bool writable) {
        MetaValue mv;
        mv.value = value;
        mv.writable = writable;
        mv.visible = true;
        return QVariant::fromValue(mv);
    };
    MetaMap edit;
    edit.insert(QStringLiteral("file_path"), row(item->inPath(), false));
    edit.insert(QStringLiteral("size"), row(QString::number(item->size()), false));
    // "published" is shown but locked; the other fields that getBookMeta returns can be edited.
    for (const auto &[key, value] : record)
        edit.insert(key, row(value, key != QLatin1String("published")));
    out.insert(QStringLiteral("editMeta"), QVariant::fromValue(edit));
    return out;
}

bool BookMeta::doTask()
{
    try {
        const MetaWrites writes = taskOption().value(QStringLiteral("writes")).value<MetaWrites>();
        if (writes.isEmpty())
            return false;
        BookFields changes;
        for (const auto &[key, text] : writes)
            changes.append({key, text});
        if (!setBookMeta(item->inPath(), changes))
            return false;
        // Runs only after the file was written, so a failed write leaves the item's record as it
        // was.
        WMeta::updateMeta(item, writes);
        return true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Set book meta: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        logError(QStringLiteral("Set book meta: unknown error"));
    }
    return false;
}
