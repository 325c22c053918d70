#pragma once
// Writing outputs safely, one facility for every module: an output appears under its final name
// only when complete, and never over an existing entry.
// - OutputFile, for what the program writes itself: an unnamed file in the target's folder
//   (O_TMPFILE), linked to its final name when complete, so a crash leaves nothing behind;
//   where the file system has no unnamed files, a short hidden name stands in.
// - TempOutput, for what external programs or libraries write by path: a short hidden name
//   beside the target, moved into place without replacing.
// Every hidden name handed out here (TempPath, TempOutput, TempFolder, the stand-in name of
// OutputFile) is written in the journal of temporaries (temporaries.h) before anything can
// create it, and crossed off by its owner when done with it; what a crash leaves behind goes at
// the next start.

#include <QString>

// Writes every byte to `fd`, again after an interrupted or short write: 0, or the system's
// error number (ENOSPC on a full disk).
int writeFully(int fd, const void *data, qint64 length);

// A hidden name for a program or a library to write by path, written in the journal of
// temporaries for as long as its owner lives. When the owner goes, whatever is still under the
// name (an output never moved into place) is removed with the link-safe remover and the name is
// crossed off, so no caller can leave its entry behind; only a name that could not be emptied
// stays listed, for the next start. It stands for its path; a temporary one does not, as it
// would cross its name off before anyone wrote there.
class TempPath {
public:
    TempPath() = default;                                   // no name
    explicit TempPath(const QString &path);                 // writes `path` down
    ~TempPath();
    TempPath(const TempPath &) = delete;
    TempPath &operator=(const TempPath &) = delete;

    const QString &path() const { return path_; }
    bool isEmpty() const { return path_.isEmpty(); }
    operator const QString &() const & { return path_; }
    operator const QString &() const && = delete;
    // Leaves what is under the name, and its entry, for the next start to deal with.
    void keep() { kept_ = true; }

private:
    QString path_;
    bool kept_ = false;
};

// A fresh short hidden name in the target's folder (".quillo-<random>.tmp"), whatever the
// length of the final name, so a name near the 255-byte limit still has a temporary.
TempPath tempPathFor(const QString &finalPath);
// The same in `folder`, ending in `ending`. A program that adds its own ending to the name it
// is given gets the name without it: the journal lists the file it really writes.
TempPath tempPathIn(const QString &folder, const QString &ending = QStringLiteral(".tmp"));

// Moves tempPath to finalPath only when nothing exists there (atomic, no replace).
// False when finalPath exists or the move fails; tempPath is then left as it was.
bool publishFile(const QString &tempPath, const QString &finalPath);

// Owns one temporary output: removes it (file or folder tree) unless it was published.
class TempOutput {
public:
    explicit TempOutput(const QString &finalPath);
    ~TempOutput();
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;

    const QString &path() const { return temp_; }          // write here
    const QString &finalPath() const { return final_; }
    bool publish();                                         // publishFile(path(), finalPath())
    bool published() const { return published_; }
    void discard();                                         // removes the temporary now

private:
    QString final_;
    QString temp_;
    bool published_ = false;
};

// A private folder (mode 0700) under a short hidden name in `parent`, removed with everything in
// it by the link-safe remover when the owner goes. path() is empty when it could not be made.
class TempFolder {
public:
    explicit TempFolder(const QString &parent);
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    bool ok() const { return !path_.isEmpty(); }
    const QString &path() const { return path_; }
    QString filePath(const QString &name) const;
    QString errorString() const { return error_; }
    // Removes it now; true when nothing stayed.
    bool remove();

private:
    QString path_;
    QString error_;
};

// One output written in-process through a descriptor. Opening failures leave ok() false with
// the system's error number in error(); nothing is created then.
class OutputFile {
public:
    explicit OutputFile(const QString &finalPath);
    ~OutputFile();                                          // discards unless published
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool ok() const { return fd_ >= 0 || published_; }
    int error() const { return error_; }
    int fd() const { return fd_; }
    const QString &finalPath() const { return final_; }
    bool unnamed() const { return unnamed_; }               // true: O_TMPFILE, no name until published
    // Flushes, closes and gives the file its final name; false (with error()) when the name is
    // taken (EEXIST) or the file system refused. The data is gone then.
    bool publish();
    bool published() const { return published_; }
    void discard();

private:
    QString final_;
    QString temp_;          // the stand-in name when unnamed files are not offered
    int fd_ = -1;
    int error_ = 0;
    bool unnamed_ = false;
    bool published_ = false;
};
