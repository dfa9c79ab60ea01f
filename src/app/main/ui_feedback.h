// What the user sees besides the screens themselves: toasts, the modal
// loading indicator. Controllers and services report through this one
// object, so they stay testable without QML; the screens listen to it.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>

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

signals:
    void toastRequested(const QString& text, int durationMs);
    void loadingChanged(bool visible);

private:
    bool m_hasScreen = false;
};
