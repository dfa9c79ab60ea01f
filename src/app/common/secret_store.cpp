#include "common/secret_store.h"

#include "common/clash_const.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

std::unique_ptr<SecretStore>& slot()
{
    static std::unique_ptr<SecretStore> store;
    return store;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

bool SecretStore::isValidName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9_]{0,31}$"));
    return pattern.match(name).hasMatch();
}

SecretStore& SecretStore::current()
{
    if (!slot())
        slot() = std::make_unique<FileSecretStore>(FileSecretStore::defaultDir());
    return *slot();
}

void SecretStore::setCurrent(std::unique_ptr<SecretStore> store)
{
    slot() = std::move(store);
}

// ---- files -------------------------------------------------------------

FileSecretStore::FileSecretStore(QString dir)
    : m_dir(std::move(dir))
{
}

QString FileSecretStore::defaultDir()
{
    return ClashCoreConst::appSupportPath() + QStringLiteral("/secrets");
}

std::optional<QString> FileSecretStore::read(const QString& name)
{
    if (!isValidName(name))
        return std::nullopt;
    QFile file(QDir(m_dir).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A secret is short; anything larger is not ours.
    const QByteArray bytes = file.read(64 * 1024);
    return QString::fromUtf8(bytes);
}

bool FileSecretStore::write(const QString& name, const QString& value, QString* problem)
{
    if (!isValidName(name)) {
        *problem = QStringLiteral("invalid secret name");
        return false;
    }
    if (!QDir().mkpath(m_dir) || ::chmod(QFile::encodeName(m_dir).constData(), 0700) != 0) {
        *problem = QStringLiteral("cannot create the folder ") + m_dir;
        return false;
    }
    // The temporary file is created readable by the owner only, and the
    // rename keeps that.
    QSaveFile file(QDir(m_dir).filePath(name));
    if (!file.open(QIODevice::WriteOnly)) {
        *problem = file.errorString();
        return false;
    }
    file.setPermissions(kOwnerOnly);
    file.write(value.toUtf8());
    if (!file.commit()) {
        *problem = file.errorString();
        return false;
    }
    return true;
}

void FileSecretStore::remove(const QString& name)
{
    if (isValidName(name))
        QFile::remove(QDir(m_dir).filePath(name));
}
