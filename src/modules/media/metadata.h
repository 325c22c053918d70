#pragma once
// Reading and writing a file's metadata with the metadata tool (exiftool).
//
//   MetaMap facts = getUIMeta(path);        // add thread: field -> text, then "editMeta"
//   MetaMap edit = facts.value("editMeta").value<MetaMap>();   // field -> MetaValue
//   MetaWrites w;  w.insert("Artist", "Ann Lee");
//   if (setMeta(path, w)) ...                // task thread: in place, all or nothing
//
// Values keep their colons ("2024:01:02 10:11:12"). The tool writes an edited copy, which takes
// the file's place only when the tool ended well (see editInPlace.h); a write still running at
// its time limit is killed, so the file is either fully written or untouched when setMeta
// returns.

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "modules/core/orderedMap.h"


// One metadata field: its value (only text is shown or edited), whether it may be edited and
// written back, and whether it gets a row.
struct MetaValue {
    QVariant value;
    bool writable = false;
    bool visible = true;
    bool operator==(const MetaValue &o) const
    {
        return value == o.value && writable == o.writable && visible == o.visible;
    }
};

using MetaMap = OrderedMap<QVariant>;      // tag -> value (MetaValue or anything else)
using MetaWrites = OrderedMap<QString>;    // tag -> new text, in edit order

Q_DECLARE_METATYPE(MetaValue)
Q_DECLARE_METATYPE(MetaMap)
Q_DECLARE_METATYPE(MetaWrites)

// The field descriptions never offered for writing.
extern const QStringList IMG_READONLY_TAGS;

// How long a metadata write may take before it is killed: the tool rewrites the whole file,
// and a few GB on a slow disk still fit.
inline constexpr int META_WRITE_TIMEOUT_MS = 120000;

// "Description : value" lines to a field map. Each line is cut at its first colon only;
// lines without a colon are skipped; a repeated description keeps its place, takes the value.
OrderedMap<QString> parseMetaLines(const QString &text);

// Every field the tool reports for the file (description -> text). Never throws.
OrderedMap<QString> getFileMeta(const QString &inPath);
// The tool's list of writable tag names (words apart by blanks), less IMG_READONLY_TAGS.
QSet<QString> parseWritableTags(const QString &text);
// The tag names the tool can write, less IMG_READONLY_TAGS. Never throws.
QSet<QString> getWritableTags();
// The field map plus "editMeta": description -> MetaValue. Never throws.
MetaMap getUIMeta(const QString &inPath);
// Writes the edits in place ("-Tag=value" each, in order). True when the tool ended in time
// with exit code 0 and the edited file took the file's place. A write-protected file is
// refused; a link is followed and stays. Never throws.
bool setMeta(const QString &inPath, const MetaWrites &writes, int timeoutMs = META_WRITE_TIMEOUT_MS);
// setMeta for a picture: its bytes must be the format its name says (".jpg" a JPEG, ".svg" a
// drawing...). An empty file, or one whose content is some other format or none, is refused
// and stays as it was: the tool would write it in whatever form it finds (an XMP packet in
// place of an empty drawing). Never throws.
bool setImgMeta(const QString &inPath, const MetaWrites &writes, int timeoutMs = META_WRITE_TIMEOUT_MS);
