#pragma once
// The record of one input file of a tool, shared by the tool's list, its model and
// delegate, the work queue and the worker that took it.

#include <QMetaType>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "modules/core/orderedMap.h"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// How Start runs a tool's task.
enum class TaskType { sequence = 1, singleProgress, singleAnimation };

// Result state of a whole-job task, shown by the status area.
enum class TaskStatus { Common = 1, Running, Success, Fail };

// Per-record task status as the views paint it.
enum class ToolViewStatus { normal = 1, running, success, failure };

// A mapping that keeps its keys in insertion order (the answer of getMeta, the tool keys
// of a record). Setting an existing key replaces its value in place.
class ItemMap : public OrderedMap<QVariant>
{
public:
    using OrderedMap::OrderedMap;
};

// One record. Every field is read and written through its accessor, under the record's own
// lock, because the add thread, the task workers and the painting interface thread all
// touch records. `view()` gives a consistent copy of every field for painting.
//
// Keys: the eleven template keys (inPath, outPath, size, status, display, hasProgress,
// progress, coverSize, cover, hasThumbnail, thumbnail), then `hash` once a file was added,
// then the tool's own keys in the order they were first set. `value`/`setValue` reach every
// key by name; the typed keys are converted (status as ToolViewStatus, coverSize as QSize,
// display as QStringList).
class ItemRecord
{
public:
    struct View {
        QString inPath;
        QString outPath;
        qint64 size = 0;
        ToolViewStatus status = ToolViewStatus::normal;
        QStringList display;
        bool hasProgress = false;
        int progress = 0;
        QSize coverSize{0, 0};
        QString cover;
        bool hasThumbnail = false;
        QString thumbnail;
        QString hash;
        bool hasHash = false;
        ItemMap extra;
    };

    ItemRecord() = default;
    ItemRecord(const ItemRecord &other) : d_(other.view()) {}
    ItemRecord &operator=(const ItemRecord &other)
    {
        if (this != &other) {
            View copy = other.view();
            std::lock_guard<std::mutex> lock(mutex_);
            d_ = std::move(copy);
        }
        return *this;
    }

    // A new record with its own copy of every value (the per-file copy of a template).
    std::shared_ptr<ItemRecord> clone() const { return std::make_shared<ItemRecord>(*this); }

    View view() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return d_;
    }

    QString inPath() const { return get(&View::inPath); }
    void setInPath(const QString &v) { set(&View::inPath, v); }
    QString outPath() const { return get(&View::outPath); }
    void setOutPath(const QString &v) { set(&View::outPath, v); }
    qint64 size() const { return get(&View::size); }
    void setSize(qint64 v) { set(&View::size, v); }
    ToolViewStatus status() const { return get(&View::status); }
    void setStatus(ToolViewStatus v) { set(&View::status, v); }
    QStringList display() const { return get(&View::display); }
    void setDisplay(const QStringList &v) { set(&View::display, v); }
    bool hasProgress() const { return get(&View::hasProgress); }
    void setHasProgress(bool v) { set(&View::hasProgress, v); }
    int progress() const { return get(&View::progress); }
    void setProgress(int v) { set(&View::progress, v); }
    QSize coverSize() const { return get(&View::coverSize); }
    void setCoverSize(const QSize &v) { set(&View::coverSize, v); }
    QString cover() const { return get(&View::cover); }
    void setCover(const QString &v) { set(&View::cover, v); }
    bool hasThumbnail() const { return get(&View::hasThumbnail); }
    void setHasThumbnail(bool v) { set(&View::hasThumbnail, v); }
    QString thumbnail() const { return get(&View::thumbnail); }
    void setThumbnail(const QString &v) { set(&View::thumbnail, v); }
    QString hash() const { return get(&View::hash); }
    void setHash(const QString &v)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        d_.hash = v;
        d_.hasHash = true;
    }
    bool hasHash() const { return get(&View::hasHash); }

    // Any key by name; an unknown key answers `fallback`.
    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    void setValue(const QString &key, const QVariant &value);
    bool contains(const QString &key) const;
    bool remove(const QString &key);   // tool keys only
    QStringList keys() const;
    // Entries of `m` replace entries of the same key (the answer of getMeta).
    void merge(const ItemMap &m);

    // The eleven keys every template has, in their order.
    static const QStringList &templateKeys();

