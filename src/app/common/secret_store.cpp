/*
 * Holds one process-wide SecretStore, created on first use as a FileSecretStore over the runtime
 * secrets folder unless another was installed. The file store keeps one file per valid name;
 * writing forces the folder to 0700 and goes through owner_only::writeFile.
 */
#include "common/secret_store.h"

#include "common/clash_const.h"
#include "common/owner_only.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

std::unique_ptr<SecretStore>& slot()
{
    static std::unique_ptr<SecretStore> store;
    return store;
}

} // namespace

bool SecretStore::isValidName(const QString& name)
{
    // One lowercase letter then up to 31 lowercase letters, digits or underscores: "token" passes,
    // "Token" or "../x" fails, so a name is always a plain file name inside the folder.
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
    // chmod runs even on a folder that already existed.
    if (!QDir().mkpath(m_dir) || ::chmod(QFile::encodeName(m_dir).constData(), 0700) != 0) {
        *problem = QStringLiteral("cannot create the folder ") + m_dir;
        return false;
    }
    return owner_only::writeFile(QDir(m_dir).filePath(name), value.toUtf8(), problem);
}

void FileSecretStore::remove(const QString& name)
{
    if (isValidName(name))
        QFile::remove(QDir(m_dir).filePath(name));
}
