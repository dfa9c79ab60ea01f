/*
 * Runs Google and Apple sign-in in a web-view window from a library loaded at run time, then hands
 * the result to the user controller. A press goes through newAttempt, which loads the host on
 * first use through host() and copies the settings into a shared Attempt. The flow then builds the
 * provider's address and opens a window whose navigation handler watches for the redirect URI. At
 * the callback the window is closed from the event loop and a finish step runs: Google trades the
 * code for tokens over HTTP with the PKCE verifier, while Apple passes its values straight on. The
 * finish steps, and a window closed before the callback, emit attemptEnded.
 */
#include "ui/web_sign_in.h"

#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/outside_text.h"
#include "common/service_locator.h"
#include "controller/user_controller.h"
#include "http/http_transport.h"
#include "services/ui_feedback.h"
#include "utils/oauth_flow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJSEngine>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#include <dlfcn.h>

namespace {

#ifdef Q_OS_MACOS
const QString kLibraryFile = QStringLiteral("libcorvane_websignin.dylib");
#else
const QString kLibraryFile = QStringLiteral("libcorvane_websignin.so");
#endif

// Finds the folder of the binary holding WebSignIn::libraryCandidates by passing that function's
// address to dladdr. It returns an empty string when dladdr fails or gives no file name, and then
// libraryCandidates keeps only the application folder.
QString appLibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&WebSignIn::libraryCandidates), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

} // namespace

// Shared through shared_ptr by the navigation handler, the deferred finish step and the
// destroyed-signal slot, so it lives until the last of them has run. State and verifier are drawn
// fresh for each attempt when it is constructed.
struct WebSignIn::Attempt
{
    // What the provider must send back: this attempt's own value.
    QString state = oauth::randomUrlToken();
    // PKCE: only the challenge leaves before the token request.
    QString codeVerifier = oauth::randomUrlToken();
    // The settings as they were at the press; a reload meanwhile does not
    // change the attempt.
    AppConfig config = AppConfig::get();
    // Becomes null when the window deletes itself, so the deferred close in closeWindow finds
    // nothing instead of a deleted object.
    QPointer<web_view::Window> window;
    // The callback was recognised; later navigations only stop.
    bool callbackSeen = false;
};

// Created on the first call and never deleted, so its connections and the loaded library stay
// valid until the process exits; C++ callers and QML share this one object.
WebSignIn& WebSignIn::instance()
{
    static WebSignIn* webSignIn = new WebSignIn(); // lives as long as the process
    return *webSignIn;
}

// QML singleton factory: returns the process-wide instance and marks it C++-owned, so the JS
// engine never deletes it.
WebSignIn* WebSignIn::create(QQmlEngine*, QJSEngine*)
{
    WebSignIn* webSignIn = &instance();
    QJSEngine::setObjectOwnership(webSignIn, QJSEngine::CppOwnership);
    return webSignIn;
}

QString WebSignIn::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/com.corvane/webview");
}

// Example: with the program in /app/bin and this code in /app/lib, the candidates are the bin
// path, then the lib path. When dladdr reports the program's own folder, the duplicate is dropped
// and one entry remains.
QStringList WebSignIn::libraryCandidates()
{
    QStringList candidates{QCoreApplication::applicationDirPath() + QLatin1Char('/') + kLibraryFile};
    const QString beside = appLibraryFolder();
    if (!beside.isEmpty() && !candidates.contains(beside + QLatin1Char('/') + kLibraryFile))
        candidates.push_back(beside + QLatin1Char('/') + kLibraryFile);
    return candidates;
}

// Does nothing once a host is loaded, because the library is never unloaded. Otherwise it also
// clears an earlier failure, so the next host() call tries the new path and QML reads available
// again.
void WebSignIn::setLibraryPathForTesting(const QString& path)
{
    if (m_host)
        return;
    m_libraryOverride = path;
    m_unavailableReason.clear();
    emit availableChanged();
}

