// Google and Apple sign-in through the real web view, offscreen, in the
// client as the program starts it, against the local sign-in stand-in and
// the service simulator. The cases run in order and build on each other:
// first without a web view, then with it (the web engine cannot be unloaded
// once in), and the browser's stored data carries from one case to the next.
#include "common/app_config.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/user_controller.h"
#include "main/app_shell.h"
#include "main/guarded_application.h"
#include "ui/web_sign_in.h"

#include "app_log_text.h"
#include "oauth_standin.h"
#include "shell_against_sim.h"
#include "test_main.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace {

const QString kGoogleClientId = QStringLiteral("test-google-client.apps");
const QString kGoogleSecret = QStringLiteral("GOCSPX-test-secret-7Qz");
const QString kAppleClientId = QStringLiteral("com.corvane.test.signin");
constexpr int kFlowTimeoutMs = 60'000;

bool webEngineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
}

// The visible sign-in windows (the client's own window is 500 wide).
QList<QWindow*> signInWindows()
{
    QList<QWindow*> found;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->width() == 1280)
            found.push_back(w);
    return found;
}

} // namespace

class TstWebSignIn : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    e2e::SimProcess m_sim;
    corvane_test::Watchdog m_watchdog{"the web sign-in test hung"};
    std::unique_ptr<AppShell> m_shell;
    std::unique_ptr<OAuthStandin> m_standin;
    QString m_redirectUri;

    WebSignIn& web() { return WebSignIn::instance(); }
    UserController* user() { return ServiceLocator::find<UserController>(); }
    CommonController* common() { return ServiceLocator::find<CommonController>(); }
    QString currentPage() { return common()->pages().value(common()->pageIndex()); }

    void useEndpoints(const QString& googleMode, const QString& appleMode)
    {
        AppConfig config = AppConfig::get();
        config.googleClientId = kGoogleClientId;
        config.googleClientSecret = kGoogleSecret;
        config.appleClientId = kAppleClientId;
        config.oauthRedirectUri = m_redirectUri;
        config.googleAuthEndpoint = m_standin->googleAuthEndpoint(googleMode);
        config.googleTokenEndpoint = m_standin->googleTokenEndpoint();
        config.appleAuthEndpoint = m_standin->appleAuthEndpoint(appleMode);
        AppConfig::setForTesting(config);
    }

    Json loginRequests() const
    {
        return m_sim.get(QStringLiteral("requests?path=/v1/user/login")).value("requests", Json::array());
    }

    // Starts a flow and waits for its end: the window opened, then closed.
    void runAttempt(const std::function<void()>& press)
    {
        QSignalSpy ended(&web(), &WebSignIn::attemptEnded);
        press();
        const QList<QWindow*> opened = signInWindows();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.front()->size(), QSize(1280, 720));
        QCOMPARE(opened.front()->title(), QString());
        QVERIFY(ended.wait(kFlowTimeoutMs));
        QCOMPARE(ended.size(), 1);
        QVERIFY(signInWindows().isEmpty());
    }

    void expectSignedInAs(const QString& email, const char* loginType)
    {
        QTRY_COMPARE_WITH_TIMEOUT(user()->email(), email, 20000);
        QVERIFY(user()->isLogin());
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(), QStringLiteral("home"), 5000);
        const Json requests = loginRequests();
        QCOMPARE(int(requests.size()), 1);
        const Json& body = requests[0]["body"];
        QCOMPARE(body.value("loginType", ""), std::string(loginType));
        const QString sentEmail = QString::fromStdString(body.value("email", ""));
        QVERIFY2(QRegularExpression("^[a-z]{10}@Corvane$").match(sentEmail).hasMatch(), qPrintable(sentEmail));
    }

    void leaveHome()
    {
        QVERIFY(common()->toPage(QStringLiteral("login")));
        QVERIFY(m_sim.post(QStringLiteral("requests/clear"), Json::object()).is_null());
    }

