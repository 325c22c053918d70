#include "modules/helpers/world.h"

#include "modules/core/paths.h"
#include "modules/helpers/runReach.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic_bool worldsOff{false};   // tests: as if none could be made

const QString SandboxTool = QStringLiteral("/usr/bin/bwrap");

// Of /etc, what the helpers read: fonts, the loader's cache, the links that name the system's
// programs, the time zone, the interpreters' own settings and the image converter's tables.
// Never the machine's identity, its secrets or anyone's settings.
constexpr const char *EtcParts[] = {
    "/etc/fonts", "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives",
    "/etc/localtime", "/etc/timezone", "/etc/nsswitch.conf", "/etc/mime.types", "/etc/perl",
    "/etc/python3", "/etc/python3.11", "/etc/ImageMagick-6", "/etc/xdg", "/etc/os-release",
};

// The system's program and library folders; on a merged system some are links into /usr.
constexpr const char *SystemFolders[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/opt"};

// What the helpers read of /sys: how many processors there are, so they start as many threads.
constexpr const char *SysParts[] = {"/sys/devices/system/cpu"};

QString runUserName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QFile::decodeName(found->pw_name);
    return QStringLiteral("user");
}

QString runGroupName()
{
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(::getegid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
        return QFile::decodeName(found->gr_name);
    return QStringLiteral("user");
}

int depth(const QString &path)
{
    return int(path.count(QLatin1Char('/')));
}

bool under(const QString &path, const char *folder)
{
    const QLatin1String f(folder);
    return path == f || (path.startsWith(f) && path.size() > f.size() && path.at(f.size()) == QLatin1Char('/'));
}

// The namespaces every world has: root too is root only inside it, without capabilities.
QStringList namespaceArguments()
{
    return {QStringLiteral("--unshare-all"), QStringLiteral("--unshare-user"), QStringLiteral("--disable-userns"),
            QStringLiteral("--die-with-parent"), QStringLiteral("--cap-drop"), QStringLiteral("ALL")};
}

// The system's folders as they are here: bound read-only, or a link where the system has one.
QStringList systemFolderArguments()
{
    QStringList args;
    for (const char *folder : SystemFolders) {
        const QString path = QString::fromLatin1(folder);
        const QFileInfo info(path);
        if (info.isSymLink())
            args << QStringLiteral("--symlink") << info.symLinkTarget() << path;
        else if (info.isDir())
            args << QStringLiteral("--ro-bind") << path << path;
    }
    return args;
}

// Runs the sandbox tool once with the options every run uses; true when it ran a program.
bool sandboxWorks()
{
    QByteArrayList args = {"bwrap"};
    for (const QString &a : namespaceArguments() + systemFolderArguments())
        args << QFile::encodeName(a);
    args << "--proc" << "/proc" << "--dev" << "/dev" << "/usr/bin/true";
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char *envp[] = {nullptr};
    pid_t pid = -1;
    const QByteArray tool = QFile::encodeName(SandboxTool);
    const int rc = ::posix_spawn(&pid, tool.constData(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

const QStringList &systemFilesHelpersRead()
{
    static const QStringList files = [] {
        QStringList out;
        for (const char *part : EtcParts)
            out << QLatin1String(part);
        // The Java runtime's settings (the tests' validators run on it), whatever its version.
        for (const QString &java : QDir(QStringLiteral("/etc")).entryList({QStringLiteral("java-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
            out << QStringLiteral("/etc/") + java;
        for (const char *part : SysParts)
            out << QLatin1String(part);
        return out;
    }();
    return files;
}

QString launcherFile()
{
    return QDir(programDir()).filePath(QStringLiteral("plugins/confine"));
}

bool worldsAvailable()
{
    if (worldsOff.load())
        return false;
    // Found out once per user this process runs as (a test's child may change it).
    static QMutex mutex;
    static std::map<uid_t, bool> works;
    QMutexLocker lock(&mutex);
    const uid_t uid = ::geteuid();
    auto it = works.find(uid);
    if (it == works.end())
        it = works.emplace(uid, QFileInfo(SandboxTool).isExecutable() && sandboxWorks()).first;
    return it->second && QFileInfo(launcherFile()).isExecutable();
}

void setWorldsForTests(bool available)
{
    worldsOff = !available;
}

QProcessEnvironment helperEnvironment(const QString &runFolder)
{
    const QProcessEnvironment user = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    // How text, numbers and times read: the user's choice, nothing more.
    for (const QString &name : user.keys())
        if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || name == QLatin1String("TZ") ||
            name.startsWith(QLatin1String("LC_")))
            env.insert(name, user.value(name));
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("USER"), runUserName());
    env.insert(QStringLiteral("LOGNAME"), runUserName());
    const QString f = runFolder;
    const std::pair<const char *, QString> entries[] = {
        {"HOME", f},
        {"TMPDIR", f},
        {"TMP", f},
        {"TEMP", f},
        {"XDG_CONFIG_HOME", f + QStringLiteral("/.config")},
        {"XDG_CACHE_HOME", f + QStringLiteral("/.cache")},
        {"XDG_DATA_HOME", f + QStringLiteral("/.local/share")},
        {"XDG_STATE_HOME", f + QStringLiteral("/.local/state")},
        {"XDG_RUNTIME_DIR", f},
        {"CALIBRE_CONFIG_DIRECTORY", f + QStringLiteral("/.config/calibre")},
        {"CALIBRE_CACHE_DIRECTORY", f + QStringLiteral("/.cache/calibre")},
        {"CALIBRE_TEMP_DIR", f},
        {"MAGICK_TEMPORARY_PATH", f},
    };
    for (const auto &[name, value] : entries)
        env.insert(QString::fromLatin1(name), value);
    return env;
}

bool writeIdentity(const QString &runFolder)
{
    const QString home = runFolder;
    const QByteArray passwd = QStringLiteral("%1:x:%2:%3::%4:/bin/sh\n")
                                  .arg(runUserName())
                                  .arg(::geteuid())
                                  .arg(::getegid())
                                  .arg(home)
                                  .toUtf8();
    const QByteArray group = QStringLiteral("%1:x:%2:\n").arg(runGroupName()).arg(::getegid()).toUtf8();
    for (const auto &[name, bytes] : {std::pair{QStringLiteral("/.passwd"), passwd}, std::pair{QStringLiteral("/.group"), group}}) {
        QFile f(runFolder + name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(bytes) != bytes.size() || !f.flush())
            return false;
    }
    return true;
}

WorldCommand worldCommand(const WorldRequest &request, const QStringList &arguments)
{
    QStringList args = namespaceArguments() << QStringLiteral("--new-session");
    // The launcher's rules: the same world again, as Landlock sees it.
    QStringList rules;
    auto rule = [&rules](const char *kind, const QString &path) { rules << QLatin1String(kind) << path; };

    args << systemFolderArguments();
    for (const char *folder : SystemFolders)
        rule("-x", QString::fromLatin1(folder));
    for (const QString &part : systemFilesHelpersRead())
        args << QStringLiteral("--ro-bind-try") << part << part;
    // Who the helper is, with its home in its run folder.
    args << QStringLiteral("--ro-bind") << request.runFolder + QStringLiteral("/.passwd") << QStringLiteral("/etc/passwd");
    args << QStringLiteral("--ro-bind") << request.runFolder + QStringLiteral("/.group") << QStringLiteral("/etc/group");
    // The world's /etc holds only those; of /sys, only what the list names.
    rule("-r", QStringLiteral("/etc"));
    for (const QString &part : systemFilesHelpersRead())
        if (!part.startsWith(QLatin1String("/etc/")))
            rule("-r", part);
    args << QStringLiteral("--ro-bind-try") << QStringLiteral("/var/cache/fontconfig") << QStringLiteral("/var/cache/fontconfig");
    rule("-r", QStringLiteral("/var/cache/fontconfig"));
    args << QStringLiteral("--proc") << QStringLiteral("/proc") << QStringLiteral("--dev") << QStringLiteral("/dev");
    rule("-r", QStringLiteral("/proc"));
    rule("-r", QStringLiteral("/dev"));
    rule("-w", QStringLiteral("/dev/null"));
    rule("-W", QStringLiteral("/dev/shm"));

    // The run's own paths, parents before what lies in them, so a file written inside a folder
    // read whole stays writable. Those the world has of its own (/proc, /dev but for what lies in
    // /dev/shm) are left out, and so is what is not there.
    enum Kind { Place, ReadExec, Read, WriteFile, WriteFolder };
    struct Bind {
        QString path;
        Kind kind;
    };
    std::vector<Bind> binds;
    auto add = [&binds](const QString &path, Kind kind) {
        if (path.isEmpty() || !QDir::isAbsolutePath(path))
            return;
        // What the world has already: its own /proc and /dev, the system's folders.
        auto there = [](const QString &p) {
            if (under(p, "/proc") || (under(p, "/dev") && !p.startsWith(QLatin1String("/dev/shm/"))))
                return true;
            for (const char *folder : SystemFolders)
                if (under(p, folder))
                    return true;
            return false;
        };
        const QString clean = QDir::cleanPath(path);
        const QString real = QFileInfo(clean).canonicalFilePath();
        if (real.isEmpty() || there(clean) || there(real))
            return;
        binds.push_back({clean, kind});
        // A path with a link in it is also there as it resolves, for a helper that resolves it.
        if (!real.isEmpty() && real != clean)
            binds.push_back({real, kind});
    };
    const QString helpers = QDir(programDir()).filePath(QStringLiteral("plugins"));
    add(helpers, ReadExec);
    add(request.program, ReadExec);
    for (const QString &path : request.readFiles)
        add(path, Read);
    for (const QString &path : request.readFolders)
        add(path, Read);
    for (const QString &path : userFontFolders())
        add(path, Read);
    if (!userFontFolders().isEmpty())
        add(userFontCache(), Read);
    for (const QString &path : request.writeFiles)
        add(path, WriteFile);
    for (const QString &path : request.writeFolders)
        add(path, WriteFolder);
    add(request.runFolder, WriteFolder);
    // The folder it starts in is there, though empty unless the run names what lies in it.
    add(request.workingDirectory, Place);
    std::stable_sort(binds.begin(), binds.end(), [](const Bind &a, const Bind &b) {
        const int da = depth(a.path), db = depth(b.path);
        return da != db ? da < db : a.kind < b.kind;
    });
    // What a folder bound before already shows needs no mount of its own: one would be a
    // mount point that the helper could neither remove nor replace (a tool that rewrites a
    // file in a folder it may change does both).
    auto covers = [](Kind folder, Kind inside) {
        return folder == WriteFolder || (folder == Read && inside == Read) || (folder == ReadExec && inside <= Read);
    };
    std::vector<const Bind *> folders;
    for (const Bind &b : binds) {
        bool shown = false;
        for (const Bind *f : folders)
            shown = shown || (b.kind != Place && covers(f->kind, b.kind) && b.path.startsWith(f->path + QLatin1Char('/')));
        if (shown)
            continue;
        if (b.kind != WriteFile && QFileInfo(b.path).isDir())
            folders.push_back(&b);
        if (b.kind == Place) {
            args << QStringLiteral("--dir") << b.path;
            continue;
        }
        const bool write = b.kind == WriteFile || b.kind == WriteFolder;
        args << (write ? QStringLiteral("--bind") : QStringLiteral("--ro-bind")) << b.path << b.path;
        rule(b.kind == ReadExec ? "-x" : b.kind == Read ? "-r" : b.kind == WriteFile ? "-w" : "-W", b.path);
    }
    args << QStringLiteral("--chdir") << (request.workingDirectory.isEmpty() ? request.runFolder : request.workingDirectory);

    const QString launcher = launcherFile();
    args << launcher << QString::number(request.reportFd) << rules << QStringLiteral("--") << request.program << arguments;
    return {SandboxTool, args};
}