private:
    template <class T>
    T get(T View::*field) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return d_.*field;
    }
    template <class T, class V>
    void set(T View::*field, const V &v)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        d_.*field = v;
    }
    void setValueLocked(const QString &key, const QVariant &value);

    mutable std::mutex mutex_;
    View d_;
};

using Item = std::shared_ptr<ItemRecord>;
using ItemList = QList<Item>;

Q_DECLARE_METATYPE(Item)
Q_DECLARE_METATYPE(ToolViewStatus)
Q_DECLARE_METATYPE(TaskType)
Q_DECLARE_METATYPE(TaskStatus)

// ---- inline definitions -------------------------------------------------------------

inline const QStringList &ItemRecord::templateKeys()
{
    static const QStringList keys{QStringLiteral("inPath"),   QStringLiteral("outPath"),
                                  QStringLiteral("size"),     QStringLiteral("status"),
                                  QStringLiteral("display"),  QStringLiteral("hasProgress"),
                                  QStringLiteral("progress"), QStringLiteral("coverSize"),
                                  QStringLiteral("cover"),    QStringLiteral("hasThumbnail"),
                                  QStringLiteral("thumbnail")};
    return keys;
}

inline QVariant ItemRecord::value(const QString &key, const QVariant &fallback) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (key == QLatin1String("inPath")) return d_.inPath;
    if (key == QLatin1String("outPath")) return d_.outPath;
    if (key == QLatin1String("size")) return QVariant::fromValue<qint64>(d_.size);
    if (key == QLatin1String("status")) return QVariant::fromValue(d_.status);
    if (key == QLatin1String("display")) return d_.display;
    if (key == QLatin1String("hasProgress")) return d_.hasProgress;
    if (key == QLatin1String("progress")) return d_.progress;
    if (key == QLatin1String("coverSize")) return d_.coverSize;
    if (key == QLatin1String("cover")) return d_.cover;
    if (key == QLatin1String("hasThumbnail")) return d_.hasThumbnail;
    if (key == QLatin1String("thumbnail")) return d_.thumbnail;
    if (key == QLatin1String("hash")) return d_.hasHash ? QVariant(d_.hash) : fallback;
    return d_.extra.value(key, fallback);
}

inline void ItemRecord::setValueLocked(const QString &key, const QVariant &v)
{
    if (key == QLatin1String("inPath")) d_.inPath = v.toString();
    else if (key == QLatin1String("outPath")) d_.outPath = v.toString();
    else if (key == QLatin1String("size")) d_.size = v.toLongLong();
    else if (key == QLatin1String("status")) d_.status = v.value<ToolViewStatus>();
    else if (key == QLatin1String("display")) {
        // One text (icon tools) is kept as a list of one.
        d_.display = v.metaType().id() == QMetaType::QString ? QStringList{v.toString()}
                                                             : v.toStringList();
    }
    else if (key == QLatin1String("hasProgress")) d_.hasProgress = v.toBool();
    else if (key == QLatin1String("progress")) d_.progress = v.toInt();
    else if (key == QLatin1String("coverSize")) d_.coverSize = v.toSize();
    else if (key == QLatin1String("cover")) d_.cover = v.toString();
    else if (key == QLatin1String("hasThumbnail")) d_.hasThumbnail = v.toBool();
    else if (key == QLatin1String("thumbnail")) d_.thumbnail = v.toString();
    else if (key == QLatin1String("hash")) {
        d_.hash = v.toString();
        d_.hasHash = true;
    }
    else d_.extra.insert(key, v);
}

inline void ItemRecord::setValue(const QString &key, const QVariant &v)
{
    std::lock_guard<std::mutex> lock(mutex_);
    setValueLocked(key, v);
}

inline void ItemRecord::merge(const ItemMap &m)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &e : m)
        setValueLocked(e.first, e.second);
}

inline bool ItemRecord::contains(const QString &key) const
{
    if (templateKeys().contains(key))
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (key == QLatin1String("hash"))
        return d_.hasHash;
    return d_.extra.contains(key);
}

inline bool ItemRecord::remove(const QString &key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return d_.extra.remove(key);
}

inline QStringList ItemRecord::keys() const
{
    QStringList out = templateKeys();
    std::lock_guard<std::mutex> lock(mutex_);
    if (d_.hasHash)
        out << QStringLiteral("hash");
    out << d_.extra.keys();
    return out;
}
