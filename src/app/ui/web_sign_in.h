// Google and Apple sign-in through a web-view window (`WebSignIn` in QML).
// Each press starts an attempt with its own window and its own state value;
// the end of the provider's page is recognised at the redirect URI and
// handed to the user controller's loginGoogleOrApple. The web engine lives
// in a library of its own, opened at the first press: until then it costs
// nothing, and without it both presses do nothing.
#pragma once

#include "ui/websignin/web_view_host.h"

#include <QLibrary>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrlQuery>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QQmlEngine;
class QJSEngine;

class WebSignIn : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(WebSignIn)
    QML_SINGLETON
    // False once the web view turned out to be missing; presses then do
    // nothing.
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    // Google's callback is handled this long after its window was told to close.
    static constexpr std::chrono::milliseconds kGoogleCallbackDelay{1};
    static constexpr std::chrono::milliseconds kTokenConnectTimeout{15'000};
    static constexpr std::chrono::milliseconds kTokenTransferTimeout{30'000};
    // The token answer is a few kilobytes; nothing larger is read.
    static constexpr qint64 kMaxTokenAnswerBytes = 256 * 1024;

    static WebSignIn& instance();
    static WebSignIn* create(QQmlEngine*, QJSEngine*);

    bool available() const;
    Q_INVOKABLE void google();
    Q_INVOKABLE void apple();

    // Where the web views keep their data: under the user's documents folder.
    static QString dataFolder();
    // The web-view library: beside the program, then beside the App library.
    static QStringList libraryCandidates();
    // Tests: open this file instead of the candidates (before the first press).
    void setLibraryPathForTesting(const QString& path);
    // Closes every sign-in window and releases the web engine's profile
    // (runs when the application is about to quit).
    void shutdown();

signals:
    void availableChanged();
    // An attempt is over: its window is closed, and its sign-in request (if
    // any) has been handed to the user controller.
    void attemptEnded();

private:
    struct Attempt;

    WebSignIn() = default;
    // The web-view library's host, opened on first use; nullptr (with one
    // log line) when the web view is unavailable.
    web_view::Host* host();
    // A fresh attempt of a flow ("google", "apple"), or none when the web
    // view cannot load or no redirect URI is set (logged).
    std::shared_ptr<Attempt> newAttempt(const QString& flow);
    // Page console messages, logged at debug under the flow's name.
    static std::function<void(const QString&)> pageMessageLogger(const QString& flow);
    bool openWindow(const std::shared_ptr<Attempt>& attempt, const QUrl& address, web_view::Handlers handlers);
    void closeWindow(const std::shared_ptr<Attempt>& attempt);
    QCoro::Task<void> finishGoogle(std::shared_ptr<Attempt> attempt, QUrlQuery callback);
    void finishApple(const std::shared_ptr<Attempt>& attempt, const QUrlQuery& callback);
    void signIn(const QString& account, const QString& password, bool google);

    QString m_libraryOverride;
    std::unique_ptr<QLibrary> m_library;
    std::unique_ptr<web_view::Host> m_host;
    QString m_unavailableReason;
    QNetworkAccessManager m_network;
};
