// The sign-in screens, offscreen, with the real controllers against the
// service simulator: the order of the form checks, the mode flip, the
// password reset with its countdown, and the QR code from failure to
// sign-in.
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/user_controller.h"
#include "main/guarded_application.h"
#include "services/ui_feedback.h"
#include "ui/password_reset_form.h"

#include "screen_test.h"
#include "test_main.h"

#include <QtTest>

using corvane_test::findItem;
using corvane_test::findVisibleItem;

class TstLoginPages : public corvane_test::ScreenTest
{
    Q_OBJECT

public:
    TstLoginPages()
        : ScreenTest("the sign-in screens test hung")
    {
    }

private:
    QQuickItem* navigator() const { return findItem(window(), "loginNavigator"); }
    QQuickItem* field(const char* page, const char* name) const { return findItem(visible(page), QLatin1String(name)); }
    UserController* users() const { return ServiceLocator::find<UserController>(); }

    // Wraps the optional type as {"routeArguments": {"type": type}}, so push("/login/sign", "reg")
    // opens the sign screen in its "reg" mode; with no type, an invalid QVariant is passed instead
    // of an empty map.
    void push(const char* route, const char* type = nullptr)
    {
        const QVariant args =
            type ? QVariant(QVariantMap{{"routeArguments", QVariantMap{{"type", QString::fromLatin1(type)}}}})
                 : QVariant();
        pushRoute(navigator(), route, args);
    }
    // Fails the test with the item's name when the item is missing or hidden, so a click is never
    // sent to something the user could not press.
    void click(const char* page, const char* name)
    {
        QQuickItem* item = field(page, name);
        QVERIFY2(item && item->isVisible(), name);
        corvane_test::click(window(), item);
    }
    // Writes the text property directly instead of sending key events, so no per-keystroke
    // handling runs before the form reads the field.
    void type(const char* page, const char* name, const QString& text)
    {
        QQuickItem* item = field(page, name);
        QVERIFY2(item, name);
        item->setProperty("text", text);
    }
    // Asks the simulator for the codes it recorded for this address; when the answer has no
    // "codes" key, the result is an empty array, so callers can poll with empty().
    Json emailCodes(const QString& email) const
    {
        return m_sim.get("email-codes?email=" + email).value("codes", Json::array());
    }

private slots:
    void initTestCase() { QVERIFY(startShell()); }

    void init()
    {
        // Signed out (a guest), on the sign-in page's first screen.
        auto* common = ServiceLocator::find<CommonController>();
        if (users()->isLogin()) {
            // Signing out ends on the home page; only then go to sign-in.
            common->toPage("login");
            users()->logout();
            QTRY_VERIFY(!users()->isLogin());
            QTRY_COMPARE(common->pageIndex(), common->getTabIndex("home"));
        }
        common->toPage("login");
        QTRY_VERIFY(navigator());
        // Pops whatever screens the previous test pushed, so every test starts from the
        // navigator's root page.
        backToRoot(navigator());
        QTRY_VERIFY(visible("loginPage"));
        // Drops any injected failures left on the simulator, so one test's faults never reach the
        // next.
        m_sim.post("faults/clear", Json::object());
    }

    void cleanupTestCase() { stopShell(); }

