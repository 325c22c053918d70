#pragma once
// Writing outputs safely: write under a hidden temporary name beside the target, then move it
// into place only when complete, and never over an existing entry.

#include <QString>

// A fresh hidden name in the target's folder: ".<name>.<random>.tmp".
QString tempPathFor(const QString &finalPath);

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
