// The account screens: a free and a premium account, the devices (three
// sessions, then none) and the change of password. Ends signed out again.
#include "common/clock.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/user_controller.h"

#include "sim_fixture.h"
#include "walker.h"

namespace shots {

namespace {

// Signs in with the seed password through the app's own controller and waits until it reports this
// exact address. It then lets the screen settle and closes the host's reward dialog when there is
// one, so that dialog does not cover the next picture.
void signInAs(Walker& w, const QString& lang, UserController* users, const QString& email)
{
    users->loginUsername(email, QString::fromLatin1(simtest::kSeedPassword), true);
    w.require(lang, QStringLiteral("signed in as ") + email,
              holds([&] { return users->isLogin() && users->email() == email; },
                    QStringLiteral("the sign-in did not complete")));
    settle(800);
    closeRewardDialog(w);
}

// The device list is fetched at most every few seconds: move the clock on.
void fetchSessions(Walker& w, const QString& lang, UserController* users)
{
    // The offset grows by ten seconds on each call and is kept between calls. Each fetch therefore
    // lands past the previous one's waiting time: 10 s, then 20 s, then 30 s.
    static std::chrono::seconds shift{0};
    // The check runs before and after the request, so a load still running from earlier is not
    // taken for the new one.
    const Expect fetched = holds([&] { return !users->sessionLoading(); }, QStringLiteral("the devices do not load"));
    w.require(lang, QStringLiteral("devices loaded"), fetched);
    shift += std::chrono::seconds(10);
    Clock::setOffset(shift);
    users->getUserSession();
    settle(200);
    w.require(lang, QStringLiteral("devices loaded"), fetched);
}

// Holds when the device page is on show and the controller has exactly count sessions.
Expect sessions(const Walker& w, UserController* users, int count)
{
    return allOf({w.pageShown("devicePage"), holds([=] { return users->sessionCount() == count; },
                                                   QStringLiteral("the account does not have %1 devices").arg(count))});
}

} // namespace

void walkAccount(Walker& w, const QString& lang, simtest::Sim& sim)
{
    auto* users = ServiceLocator::find<UserController>();
    auto* common = ServiceLocator::find<CommonController>();

    // A plan that has run out.
    signInAs(w, lang, users, QStringLiteral("free@corvane.test"));
    // The simulator sets the signed-in account to level 0 with no days left. getUserInfo then
    // reloads the profile, so the page shows the lapsed plan.
    sim.ctl("POST", QStringLiteral("accounts/level"), {{"userId", users->userId()}, {"level", 0}, {"days", 0}});
    users->getUserInfo();
    common->toPage(QStringLiteral("account"));
    w.shoot(lang, QStringLiteral("account"), QStringLiteral("free"),
            allOf({w.pageShown("accountPage"),
                   holds([&] { return users->level() == 0; }, QStringLiteral("the account is not a free one"))}));

    // Signing in the second account replaces the first one in the controller.
    signInAs(w, lang, users, QStringLiteral("premium@corvane.test"));
    // Two more sign-ins go straight to the simulator, each with its own device id. Together with
    // the app's own session, the account then has the three sessions the devices picture checks
    // for.
    for (const auto& [uuid, os, name] :
         {std::tuple{"shots-phone", "iOS", "Ada's iPhone"}, std::tuple{"shots-pc", "Windows", "Studio PC"}})
        sim.login({{"loginType", "email"},
                   {"account", "premium@corvane.test"},
                   {"password", simtest::kSeedPassword},
                   {"device", {{"uuid", uuid}, {"osType", os}, {"deviceName", name}}},
                   {"referrer", os}});
    // The devices are fetched before the account page opens, so its device data is current.
    fetchSessions(w, lang, users);
    common->toPage(QStringLiteral("account"));
    w.shoot(lang, QStringLiteral("account"), QStringLiteral("premium"),
            allOf({w.pageShown("accountPage"),
                   holds([&] { return users->level() > 0; }, QStringLiteral("the account is not a premium one"))}));

    QQuickItem* navigator = w.requireItem(lang, "accountNavigator");
    pushRoute(navigator, "/deviceManage");
    w.shoot(lang, QStringLiteral("devices"), QStringLiteral("three-sessions"), sessions(w, users, 3));
    QQuickItem* page = w.visibleItem("devicePage");
    // Row 1 is the second device, counting from zero; opening the dialog then asks to confirm for
    // that row.
    QObject* dialog = page->property("kickOutDialog").value<QObject*>();
    dialog->setProperty("row", 1);
    QMetaObject::invokeMethod(dialog, "open");
    w.shoot(lang, QStringLiteral("devices"), QStringLiteral("kick-out-confirmation"),
            Walker::popupOpen([dialog] { return dialog; }, QStringLiteral("kick-out confirmation")));
    closePopup(dialog);
    // From here on, the simulator answers the device list with an empty list, which gives the
    // zero-sessions picture.
    sim.ctl("POST", QStringLiteral("faults"), {{"path", "/v1/user/user_session"}, {"data", {{"list", Json::array()}}}});
    fetchSessions(w, lang, users);
    w.shoot(lang, QStringLiteral("devices"), QStringLiteral("empty"), sessions(w, users, 0));
    back(navigator);
    pushRoute(navigator, "/changePwd");
    w.shoot(lang, QStringLiteral("change-password"), QStringLiteral("form"), w.pageShown("changePwdPage"));
    back(navigator);

    users->logout();
    w.require(lang, QStringLiteral("signed out"),
              holds([&] { return !users->isLogin(); }, QStringLiteral("the sign-out did not complete")));
    // One more wait-and-fetch round, so no device load is left running when the clock offset is
    // dropped.
    fetchSessions(w, lang, users);
    Clock::reset();
    settle(500);
}

} // namespace shots
