// The web-view library: sign-in windows on the web engine, opened by the App
// library at the first web sign-in (see web_view_host.h). One QML engine and
// one disk-based profile serve every window of the process.
#include "web_view_host.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <chrono>
#include <memory>

Q_LOGGING_CATEGORY(lcWebView, "corvane.websignin", QtInfoMsg)

namespace {

const QUrl kWindowQml(QStringLiteral("qrc:/qt/qml/CorvaneWebSignIn/WebSignInWindow.qml"));

QString withoutSecrets(const QUrl& address)
{
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// WebEngineLoadingInfo's statuses (Qt 6.4: started, stopped, succeeded, failed).
const char* loadStatusName(int status)
{
    static const char* const names[] = {"started", "stopped", "succeeded", "failed"};
    return status >= 0 && status < 4 ? names[status] : "unknown";
}

// The QML side calls allowNavigation, pageMessage and the load reports (its
// "bridge").
class SignInWindow : public web_view::Window
{
    Q_OBJECT
public:
    // Now and then the engine leaves the first page unrequested or
    // unanswered for good, and the window would stay blank: a first page that
    // shows no sign of life this long after the window opened is loaded
    // again, at most this many times.
    static constexpr std::chrono::milliseconds kFirstPageTimeout{5'000};
    static constexpr int kFirstPageLoadsAgain = 2;

    explicit SignInWindow(web_view::Handlers handlers)
        : m_handlers(std::move(handlers))
    {
        m_firstPageTimer.setSingleShot(true);
        m_firstPageTimer.setInterval(kFirstPageTimeout);
        connect(&m_firstPageTimer, &QTimer::timeout, this, &SignInWindow::firstPageOverdue);
    }

    ~SignInWindow() override { delete m_window.data(); }

    void adopt(QQuickWindow* window)
    {
        m_window = window;
        // Closed by the user (hidden): the attempt ends with the window.
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                close();
        });
        m_firstPageTimer.start();
    }

    Q_INVOKABLE bool allowNavigation(const QUrl& address)
    {
        // Nothing more loads once the flow has closed the window.
        if (m_closing)
            return false;
        // The first request is the first page's own; a later one means that
        // page arrived and moved on.
        if (++m_navigations > 1)
            firstPageArrived();
        return !m_handlers.navigation || m_handlers.navigation(address);
    }

    Q_INVOKABLE void pageMessage(const QString& text)
    {
        firstPageArrived();
        if (!m_closing && m_handlers.message)
            m_handlers.message(text);
    }

    // The engine's load signals, for finding out where a page stops. The
    // address goes without query and fragment: they carry codes and tokens.
    Q_INVOKABLE void loadChanged(int status, const QUrl& address, int errorCode, const QString& errorText)
    {
        qCDebug(lcWebView).noquote() << "load" << loadStatusName(status) << withoutSecrets(address) << "error"
                                     << errorCode << errorText;
        // Finished either way: the page (or the engine's error page) is shown.
        if (status == kLoadSucceeded || status == kLoadFailed)
            firstPageArrived();
    }

    Q_INVOKABLE void loadProgressChanged(int percent)
    {
        qCDebug(lcWebView) << "load progress" << percent;
        // The engine reports its initial share at the start; more means the
        // page's answer is coming in.
        if (percent > kInitialLoadProgress)
            firstPageArrived();
    }

    Q_INVOKABLE void renderProcessTerminated(int status, int exitCode)
    {
        qCWarning(lcWebView) << "the page's render process ended, status" << status << "exit code" << exitCode;
    }

    void close() override
    {
        if (m_closing)
            return;
        m_closing = true;
        m_firstPageTimer.stop();
        if (m_window)
            m_window->hide();
        deleteLater();
    }

private:
    static constexpr int kLoadSucceeded = 2;
    static constexpr int kLoadFailed = 3;
    static constexpr int kInitialLoadProgress = 10;

    void notice(const QString& text)
    {
        if (m_handlers.notice)
            m_handlers.notice(text);
        else
            qCWarning(lcWebView).noquote() << text;
    }

    void firstPageArrived()
    {
        m_firstPageShown = true;
        m_firstPageTimer.stop();
    }

    void firstPageOverdue()
    {
        if (m_closing || m_firstPageShown || !m_window)
            return;
        if (m_loadsAgain >= kFirstPageLoadsAgain) {
            notice(QStringLiteral("the first page is still blank after %1 new loads; it is left to the user")
                       .arg(m_loadsAgain));
            return;
        }
        ++m_loadsAgain;
        notice(QStringLiteral("the first page showed nothing within %1 ms; loading it again (%2 of %3)")
                   .arg(kFirstPageTimeout.count())
                   .arg(m_loadsAgain)
                   .arg(kFirstPageLoadsAgain));
        m_navigations = 0;
        QMetaObject::invokeMethod(m_window, "loadAgain");
        m_firstPageTimer.start();
    }

    web_view::Handlers m_handlers;
    QPointer<QQuickWindow> m_window;
    QTimer m_firstPageTimer;
    int m_navigations = 0;
    int m_loadsAgain = 0;
    bool m_firstPageShown = false;
    bool m_closing = false;
};

class HostImpl : public web_view::Host
{
public:
    explicit HostImpl(QString dataFolder)
        : m_dataFolder(std::move(dataFolder))
    {
    }
    ~HostImpl() override { shutdown(); }

