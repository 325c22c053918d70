#pragma once
// The metadata editor panel: the file's cover beside a scrollable form of its fields.
//
//   wMeta = new WMeta(wTaskArea, /*editCover*/ false);  hlayTaskArea->addWidget(wMeta);
//   setItem():   wMeta->setItem(item);        // rows from item's "editMeta" (a MetaMap)
//   setUI():     wMeta->setUI();   clearUI(): wMeta->clearUI();
//   condition(): if (wMeta->writes.isEmpty()) return false;
//                option["writes"] = QVariant::fromValue(wMeta->writes);   // copy for the task
//   doTask():    w = taskOption()["writes"].value<MetaWrites>();
//                if (setMeta(path, w)) WMeta::updateMeta(item, w);       // worker thread
//
// "editMeta" maps each tag to a MetaValue (value, writable, visible); entries of other kinds,
// and values that are not text, get no row. `writes` holds tag -> new text for every writable
// field that differs from its record, and "cover" -> path once a cover was chosen. The panel
// lives on the interface thread; the static updateMeta touches only the (guarded) record.

#include "modules/media/metadata.h"
#include "ui_wMeta.h"
#include "widgets/framework/item.h"

#include <QList>
#include <QWidget>

class QFormLayout;
class QLabel;
class QLineEdit;

class WMeta : public QWidget, public Ui_wMeta
{
    Q_OBJECT
public:
    using MetaValue = ::MetaValue;

    // One row of the form.
    struct Row {
        QLabel *label = nullptr;
        QLineEdit *edit = nullptr;
        QString tag;        // wItems: the tag the edit writes back
        bool writable = false;
    };

    explicit WMeta(QWidget *parent = nullptr, bool editCover = true);

    void setUI();
    void clearUI();
    void setItem(const Item &newItem);
    // A MetaValue whose value is text.
    static bool isValid(const QVariant &entry);
    void setCover();
    // Folds `writes` into the records of the item's editMeta (writes itself is kept).
    void updateMeta();
    // The same for a record and a copy of the writes: safe on the task thread.
    static void updateMeta(const Item &item, const MetaWrites &writes);
    // The label text of a tag: "file_path" -> "File path", "MIME Type" -> "Mime type".
    static QString labelText(const QString &tag);
    // The size a picture of `picture` size is shown at in a box of `box` (never enlarged).
    static QSize fitCover(const QSize &picture, const QSize &box);

    QWidget *dlgParent = nullptr;       // parent of the cover dialog
    Item item;                          // shared with the page
    QList<Row> wItems;                  // writable rows, in row order
    MetaWrites writes;
    QList<Row> wStyles;                 // every row
    QString prePath;                    // where the cover dialog opens
    QFormLayout *layMeta = nullptr;
    QWidget *areaMetaWidget = nullptr;

public Q_SLOTS:
    void metaChanged(const QString &text);
    void changeCover();

private:
    void removeRows();
};