private slots:
    void initTestCase()
    {
        const quint16 port = freePort();
        m_redirectUri = QStringLiteral("http://127.0.0.1:%1/loginCallback").arg(port);
        m_standin = std::make_unique<OAuthStandin>(
            OAuthStandin::Clients{kGoogleClientId, kGoogleSecret, kAppleClientId, m_redirectUri});
        QVERIFY(m_standin->listen(port));

        AppShell::Options options = AppShell::defaultOptions();
        options.exitApp = [] {};
        m_shell = corvane_test::startShellAgainstSim(m_watchdog, m_sim, m_work.path(), options);
        QVERIFY(m_shell);
        useEndpoints(QStringLiteral("query"), QStringLiteral("fragment"));
    }

    void webEngineIsNotLoadedAtStart()
    {
        QVERIFY(!webEngineMapped());
        QVERIFY(web().available());
    }

    void withoutAWebViewPressesDoNothing()
    {
        // A file that is no library stands where the web view would be.
        const QString broken = m_work.filePath(QStringLiteral("libcorvane_websignin.so"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a library");
        file.close();
        web().setLibraryPathForTesting(broken);
        QSignalSpy availability(&web(), &WebSignIn::availableChanged);

        web().google();
        web().apple();
        QVERIFY(!web().available());
        QCOMPARE(availability.size(), 1);
        QVERIFY(signInWindows().isEmpty());
        QCOMPARE(m_standin->authorizationRequests(), 0);
        QCOMPARE(readAppLog().count("web sign-in is not available"), 2);
        QVERIFY(!webEngineMapped());

        web().setLibraryPathForTesting(QString());
        QVERIFY(web().available());
    }

    void googleSignsIn_data()
    {
        QTest::addColumn<QString>("mode");
        // Only the first web view of the process finds the data folder free
        // to remove; later ones clear cookies and cache through the profile.
        QTest::addColumn<bool>("first");
        QTest::newRow("code in the query") << "query" << true;
        QTest::newRow("code in the fragment") << "fragment" << false;
    }

    void googleSignsIn()
    {
        QFETCH(QString, mode);
        QFETCH(bool, first);
        const QString email = QStringLiteral("google-%1@corvane.test").arg(mode);
        // The provider vouches for the stand-in's id token as this account.
        QVERIFY(m_sim
                    .post("oauth", {{"provider", "google"},
                                    {"token", m_standin->googleIdToken().toStdString()},
                                    {"email", email.toStdString()}})
                    .is_null());
        const QString leftBehind = WebSignIn::dataFolder() + "/left-behind";
        if (first) {
            // Left by an earlier run: the first Google sign-in removes it.
            QVERIFY(QDir().mkpath(WebSignIn::dataFolder()));
            QFile marker(leftBehind);
            QVERIFY(marker.open(QIODevice::WriteOnly));
        }
        useEndpoints(mode, QStringLiteral("fragment"));
        leaveHome();
        const int issued = m_standin->tokensIssued();

        runAttempt([this] { web().google(); });
        QVERIFY(webEngineMapped());
        QVERIFY(!QFile::exists(leftBehind));
        // The web view keeps its data under the documents folder.
        QVERIFY(QDir(WebSignIn::dataFolder()).exists());
        QCOMPARE(m_standin->refusals(), QStringList());
        QCOMPARE(m_standin->tokensIssued(), issued + 1);
        expectSignedInAs(email, "google");
    }

    void googleWithAnotherStateSendsNothing()
    {
        useEndpoints(QStringLiteral("wrong-state"), QStringLiteral("fragment"));
        leaveHome();
        const int tokenRequests = m_standin->tokenRequests();

        runAttempt([this] { web().google(); });
        QCOMPARE(m_standin->tokenRequests(), tokenRequests);
        QCOMPARE(int(loginRequests().size()), 0);
        QCOMPARE(currentPage(), QStringLiteral("login"));
        QVERIFY(readAppLog().contains("google sign-in: the callback is not this attempt's"));
    }

    void appleSignsIn()
    {
        const QString email = QStringLiteral("apple@corvane.test");
        QVERIFY(m_sim
                    .post("oauth", {{"provider", "mac"},
                                    {"token", m_standin->appleCode().toStdString()},
                                    {"email", email.toStdString()}})
                    .is_null());
        useEndpoints(QStringLiteral("query"), QStringLiteral("fragment"));
        leaveHome();

        // As the sign-in screen presses it: through the QML singleton.
        QQmlContext* context = qmlContext(m_shell->window());
        QVERIFY(context);
        runAttempt([&] {
            QQmlExpression press(context, nullptr, QStringLiteral("WebSignIn.apple()"));
            press.evaluate();
            QVERIFY2(!press.hasError(), qPrintable(press.error().toString()));
        });
        QCOMPARE(m_standin->refusals(), QStringList());
        expectSignedInAs(email, "mac");
    }

    void aFirstPageThatNeverArrivesIsLoadedAgain()
    {
        // The provider keeps the first page's request unanswered, as a page
        // the engine waits on for good: the window asks for it again by
        // itself and the sign-in still ends.
        useEndpoints(QStringLiteral("query"), QStringLiteral("fragment"));
        leaveHome();
        m_standin->holdPageRequests(1);
        const int pages = m_standin->authorizationRequests();

        runAttempt([this] { web().apple(); });
        QCOMPARE(m_standin->heldPageRequests(), 1);
        QCOMPARE(m_standin->authorizationRequests(), pages + 1);
        QVERIFY(readAppLog().contains("web sign-in: the first page showed nothing within"));
        QVERIFY(readAppLog().contains("loading it again (1 of 2)"));
        expectSignedInAs(QStringLiteral("apple@corvane.test"), "mac");
    }

    void appleWithoutItsStateSendsNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("another state") << "wrong-state";
        QTest::newRow("no state") << "no-state";
    }

    void appleWithoutItsStateSendsNothing()
    {
        QFETCH(QString, mode);
        useEndpoints(QStringLiteral("query"), mode);
        leaveHome();

        runAttempt([this] { web().apple(); });
        QCOMPARE(int(loginRequests().size()), 0);
        QCOMPARE(currentPage(), QStringLiteral("login"));
        // Apple keeps what earlier web views stored.
        QVERIFY(m_standin->lastAuthorizationHadCookie());
    }

    void googleStartsWithoutEarlierData()
    {
        // The Apple pages above left a cookie in the live profile.
        useEndpoints(QStringLiteral("query"), QStringLiteral("fragment"));
        leaveHome();
        runAttempt([this] { web().google(); });
        QVERIFY(!m_standin->lastAuthorizationHadCookie());
        QTRY_COMPARE_WITH_TIMEOUT(int(loginRequests().size()), 1, 20000);
        // The sign-in ends on the home page; arriving there after the next
        // case has left home would take that case's page away.
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(), QStringLiteral("home"), 20000);
    }

    void appleEndsOnlyAtTheRedirectPage()
    {
        // An address of another page that holds the redirect URI and "#"
        // with this attempt's own state and a code the service accepts.
        useEndpoints(QStringLiteral("query"), QStringLiteral("decoy"));
        leaveHome();

        runAttempt([this] { web().apple(); });
        QCOMPARE(m_standin->decoyLoads(), 1);
        QCOMPARE(int(loginRequests().size()), 0);
        QCOMPARE(currentPage(), QStringLiteral("login"));
        QVERIFY(readAppLog().contains("apple sign-in: the callback is not this attempt's"));
    }

    void aDeclinedGoogleSignInIsLoggedOnOneLine()
    {
        useEndpoints(QStringLiteral("denied"), QStringLiteral("fragment"));
        leaveHome();
        const int tokenRequests = m_standin->tokenRequests();

        runAttempt([this] { web().google(); });
        QCOMPARE(m_standin->tokenRequests(), tokenRequests);
        QCOMPARE(int(loginRequests().size()), 0);
        const QList<QByteArray> lines = readAppLog().split('\n');
        const auto refusal = std::find_if(lines.begin(), lines.end(), [](const QByteArray& line) {
            return line.contains("google sign-in ended without a code: ");
        });
        QVERIFY(refusal != lines.end());
        // The provider's line break is written as "\n", its forged entry
        // stays inside the real one, and the text is cut.
        QVERIFY2(refusal->contains("without a code: access_denied\\n[2030-01-01T00:00:00.000] INFO forged"),
                 refusal->constData());
        QVERIFY(refusal->endsWith("…"));
        QVERIFY(refusal->size() < OAuthStandin::deniedError().size());
        for (const QByteArray& line : lines)
            QVERIFY2(!line.startsWith("[2030-01-01"), line.constData());
    }

    void noSecretOrTokenReachesTheLog()
    {
        const QByteArray log = readAppLog();
        QVERIFY(!log.isEmpty());
        for (const QString& secret : {kGoogleSecret, m_standin->googleIdToken(), m_standin->googleAccessToken(),
                                      m_standin->appleCode(), m_standin->appleIdToken()})
            QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(secret));
    }

    void cleanupTestCase()
    {
        web().shutdown();
        m_shell.reset();
        m_sim.stop();
        m_watchdog.stop();
    }
};

int main(int argc, char** argv)
{
    corvane_test::isolateHome();
    // As the program does: the web view shares GL contexts with the window.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    GuardedApplication app(argc, argv);
    app.setOrganizationName("com.corvane");
    app.setApplicationName("Corvane");
    TstWebSignIn tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_web_sign_in.moc"