    void clearAllData() override
    {
        if (!m_profile) {
            // Nothing holds the folder yet: remove all of it (cookies, local
            // storage, IndexedDB, cache) before the profile reads it.
            QDir(m_dataFolder).removeRecursively();
            return;
        }
        // A live profile keeps its stores open: its cookies, where a provider
        // keeps its sign-in, are deleted through it (it keeps no HTTP cache).
        m_profile->cookieStore()->deleteAllCookies();
    }

    web_view::Window* open(const QUrl& address, web_view::Handlers handlers, QString* error) override
    {
        if (!prepare(error))
            return nullptr;
        auto window = std::make_unique<SignInWindow>(std::move(handlers));
        QObject* root = m_component->createWithInitialProperties({
            {QStringLiteral("address"), address},
            {QStringLiteral("webProfile"), QVariant::fromValue(m_profile)},
            {QStringLiteral("bridge"), QVariant::fromValue<QObject*>(window.get())},
        });
        auto* quickWindow = qobject_cast<QQuickWindow*>(root);
        if (!quickWindow) {
            delete root;
            if (error)
                *error = QStringLiteral("the sign-in window could not be created: ") + m_component->errorString();
            return nullptr;
        }
        window->adopt(quickWindow);
        m_windows.push_back(window.get());
        return window.release();
    }

    void shutdown() override
    {
        // Pages first: the profile must outlive every page that uses it.
        for (const QPointer<SignInWindow>& w : m_windows)
            delete w.data();
        m_windows.clear();
        delete m_profile;
        m_profile = nullptr;
        m_component.reset();
        m_engine.reset();
    }

private:
    bool prepare(QString* error)
    {
        m_windows.removeAll(nullptr);
        if (!m_engine) {
            m_engine = std::make_unique<QQmlEngine>();
            // Where this library's QML module sits in its resources.
            m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
            m_component = std::make_unique<QQmlComponent>(m_engine.get(), kWindowQml, QQmlComponent::PreferSynchronous);
        }
        if (m_component->isError()) {
            if (error)
                *error = QStringLiteral("the sign-in window does not load: ") + m_component->errorString();
            return false;
        }
        if (!m_profile) {
            m_profile = new QQuickWebEngineProfile();
            // No HTTP cache: there is nothing to clear between two Google
            // attempts. Set while the new profile is still off the record,
            // where it only takes the value: on a disk-based profile this Qt
            // version answers it by clearing the cache in the background and
            // then rebuilding the profile's network context, which drops the
            // first page's request if it has started by then (the window
            // stays blank, now and then, for good).
            m_profile->setHttpCacheType(QQuickWebEngineProfile::NoCache);
            m_profile->setPersistentStoragePath(m_dataFolder + QStringLiteral("/storage"));
            m_profile->setCachePath(m_dataFolder + QStringLiteral("/cache"));
            // Last: from here on it keeps cookies and storage on disk
            // (Apple's page finds its earlier sign-in).
            m_profile->setStorageName(QStringLiteral("signin"));
            m_profile->setOffTheRecord(false);
        }
        return true;
    }

    QString m_dataFolder;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQmlComponent> m_component;
    QQuickWebEngineProfile* m_profile = nullptr;
    QList<QPointer<SignInWindow>> m_windows;
};

} // namespace

extern "C" Q_DECL_EXPORT web_view::Host* corvane_web_view_host(int interfaceVersion, const QString& dataFolder)
{
    if (interfaceVersion != web_view::kInterfaceVersion)
        return nullptr;
    return new HostImpl(dataFolder);
}

// The factory's type is the one the App library casts the symbol to.
static_assert(std::is_same_v<decltype(&corvane_web_view_host), web_view::HostFactory>);

#include "web_view_library.moc"
