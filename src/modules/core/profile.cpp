#include "profile.h"

#include "buildconfig.h"
#include "jsontext.h"
#include "jsonRead.h"
#include "log.h"
#include "processWide.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

// The profile is read before the window appears, so its cipher comes from libgcrypt, which the
// process has loaded from the start (Qt's logging library needs it): OpenSSL would be opened
// then, and opening it holds the loader's lock while the application loads its plugins.
#include <gcrypt.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

using nlohmann::ordered_json;

namespace {

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QString describe(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

std::pair<QByteArray, QByteArray> key_iv(int pid, int plat, const QByteArray &passPhrase)
{
    const QString text = QString::number(pid) + QString::number(plat) + QString::fromUtf8(passPhrase);
    QList<uint> chars = text.toUcs4();
    std::reverse(chars.begin(), chars.end());
    const QString reversed = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), chars.size());
    return {sha256(text.toUtf8()), sha256(reversed.toUtf8()).left(16)};
}

std::pair<QByteArray, QByteArray> key_iv(int pid, int plat)
{
    return key_iv(pid, plat, QByteArrayLiteral(QUILLO_PROFILE_PASSPHRASE));
}

namespace {

// libgcrypt wants to be set up once before first use, by whoever uses it first; nothing else in
// the process sets it up.
bool gcryptReady()
{
    static const bool ready = [] {
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            if (!gcry_check_version(GCRYPT_VERSION))
                return false;
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    return ready;
}

} // namespace

QByteArray profileCipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv, bool encrypt)
{
    if (key.size() != 32 || iv.size() != 16) throw std::runtime_error("wrong key or IV length");
    if (!gcryptReady()) throw std::runtime_error("libgcrypt is older than the program was built with");
    gcry_cipher_hd_t handle = nullptr;
    if (gcry_cipher_open(&handle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CFB8, 0) != 0)
        throw std::runtime_error("cannot set up AES-256-CFB8");
    // Closing the handle wipes the key schedule.
    const std::unique_ptr<gcry_cipher_handle, void (*)(gcry_cipher_hd_t)> closer(handle, gcry_cipher_close);
    QByteArray out(data.size(), Qt::Uninitialized);
    const bool done = gcry_cipher_setkey(handle, key.constData(), size_t(key.size())) == 0
                      && gcry_cipher_setiv(handle, iv.constData(), size_t(iv.size())) == 0
                      && (encrypt ? gcry_cipher_encrypt(handle, out.data(), size_t(out.size()), data.constData(),
                                                        size_t(data.size()))
                                  : gcry_cipher_decrypt(handle, out.data(), size_t(out.size()), data.constData(),
                                                        size_t(data.size())))
                             == 0;
    if (!done) throw std::runtime_error("AES-256-CFB8 failed");
    return out;
}

Profile::Profile(int pid, int plat, const QString &path, const ProfileDefaults &defaults)
    : m_pid(pid), m_plat(plat), m_path(path), m_data(ordered_json::object())
{
    QMutexLocker lock(&m_lock);
    for (const auto &[key, value] : defaults) {
        try {
            m_data[key.toStdString()] = toJson(value);
        } catch (const std::exception &e) {
            logError(QStringLiteral("ERR - load profile: default of ") + key + QStringLiteral(": ") + describe(e));
        }
    }
    QByteArray storedText;
    try {
        storedText = loadLocked();
    } catch (const std::exception &e) {
        // The file could not be kept aside: leave it untouched rather than overwrite the user's settings.
        logError(QStringLiteral("ERR - load profile: ") + describe(e));
        return;
    } catch (...) {
        logError(QStringLiteral("ERR - load profile: unknown error"));
        return;
    }
    // A file that already holds the merged values is left as it is: the same text would be
    // written again (the cipher is deterministic), at the cost of a disk flush at every start.
    if (storedText.isEmpty() || storedText != jsonText(m_data))
        saveLocked();
}