// Answers without loading anything: a loaded host gives true and a recorded failure gives false.
// Otherwise it checks whether the override file, or any candidate file, exists. A file that exists
// but will not load still reports true until host() records the reason.
bool WebSignIn::available() const
{
    if (m_host)
        return true;
    if (!m_unavailableReason.isEmpty())
        return false;
    if (!m_libraryOverride.isEmpty())
        return QFileInfo::exists(m_libraryOverride);
    const QStringList candidates = libraryCandidates();
    return std::any_of(candidates.begin(), candidates.end(), [](const QString& p) { return QFileInfo::exists(p); });
}

// Tries each existing candidate in order and keeps the first one whose factory accepts
// kInterfaceVersion. A failure stays in m_unavailableReason, so later calls skip the search and
// only log it again; only setLibraryPathForTesting clears it.
web_view::Host* WebSignIn::host()
{
    if (m_host)
        return m_host.get();
    if (m_unavailableReason.isEmpty()) {
        const QStringList candidates =
            m_libraryOverride.isEmpty() ? libraryCandidates() : QStringList{m_libraryOverride};
        // The reason used when no candidate file exists. A load or factory failure on an existing
        // file overwrites it, so the last failing path's reason is the one kept.
        m_unavailableReason = QStringLiteral("no web-view library at ") + candidates.join(QStringLiteral(", "));
        for (const QString& path : candidates) {
            if (!QFileInfo::exists(path))
                continue;
            auto library = std::make_unique<QLibrary>(path);
            if (!library->load()) {
                m_unavailableReason = library->errorString();
                continue;
            }
            auto factory = reinterpret_cast<web_view::HostFactory>(library->resolve(web_view::kFactorySymbol));
            // The factory pointer is null when the symbol is missing, and the factory returns null
            // for another interface version; both end up in the message below.
            web_view::Host* host = factory ? factory(web_view::kInterfaceVersion, dataFolder()) : nullptr;
            if (!host) {
                m_unavailableReason = path + QStringLiteral(" is not a web-view library of this version");
                continue;
            }
            // Never unloaded: the web engine does not survive being unloaded.
            m_library = std::move(library);
            m_host.reset(host);
            m_unavailableReason.clear();
            // Shuts the host down while the application object still exists; it is connected only
            // after a successful load, which happens once.
            connect(qApp, &QCoreApplication::aboutToQuit, this, &WebSignIn::shutdown);
            AppLogger::ui(QStringLiteral("web sign-in: web view loaded from ") + path);
            return m_host.get();
        }
        // Only the first, failing search notifies QML; later calls just log below.
        emit availableChanged();
    }
    AppLogger::ui(QStringLiteral("web sign-in is not available: ") + m_unavailableReason, AppLogLevel::warn);
    return nullptr;
}

void WebSignIn::shutdown()
{
    if (m_host)
        m_host->shutdown();
}

// The notice handler is always replaced here, so window notices reach the application log. When
// the window cannot open, the loading indicator is hidden and false is returned without emitting
// attemptEnded.
bool WebSignIn::openWindow(const std::shared_ptr<Attempt>& attempt, const QUrl& address, web_view::Handlers handlers)
{
    handlers.notice = [](const QString& text) {
        AppLogger::ui(QStringLiteral("web sign-in: ") + text, AppLogLevel::warn);
    };
    QString error;
    attempt->window = m_host->open(address, std::move(handlers), &error);
    if (!attempt->window) {
        UiFeedback::instance().hideLoading();
        qDebug().noquote() << QStringLiteral("sign err2: ") + error;
        return false;
    }
    // Closed by the user before the callback: the attempt ends there.
    connect(attempt->window, &QObject::destroyed, this, [this, attempt] {
        if (!attempt->callbackSeen)
            emit attemptEnded();
    });
    return true;
}

// Captures the attempt, not the window, and checks the guarded pointer again, because the user may
// close the window before the queued call runs.
void WebSignIn::closeWindow(const std::shared_ptr<Attempt>& attempt)
{
    // The window is inside its own navigation handler: close it from the
    // event loop.
    QTimer::singleShot(0, this, [attempt] {
        if (attempt->window)
            attempt->window->close();
    });
}

