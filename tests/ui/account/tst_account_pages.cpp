// The account screens, offscreen, with the real controllers against the
// service simulator: the account kind by level, this computer's session
// among the others, confirmations that send nothing when refused, the
// kick-out, the empty device list, and the change of password by e-mailed
// code.
#include "common/clock.h"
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

// Slots run in declaration order against one running shell, so the signed-in account, the
// navigator's stack and the clock offset carry over from one test to the next. The helpers below
// take that into account.
class TstAccountPages : public corvane_test::ScreenTest
{
    Q_OBJECT

public:
    TstAccountPages()
        : ScreenTest("the account screens test hung")
    {
    }

private:
    // This is the running total of the clock offset. Each forced fetch adds 10 s, so the offset
    // only grows, for example 10 s after the first fetch and 20 s after the second.
    // cleanupTestCase puts the clock back with Clock::reset.
    std::chrono::microseconds m_clockShift{0};

    // The navigator is looked up by object name on each call. It is null until the account page
    // exists, which is why signInAs waits for it.
    QQuickItem* navigator() const { return findItem(window(), "accountNavigator"); }
    QQuickItem* child(QQuickItem* from, const char* name) const { return findItem(from, QLatin1String(name)); }
    UserController* users() const { return ServiceLocator::find<UserController>(); }
    CommonController* common() const { return ServiceLocator::find<CommonController>(); }

    void push(const char* route) { pushRoute(navigator(), route); }
    // The item is checked for existence and visibility before the click. If that check fails, the
    // failure is recorded and only this helper returns; the calling test keeps running.
    void click(QQuickItem* item)
    {
        QVERIFY(item && item->isVisible());
        corvane_test::click(window(), item);
    }
    // Signs this computer in as `email` and opens the account page.
    void signInAs(const QString& email, const QString& password = QString::fromLatin1(simtest::kSeedPassword))
    {
        // The helper signs in again only when nobody is signed in or the address differs. Tests
        // that use the same account in a row keep their session, and the sessions other devices
        // opened for it.
        if (!users()->isLogin() || users()->email() != email) {
            users()->loginUsername(email, password, true);
            // Sign-in goes to the simulator, so the helper allows up to 10 s for both the flag and
            // the address to change.
            QTRY_VERIFY_WITH_TIMEOUT(users()->isLogin() && users()->email() == email, 10000);
        }
        // An earlier test may have left a pushed page such as the device list. backToRoot pops it
        // so every test starts on accountPage.
        common()->toPage("account");
        QTRY_VERIFY(navigator());
        backToRoot(navigator());
        QTRY_VERIFY(visible("accountPage"));
    }
    // Another device signs in to the same account.
    void signInElsewhere(const QString& email, const char* uuid, const char* osType, const char* name)
    {
        // The device logs in on the simulator directly with its own uuid, so it becomes a separate
        // session of the same account. The app only sees it after its next session fetch.
        const Json user = m_sim.sim().login({{"loginType", "email"},
                                             {"account", email.toStdString()},
                                             {"password", simtest::kSeedPassword},
                                             {"device", {{"uuid", uuid}, {"osType", osType}, {"deviceName", name}}},
                                             {"referrer", osType}});
        // Anything other than a JSON object back from the simulator means that login failed.
        QVERIFY(user.is_object());
    }
    // The device list is fetched at most every few seconds; the clock is
    // moved past that so the next fetch really goes out.
    void fetchSessions()
    {
        // This waits for any fetch already loading to finish, so the call below is not issued
        // while one is still in progress.
        QTRY_VERIFY(!users()->sessionLoading());
        m_clockShift += std::chrono::seconds(10);
        Clock::setOffset(m_clockShift);
        users()->getUserSession();
    }
    // Returns an empty list while deviceList is not visible. Only children of the list's
    // contentItem that are named deviceCard and visible are counted, so other children of the
    // content item are left out.
    QList<QQuickItem*> deviceCards() const
    {
        QList<QQuickItem*> cards;
        QQuickItem* list = visible("deviceList");
        if (!list)
            return cards;
        QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
        for (QQuickItem* item : content->childItems())
            if (item->objectName() == QLatin1String("deviceCard") && item->isVisible())
                cards.append(item);
        return cards;
    }

private slots:
    void initTestCase() { QVERIFY(startShell()); }

    void cleanupTestCase()
    {
        // The clock offset is reset before the shell stops, so later code that reads Clock gets no
        // shift.
        Clock::reset();
        stopShell();
    }

