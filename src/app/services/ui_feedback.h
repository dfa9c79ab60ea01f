// What the user sees besides the screens themselves: toasts, the modal
// loading indicator. Controllers and services report through this one
// object, so they stay testable without QML; the screens listen to it.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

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

class QQmlEngine;
class QJSEngine;

class UiFeedback : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool hasScreen READ hasScreen WRITE setHasScreen NOTIFY hasScreenChanged)
public:
    static constexpr std::chrono::milliseconds kDefaultToast{2000};

    static UiFeedback& instance();
    static UiFeedback* create(QQmlEngine*, QJSEngine*);

    void toast(const QString& text, std::chrono::milliseconds duration = kDefaultToast);
    void showLoading();
    void hideLoading();
    // Whether the modal loading indicator is up.
    bool loading() const { return m_loading; }

    // Whether a screen is up to show localized texts (false in tests and
    // before the first window); set once the main window exists.
    bool hasScreen() const { return m_hasScreen; }
    void setHasScreen(bool hasScreen);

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
    // Sent for every show and hide request, also when nothing changes.
    void loadingChanged(bool visible);
    void hasScreenChanged();
    void premiumDialogRequested();
    void closeTopRouteRequested();
    void rewardDialogRequested(qint64 grantedMs);
    void updateDialogRequested(const UpdateDialogRequest& dialog);
    void updateDialogDismissRequested();
    void mainScreenRequested();
    void pageRequested(const QString& page);

private:
    // One instance, instance(); QML gets it through create().
    UiFeedback() = default;

    bool m_loading = false;
    bool m_hasScreen = false;
};
