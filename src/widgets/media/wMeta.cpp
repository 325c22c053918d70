/*
 * Shows an item's cover and text fields and gathers the user's changes without touching the item's
 * fields. setItem turns the "editMeta" map into rows; typing runs metaChanged, which rebuilds
 * `writes` by comparing the boxes with the record. The page takes a copy of `writes` for its task,
 * and updateMeta puts the saved texts into the record afterwards. A new cover is different: it
 * goes into the item at once and into `writes` as well. The row lists point at widgets owned by
 * the form, so they must be emptied whenever the rows are removed.
 */
#include "widgets/media/wMeta.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/images/images.h"
#include "widgets/framework/dialogs.h"
#include "widgets/framework/style.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

WMeta::WMeta(QWidget *parent, bool editCover) : QWidget(parent)
{
    setupUi(this);
    dlgParent = parent;
    prePath = USERPATH();

    labCover->setFixedSize(350, 300);
    labCover->setAlignment(Qt::AlignCenter);
    // Without editing, the cover ignores clicks, so changeCover never adds a "cover" entry.
    if (editCover) {
        labCover->setToolTip(::tr("Change cover"));
        labCover->setCursor(Qt::PointingHandCursor);
        connect(labCover, &CoverArea::sigClicked, this, &WMeta::changeCover);
    }

    layMeta = new QFormLayout;
    layMeta->setContentsMargins(0, 0, 0, 0);
    layMeta->setSpacing(15);
    layMeta->setAlignment(Qt::AlignTop);
    scrollAreaWidgetContents->setLayout(layMeta);

    areaMetaWidget = areaMeta->widget();
    setUI();
}

QString WMeta::labelText(const QString &tag)
{
    QString text = tag.left(1).toUpper() + tag.mid(1).toLower();
    return text.replace(QLatin1Char('_'), QLatin1Char(' '));
}

QSize WMeta::fitCover(const QSize &picture, const QSize &box)
{
    // The box is first cut down to the picture, so scaling can only shrink. In a 350 by 300 box,
    // 1000 by 500 becomes 350 by 175, while 100 by 50 stays as it is.
    QSize b = box;
    if (b.height() > picture.height())
        b.setHeight(picture.height());
    if (b.width() > picture.width())
        b.setWidth(picture.width());
    return picture.scaled(b, Qt::KeepAspectRatio);
}

bool WMeta::isValid(const QVariant &entry)
{
    // A bare string fails here as well: the text must be wrapped in a MetaValue.
    if (entry.metaType() != QMetaType::fromType<MetaValue>())
        return false;
    return entry.value<MetaValue>().value.metaType().id() == QMetaType::QString;
}

void WMeta::removeRows()
{
    // removeRow also deletes the label and the edit, so pointers kept in wItems and wStyles are
    // dead after this.
    while (layMeta->rowCount() > 0)
        layMeta->removeRow(0);
}

void WMeta::setItem(const Item &newItem)
{
    // A null item leaves the panel showing what it had.
    if (!newItem)
        return;
    item = newItem;
    // Edits belong to the former item and must not carry over to the new one.
    wItems.clear();
    writes.clear();
    setCover();
    removeRows();
    wStyles.clear();

    const MetaMap edit = item->value(QStringLiteral("editMeta")).value<MetaMap>();
    for (const auto &[tag, entry] : edit) {
        if (!isValid(entry))
            continue;
        const MetaValue mv = entry.value<MetaValue>();
        if (!mv.visible)
            continue;
        auto *label = new QLabel(labelText(tag));
        auto *line = new QLineEdit(mv.value.toString());
        line->setMinimumHeight(25);
        line->setCursorPosition(0);
        Row row{label, line, tag, mv.writable};
        if (mv.writable) {
            wItems.append(row);
            // textEdited fires for typing only, not for setText, so filling a box from code
            // records no change.
            connect(line, &QLineEdit::textEdited, this, &WMeta::metaChanged);
        } else {
            line->setReadOnly(true);
        }
        layMeta->addRow(label, line);
        wStyles.append(row);
    }
    setUI();
}

