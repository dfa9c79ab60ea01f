// The account's web pages (purchase and support, opened with a one-time web
// token) and the update check with its dialog.
#pragma once

#include "common/json_fields.h"
#include "model/account_answers.h"
#include "services/ui_feedback.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class Browser;
class Updater;

class UserPages : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kUpdaterSettle{100};

    // `browser` opens the web pages; `updater` installs a newer version.
    UserPages(Browser& browser, Updater& updater, QObject* parent = nullptr);

    // The purchase page (`recharge`) or the support page, in the browser.
    QCoro::Task<void> openWebPage(bool recharge);

    // `manual`: the user asked, so "already the latest" is said too.
    QCoro::Task<void> checkUpdateAsync(bool manual);
    // The update dialog's Update button.
    QCoro::Task<void> updateNowAsync();
    // The dialog of the newer version the last check offered.
    const std::optional<UpdateDialogRequest>& updateDialog() const { return m_updateDialog; }

    // The update-check body (device record and current interface language).
    static Json updateCheckBody();

signals:
    void updateDialogChanged();

private:
    Browser& m_browser;
    Updater& m_updater;
    std::optional<UpdateDialogRequest> m_updateDialog;
    std::optional<bool> m_updateIsForce;
    QString m_updateFeed;
};
