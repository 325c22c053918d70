#pragma once
// Driving the video pages through their widgets: adding files, pressing Start, reading the
// metadata panel, and a picture of a page. QUILLO_SHOTS=<folder> keeps the pictures.

#include "fakeplatform.h"
#include "pagehelpers.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "products.h"
#include "testenv.h"
#include "videofixtures.h"
#include "widgets/framework/style.h"
#include "widgets/framework/tools.h"
#include "widgets/media/wMeta.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace videopages {

// The pages' world under `tmp`: a fake machine and home, the log, the video edition, a
// profile whose output folder is `out`, inputs under `in` (with the folder `inSub`), and
// TMPDIR in `sysTmp` so that leftover temporary folders can be counted. The caller frees `fake`.
inline void setUpWorld(QTemporaryDir &tmp, const char *inSub, FakePlatform *&fake, QString &in, QString &out,
                       QString &sysTmp)
{
    QVERIFY(tmp.isValid());
    for (const char *d : {"local", "roaming", "home", "docs", "xdg", "log", "systmp"})
        QVERIFY(QDir().mkpath(tmp.filePath(QString::fromLatin1(d))));
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("in/") + QString::fromLatin1(inSub))));
    sysTmp = tmp.filePath("systmp");
    qputenv("TMPDIR", QFile::encodeName(sysTmp));
    fake = new FakePlatform;
    testenv::useFakeMachine(tmp, fake);
    setPlatform(fake);
    initLog(tmp.filePath("log"));
    setApp(std::make_unique<Product>(ProductList::Video));
    out = tmp.filePath("home");
    in = tmp.filePath("in");
    createProfile(APP());
    PROFILE().setValue("outputPath", out);
    registerImageResources();
    Theme::setTheme("light");
}

using pages::add;
using pages::addOne;
using pages::run;
using pages::statuses;

inline void shot(BaseTool &page, const QString &name)
{
    pages::shot(page.pageTool, "video-" + name, QSize(1100, 640));
    page.pageTool->hide();
}

// The panel's rows as "Label=value" ("*" after the label: editable).
QStringList panelRows(const WMeta *panel)
{
    QStringList out;
    for (const WMeta::Row &r : panel->wStyles)
        out << r.label->text() + (r.edit->isReadOnly() ? "" : "*") + "=" + r.edit->text();
    return out;
}

QLineEdit *rowEdit(const WMeta *panel, const QString &tag)
{
    for (const WMeta::Row &r : panel->wItems)
        if (r.tag == tag)
            return r.edit;
    return nullptr;
}

void edit(QLineEdit *line, const QString &text)
{
    line->setText(text);
    Q_EMIT line->textEdited(text);
}

QString storedValue(const Item &item, const QString &key)
{
    return item->value("editMeta").value<MetaMap>().value(key).value<MetaValue>().value.toString();
}

} // namespace videopages
