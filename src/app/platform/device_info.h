// What this computer says about itself and about the installed package: the
// account side describes the device to the service with it.
#pragma once

#include <QLocale>
#include <QString>

#include <memory>

struct DeviceDescription
{
    QString computerName;
    QString modelIdentifier;
    QString osMajorVersion; // decimal text, e.g. "14"
    QString hardwareId;     // stable across restarts; empty when unknown
};

struct PackageDescription
{
    QString version;     // e.g. "1.0.0"
    QString buildNumber; // decimal text on a proper build
    QString packageName;
};

class DeviceInfo
{
public:
    virtual ~DeviceInfo() = default;
    virtual DeviceDescription device() = 0;
    // May throw when the system locale cannot be read.
    virtual QLocale systemLocale() = 0;
    virtual PackageDescription package() = 0;

    // The back-end in effect (this system's unless a test replaced it).
    static DeviceInfo& current();
    static void setCurrent(std::unique_ptr<DeviceInfo> info);
};

class LinuxDeviceInfo final : public DeviceInfo
{
public:
    DeviceDescription device() override;
    QLocale systemLocale() override;
    PackageDescription package() override;

    // "a1b2...32 hex" from the machine id, written as a GUID.
    static QString guidFromMachineId(const QByteArray& machineId);
};

// Test double: answers what it was given.
class FixedDeviceInfo final : public DeviceInfo
{
public:
    DeviceDescription deviceValue;
    QLocale localeValue = QLocale(QLocale::English, QLocale::UnitedStates);
    bool localeFails = false;
    PackageDescription packageValue;

    DeviceDescription device() override { return deviceValue; }
    QLocale systemLocale() override;
    PackageDescription package() override { return packageValue; }
};
