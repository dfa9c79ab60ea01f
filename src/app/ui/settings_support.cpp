/*
 * Backs the settings page with four jobs: asking the helper client whether the helper answers,
 * finding and opening its installer, checking and storing the proxy port, and reading list sizes
 * and the version from the global app data. The constructor subscribes to AppUpdate so that the
 * four count properties are read again. It also starts the first check at once. Each check takes a
 * new sequence number, and only the answer to the newest check is applied to the property.
 */
#include "ui/settings_support.h"

#include "bean/app_events.h"
#include "channel/mac_helper_rpc_client.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/service_locator.h"
#include "controller/node_controller.h"
#include "l10n/s.h"
#include "model/global_data.h"
#include "services/ui_feedback.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <qcoro/qcorotask.h>

SettingsSupport::SettingsSupport(QObject* parent)
    : QObject(parent)
{
    // A sub-screen that changes a list announces it with AppUpdate.
    GlobalData::eventBus().on<AppUpdate>(this, [this](const AppUpdate&) { emit chosenCountsChanged(); });
    // Checking here means serviceAvailable stays false from construction until the helper's first
    // answer arrives.
    checkService();
}

void SettingsSupport::setServiceAvailable(bool available)
{
    // Emitting only on a real change keeps QML bindings still when a check confirms the value
    // already held.
    if (available == m_serviceAvailable)
        return;
    m_serviceAvailable = available;
    emit serviceAvailableChanged();
}

void SettingsSupport::checkService()
{
    // Until it answers the item reads "Service Missing".
    setServiceAvailable(false);
    // A check that answers after a newer one has started is dropped, so a slow stale reply cannot
    // overwrite the newer result.
    const quint64 check = ++m_check;
    // The guarded pointer lets the callback see whether this object was destroyed before the
    // helper answered.
    QPointer<SettingsSupport> self(this);
    QCoro::connect(MacHelperClient::instance().isAvailable(), this, [self, check](bool available) {
        if (self && check == self->m_check)
            self->setServiceAvailable(available);
    });
}

QStringList SettingsSupport::installerCandidates()
{
    const QString name = QLatin1String(kInstallerName);
    const QDir executable(QCoreApplication::applicationDirPath());
    // The order matters because repairService opens the first candidate that exists. For an
    // executable in App.app/Contents/MacOS, cleanPath turns the second entry into
    // App.app/Contents/Resources/<name>.
    return {QDir(ClashCoreConst::runtimeDir()).filePath(name),
            QDir::cleanPath(executable.filePath(QStringLiteral("../Resources/") + name))};
}

void SettingsSupport::repairService()
{
    for (const QString& candidate : installerCandidates()) {
        // Only regular files count, so a directory at either path is skipped.
        if (!QFileInfo(candidate).isFile())
            continue;
        AppLogger::ui(QStringLiteral("opening the helper installer ") + candidate);
#ifdef Q_OS_MACOS
        // The system installer takes over; the path is one argument, no shell.
        QProcess::startDetached(QStringLiteral("/usr/bin/open"), {candidate});
#else
        QDesktopServices::openUrl(QUrl::fromLocalFile(candidate));
#endif
        // checkService resets the property to false and asks the helper again.
        checkService();
        return;
    }
    UiFeedback::instance().toast(S::text("installerNotFound"));
    // The helper is asked again even when no installer was found.
    checkService();
}

bool SettingsSupport::acceptPort(const QString& text)
{
    // The pattern rejects empty text, signs, spaces and more than five digits, so toInt cannot
    // overflow. For example, "0" and "99999" match the pattern but fail the range check below.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return false;
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}

QString SettingsSupport::applyProxyPort(const QString& text)
{
    auto* nodes = ServiceLocator::find<NodeController>();
    // With no node controller nothing can be stored, so the field keeps what was typed.
    if (!nodes)
        return text;
    if (acceptPort(text)) {
        nodes->setProxyPort(text);
        return text;
    }
    UiFeedback::instance().toast(S::text("invalidPortNumberpleaseCheck"));
    // On refusal the stored port is returned, so the field reverts: typing "70000" shows the
    // previous port again.
    return nodes->proxyPort();
}

int SettingsSupport::chosenCount(int mode, bool sites)
{
    const AppData& data = GlobalData::appData();
    // Mode 1 reads the bypass lists and mode 2 the route lists; any other mode counts 0.
    if (mode == 1)
        return static_cast<int>((sites ? data.bypassSiteList : data.bypassSubList).size());
    if (mode == 2)
        return static_cast<int>((sites ? data.routeSiteList : data.routeSubList).size());
    return 0;
}

QString SettingsSupport::versionLine()
{
    const UserDevice& device = GlobalData::appData().userDevice;
    // A missing name gives an empty string and a missing code gives 0, so the result is "V .0". A
    // name "1.2" with code 34 gives "V 1.2.34".
    return QStringLiteral("V %1.%2")
        .arg(device.appVersionName.value_or(QString()))
        .arg(device.appVersionCode.value_or(0));
}
