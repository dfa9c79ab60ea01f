/*
 * Gives one process-wide DeviceInfo back-end, made by the platform factory on first use and
 * replaceable by tests through setCurrent. The Linux back-end builds the device description from
 * Qt's system info and a sysfs file, with a fallback for each value that may be missing, and it
 * turns the machine id into GUID form.
 */
#include "platform/device_info.h"

#include "common/app_version.h"
#include "platform/platform_backends.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <stdexcept>

#ifndef CORVANE_BUILD_NUMBER
// The build number used when the build does not define one.
#define CORVANE_BUILD_NUMBER "1"
#endif

namespace {

std::unique_ptr<DeviceInfo>& slot()
{
    static std::unique_ptr<DeviceInfo> info = makePlatformDeviceInfo();
    return info;
}

QString firstLine(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Only the first line is read, trimmed. A file that cannot be opened gives an empty string.
    return QString::fromUtf8(f.readLine()).trimmed();
}

} // namespace

DeviceInfo& DeviceInfo::current()
{
    return *slot();
}

void DeviceInfo::setCurrent(std::unique_ptr<DeviceInfo> info)
{
    slot() = info ? std::move(info) : makePlatformDeviceInfo();
}

DeviceDescription LinuxDeviceInfo::device()
{
    DeviceDescription d;
    d.computerName = QSysInfo::machineHostName();
    d.modelIdentifier = firstLine(QStringLiteral("/sys/class/dmi/id/product_name"));
    // When the DMI product name cannot be read, the CPU architecture stands in as the model.
    if (d.modelIdentifier.isEmpty())
        d.modelIdentifier = QSysInfo::currentCpuArchitecture();
    QString version = QSysInfo::productVersion();
    if (version.isEmpty() || version == QLatin1String("unknown"))
        version = QSysInfo::kernelVersion();
    // Only the text before the first dot counts, through toInt: "22.04" gives "22", and a kernel
    // version "6.5.0-14" gives "6". A first part that is not a number gives "0".
    d.osMajorVersion = QString::number(version.section(QLatin1Char('.'), 0, 0).toInt());
    d.hardwareId = guidFromMachineId(QSysInfo::machineUniqueId());
    return d;
}

QLocale LinuxDeviceInfo::systemLocale()
{
    return QLocale::system();
}

PackageDescription LinuxDeviceInfo::package()
{
    return {AppVersion::current(), QStringLiteral(CORVANE_BUILD_NUMBER), QStringLiteral("com.corvane")};
}

QString LinuxDeviceInfo::guidFromMachineId(const QByteArray& machineId)
{
    const QString hex = QString::fromLatin1(machineId).trimmed().toUpper();
    static const QRegularExpression kHex32(QStringLiteral("^[0-9A-F]{32}$"));
    // Anything that is not exactly 32 hex digits after trimming and upper-casing is returned as it
    // is, so an empty id stays empty.
    if (!kHex32.match(hex).hasMatch())
        return hex;
    // The 32 digits are split 8-4-4-4-12, the GUID grouping.
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20);
}

QLocale FixedDeviceInfo::systemLocale()
{
    if (localeFails)
        throw std::runtime_error("no locale");
    return localeValue;
}
