/*
 * Stores key and value pairs in one vector and finds a key by scanning from the front, so a lookup
 * takes time in proportion to the entries. Insertion looks for the key first, which keeps keys
 * unique; lookup and removal rely on that and stop at the first match.
 */
#pragma once
// A small map that keeps its keys in insertion order (metadata fields, a record's keys).

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>
#include <vector>

// A map that keeps insertion order; setting an existing key replaces its value in place.
template <class V>
class OrderedMap
{
public:
    using Entry = std::pair<QString, V>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries)
    {
        // Goes through insert, so a repeated key keeps its first position and takes its last
        // value: {a,1}, {b,2}, {a,3} gives a=3, b=2.
        for (const Entry &e : entries)
            insert(e.first, e.second);
    }

    void insert(const QString &key, const V &value)
    {
        for (Entry &e : entries_)
            if (e.first == key) {
                e.second = value;
                return;
            }
        entries_.emplace_back(key, value);
    }
    V value(const QString &key, const V &fallback = V()) const
    {
        for (const Entry &e : entries_)
            if (e.first == key)
                return e.second;
        return fallback;
    }
    bool contains(const QString &key) const
    {
        for (const Entry &e : entries_)
            if (e.first == key)
                return true;
        return false;
    }
    bool remove(const QString &key)
    {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->first == key) {
                // Erasing invalidates the iterator, so the loop must end here; later entries move
                // up in order.
                entries_.erase(it);
                return true;
            }
        return false;
    }
    QStringList keys() const
    {
        QStringList out;
        for (const Entry &e : entries_)
            out << e.first;
        return out;
    }
    bool isEmpty() const { return entries_.empty(); }
    int size() const { return int(entries_.size()); }
    void clear() { entries_.clear(); }
    // Read-only iteration, so a caller cannot rename a key into a duplicate.
    typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    // Order counts: the same pairs inserted in another order compare unequal.
    bool operator==(const OrderedMap &o) const { return entries_ == o.entries_; }

private:
    std::vector<Entry> entries_;
};