// host() loads the library if needed, and constructing the Attempt copies the config and draws the
// random values. Without a redirect URI no callback could be recognised, so no attempt starts.
std::shared_ptr<WebSignIn::Attempt> WebSignIn::newAttempt(const QString& flow)
{
    if (!host())
        return nullptr;
    auto attempt = std::make_shared<Attempt>();
    if (attempt->config.oauthRedirectUri.isEmpty()) {
        AppLogger::ui(flow + QStringLiteral(" sign-in: no redirect URI is set"), AppLogLevel::warn);
        return nullptr;
    }
    return attempt;
}

// Page text comes from outside the program, so outsideTextForLog filters it before it is logged.
std::function<void(const QString&)> WebSignIn::pageMessageLogger(const QString& flow)
{
    return [flow](const QString& message) {
        AppLogger::ui(flow + QStringLiteral(" webview message: ") + outsideTextForLog(message), AppLogLevel::debug);
    };
}

void WebSignIn::google()
{
    const std::shared_ptr<Attempt> attempt = newAttempt(QStringLiteral("google"));
    if (!attempt)
        return;
    // The address carries only the S256 challenge; the verifier stays in the attempt until the
    // token request.
    const QUrl address =
        oauth::googleAuthorizationUrl(attempt->config, attempt->state, oauth::codeChallengeS256(attempt->codeVerifier));
    // No earlier Google sign-in may be reused.
    m_host->clearAllData();

    web_view::Handlers handlers;
    handlers.message = pageMessageLogger(QStringLiteral("google"));
    // Returns true for ordinary navigations. The first navigation to the redirect URI is stopped,
    // closes the window and schedules finishGoogle. Later matches are only stopped, so a repeated
    // redirect cannot start a second token request. The log leaves out the query and fragment,
    // which carry the code.
    handlers.navigation = [this, attempt](const QUrl& address) {
        AppLogger::ui(QStringLiteral("google webview url: ") +
                          outsideTextForLog(oauth::withoutQueryAndFragment(address)),
                      AppLogLevel::debug);
        std::optional<QUrlQuery> callback = oauth::googleCallback(address, attempt->config.oauthRedirectUri);
        if (!callback)
            return true;
        if (attempt->callbackSeen)
            return false;
        attempt->callbackSeen = true;
        closeWindow(attempt);
        // finishGoogle starts here; QCoro::connect attaches an empty continuation tied to this
        // object, since nothing waits for the result.
        QTimer::singleShot(kGoogleCallbackDelay, this, [this, attempt, callback = std::move(*callback)] {
            QCoro::Task<void> finish = finishGoogle(attempt, callback);
            QCoro::connect(std::move(finish), this, [] {});
        });
        return false;
    };
    openWindow(attempt, address, std::move(handlers));
}