    // Each row gives the address to sign in with, the kind text, its colour, and whether the
    // expiry line must read as expired.
    void theAccountKindFollowsTheLevel_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("expired");
        QTest::newRow("level 0") << "free@corvane.test"
                                 << "Free Account"
                                 << "#5f6673" << true;
        QTest::newRow("level 3") << "premium@corvane.test"
                                 << "Premium Account"
                                 << "#25ce64" << false;
    }
    void theAccountKindFollowsTheLevel()
    {
        QFETCH(QString, email);
        QFETCH(QString, kind);
        QFETCH(QString, colour);
        QFETCH(bool, expired);
        signInAs(email);
        // Setting level 0 with 0 days removes the free time the simulator grants. getUserInfo then
        // makes the app read the account again.
        if (expired) {
            // The simulator grants a new sign-in free time; take it back.
            QVERIFY(!m_sim.post("accounts/level", {{"userId", users()->userId()}, {"level", 0}, {"days", 0}})
                         .is_discarded());
            users()->getUserInfo();
        }
        QQuickItem* page = visible("accountPage");
        QQuickItem* kindText = child(page, "accountKind");
        // The kind text changes only after getUserInfo's reply lands, so this compare retries.
        QTRY_COMPARE(kindText->property("text").toString(), kind);
        QCOMPARE(kindText->property("color").value<QColor>().name(), colour);
        const QString expiry = child(page, "accountExpire")->property("text").toString();
        // An expired account ends its line with ": Expired" and shows no four-digit year. An
        // active one shows a year and no such ending.
        QCOMPARE(expiry.endsWith(QStringLiteral(": Expired")), expired);
        QVERIFY(expiry.contains(QRegularExpression("\\d{4}")) != expired);
        QCOMPARE(child(page, "accountEmail")->property("text").toString(), "Email: " + email);
        QCOMPARE(child(page, "accountId")->property("text").toString(),
                 QStringLiteral("ID: %1").arg(users()->userNumber()));
    }

    void thisComputerIsMarkedAndTheOthersCanBeSignedOut()
    {
        signInAs("vip@corvane.test");
        signInElsewhere("vip@corvane.test", "phone-1", "iOS", "Ada's phone");
        signInElsewhere("vip@corvane.test", "pc-1", "Windows", "Work PC");
        fetchSessions();
        // Three sessions are expected: this computer plus the two opened by signInElsewhere.
        QTRY_COMPARE(users()->sessionCount(), 3);
        QTRY_COMPARE(child(visible("accountPage"), "totalDevice")->property("text").toString(),
                     QStringLiteral("Total Device: 3"));

        push("/deviceManage");
        QTRY_COMPARE(deviceCards().size(), 3);
        // The loop counts the cards marked as this computer and expects exactly one. Every other
        // card must show a kick-out button, and the local card must not.
        int own = 0;
        for (QQuickItem* card : deviceCards()) {
            const bool local = child(card, "localDeviceLabel")->isVisible();
            own += local ? 1 : 0;
            QCOMPARE(child(card, "kickOutButton")->isVisible(), !local);
        }
        QCOMPARE(own, 1);

        // Refused in every way: nothing goes out.
        QQuickItem* page = visible("devicePage");
        QObject* dialog = page->property("kickOutDialog").value<QObject*>();
        const int before = requestsTo("/v1/user/kick_device");
        QQuickItem* foreign = nullptr;
        // The Work PC card is found by name and must have a visible kick-out button. That makes it
        // one of the foreign sessions.
        for (QQuickItem* card : deviceCards())
            if (child(card, "kickOutButton")->isVisible() &&
                child(card, "deviceName")->property("text").toString() == QLatin1String("Work PC"))
                foreign = card;
        QVERIFY(foreign);
        // The dialog is refused in three ways. Way 0 presses Cancel, way 1 presses Escape, and way
        // 2 clicks 5 px in from the window's bottom-left corner, outside the dialog.
        for (int way = 0; way < 3; ++way) {
            click(child(foreign, "kickOutButton"));
            QTRY_VERIFY(dialog->property("opened").toBool());
            if (way == 0)
                click(findVisibleItem(window()->contentItem(), QLatin1String("alertCancel")));
            else if (way == 1)
                QTest::keyClick(window(), Qt::Key_Escape);
            else
                QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, window()->height() - 5));
            // The test waits for the dialog to be hidden, not just closed, before the next click
            // opens it again.
            QTRY_VERIFY(!dialog->property("visible").toBool());
        }
        // The 200 ms pause gives a request sent late a chance to reach the simulator before the
        // count is compared.
        QTest::qWait(200);
        QCOMPARE(requestsTo("/v1/user/kick_device"), before);
        QCOMPARE(users()->sessionCount(), 3);

        // Accepted: the simulator signs that device out and the list follows.
        click(child(foreign, "kickOutButton"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        click(findVisibleItem(window()->contentItem(), QLatin1String("alertOk")));
        // Accepting sends exactly one kick request. The session count and the card list then both
        // fall from 3 to 2.
        QTRY_COMPARE(requestsTo("/v1/user/kick_device"), before + 1);
        QTRY_COMPARE(users()->sessionCount(), 2);
        QTRY_COMPARE(deviceCards().size(), 2);
        for (QQuickItem* card : deviceCards())
            QVERIFY(child(card, "deviceName")->property("text").toString() != QLatin1String("Work PC"));
    }

    void anEmptyDeviceListOffersRefresh()
    {
        signInAs("vip@corvane.test");
        // The fault replaces the session reply with an empty list. The test expects the refresh
        // further down to get sessions again.
        m_sim.post("faults", {{"path", "/v1/user/user_session"}, {"data", {{"list", Json::array()}}}});
        fetchSessions();
        QTRY_COMPARE(users()->sessionCount(), 0);
        push("/deviceManage");
        QTRY_VERIFY(visible("noDevice"));
        QVERIFY(!visible("deviceList"));
        // The clock is moved past the fetch interval before the refresh click, so the button's
        // fetch really goes out and raises the request count by one.
        const int before = requestsTo("/v1/user/user_session");
        m_clockShift += std::chrono::seconds(10);
        Clock::setOffset(m_clockShift);
        click(visible("refreshDevices"));
        QTRY_COMPARE(requestsTo("/v1/user/user_session"), before + 1);
        QTRY_VERIFY(users()->sessionCount() > 0);
        QTRY_VERIFY(visible("deviceList"));
        QVERIFY(!visible("noDevice"));
    }

    // Each row gives the button's object name and the name of the page property that holds its
    // dialog. They are passed as C strings to child() and property().
    void refusedAccountActionsSendNothing_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("dialog");
        QTest::newRow("delete account") << QByteArray("deleteAccountButton") << QByteArray("deleteDialog");
        QTest::newRow("exit login") << QByteArray("exitLoginButton") << QByteArray("exitDialog");
    }
    void refusedAccountActionsSendNothing()
    {
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, dialog);
        signInAs("premium@corvane.test");
        QQuickItem* page = visible("accountPage");
        QObject* popup = page->property(dialog.constData()).value<QObject*>();
        // Neither refusal below may change the number of requests to this path, and the user must
        // stay signed in.
        const int before = requestsTo("/v1/user/login");
        QQuickItem* target = child(page, button.constData());
        // Make sure the button is on screen (the page scrolls).
        QQuickItem* list = child(page, "accountList");
        // The list is scrolled to its bottom: contentY becomes contentHeight minus the visible
        // height, and never less than 0. For example, 900 and 600 give 300, while a list shorter
        // than its view stays at 0.
        list->setProperty("contentY", std::max(0.0, list->property("contentHeight").toDouble() - list->height()));
        QTest::qWait(50);
        click(target);
        QTRY_VERIFY(popup->property("opened").toBool());
        click(findVisibleItem(window()->contentItem(), QLatin1String("alertCancel")));
        QTRY_VERIFY(!popup->property("visible").toBool());
        click(target);
        QTRY_VERIFY(popup->property("opened").toBool());
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!popup->property("visible").toBool());
        QTest::qWait(200);
        QCOMPARE(requestsTo("/v1/user/login"), before);
        QVERIFY(users()->isLogin());

        // Exit Login, accepted: back to a guest on the home page.
        if (button == "exitLoginButton") {
            click(target);
            QTRY_VERIFY(popup->property("opened").toBool());
            click(findVisibleItem(window()->contentItem(), QLatin1String("alertOk")));
            QTRY_VERIFY(!users()->isLogin());
            QTRY_COMPARE(common()->pageIndex(), common()->getTabIndex("home"));
        }
    }

    // "Confirm" on the change of password: the fields first, then a code to
    // the account's address, then the code, then the new password.
    void changeOfPasswordSteps_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("codeRequested");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("step");
        // clang-format off
        QTest::newRow("wrong field") << "passwordMustBeAtLeast8Characters" << false << "" << int(PasswordResetForm::Refused);
        QTest::newRow("wrong field after the code") << "passwordAndConfirmationPasswordDoNotMatch" << true << "123456"
                                                    << int(PasswordResetForm::Refused);
        QTest::newRow("fields right, no code yet") << "" << false << "" << int(PasswordResetForm::SendCode);
        QTest::newRow("code typed before sending") << "" << false << "123456" << int(PasswordResetForm::SendCode);
        QTest::newRow("code sent, none typed") << "" << true << "" << int(PasswordResetForm::AskForCode);
        QTest::newRow("code sent, blanks typed") << "" << true << "  " << int(PasswordResetForm::AskForCode);
        QTest::newRow("code typed") << "" << true << "123456" << int(PasswordResetForm::Submit);
        // clang-format on
    }
    void changeOfPasswordSteps()
    {
        QFETCH(QString, problem);
        QFETCH(bool, codeRequested);
        QFETCH(QString, code);
        QFETCH(int, step);
        // changeStep is called directly with the row's inputs; no page is involved.
        QCOMPARE(int(PasswordResetForm::changeStep(problem, codeRequested, code)), step);
    }

    void theChangeOfPasswordGoesThroughAnEmailedCode()
    {
        const QString email = QStringLiteral("vip@corvane.test");
        signInAs(email);
        push("/changePwd");
        QQuickItem* page = visible("changePwdPage");
        // The boxes keep the gutter of the other pages at both sides.
        QQuickItem* box = child(page, "oldPasswordField");
        const QRectF boxRect = box->mapRectToItem(page, box->boundingRect());
        // The gutter is 50 px scaled by the window width over 980. A 980 px window gives 50, a
        // 1960 px window gives 100, and half a pixel is allowed for rounding.
        const qreal gutter = 50.0 * window()->width() / 980;
        QVERIFY2(boxRect.left() >= gutter - 0.5 && page->width() - boxRect.right() >= gutter - 0.5,
                 qPrintable(QStringLiteral("%1..%2 of %3").arg(boxRect.left()).arg(boxRect.right()).arg(page->width())));
        // This sets the field's text property directly, with no key events.
        const auto type = [&](const char* name, const QString& text) { child(page, name)->setProperty("text", text); };
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        const auto confirm = [&] { click(child(page, "confirmButton")); };

        // The checks, each with its toast, before anything is sent.
        const int sends = requestsTo("/v1/send_email_code");
        // With every field empty, the first check fails and shows the first toast.
        confirm();
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("Please enter your old password"));
        type("oldPasswordField", QString::fromLatin1(simtest::kSeedPassword));
        type("newPasswordField", "short");
        type("confirmationField", "short");
        confirm();
        QTRY_COMPARE(toasts.size(), 2);
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("Password must be at least 8 characters"));
        type("newPasswordField", "vip-new-password");
        type("confirmationField", "vip-new-passw0rd");
        confirm();
        QTRY_COMPARE(toasts.size(), 3);
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("Password and confirmation password do not match"));
        // None of the three failed checks sent a code.
        QCOMPARE(requestsTo("/v1/send_email_code"), sends);

        // Valid: a code goes to the account's address, then the reset.
        type("confirmationField", "vip-new-password");
        // With valid fields, Confirm sends one code and shows the code field.
        confirm();
        QTRY_VERIFY(child(page, "codeField")->isVisible());
        QCOMPARE(requestsTo("/v1/send_email_code"), sends + 1);
        // The page says where the code went.
        QVERIFY(child(page, "codeSentTo")->isVisible());
        QCOMPARE(child(page, "codeSentTo")->property("text").toString(),
                 QStringLiteral("A verification code was sent to ") + email);
        // Confirm without the code asks for it and sends nothing more.
        const qsizetype toastsBefore = toasts.size();
        // Confirm with the code field empty moves focus to that field. It shows no toast and sends
        // no second code.
        confirm();
        QTRY_VERIFY(child(page, "codeField")->hasActiveFocus());
        QCOMPARE(requestsTo("/v1/send_email_code"), sends + 1);
        QCOMPARE(toasts.size(), toastsBefore);
        // The code is read back from the simulator's list for this address, and the last entry is
        // typed.
        const Json codes = m_sim.get("email-codes?email=" + email).value("codes", Json::array());
        QVERIFY(!codes.empty());
        type("codeField", QString::fromStdString(codes.back()["code"].get<std::string>()));
        confirm();
        // Submitting the right code closes the password page.
        QTRY_VERIFY(!findVisibleItem(window()->contentItem(), QLatin1String("changePwdPage")));
        // It ends with a word about the change, not about a recovery.
        QTRY_COMPARE(toasts.last().at(0).toString(), QStringLiteral("Your password has been changed"));

        // The old password is refused from now on, the new one accepted.
        QVERIFY(m_sim.sim().emailToken(email, QString::fromLatin1(simtest::kSeedPassword), "check-old").isEmpty());
        QVERIFY(!m_sim.sim().emailToken(email, "vip-new-password", "check-new").isEmpty());
    }
};

CORVANE_TEST_MAIN_IMPL(GuardedApplication, TstAccountPages)
#include "tst_account_pages.moc"
