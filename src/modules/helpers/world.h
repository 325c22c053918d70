#pragma once
// A helper program's world of its own: what it sees of this machine while it runs. The runner
// starts every helper through the system's sandbox tool (bubblewrap) and our launcher
// (launcher.cpp, plugins/confine), which applies Landlock last, inside:
//
// - a user namespace for every user, root included, so no capability reaches outside;
// - a mount namespace in which only the system's program and library folders (read-only), the
//   few files of /etc the helpers need, a /proc of its own, a minimal /dev, its inputs
//   (read-only), where its outputs go, its private run folder and the user's font folders
//   exist; nothing of the home, /run, /tmp, /var or /sys/class/net;
// - a PID namespace, so every process the helper starts ends with it;
// - a network namespace with no network, and no new user namespaces inside;
// - an environment from an allow list.
//
// What is out of reach is absent, so a converter looking for a picture outside its view finds
// no file and goes on without it.

#include <QString>
#include <QStringList>

class QProcessEnvironment;

struct WorldRequest {
    QString program;          // the helper's file, absolute
    QStringList readFiles;    // regular files it reads
    QStringList readFolders;  // folders it reads whole (a document's own folder)
    QStringList writeFiles;   // files it writes (they exist)
    QStringList writeFolders; // folders it may change whole
    QString runFolder;        // its private folder (home, temporaries)
    QString workingDirectory; // empty: the run folder
    int reportFd = -1;        // where the launcher says that it runs, and why it could not
                              // confine or start the helper
};

// The command that runs `request.program` with `arguments` in its world.
struct WorldCommand {
    QString program;
    QStringList arguments;
};
WorldCommand worldCommand(const WorldRequest &request, const QStringList &arguments);

// Whether helpers can have a world of their own here: the sandbox tool and the launcher are
// there and the kernel lets this user make the namespaces (tried once per user).
bool worldsAvailable();
// The launcher's file (plugins/confine beside the program).
QString launcherFile();
// Of /etc and /sys, what a helper reads (the rest is the machine's identity, its secrets and
// its network): also what Landlock grants where no world can be made.
const QStringList &systemFilesHelpersRead();

// For tests: act as if no namespace could be made (false), or as it is (true).
void setWorldsForTests(bool available);

// The environment a helper starts with: the locale and time zone of this one, a fixed search
// path, its homes pointed into its run folder, and nothing else of the user's (no bus, agent,
// display, or secrets a shell exported).
QProcessEnvironment helperEnvironment(const QString &runFolder);

// Writes the user's line of passwd and group into the run folder for the world's /etc, with
// the run folder as home. False when they could not be written.
bool writeIdentity(const QString &runFolder);
