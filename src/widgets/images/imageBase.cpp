/*
 * Holds what image pages have in common: the editions that list them, the starting record, and the
 * hooks that load an image's metadata and turn a record into display and search texts.
 */
#include "widgets/images/imageBase.h"

#include "modules/core/functions.h"
#include "modules/images/images.h"

#include <QDir>

const QList<ProductList> &imageEditions()
{
    // Built on the first call, so it is ready even if a static initialiser elsewhere asks for it.
    static const QList<ProductList> e{ProductList::Ultra, ProductList::Image};
    return e;
}

ItemRecord imageItemTemplate(const ItemRecord &base)
{
    ItemRecord r = base;
    r.setHasThumbnail(true);
    // Stands in until the metadata is merged; listDisplay() would show it as "0 * 0".
    r.setValue(QStringLiteral("resolution"), QSize(0, 0));
    return r;
}

namespace imagehooks {

ItemMap getMeta(const Item &item)
{
    // The image is its own cover, so the thumbnail is made from the file itself.
    item->setCover(item->inPath());
    ItemMap out;
    const QVariantMap meta = getImgMeta(item->inPath());
    for (auto it = meta.cbegin(); it != meta.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QStringList listDisplay(const Item &item)
{
    const QString path = item->inPath();
    const QString suffix = pathSuffix(pathName(path));
    const QSize res = item->value(QStringLiteral("resolution")).toSize();
    // For "cat.jpg" at 640 by 480 this gives "cat", "JPG", the size text and "640 * 480"; mid(1)
    // drops the suffix's dot.
    return {pathStem(pathName(path)), suffix.mid(1).toUpper(), formatBytes(item->size()),
            QString::number(res.width()) + QStringLiteral(" * ") + QString::number(res.height())};
}

QStringList iconDisplay(const Item &item) { return {pathName(item->inPath())}; }

QStringList searchList(const Item &item) { return {pathStem(pathName(item->inPath()))}; }

} // namespace imagehooks

QString imageOutputPath(const QString &folder, const QString &fileName)
{
    return genUniqueFileName(QDir(folder).filePath(fileName));
}
