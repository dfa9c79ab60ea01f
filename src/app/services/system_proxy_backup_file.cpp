/*
 * Reads and writes the system proxy backup file in the app support directory. fromJson tells the
 * two record forms apart. A JSON array is a networksetup backup. An object must name "gnome" or
 * "kde", and its settings are checked by the back-end that backendFor returns. read reports each
 * failure through `problem` and returns nothing; write goes through QSaveFile, so a failed write
 * leaves the earlier file in place.
 */
#include "services/system_proxy_backup_file.h"

#include "common/clash_const.h"

#include "bounded_json.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace system_proxy_backup_file {

namespace {

SavedProxySettings fromJson(const Json& json, const BackendFor& backendFor)
{
    // Arrays are tested first, since requireObject below would refuse them.
    if (json.is_array())
        return {SystemProxyKind::networksetup, networksetup::backupFromJson(json), Json()};
    jsonf::requireObject(json, "system proxy backup");
    const auto name = jsonf::optText(json, "backend");
    const auto kind = name ? systemProxyKindFromName(*name) : std::nullopt;
    // An object naming networksetup or none is refused as well as an unknown name.
    if (!kind || *kind == SystemProxyKind::networksetup || *kind == SystemProxyKind::none)
        throw DecodeError("backend", "\"gnome\" or \"kde\"");
    DesktopProxyBackend* backend = backendFor(*kind);
    if (!backend)
        throw std::runtime_error(QStringLiteral("no %1 proxy settings on this system").arg(*name).toStdString());
    const Json* settings = jsonf::member(json, "settings");
    if (!settings)
        throw DecodeError("settings", "array");
    // Any exception thrown while checking reaches read's catch and becomes its problem text.
    backend->checkSettings(*settings);
    return {*kind, {}, *settings};
}

Json toJson(const SavedProxySettings& saved)
{
    if (saved.kind == SystemProxyKind::networksetup)
        return networksetup::backupToJson(saved.mac);
    return Json{{"backend", systemProxyKindName(saved.kind).toStdString()}, {"settings", saved.desktop}};
}

} // namespace

QString path()
{
    return QDir(ClashCoreConst::appSupportPath()).filePath(kFileName);
}

std::optional<SavedProxySettings> read(const BackendFor& backendFor, QString* problem)
{
    QFile file(path());
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return std::nullopt;
    }
    try {
        return fromJson(bounded_json::parseOrThrow<Json>(file.readAll().toStdString()), backendFor);
    } catch (const std::exception& e) {
        *problem = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

bool write(const SavedProxySettings& saved, QString* problem)
{
    // The result of mkpath is not checked; a directory that cannot be made shows up as a failed
    // open.
    QDir().mkpath(ClashCoreConst::appSupportPath());
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly)) {
        *problem = file.errorString();
        return false;
    }
    file.write(QByteArray::fromStdString(toJson(saved).dump(2)));
    if (!file.commit()) {
        *problem = file.errorString();
        return false;
    }
    return true;
}

void remove()
{
    QFile::remove(path());
}

QString setAside(const QString& suffix)
{
    const QString aside = path() + suffix;
    // QFile::rename will not replace an existing file, so an earlier copy set aside with the same
    // suffix is removed first.
    QFile::remove(aside);
    QFile::rename(path(), aside);
    // The target name is returned even if the rename did not succeed.
    return aside;
}

} // namespace system_proxy_backup_file
