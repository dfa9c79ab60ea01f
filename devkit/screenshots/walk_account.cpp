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

bool signInAs(UserController* users, const QString& email)
{
    users->loginUsername(email, QString::fromLatin1(simtest::kSeedPassword), true);
    const bool in = waitFor([&] { return users->isLogin() && users->email() == email; }, 15000);
    settle(800);
    return in;
}

// The device list is fetched at most every few seconds: move the clock on.
void fetchSessions(UserController* users)
{
    static std::chrono::seconds shift{0};
    waitFor([&] { return !users->sessionLoading(); }, 5000);
    shift += std::chrono::seconds(10);
    Clock::setOffset(shift);
    users->getUserSession();
    settle(200);
    waitFor([&] { return !users->sessionLoading(); }, 5000);
}

} // namespace

void walkAccount(Walker& w, const QString& lang, simtest::Sim& sim)
{
    auto* users = ServiceLocator::find<UserController>();
    auto* common = ServiceLocator::find<CommonController>();

    // A plan that has run out.
    if (signInAs(users, QStringLiteral("free@corvane.test"))) {
        closeRewardDialog(w);
        sim.ctl("POST", QStringLiteral("accounts/level"), {{"userId", users->userId()}, {"level", 0}, {"days", 0}});
        users->getUserInfo();
        waitFor([&] { return users->level() == 0; }, 5000);
        common->toPage(QStringLiteral("account"));
        w.shoot(lang, QStringLiteral("account"), QStringLiteral("free"));
    }

    if (!signInAs(users, QStringLiteral("premium@corvane.test")))
        return;
    closeRewardDialog(w);
    for (const auto& [uuid, os, name] :
         {std::tuple{"shots-phone", "iOS", "Ada's iPhone"}, std::tuple{"shots-pc", "Windows", "Studio PC"}})
        sim.login({{"loginType", "email"},
                   {"account", "premium@corvane.test"},
                   {"password", simtest::kSeedPassword},
                   {"device", {{"uuid", uuid}, {"osType", os}, {"deviceName", name}}},
                   {"referrer", os}});
    fetchSessions(users);
    common->toPage(QStringLiteral("account"));
    w.shoot(lang, QStringLiteral("account"), QStringLiteral("premium"));

    QQuickItem* navigator = w.item("accountNavigator");
    if (navigator) {
        pushRoute(navigator, "/deviceManage");
        w.shoot(lang, QStringLiteral("devices"), QStringLiteral("three-sessions"));
        if (QQuickItem* page = w.visibleItem("devicePage"))
            if (QObject* dialog = page->property("kickOutDialog").value<QObject*>()) {
                dialog->setProperty("row", 1);
                QMetaObject::invokeMethod(dialog, "open");
                w.shoot(lang, QStringLiteral("devices"), QStringLiteral("kick-out-confirmation"));
                QMetaObject::invokeMethod(dialog, "close");
                settle(300);
            }
        sim.ctl("POST", QStringLiteral("faults"),
                {{"path", "/v1/user/user_session"}, {"data", {{"list", Json::array()}}}});
        fetchSessions(users);
        w.shoot(lang, QStringLiteral("devices"), QStringLiteral("empty"));
        back(navigator);
        pushRoute(navigator, "/changePwd");
        w.shoot(lang, QStringLiteral("change-password"), QStringLiteral("form"));
        back(navigator);
    }

    users->logout();
    waitFor([&] { return !users->isLogin(); }, 15000);
    fetchSessions(users);
    Clock::reset();
    settle(500);
}

} // namespace shots
