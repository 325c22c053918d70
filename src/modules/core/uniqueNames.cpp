/*
 * Hands out output paths that are free on disk and not promised to another caller. Both generators
 * normalise the wanted path and differ only in where the counter goes; pickName tests and reserves
 * under g_nameMutex, then gives the name to the calling thread's innermost scope, which releases
 * it at its end. No file is created, so a reservation binds this process alone.
 */
#include "modules/core/uniqueNames.h"

#include "modules/core/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <sys/stat.h>

// ---- Output names ---------------------------------------------------------------------------

namespace {
QMutex g_nameMutex;
QSet<QString> g_reserved;
// One pointer per thread, so it needs no lock, and a scope does not collect names picked on other
// threads.
thread_local UniqueNameScope *t_scope = nullptr;

// Relative and absolute spellings of one path share a key; links are not resolved.
QString reserveKey(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

bool entryExists(const QString &path)
{
    struct stat st;
    // lstat also finds a link whose target is missing, so such a name counts as taken.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString joinName(const QString &dir, const QString &name)
{
    if (dir.isEmpty())
        return name;
    if (dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char('/') + name;
}

// "stem" + tail, with the stem cut (at a character boundary) so the name fits in 255 bytes.
QString fitName(const QString &stem, const QString &tail)
{
    constexpr qsizetype MAX_NAME = 255;
    // The limit is in bytes, not characters: the tail " - 1.mp4" takes 8 and leaves 247 for the
    // stem.
    const qsizetype room = MAX_NAME - QFile::encodeName(tail).size();
    QString cut = stem;
    while (!cut.isEmpty() && QFile::encodeName(cut).size() > room) {
        cut.chop(1);
        // chop removes one UTF-16 unit; a high surrogate left at the end has just lost its other
        // half.
        if (!cut.isEmpty() && cut.back().isHighSurrogate())
            cut.chop(1);   // never half a character
    }
    return cut + tail;
}

// A last component that would name the folder itself or its parent.
bool namesNoEntry(const QString &wanted)
{
    QString w = wanted;
    const QString name = w.mid(w.lastIndexOf(QLatin1Char('/')) + 1);
    return wanted.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
}

// Picks and reserves the first free name; numbered(n) forms the candidate for counter n.
template <typename Numbered>
QString pickName(const QString &wanted, Numbered numbered)
{
    // Held from the test to the insertion; otherwise two threads could find the same name free.
    QMutexLocker lock(&g_nameMutex);
    auto freeName = [](const QString &p) { return !g_reserved.contains(reserveKey(p)) && !entryExists(p); };
    QString chosen;
    for (qint64 counter = 1;; ++counter) {
        // Tried again in every round, as the entry on disk may have gone meanwhile.
        if (freeName(wanted)) {
            chosen = wanted;
            break;
        }
        const QString candidate = numbered(counter);
        if (freeName(candidate)) {
            chosen = candidate;
            break;
        }
    }
    g_reserved.insert(reserveKey(chosen));
    lock.unlock();
    if (t_scope)
        t_scope->adopt(chosen);
    return chosen;
}
} // namespace

QString genUniqueFileName(const QString &wanted)
{
    if (namesNoEntry(wanted))
        return QString();
    const QString path = normPath(wanted);
    const QString dir = pathParent(path);
    const QString stem = pathStem(path);
    const QString ext = pathSuffix(path);
    // A taken "clip.mp4" becomes "clip - 1.mp4".
    return pickName(path, [&](qint64 n) { return joinName(dir, fitName(stem, QStringLiteral(" - ") + QString::number(n) + ext)); });
}

QString genUniquePath(const QString &wanted)
{
    if (namesNoEntry(wanted))
        return QString();
    const QString path = normPath(wanted);
    const QString dir = pathParent(path);
    const QString name = pathName(path);
    // The whole name counts as the stem here, so a taken folder "v1.2" becomes "v1.2 - 1".
    return pickName(path, [&](qint64 n) { return joinName(dir, fitName(name, QStringLiteral(" - ") + QString::number(n))); });
}

void releaseUniqueName(const QString &path)
{
    QMutexLocker lock(&g_nameMutex);
    g_reserved.remove(reserveKey(normPath(path)));
}

bool isUniqueNameReserved(const QString &path)
{
    QMutexLocker lock(&g_nameMutex);
    return g_reserved.contains(reserveKey(normPath(path)));
}

UniqueNameScope::UniqueNameScope() : outer_(t_scope) { t_scope = this; }

UniqueNameScope::~UniqueNameScope()
{
    releaseAll();
    // Scopes must end in reverse order of their start, on the thread that made them, for the outer
    // one to become current again.
    if (t_scope == this)
        t_scope = outer_;
}

void UniqueNameScope::adopt(const QString &path) { names_ << path; }

void UniqueNameScope::releaseAll()
{
    for (const QString &n : std::as_const(names_))
        releaseUniqueName(n);
    names_.clear();
}

QStringList UniqueNameScope::names() const { return names_; }
