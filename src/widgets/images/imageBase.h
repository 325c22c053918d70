#pragma once
// What the eight image pages share: their editions, their record template, the hooks of the
// list and icon-grid pages, and the output names.
//
//   class ImageConv : public ImageViewList {          // rows: stem, EXT, size, "w * h"
//       static const ToolInfo &info() {
//           static const ToolInfo i = imageToolInfo<ImageConv>(BaseViewList::info(), "ImageConv",
//               ::tr("Convert Image"), ::tr("..."), {".jpg", ...});
//           return i;
//       }
//       explicit ImageConv(QObject *parent = nullptr) : ImageViewList(info(), parent) { ...; setUI(); }
//       bool doTask(const Item &item) override;       // worker: one module call
//   };
//   class ImageToPDF : public ImageViewIcon { ... imageToolInfo<ImageToPDF>(BaseViewIcon::info(),
//       "ImageToPDF", ..., {ProductList::Ultra, ProductList::Image, ProductList::Pdf}) ... };
//
// Both bases set each record's cover to the image itself and its "resolution" (QSize) from
// the file's header; the search text is the stem. imageOutputPath() reserves a free name in
// the output folder of the run.

#include "modules/core/functions.h"
#include "widgets/framework/tools.h"

#include <QList>
#include <QStringList>

// Ultra and Image: the editions of most image pages.
const QList<ProductList> &imageEditions();

// `base`'s template with thumbnails on and "resolution" (0, 0) added; `base` is not changed.
ItemRecord imageItemTemplate(const ItemRecord &base);

// The descriptor of an image page: `inherited` with the image template, both platforms.
template <class T>
ToolInfo imageToolInfo(const ToolInfo &inherited, const QString &className, const QString &name,
                       const QString &description, const QStringList &inExts,
                       const QList<ProductList> &category = imageEditions())
{
    ToolInfo t = describeTool<T>(inherited, className);
    t.name = name;
    t.description = description;
    t.category = category;
    t.support = WIN || MAC;
    t.inExts = inExts;
    t.initItem = imageItemTemplate(inherited.initItem);
    return t;
}

// The shared hooks, for pages that cannot derive from the two bases below.
namespace imagehooks {
ItemMap getMeta(const Item &item);               // cover = inPath; {"resolution": QSize}
QStringList listDisplay(const Item &item);       // stem, EXT, size text, "w * h"
QStringList iconDisplay(const Item &item);       // the file name
QStringList searchList(const Item &item);        // the stem
}

// `folder`/`fileName` made unique (and reserved for the running task).
QString imageOutputPath(const QString &folder, const QString &fileName);

class ImageViewList : public BaseViewList
{
    Q_OBJECT
public:
    using BaseViewList::BaseViewList;
    ItemMap getMeta(const Item &item) override { return imagehooks::getMeta(item); }
    QStringList getDisplay(const Item &item) override { return imagehooks::listDisplay(item); }
    QStringList searchList(const Item &item) const override { return imagehooks::searchList(item); }
};

class ImageViewIcon : public BaseViewIcon
{
    Q_OBJECT
public:
    using BaseViewIcon::BaseViewIcon;
    ItemMap getMeta(const Item &item) override { return imagehooks::getMeta(item); }
    QStringList getDisplay(const Item &item) override { return imagehooks::iconDisplay(item); }
    QStringList searchList(const Item &item) const override { return imagehooks::searchList(item); }
};
