// The web-view library: sign-in windows on the web engine, opened by the App
// library at the first web sign-in (see web_view_host.h). One QML engine and
// one disk-based profile serve every window of the process.
#include "web_view_host.h"

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QWebEngineCookieStore>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <memory>

namespace {

const QUrl kWindowQml(QStringLiteral("qrc:/qt/qml/CorvaneWebSignIn/WebSignInWindow.qml"));

// The QML side calls allowNavigation and pageMessage (its "bridge").
class SignInWindow : public web_view::Window
{
    Q_OBJECT
public:
    explicit SignInWindow(web_view::Handlers handlers)
        : m_handlers(std::move(handlers))
    {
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
    }

    Q_INVOKABLE bool allowNavigation(const QUrl& address)
    {
        // Nothing more loads once the flow has closed the window.
        if (m_closing)
            return false;
        return !m_handlers.navigation || m_handlers.navigation(address);
    }

    Q_INVOKABLE void pageMessage(const QString& text)
    {
        if (!m_closing && m_handlers.message)
            m_handlers.message(text);
    }

    void close() override
    {
        if (m_closing)
            return;
        m_closing = true;
        if (m_window)
            m_window->hide();
        deleteLater();
    }

private:
    web_view::Handlers m_handlers;
    QPointer<QQuickWindow> m_window;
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
            // A new profile is off the record; this one keeps cookies and
            // storage on disk (Apple's page finds its earlier sign-in).
            m_profile->setStorageName(QStringLiteral("signin"));
            m_profile->setOffTheRecord(false);
            m_profile->setPersistentStoragePath(m_dataFolder + QStringLiteral("/storage"));
            m_profile->setCachePath(m_dataFolder + QStringLiteral("/cache"));
            // No HTTP cache: there is nothing to clear between two Google
            // attempts (clearing a live profile's cache stalls its later
            // page loads in this Qt version).
            m_profile->setHttpCacheType(QQuickWebEngineProfile::NoCache);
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
