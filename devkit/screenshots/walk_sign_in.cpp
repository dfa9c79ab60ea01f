// The sign-in screens: the ways in, e-mail sign-in and sign-up, the
// forgotten password with its countdown, and the QR code in its three states.
#include "common/service_locator.h"
#include "controller/common_controller.h"

#include "sim_fixture.h"
#include "walker.h"

namespace shots {

namespace {

void type(QQuickItem* page, const char* field, const QString& text)
{
    if (QQuickItem* item = corvane_test::findItem(page, QLatin1String(field)))
        item->setProperty("text", text);
}

} // namespace

void walkSignIn(Walker& w, const QString& lang, simtest::Sim& sim)
{
    ServiceLocator::find<CommonController>()->toPage(QStringLiteral("login"));
    settle(300);
    QQuickItem* navigator = w.item("loginNavigator");
    if (!navigator)
        return;
    w.shoot(lang, QStringLiteral("login"), QStringLiteral("choices"));

    pushRoute(navigator, "/login/sign", {{QStringLiteral("routeArguments"), QVariantMap{{"type", "login"}}}});
    w.shoot(lang, QStringLiteral("sign"), QStringLiteral("sign-in"));
    back(navigator);
    pushRoute(navigator, "/login/sign", {{QStringLiteral("routeArguments"), QVariantMap{{"type", "reg"}}}});
    settle(100);
    if (QQuickItem* page = w.visibleItem("signPage")) {
        type(page, "emailField", QStringLiteral("ada@example.com"));
        type(page, "passwordField", QStringLiteral("short"));
        type(page, "confirmationField", QStringLiteral("shorter"));
        w.shoot(lang, QStringLiteral("sign"), QStringLiteral("sign-up"));
        QMetaObject::invokeMethod(page, "submit");
        w.shoot(lang, QStringLiteral("sign"), QStringLiteral("mismatch-toast"), 300);
        settle(2300);
    }
    back(navigator);

    pushRoute(navigator, "/forgot");
    w.shoot(lang, QStringLiteral("forgot"), QStringLiteral("idle"));
    if (QQuickItem* page = w.visibleItem("forgotPage")) {
        type(page, "emailField", QStringLiteral("ada@example.com"));
        if (QObject* form = page->property("form").value<QObject*>()) {
            QMetaObject::invokeMethod(form, "sendCode", Q_ARG(QString, QStringLiteral("ada@example.com")));
            waitFor([&] { return form->property("counting").toBool(); }, 5000);
        }
        w.shoot(lang, QStringLiteral("forgot"), QStringLiteral("countdown"), 2200);
    }
    back(navigator);

    // The fetch is slowed so the loading state can be seen, then it fails once.
    sim.ctl("POST", QStringLiteral("faults"), {{"path", "/v1/getLoginQrCode"}, {"delayMs", 1500}});
    pushRoute(navigator, "/login/qrcode");
    w.shoot(lang, QStringLiteral("qrcode"), QStringLiteral("loading"), 300);
    settle(1800);
    w.shoot(lang, QStringLiteral("qrcode"), QStringLiteral("code"));
    back(navigator);
    sim.ctl("POST", QStringLiteral("faults"), {{"path", "/v1/getLoginQrCode"}, {"status", 500}, {"count", 5}});
    pushRoute(navigator, "/login/qrcode");
    waitFor(
        [&] {
            QQuickItem* page = w.visibleItem("qrcodePage");
            return page && page->property("failed").toBool();
        },
        10000);
    w.shoot(lang, QStringLiteral("qrcode"), QStringLiteral("error"));
    sim.ctl("POST", QStringLiteral("faults/clear"));
    back(navigator);
    settle(300);
}

} // namespace shots
