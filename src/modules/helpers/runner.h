#pragma once
// One runner for every external program: argument list, no shell, stdin closed, output read
// as it comes and split into lines at CR, LF and CRLF. Works on any thread, with or without
// an event loop. Every running program is registered so that quitting can kill them all, and
// each runs in a process group that ends, helpers and all, when its run ends or when this
// process dies in any way.
//
// Every program runs in a world of its own (world.h) that holds the system's program and data
// folders, the files its run reads, what its run writes, and a private work folder of its own
// that its home, temporary, settings and cache folders point into; Landlock holds it to the
// same inside. What a hostile input names (a drawing's picture, a book's "../../" reference, a
// document's linked file) is not there. It has no network, no other process and no socket of
// this machine in reach, and an environment of a few allowed variables. Where the system
// cannot make such a world, Landlock and a network namespace of its own hold it as far as the
// kernel allows, and the log says once what stays in reach.

#include <QString>
#include <QStringList>

#include <functional>

struct RunOptions {
    // Called on the calling thread for every complete line (without its line end).
    std::function<void(const QString &line)> onLine;
    // Polled while the program runs; true kills it and ends the run as cancelled.
    std::function<bool()> cancelled;
    int timeoutMs = -1;           // > 0: kill the program after this long (timedOut)
    bool strictUtf8 = false;      // invalid UTF-8 kills the program and fails the run (decodeError)
    bool mergeStderr = true;      // error output joins the lines; else it is kept in errorOutput
    QString workingDirectory;     // empty: the caller's
    bool logCommand = true;       // log the command line at info level before starting
    QString logText;              // logged instead of the command line when not empty
    QStringList environment;      // "NAME=value" entries set for this program only
    // What the run may touch besides its private folder and its standalone absolute arguments
    // that name regular files (it reads those). Absolute paths. An option's value is text
    // unless its path is named here.
    QStringList readFiles;        // files it reads: regular files only (checked, never opened)
    QStringList writeFiles;       // files it writes, made empty first when missing (never
                                  // through a link): read, write and truncate on each alone
    QStringList writeFolders;     // folders the run may change whole (private ones the caller made)
    // Exit codes besides 0 with which the program still did its work (qpdf's 3: done, with
    // warnings): such a run is not logged as a failed helper. Callers judge the run themselves.
    QList<int> goodExitCodes;
};

struct RunResult {
    bool started = false;
    bool crashed = false;         // ended by a signal (includes our kills)
    bool timedOut = false;
    bool cancelled = false;
    bool decodeError = false;
    int exitCode = -1;
    QString output;               // all lines, joined with "\n"
    QStringList lines;
    QString errorOutput;          // with mergeStderr off
    QString errorString;          // why it could not start, and the like

    // Exit code 0 and nothing went wrong. Callers still check the output they expect.
    bool ok() const { return started && !crashed && !timedOut && !cancelled && !decodeError && exitCode == 0; }
};

RunResult runProgram(const QString &program, const QStringList &arguments, const RunOptions &options = {});

// The command line as logged: arguments quoted where they hold blanks or quotes.
QString commandLineText(const QString &program, const QStringList &arguments);

// Kills every program started by runProgram that is still running.
void killAllPrograms();
// For quitting: kills them all and refuses every later start (the run ends as cancelled).
void shutDownPrograms();
int runningProgramCount();

// Whether programs run confined: in a world of their own (world.h) or under Landlock.
bool programsConfined();
// For tests: act as if the kernel offered no Landlock and no world could be made (false), or
// as it is (true).
void setConfinementForTests(bool available);
// For tests: act as if no namespace could be made for a program (false: no world of its own,
// no network of its own), or as it is.
void setNamespacesForTests(bool available);