void WMeta::metaChanged(const QString &text)
{
    Q_UNUSED(text)
    const QString cover = writes.value(QStringLiteral("cover"));
    // value() gives an empty string for a missing key, so only contains() tells whether a cover
    // was chosen.
    const bool hasCover = writes.contains(QStringLiteral("cover"));
    // Starting afresh means that a field typed back to its recorded text drops out of `writes`.
    writes.clear();
    if (hasCover)
        writes.insert(QStringLiteral("cover"), cover);
    if (!item)
        return;
    const MetaMap edit = item->value(QStringLiteral("editMeta")).value<MetaMap>();
    for (const Row &row : std::as_const(wItems)) {
        if (!edit.contains(row.tag))
            continue;
        const QVariant entry = edit.value(row.tag);
        if (!isValid(entry))
            continue;
        const QString current = row.edit->text();
        if (entry.value<MetaValue>().value.toString() != current)
            writes.insert(row.tag, current);
    }
}

void WMeta::updateMeta() { updateMeta(item, writes); }

void WMeta::updateMeta(const Item &item, const MetaWrites &writes)
{
    if (!item)
        return;
    // Changes go into a local copy that is stored once at the end, and only if some tag matched.
    MetaMap edit = item->value(QStringLiteral("editMeta")).value<MetaMap>();
    bool changed = false;
    for (const auto &[key, text] : writes) {
        // A key without a record, such as "cover" when there is no tag of that name, is passed
        // over.
        if (!edit.contains(key))
            continue;
        const QVariant entry = edit.value(key);
        if (entry.metaType() != QMetaType::fromType<MetaValue>())
            continue;
        MetaValue mv = entry.value<MetaValue>();
        mv.value = text;
        edit.insert(key, QVariant::fromValue(mv));
        changed = true;
    }
    if (changed)
        item->setValue(QStringLiteral("editMeta"), QVariant::fromValue(edit));
}

void WMeta::setCover()
{
    if (!item)
        return;
    QString path = item->cover();
    if (path.isEmpty() || !QFileInfo::exists(path))
        path = Icons::cover();
    // Upright by its orientation tag, and a drawing without what its references name.
    const QPixmap picture = QPixmap::fromImage(imgPicture(path, labCover->size()));
    const QSize shown = fitCover(picture.size(), labCover->size());
    labCover->setPixmap(picture.isNull() ? QPixmap()
                                         : picture.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void WMeta::changeCover()
{
    const QStringList chosen = selDlgFiles(prePath, IMG_COMMON_EXTS, dlgParent);
    if (chosen.isEmpty() || !item)
        return;
    const QString path = chosen.first();
    prePath = QFileInfo(path).absolutePath();
    item->setCover(path);
    logInfo(QStringLiteral("Change cover to: ") + path);
    // Shows the new picture from the path just stored in the item.
    setCover();
    writes.insert(QStringLiteral("cover"), path);
}

void WMeta::setUI()
{
    areaMeta->setStyleSheet(StyleSheet::scrollArea());
    areaMetaWidget->setStyleSheet(StyleSheet::widget(QLatin1Char('#') + areaMetaWidget->objectName()));
    for (const Row &row : std::as_const(wStyles)) {
        row.label->setStyleSheet(StyleSheet::label());
        row.edit->setStyleSheet(row.writable ? StyleSheet::edit() : StyleSheet::editDisable());
    }
    // The cover is loaded again on each call; with no item this does nothing.
    setCover();
}

void WMeta::clearUI()
{
    // Rows go first and the lists that point into them right after, with nothing in between that
    // could use them.
    removeRows();
    // The page replaces its own record with an empty one; the panel lets go of it.
    item.reset();
    wItems.clear();
    writes.clear();
    wStyles.clear();
    labCover->clear();
}
