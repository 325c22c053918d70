#pragma once
// Changing a file in place (tags, metadata): the changed content is written as a new file beside
// it, which then takes its place in one rename, so the file is always either the old one or the
// whole new one, also after a crash or a power cut.
//
//   EditInPlace edit(path);          // follows a link; refuses a write-protected file
//   if (!edit.ok()) fail(edit.error());
//   // the tool reads edit.target() (or a copy made with copyTarget()) and writes edit.newPath()
//   if (!edit.replace()) fail(edit.error());
//
// A write-protected file is one whose owner may not write it: it is refused whoever runs the
// program, the super-user included. A symbolic link stays as it is and the file it names is the
// one changed. replace() gives the new file the old one's owner, mode, extended attributes
// (access control lists among them) and inode flags (chattr), flushes it to disk, renames it
// over the old one and flushes the folder. A file with other hard links, or whose owner,
// attributes or flags the new file cannot take, keeps its identity instead: the new content is
// written back into it, with the old and the new content kept beside it and recorded
// (temporaries.h) until the file holds the new one on disk, so a crash half-way is undone at the
// next start. A file changed or replaced by someone else since
// the edit began is left to them and the edit fails; edits of one file in this process run one
// after the other, and replace() waits for the file's lock against the sweep and other runs
// (temporaries.h): for FileLockWaitMs at most, and not past a Stop (stop.h); then it fails and
// writes nothing. A write-back that an ended run left unsettled is put right first, as the next
// start would; one that cannot be is refused, saying why.
// Whatever was not put in place is removed when the object goes.

#include "modules/core/output.h"
#include "modules/core/temporaries.h"

#include <QString>

#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

class EditInPlace {
public:
    explicit EditInPlace(const QString &path);
    ~EditInPlace();
    EditInPlace(const EditInPlace &) = delete;
    EditInPlace &operator=(const EditInPlace &) = delete;

    // False when the file is refused or no new file can be made beside it; error() says why.
    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    // The file that is changed: absolute, every link resolved.
    const QString &target() const { return target_; }
    // Where the new content goes: the target's name in a private folder beside it (so on its
    // file system), never a longer name than the target's own.
    const QString &newPath() const { return newPath_; }
    // Copies the target to newPath(), for programs that change the file they are given.
    bool copyTarget();
    // Puts the new file in the target's place (see above). False, with error(), when the new
    // file is missing or empty or a step failed; the target is then as it was, unless only the
    // last flush of the folder failed, or a write-back failed and so did putting the old content
    // back (the error says where it is kept; the next start puts it back).
    bool replace();

    // For tests only: called at these points of replace() with the target, on the editing thread
    // (Renaming: locked and checked, just before the rename).
    enum class Step { Publishing, WritingBack, WrittenBack, Renaming };
    using Hook = void (*)(Step, const QString &target);
    static void setTestHook(Hook hook);

private:
    bool fail(const QString &why);
    QString unsettledText(Unsettled u) const;
    bool unchanged(int fd) const;
    bool carryOver(int fd, const struct stat &fresh);
    bool writeBack(int fd);

    // The old content being copied aside for a write-back, begun as soon as one is foreseen.
    struct Aside;
    std::unique_ptr<Aside> aside_;
    QString path_;
    QString target_;
    QString newPath_;
    QString error_;
    std::unique_ptr<TempFolder> work_;
    // Holds the file against other edits in this process from before it is read to the end.
    bool editing_ = false;
    // The file as the edit found it, open for reading from then on.
    int in_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t size_ = 0;
    timespec mtime_{};
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};
