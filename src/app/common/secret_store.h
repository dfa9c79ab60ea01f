// Where the sign-in token is kept between runs, away from the preferences
// file (which is plain text, readable by every program of the user and
// copied into backups). macOS: the login Keychain (a platform back-end,
// installed at start). Elsewhere (development builds): one file per secret
// in a folder only the user can open.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // Names are short identifiers chosen by this program ("token").
    virtual std::optional<QString> read(const QString& name) = 0;
    // False with a reason when the secret could not be stored; the reason
    // never contains the secret.
    virtual bool write(const QString& name, const QString& value, QString* problem) = 0;
    virtual void remove(const QString& name) = 0;

    static bool isValidName(const QString& name);

    // The store in use: the one the platform back-ends installed at start,
    // else files under the runtime directory.
    static SecretStore& current();
    // Start-up and tests; null puts the file store back.
    static void setCurrent(std::unique_ptr<SecretStore> store);
};

// Files under <runtime dir>/secrets (mode 0700), one per name (mode 0600).
class FileSecretStore final : public SecretStore
{
public:
    explicit FileSecretStore(QString dir);
    std::optional<QString> read(const QString& name) override;
    bool write(const QString& name, const QString& value, QString* problem) override;
    void remove(const QString& name) override;

    static QString defaultDir();

private:
    QString m_dir;
};

// Test double: keeps the secrets in memory, records every write asked of it
// and can refuse writes the way a locked Keychain does.
class MemorySecretStore final : public SecretStore
{
public:
    struct Write
    {
        QString name;
        QString value;
    };
    QMap<QString, QString> secrets;
    QList<Write> writes;
    bool refuseWrites = false;

    std::optional<QString> read(const QString& name) override
    {
        return secrets.contains(name) ? std::optional(secrets.value(name)) : std::nullopt;
    }
    bool write(const QString& name, const QString& value, QString* problem) override
    {
        writes.append({name, value});
        if (refuseWrites) {
            *problem = QStringLiteral("the store refused the write");
            return false;
        }
        secrets.insert(name, value);
        return true;
    }
    void remove(const QString& name) override { secrets.remove(name); }
};