    // The signIn column matters only for rows that land on signPage; the QR row carries false but
    // it is never checked.
    void theChoicesLeadToTheirScreens_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("screen");
        QTest::addColumn<bool>("signIn");
        QTest::newRow("sign in") << QByteArray("signInButton") << QByteArray("signPage") << true;
        QTest::newRow("sign up") << QByteArray("signUpButton") << QByteArray("signPage") << false;
        QTest::newRow("qr code") << QByteArray("qrCodeLoginLink") << QByteArray("qrcodePage") << false;
    }
    void theChoicesLeadToTheirScreens()
    {
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, screen);
        QFETCH(bool, signIn);
        click("loginPage", button.constData());
        settle(navigator());
        QTRY_VERIFY(visible(screen.constData()));
        // Sign-in mode hides the confirmation field and shows the forgot-password link; sign-up
        // mode does the reverse.
        if (screen == "signPage") {
            QTRY_COMPARE(visible("signPage")->property("signIn").toBool(), signIn);
            QCOMPARE(field("signPage", "confirmationField")->isVisible(), !signIn);
            QCOMPARE(field("signPage", "forgotPasswordLink")->isVisible(), signIn);
        }
    }

    // Row order matters: "123" against "1234" is too short and also mismatched, yet the expected
    // toast is the mismatch one, so the match check runs before the length check. An empty toast
    // means the form is valid and registration should go through.
    void signUpChecksTheFormInOrder_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("toast");
        // clang-format off
        QTest::newRow("seven characters") << "1234567" << "1234567" << "Password must be at least 8 characters";
        QTest::newRow("mismatch before length") << "123" << "1234" << "Password and confirmation password do not match";
        QTest::newRow("mismatch, long enough") << "12345678" << "12345679" << "Password and confirmation password do not match";
        QTest::newRow("eight characters") << "12345678" << "12345678" << "";
        // clang-format on
    }
    void signUpChecksTheFormInOrder()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, toast);
        push("/login/sign", "reg");
        QTRY_VERIFY(!visible("signPage")->property("signIn").toBool());
        // A millisecond timestamp in the address keeps each run from colliding with an account
        // made by an earlier run.
        const QString email = QStringLiteral("new-%1@example.com").arg(QDateTime::currentMSecsSinceEpoch());
        type("signPage", "emailField", email);
        type("signPage", "passwordField", password);
        type("signPage", "confirmationField", confirmation);
        // Counts sign-in requests before the click, so a rejected form can be shown to have sent
        // nothing and a valid one exactly one.
        const int before = requestsTo("/v1/user/login");
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        click("signPage", "signButton");
        if (!toast.isEmpty()) {
            QTRY_COMPARE(toasts.size(), 1);
            QCOMPARE(toasts.at(0).at(0).toString(), toast);
            // Gives a late request time to arrive before the count is compared, since a QTRY would
            // pass at once on an unchanged count.
            QTest::qWait(200);
            QCOMPARE(requestsTo("/v1/user/login"), before);
            return;
        }
        // Registered and signed in; the screen clears its fields and the
        // navigator starts over.
        QTRY_VERIFY(users()->isLogin());
        QCOMPARE(users()->email(), email);
        QTRY_COMPARE(requestsTo("/v1/user/login"), before + 1);
    }

    // Typing the address in sign-up mode and flipping twice checks that the field survives each
    // flip while the button label and the two mode-only items follow the mode.
    void flippingTheModeKeepsTheEmail()
    {
        push("/login/sign", "reg");
        QQuickItem* page = visible("signPage");
        QTRY_VERIFY(!page->property("signIn").toBool());
        type("signPage", "emailField", "ada@example.com");
        QVERIFY(!field("signPage", "forgotPasswordLink")->isVisible());
        click("signPage", "flipModeLink");
        QTRY_VERIFY(page->property("signIn").toBool());
        QVERIFY(!field("signPage", "confirmationField")->isVisible());
        QVERIFY(field("signPage", "forgotPasswordLink")->isVisible());
        QCOMPARE(field("signPage", "emailField")->property("text").toString(), QStringLiteral("ada@example.com"));
        QCOMPARE(field("signPage", "signButton")->property("text").toString(), QStringLiteral("Sign In"));
        click("signPage", "flipModeLink");
        QTRY_VERIFY(!page->property("signIn").toBool());
        QCOMPARE(field("signPage", "signButton")->property("text").toString(), QStringLiteral("Sign Up"));
    }

    // An empty address gives a toast and no request; a filled one starts the countdown at "60"; a
    // third press during the countdown sends nothing.
    void sendCodeRefusesAnEmptyAddressAndRunsOneCountdown()
    {
        push("/forgot");
        QQuickItem* page = visible("forgotPage");
        QTRY_COMPARE(page->property("sendText").toString(), QStringLiteral("Send Code"));
        // The page exposes its form as a QObject property; the cast gives access to counting() and
        // to the tick interval.
        auto* form = qobject_cast<PasswordResetForm*>(page->property("form").value<QObject*>());
        QVERIFY(form);
        const int before = requestsTo("/v1/send_email_code");

        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        click("forgotPage", "sendCodeButton");
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Please enter your email address"));
        QCOMPARE(requestsTo("/v1/send_email_code"), before);

        type("forgotPage", "emailField", "free@corvane.test");
        click("forgotPage", "sendCodeButton");
        QTRY_VERIFY(form->counting());
        QCOMPARE(page->property("sendText").toString(), QStringLiteral("60"));
        QCOMPARE(requestsTo("/v1/send_email_code"), before + 1);
        // The spy is attached before the interval shrinks, so every tick from here to the end of
        // the countdown is counted.
        click("forgotPage", "sendCodeButton"); // during the countdown: nothing
        QTest::qWait(200);
        QCOMPARE(requestsTo("/v1/send_email_code"), before + 1);

        // 60 down to 0, then "Send Code" again: 61 ticks.
        QSignalSpy ticks(form, &PasswordResetForm::countdownChanged);
        // Shortening the interval lets the remaining countdown finish well inside QTRY's default
        // wait.
        form->setTickInterval(std::chrono::milliseconds(5));
        QTRY_VERIFY(!form->counting());
        QCOMPARE(ticks.size(), 61);
        QCOMPARE(page->property("sendText").toString(), QStringLiteral("Send Code"));
    }

    void aResetWithTheMailedCodeChangesThePassword()
    {
        push("/forgot");
        const QString email = QStringLiteral("free@corvane.test");
        type("forgotPage", "emailField", email);
        click("forgotPage", "sendCodeButton");
        // The simulator records codes as it sends mail; the last one listed is taken as the code
        // to enter.
        QTRY_VERIFY(!emailCodes(email).empty());
        const QString code = QString::fromStdString(emailCodes(email).back()["code"].get<std::string>());

        // A wrong code: the service's error, and the screen stays.
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        // Picks "111111" only if the mailed code happens to be "000000", so the typed code always
        // differs from the real one.
        type("forgotPage", "codeField", "000000" == code ? "111111" : "000000");
        type("forgotPage", "passwordField", "a-new-password");
        click("forgotPage", "submitButton");
        QTRY_COMPARE(toasts.size(), 1);
        QVERIFY(visible("forgotPage"));
        // Waits for the loading indicator to drop, so the second submit is not sent while the
        // first is still being handled.
        QTRY_VERIFY(!UiFeedback::instance().loading());

        type("forgotPage", "codeField", code);
        click("forgotPage", "submitButton");
        QTRY_COMPARE(toasts.size(), 2);
        QCOMPARE(toasts.at(1).at(0).toString(), QStringLiteral("Password recovery successful"));
        // On success the reset screen leaves the window, so the search starts from the window's
        // content item rather than from the page.
        QTRY_VERIFY(!findVisibleItem(window()->contentItem(), QLatin1String("forgotPage")));
        QVERIFY(!UiFeedback::instance().loading());

        // Signing in with the new password proves that the reset changed it on the service.
        push("/login/sign", "login");
        type("signPage", "emailField", email);
        type("signPage", "passwordField", "a-new-password");
        click("signPage", "signButton");
        QTRY_VERIFY(users()->isLogin());
        QCOMPARE(users()->email(), email);
    }

    void theQrCodeRecoversThroughRefreshAndSignsIn()
    {
        // The simulator answers the QR-code path with status 500 for up to 20 requests, so the
        // page's requests keep failing until it shows its failed state.
        m_sim.post("faults", {{"path", "/v1/getLoginQrCode"}, {"status", 500}, {"count", 20}});
        push("/login/qrcode");
        QQuickItem* page = visible("qrcodePage");
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->property("failed").toBool(), 15000);
        // In the failed state the veil and the refresh button show and the spinner is hidden.
        QVERIFY(field("qrcodePage", "qrVeil")->isVisible());
        QVERIFY(field("qrcodePage", "qrRefresh")->isVisible());
        QVERIFY(!field("qrcodePage", "qrSpinner")->isVisible());

        // With the faults cleared, a refresh can succeed; a non-empty checkToken on the page's
        // controller shows that a QR code was fetched.
        m_sim.post("faults/clear", Json::object());
        click("qrcodePage", "qrRefresh");
        QObject* controller = page->property("controller").value<QObject*>();
        QTRY_VERIFY(!controller->property("checkToken").toString().isEmpty());
        QTRY_VERIFY(!page->property("failed").toBool() && !page->property("loading").toBool());
        QVERIFY(!field("qrcodePage", "qrVeil")->isVisible());
        QVERIFY(!field("qrcodePage", "qrRefresh")->isVisible());

        const QString token = controller->property("checkToken").toString();
        // Confirms the token on the simulator for the premium account, standing in for a scan; a
        // discarded result means the answer could not be parsed.
        QVERIFY(!m_sim.post("qr/confirm", {{"checkToken", token.toStdString()}, {"email", "premium@corvane.test"}})
                     .is_discarded());
        QTRY_VERIFY_WITH_TIMEOUT(users()->isLogin(), 15000);
        QCOMPARE(users()->email(), QStringLiteral("premium@corvane.test"));
        // After the QR sign-in, the app is expected to switch to the home tab.
        QTRY_COMPARE(ServiceLocator::find<CommonController>()->pageIndex(),
                     ServiceLocator::find<CommonController>()->getTabIndex("home"));
    }
};

CORVANE_TEST_MAIN_IMPL(GuardedApplication, TstLoginPages)
#include "tst_login_pages.moc"