// Takes attempt and callback by value because the coroutine outlives its caller; references would
// dangle after the co_await. It checks, in order, that the state matches, that a code is present
// and that tokenEndpointAllowed accepts the endpoint. Any failure logs and returns without sending
// a request.
QCoro::Task<void> WebSignIn::finishGoogle(std::shared_ptr<Attempt> attempt, QUrlQuery callback)
{
    // Checked after the co_await: if the object was destroyed while the request was pending,
    // neither signIn nor the signal is touched.
    QPointer<WebSignIn> self(this);
    const auto ended = qScopeGuard([self] {
        if (self)
            emit self->attemptEnded();
    });
    const AppConfig& config = attempt->config;
    // The state must equal the value this attempt put in the authorization address.
    if (oauth::callbackValue(callback, QStringLiteral("state")) != attempt->state) {
        AppLogger::ui(QStringLiteral("google sign-in: the callback is not this attempt's (state differs); "
                                     "nothing is sent"),
                      AppLogLevel::warn);
        co_return;
    }
    const QString code = oauth::callbackValue(callback, QStringLiteral("code"));
    if (code.isEmpty()) {
        // The user declined, or the provider refused the request.
        AppLogger::ui(QStringLiteral("google sign-in ended without a code: ") +
                          outsideTextForLog(oauth::callbackValue(callback, QStringLiteral("error"))),
                      AppLogLevel::warn);
        co_return;
    }
    const QUrl endpoint(config.googleTokenEndpoint);
    if (!oauth::tokenEndpointAllowed(endpoint)) {
        AppLogger::ui(QStringLiteral("google sign-in: the token endpoint must use https (plain http only to this "
                                     "machine); nothing is sent to ") +
                          oauth::withoutQueryAndFragment(endpoint),
                      AppLogLevel::warn);
        co_return;
    }

    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // The body holds the client secret: it is never sent on to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The provider checks code_verifier against the challenge sent with the authorization address.
    const QByteArray body = oauth::formEncode({
        {QStringLiteral("client_id"), config.googleClientId},
        {QStringLiteral("redirect_uri"), config.oauthRedirectUri},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("client_secret"), config.googleClientSecret},
        {QStringLiteral("code_verifier"), attempt->codeVerifier},
    });
    // The limits allow 15 s to connect, 30 s for the transfer and at most 256 KiB of answer;
    // m_network is shared by all attempts.
    QCoro::Task<http::Outcome> exchange =
        http::exchange(&m_network, request, "POST", body,
                       http::Limits{kTokenConnectTimeout, kTokenTransferTimeout, kMaxTokenAnswerBytes});
    const http::Outcome outcome = co_await exchange;
    if (!self)
        co_return;
    if (!outcome.ok()) {
        // Not shown on screen; the window is already closed.
        AppLogger::error(QStringLiteral("google token request failed"), outcome.clientMessage);
        co_return;
    }
    const std::optional<Json> answer = http::decodeJson(outcome.body);
    if (!answer) {
        AppLogger::error(QStringLiteral("google token request failed"), QStringLiteral("The answer is not valid JSON"));
        co_return;
    }
    // Without tokens the service refuses the sign-in and the user controller
    // shows its message.
    const oauth::TokenAnswer tokens = oauth::parseTokenAnswer(*answer);
    // The ID token goes in the account slot and the access token in the password slot, with google
    // set to true.
    signIn(tokens.idToken, tokens.accessToken, true);
}

// No code challenge or token request here. Unlike google(), earlier web-view data is not cleared,
// so a stored sign-in can be used again.
void WebSignIn::apple()
{
    const std::shared_ptr<Attempt> attempt = newAttempt(QStringLiteral("apple"));
    if (!attempt)
        return;
    const QUrl address = oauth::appleAuthorizationUrl(attempt->config, attempt->state);

    web_view::Handlers handlers;
    handlers.message = pageMessageLogger(QStringLiteral("apple"));
    handlers.navigation = [this, attempt](const QUrl& address) {
        std::optional<QUrlQuery> callback = oauth::appleCallback(address, attempt->config.oauthRedirectUri);
        if (!callback)
            return true;
        if (attempt->callbackSeen)
            return false;
        attempt->callbackSeen = true;
        closeWindow(attempt);
        // Deferred with no delay, so the finish runs after the handler has returned false.
        QTimer::singleShot(0, this,
                           [this, attempt, callback = std::move(*callback)] { finishApple(attempt, callback); });
        return false;
    };
    openWindow(attempt, address, std::move(handlers));
}

void WebSignIn::finishApple(const std::shared_ptr<Attempt>& attempt, const QUrlQuery& callback)
{
    // attemptEnded is emitted on both exits.
    const auto ended = qScopeGuard([this] { emit attemptEnded(); });
    if (oauth::callbackValue(callback, QStringLiteral("state")) != attempt->state) {
        AppLogger::ui(QStringLiteral("apple sign-in: the callback is not this attempt's (state missing or differs); "
                                     "nothing is sent"),
                      AppLogLevel::warn);
        return;
    }
    // The code goes in the account slot and the ID token in the password slot, with google set to
    // false.
    signIn(oauth::callbackValue(callback, QStringLiteral("code")),
           oauth::callbackValue(callback, QStringLiteral("id_token")), false);
}

// Looks up the user controller at call time; if it is not registered, the sign-in is dropped with
// an error log. Each call passes a fresh address from oauth::generateRandomEmail.
void WebSignIn::signIn(const QString& account, const QString& password, bool google)
{
    auto* user = ServiceLocator::find<UserController>();
    if (!user) {
        AppLogger::error(QStringLiteral("web sign-in: the user controller is not registered"));
        return;
    }
    user->loginGoogleOrApple(account, password, oauth::generateRandomEmail(), google);
}
