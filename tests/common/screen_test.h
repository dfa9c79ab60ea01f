// What the screen tests share: the whole client with its window against
// the service simulator, and the small moves they make on it — finding what
// is shown, closing the modal free-time dialog, walking a navigator,
// counting the requests the simulator saw.
#pragma once

#include "common/service_locator.h"
#include "services/ui_feedback.h"

#include "shell_against_sim.h"

#include <QtTest>

namespace corvane_test {

class ScreenTest : public QObject
{
public:
    explicit ScreenTest(const char* hangMessage)
        : m_watchdog(hangMessage)
    {
    }

protected:
    QTemporaryDir m_work;
    e2e::SimProcess m_sim;
    Watchdog m_watchdog;
    std::unique_ptr<AppShell> m_shell;

    // Starts the client; true once its window is up with the first data in
    // and the free-time dialog (the simulator grants it at start) closed.
    bool startShell(const std::function<void()>& beforeStart = {})
    {
        AppShell::Options options = AppShell::defaultOptions();
        options.exitApp = [] {};
        m_shell = startShellAgainstSim(m_watchdog, m_sim, m_work.path(), options, beforeStart);
        if (!m_shell || !QTest::qWaitForWindowExposed(window()))
            return false;
        // The first page's entrance runs on; a click during it lands beside
        // its target.
        QTest::qWait(500);
        // The free-time dialog is modal and comes whenever a sign-in is the
        // account's first of the day, at start or later, as late as a loaded
        // machine makes it: closed as it opens (this runs after the window's
        // own handler has shown it), it never takes a click meant for a page.
        QObject::connect(&UiFeedback::instance(), &UiFeedback::rewardDialogRequested, window(),
                         [this] { closeRewardDialog(); });
        closeRewardDialog();
        return true;
    }
    void stopShell()
    {
        m_shell.reset();
        ServiceLocator::closeAll();
        m_sim.stop();
    }

    QQuickWindow* window() const { return m_shell->window(); }
    QQuickItem* visible(const char* name) const
    {
        return findVisibleItem(window()->contentItem(), QLatin1String(name));
    }

    // A sign-in may be granted free time; its dialog is modal.
    void closeRewardDialog() const
    {
        if (QObject* dialog = findItem(window(), "feedbackHost")->property("rewardDialog").value<QObject*>())
            QMetaObject::invokeMethod(dialog, "close");
    }

    // How many requests to `path` the simulator has answered.
    int requestsTo(const QString& path) const
    {
        return int(m_sim.get("requests?path=" + path).value("requests", Json::array()).size());
    }

    // A navigator takes no clicks while its page transition runs.
    static void settle(QQuickItem* navigator)
    {
        QTest::qWait(20);
        QTRY_VERIFY(!navigator->property("busy").toBool());
    }
    static void pushRoute(QQuickItem* navigator, const char* route, const QVariant& args = {})
    {
        QMetaObject::invokeMethod(navigator, "pushRoute", Q_ARG(QVariant, QString::fromLatin1(route)),
                                  Q_ARG(QVariant, args));
        settle(navigator);
    }
    static void backToRoot(QQuickItem* navigator)
    {
        while (navigator->property("depth").toInt() > 1) {
            QMetaObject::invokeMethod(navigator, "back");
            settle(navigator);
        }
    }
};

} // namespace corvane_test
