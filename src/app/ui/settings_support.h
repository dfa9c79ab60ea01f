// What the settings page asks C++ for: whether the privileged helper
// answers, the installer of the helper, the proxy-port check and the
// version line.
#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class SettingsSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Whether the last check found the helper answering; false while a
    // check runs and when it failed.
    Q_PROPERTY(bool serviceAvailable READ serviceAvailable NOTIFY serviceAvailableChanged)
    // The websites and rule sets each split-tunnelling mode has chosen (see
    // chosenCount), announced whenever a list changes.
    Q_PROPERTY(int directSiteCount READ directSiteCount NOTIFY chosenCountsChanged)
    Q_PROPERTY(int directRuleCount READ directRuleCount NOTIFY chosenCountsChanged)
    Q_PROPERTY(int routeSiteCount READ routeSiteCount NOTIFY chosenCountsChanged)
    Q_PROPERTY(int routeRuleCount READ routeRuleCount NOTIFY chosenCountsChanged)
public:
    static constexpr const char* kInstallerName = "corvane-helper.pkg";

    explicit SettingsSupport(QObject* parent = nullptr);

    bool serviceAvailable() const { return m_serviceAvailable; }
    int directSiteCount() const { return chosenCount(1, true); }
    int directRuleCount() const { return chosenCount(1, false); }
    int routeSiteCount() const { return chosenCount(2, true); }
    int routeRuleCount() const { return chosenCount(2, false); }

    // Asks the helper again; the property follows when it answers.
    Q_INVOKABLE void checkService();
    // Opens the first installer that exists (else the toast "Installer not
    // found, please reinstall the application"), then checks again.
    Q_INVOKABLE void repairService();
    // The runtime folder's installer, then the bundle's Resources folder
    // two levels above the executable.
    static QStringList installerCandidates();

    // A port is one to five digits, 1 to 65535.
    Q_INVOKABLE static bool acceptPort(const QString& text);
    // The proxy-port field lost focus: an accepted port is stored; anything
    // else is refused with the toast "Invalid Port Number,please check".
    // Returns what the field shows afterwards.
    Q_INVOKABLE QString applyProxyPort(const QString& text);
    // How many websites (`sites`) or rule sets a split-tunnelling mode (1
    // direct, 2 through the VPN) has chosen.
    Q_INVOKABLE static int chosenCount(int mode, bool sites);
    // "V <versionName>.<versionCode>" of this installation.
    Q_INVOKABLE static QString versionLine();

signals:
    void serviceAvailableChanged();
    void chosenCountsChanged();

private:
    void setServiceAvailable(bool available);

    bool m_serviceAvailable = false;
    quint64 m_check = 0;
};
