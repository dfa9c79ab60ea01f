/*
 * Opens the purchase or support page after fetching a one-time web token, and builds the
 * update-check body from the stored device record and the interface locale. checkUpdateAsync
 * stores the offered dialog, its force flag and the feed address. updateNowAsync reads those three
 * values, so it does nothing until a check has offered a version. Answers are dropped through a
 * QPointer if the object is gone before they arrive.
 */
#include "controller/user_pages.h"

#include "controller/user_support.h"
#include "http/app_api.h"
#include "l10n/current_locale.h"
#include "l10n/s.h"
#include "model/global_data.h"
#include "platform/browser.h"
#include "platform/updater.h"

#include <QPointer>
#include <QRegularExpression>
#include <qcoro/qcorotimer.h>

using namespace user_support;

UserPages::UserPages(Browser& browser, Updater& updater, QObject* parent)
    : QObject(parent)
    , m_browser(browser)
    , m_updater(updater)
{
}

QCoro::Task<void> UserPages::openWebPage(bool recharge)
{
    UiFeedback& ui = UiFeedback::instance();
    ui.showLoading();
    try {
        auto request = AppApi::getWebToken();
        const WebTokenData pages = co_await request;
        // The purchase address gets the stored locale appended as a mylang query parameter, e.g.
        // "&mylang=de"; the support address is used as given.
        const QString address = recharge ? pages.recharge.value_or(QString()) + QStringLiteral("&mylang=") +
                                               GlobalData::appData().currentLocale
                                         : pages.help.value_or(QString());
        m_browser.openWebAddress(address);
    } catch (const std::exception& e) {
        toastFailure(QStringLiteral("getWebToken"), e);
    }
    // This runs after a success or a caught failure alike, so this request does not leave the
    // indicator showing.
    ui.hideLoading();
}

Json UserPages::updateCheckBody()
{
    const UserDevice& device = GlobalData::appData().userDevice;
    const QString locale = CurrentLocale::get();
    // Splitting on underscores and hyphens turns "zh-Hant-TW" into ["zh","Hant","TW"]. The
    // language is "zh", and the loop below skips "Hant" and picks "TW".
    const QStringList parts = locale.split(QRegularExpression(QStringLiteral("[_-]")), Qt::SkipEmptyParts);
    QString language = parts.value(0);
    QString region;
    // A region is the two-letter or three-digit part after the language
    // ("pt_BR"); a script part ("zh_Hant") is not one.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Built once and shared by every later call.
        static const QRegularExpression kRegion(QStringLiteral("^([A-Za-z]{2}|[0-9]{3})$"));
        if (kRegion.match(parts[i]).hasMatch()) {
            region = parts[i];
            break;
        }
    }
    Json body = Json::object();
    body["appVersion"] = jsonf::orNull(device.appVersionName);
    body["appBuild"] = jsonf::orNull(device.appVersionCode);
    body["flavor"] = jsonf::orNull(device.flavor);
    body["osType"] = jsonf::orNull(device.osType);
    // An empty locale sends "en" and "us".
    body["languageCode"] = jsonf::text(language.isEmpty() ? QStringLiteral("en") : language);
    body["countryCode"] = jsonf::text(region.isEmpty() ? QStringLiteral("us") : region);
    return body;
}

QCoro::Task<void> UserPages::checkUpdateAsync(bool manual)
{
    QPointer<UserPages> self(this);
    try {
        auto request = AppApi::updateVersion(updateCheckBody());
        const UpdateModel answer = co_await request;
        if (!self)
            co_return;
        // A missing flag counts as no new version.
        if (answer.hasNewVersion.value_or(false)) {
            UpdateDialogRequest dialog;
            dialog.title =
                S::text("newVersionAvailable") + QStringLiteral(" v") + answer.newAppVersion.value_or(QString());
            dialog.content = answer.updateContent.value_or(QString());
            dialog.headerImage = QStringLiteral("assets/images/update_bg_app_top.png");
            dialog.updateText = S::text("update");
            dialog.ignoreText = S::text("ignoreThisVersion");
            dialog.force = answer.isForce.value_or(false);
            m_updateDialog = dialog;
            // The raw optional is kept beside dialog.force, because updateNowAsync treats a
            // missing flag like true and only an explicit false like optional.
            m_updateIsForce = answer.isForce;
            m_updateFeed = answer.appUrl.value_or(QString());
            emit updateDialogChanged();
            UiFeedback::instance().showUpdateDialog(dialog);
        } else if (manual) {
            UiFeedback::instance().toast(S::text("itIsAlreadyTheLatestVersion"));
        }
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("checkUpdate failed"), e);
    }
}

QCoro::Task<void> UserPages::updateNowAsync()
{
    QPointer<UserPages> self(this);
    // Without a dialog from an earlier check there is no feed address to give the updater.
    if (!m_updateDialog)
        co_return;
    // Only an update the service marked as optional closes its dialog; a
    // forced one (or one that says nothing) stays up while the updater runs.
    if (m_updateIsForce == false)
        UiFeedback::instance().dismissUpdateDialog();
    try {
        auto feed = m_updater.setFeedUrl(m_updateFeed);
        co_await feed;
        // A pause of kUpdaterSettle comes between setting the feed and the check. The object is
        // checked again after it, since it may have been destroyed while waiting.
        auto settle = QCoro::sleepFor(kUpdaterSettle);
        co_await settle;
        if (self)
            m_updater.checkForUpdates();
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("software update failed"), e);
    }
}
