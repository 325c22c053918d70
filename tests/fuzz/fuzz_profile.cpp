// A settings profile file of any content (the input is the plain text; it is stored encrypted
// as the program stores it): loading, merging, keeping a bad file aside, writing back, and
// the tolerant readers of every key.

#include "modules/core/profile.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return std::make_unique<QTemporaryDir>(base + QStringLiteral("/quillo-fuzz-XXXXXX"));
    }();
    static const ProfileDefaults defaults = {{QStringLiteral("outputPath"), QStringLiteral("/home/user/Documents/Quillo")},
                                             {QStringLiteral("theme"), QStringLiteral("auto")},
                                             {QStringLiteral("favorites"), QStringList()}};
    constexpr int pid = 7, plat = 1;
    const QString path = dir->filePath(QStringLiteral("profile"));
    {
        const auto [key, iv] = key_iv(pid, plat);
        const QByteArray cipher = profileCipher(fuzz::bytes(data, size), key, iv, true);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(cipher) != cipher.size())
            abort();
    }
    {
        Profile profile(pid, plat, path, defaults);
        for (const QString &key : profile.keys()) {
            (void)profile.value(key);
            (void)profile.text(key);
            (void)profile.textList(key);
        }
        (void)profile.toString();
    }
    // Nothing of this run stays for the next one.
    QDir d(dir->path());
    for (const QString &name : d.entryList(QDir::Files | QDir::Hidden | QDir::System))
        d.remove(name);
    return 0;
}