// Reads and merges the stored values and returns the text read, or nothing when there was no
// usable file. Throws only when an unreadable file cannot be moved aside.
QByteArray Profile::loadLocked()
{
    const QFileInfo info(m_path);
    if (!info.exists()) return QByteArray();

    ordered_json stored;
    QByteArray plain;
    try {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
        const QByteArray cipher = f.readAll();
        if (f.error() != QFileDevice::NoError) throw std::runtime_error(f.errorString().toStdString());
        f.close();
        const auto [key, iv] = key_iv(m_pid, m_plat);
        plain = profileCipher(cipher, key, iv, false);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(plain);
        Q_UNUSED(decoded)
        if (utf8.hasError()) throw std::runtime_error("the content is not valid UTF-8");
        if (plain.startsWith("\xEF\xBB\xBF")) throw std::runtime_error("the content starts with a byte order mark");
        stored = readJsonText(plain.constData(), plain.constData() + plain.size());
    } catch (const std::exception &e) {
        logError(QStringLiteral("ERR - load profile: ") + describe(e));
        keepAsideLocked();
        return QByteArray();
    }
    if (!stored.is_object()) {
        logError(QStringLiteral("ERR - load profile2: the stored value is not an object but ")
                 + QString::fromUtf8(stored.type_name()));
        keepAsideLocked();
        return QByteArray();
    }
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        auto here = m_data.find(it.key());
        if (here != m_data.end()) *here = it.value();
    }
    return plain;
}

// Moves an unusable profile file out of the way so that writing the defaults never destroys it.
void Profile::keepAsideLocked()
{
    if (!QFileInfo(m_path).isFile()) return;
    QString aside = m_path + QStringLiteral(".bad");
    for (int n = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
        if (n > 999) throw std::runtime_error("no free name to keep the unreadable profile aside");
        aside = m_path + QStringLiteral(".bad.") + QString::number(n);
    }
    QFile f(m_path);
    if (!f.rename(aside))
        throw std::runtime_error(("cannot keep the unreadable profile aside: " + f.errorString()).toStdString());
    logWarning(QStringLiteral("The unreadable profile was kept as: ") + aside);
}

void Profile::saveLocked()
{
    try {
        const auto [key, iv] = key_iv(m_pid, m_plat);
        const QByteArray cipher = profileCipher(jsonText(m_data), key, iv, true);
        // Written beside the target and renamed over it, so a crash never leaves half a file.
        QSaveFile f(m_path);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(f.errorString().toStdString());
        if (f.write(cipher) != cipher.size()) throw std::runtime_error(f.errorString().toStdString());
        if (!f.commit()) throw std::runtime_error(f.errorString().toStdString());
    } catch (const std::exception &e) {
        logError(QStringLiteral("ERR - save profile: ") + describe(e));
    } catch (...) {
        logError(QStringLiteral("ERR - save profile: unknown error"));
    }
}

QVariant Profile::value(const QString &key) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_data.find(key.toStdString());
    if (it == m_data.end()) return QVariant();
    return fromJson(*it);
}

bool Profile::contains(const QString &key) const
{
    QMutexLocker lock(&m_lock);
    return m_data.contains(key.toStdString());
}

void Profile::setValue(const QString &key, const QVariant &v)
{
    ordered_json j;
    try {
        j = toJson(v);
    } catch (const std::exception &e) {
        logError(QStringLiteral("ERR - save profile: ") + describe(e));
        return;
    }
    QMutexLocker lock(&m_lock);
    m_data[key.toStdString()] = std::move(j);
    saveLocked();
}

QString Profile::text(const QString &key) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_data.find(key.toStdString());
    if (it == m_data.end()) return QString();
    return jsonRepr(*it, true);
}

QStringList Profile::textList(const QString &key) const
{
    QMutexLocker lock(&m_lock);
    QStringList out;
    const auto it = m_data.find(key.toStdString());
    if (it == m_data.end() || !it->is_array()) return out;
    for (const auto &item : *it)
        if (item.is_string()) out << QString::fromStdString(item.get<std::string>());
    return out;
}

QStringList Profile::keys() const
{
    QMutexLocker lock(&m_lock);
    QStringList out;
    for (auto it = m_data.begin(); it != m_data.end(); ++it) out << QString::fromStdString(it.key());
    return out;
}

QString Profile::toString() const
{
    QMutexLocker lock(&m_lock);
    return QString::fromLatin1(jsonText(m_data));
}

namespace {
ProcessWide<Profile> g_profile("PROFILE");
} // namespace

Profile &PROFILE() { return g_profile.get(); }
bool hasProfile() { return g_profile.isSet(); }
void setProfile(std::unique_ptr<Profile> profile) { g_profile.set(std::move(profile)); }
