// What the user sees besides the screens themselves: toasts, the modal
// loading indicator. Controllers and services report through this one
// object, so they stay testable without QML; the screens listen to it.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>

// What the update dialog shows; its Update button runs the user
// controller's update action.
struct UpdateDialogRequest
{
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString content MEMBER content)
    Q_PROPERTY(QString headerImage MEMBER headerImage)
    Q_PROPERTY(QString updateText MEMBER updateText)
    Q_PROPERTY(QString ignoreText MEMBER ignoreText)
    Q_PROPERTY(bool force MEMBER force)
public:
    QString title;
    QString content;
    QString headerImage;
    QString updateText;
    QString ignoreText;
    bool force = false;
};

class UiFeedback : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultToast{2000};

    static UiFeedback& instance();

    void toast(const QString& text, std::chrono::milliseconds duration = kDefaultToast);
    void showLoading();
    void hideLoading();

    // Whether a screen is up to show localized texts (false in tests and
    // before the first window).
    bool hasScreen() const { return m_hasScreen; }
    void setHasScreen(bool hasScreen) { m_hasScreen = hasScreen; }

    // Navigation and dialogs that controllers ask for.
    void showPremiumDialog() { emit premiumDialogRequested(); }
    void closeTopRoute() { emit closeTopRouteRequested(); }
    // The account side: the free-VIP reward dialog, the update dialog,
    // replacing the whole navigation with the main screen, a main-screen tab.
    void showRewardDialog(qint64 grantedMs) { emit rewardDialogRequested(grantedMs); }
    void showUpdateDialog(const UpdateDialogRequest& dialog) { emit updateDialogRequested(dialog); }
    void dismissUpdateDialog() { emit updateDialogDismissRequested(); }
    void replaceWithMainScreen() { emit mainScreenRequested(); }
    void toPage(const QString& page) { emit pageRequested(page); }

signals:
    void toastRequested(const QString& text, int durationMs);
    void loadingChanged(bool visible);
    void premiumDialogRequested();
    void closeTopRouteRequested();
    void rewardDialogRequested(qint64 grantedMs);
    void updateDialogRequested(const UpdateDialogRequest& dialog);
    void updateDialogDismissRequested();
    void mainScreenRequested();
    void pageRequested(const QString& page);

private:
    bool m_hasScreen = false;
};
