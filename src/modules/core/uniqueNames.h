#pragma once
// Output names that never collide: a name handed out is reserved until its task ends.

#include <QString>
#include <QStringList>

// ---- Output names ---------------------------------------------------------------------------

// The wanted path when free, else "stem - N.ext" (files) / "name - N" (folders), first free N
// from 1. A name is taken by any existing entry or by a reservation: every name handed out is
// reserved for the whole process until releaseUniqueName() (or the UniqueNameScope that was
// active on the calling thread ends), so parallel callers never get the same name.
// A numbered name that would pass 255 bytes has its stem shortened (whole characters) to fit.
// A wanted path whose name is empty, "." or ".." names no entry of the folder: "" comes back,
// and writing to "" fails.
QString genUniqueFileName(const QString &wanted);
QString genUniquePath(const QString &wanted);
void releaseUniqueName(const QString &path);
bool isUniqueNameReserved(const QString &path);

// Collects the names handed out on this thread while it lives and releases them at its end.
// Scopes nest; names go to the innermost one. One scope per task.
class UniqueNameScope {
public:
    UniqueNameScope();
    ~UniqueNameScope();
    UniqueNameScope(const UniqueNameScope &) = delete;
    UniqueNameScope &operator=(const UniqueNameScope &) = delete;

    void adopt(const QString &path);   // release this name too at the end
    void releaseAll();
    QStringList names() const;

private:
    QStringList names_;
    UniqueNameScope *outer_;
};
