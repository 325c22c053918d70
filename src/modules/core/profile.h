#pragma once
// The encrypted settings profile: a small ordered map of JSON values, saved whole at every write.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

using ProfileDefaults = QList<std::pair<QString, QVariant>>;

// Key (32 bytes) and IV (16 bytes) of the profile file: SHA-256 of the decimal pid, the decimal plat and the
// pass phrase, and the first 16 bytes of SHA-256 of that text reversed. The default pass phrase is the build's.
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat);
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat, const QByteArray &passPhrase);

// AES-256-CFB8 in one pass; throws std::runtime_error on a bad key/IV length or an OpenSSL failure.
QByteArray profileCipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv, bool encrypt);

class Profile {
public:
    // Loads `path`, keeps the stored values of the keys of `defaults` and writes the file back. Never throws.
    // A file that cannot be read, decrypted or parsed is first renamed aside ("profile.bad", numbered when taken).
    Profile(int pid, int plat, const QString &path, const ProfileDefaults &defaults);

    // The value under `key`, as a copy. A missing key gives an invalid QVariant (and changes nothing);
    // JSON null gives a valid, null QVariant; lists are QVariantList, objects QVariantMap.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    // Stores the value and saves at once; a failed save is only logged and the value stays in memory.
    // QVariant types that JSON cannot hold are refused (logged) and leave the map as it was.
    void setValue(const QString &key, const QVariant &v);

    // Tolerant readers: a value of another type than expected never throws.
    // text(): a JSON text as it is; any other value in its printed form ("5", "True", "['a']"); missing: "".
    QString text(const QString &key) const;
    // textList(): the texts of a list, other items skipped; anything but a list gives an empty list.
    QStringList textList(const QString &key) const;

    QStringList keys() const;
    QString path() const { return m_path; }
    QString toString() const;           // diagnostics: the JSON text of the map

private:
    QByteArray loadLocked();
    void keepAsideLocked();
    void saveLocked();

    const int m_pid;
    const int m_plat;
    const QString m_path;
    mutable QMutex m_lock;              // guards m_data and the file
    nlohmann::ordered_json m_data;
};

// The process-wide settings store. PROFILE() throws std::logic_error while none is set.
Profile &PROFILE();
bool hasProfile();
// Set by start-up once; tests may set another one (an earlier object stays alive until exit).
void setProfile(std::unique_ptr<Profile> profile);
