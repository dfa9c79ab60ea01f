// The sign-in screens: the ways in, e-mail sign-in and sign-up, the
// forgotten password with its countdown, and the QR code in its three states.
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "l10n/s.h"
#include "ui/sign_forms.h"

#include "sim_fixture.h"
#include "walker.h"

namespace shots {

namespace {

// Does nothing when the page has no item of that name. A missing field leaves the picture without
// that text rather than ending the walk.
void type(QQuickItem* page, const char* field, const QString& text)
{
    if (QQuickItem* item = corvane_test::findItem(page, QLatin1String(field)))
        item->setProperty("text", text);
}

// The e-mail form in its sign-in (true) or sign-up (false) mode.
Expect signForm(const Walker& w, bool signIn)
{
    // w is captured by reference. The check passes only when signPage is visible and its signIn
    // property matches the wanted mode.
    return [&w, signIn] {
        QQuickItem* page = w.visibleItem("signPage");
        if (!page)
            return QStringLiteral("the page signPage is not shown");
        return page->property("signIn").toBool() == signIn
                   ? QString()
                   : QStringLiteral("the form is not in its %1 mode").arg(signIn ? "sign-in" : "sign-up");
    };
}

// The QR-code page shows what `property` ("loading", "failed") says, or
// with neither, a code.
Expect qrcodeShows(const Walker& w, const char* property)
{
    // Loading wins over failed, so a page with both flags set reads as loading. A null property
    // asks for neither flag, that is, a code on show.
    return [&w, property] {
        QQuickItem* page = w.visibleItem("qrcodePage");
        if (!page)
            return QStringLiteral("the page qrcodePage is not shown");
        const bool loading = page->property("loading").toBool();
        const bool failed = page->property("failed").toBool();
        const QString now = loading  ? QStringLiteral("loading")
                            : failed ? QStringLiteral("failed")
                                     : QStringLiteral("a code");
        const QString wanted = property ? QString::fromLatin1(property) : QStringLiteral("a code");
        return now == wanted ? QString() : QStringLiteral("the QR code page shows %1, expected %2").arg(now, wanted);
    };
}

} // namespace

void walkSignIn(Walker& w, const QString& lang, simtest::Sim& sim)
{
    ServiceLocator::find<CommonController>()->toPage(QStringLiteral("login"));
    QQuickItem* navigator = w.requireItem(lang, "loginNavigator");
    w.shoot(lang, QStringLiteral("login"), QStringLiteral("choices"), w.pageShown("loginPage"));

    // The route argument type picks the form's mode: "login" here, and "reg" for the sign-up form
    // below.
    pushRoute(navigator, "/login/sign", {{QStringLiteral("routeArguments"), QVariantMap{{"type", "login"}}}});
    w.shoot(lang, QStringLiteral("sign"), QStringLiteral("sign-in"), signForm(w, true));
    back(navigator);
    pushRoute(navigator, "/login/sign", {{QStringLiteral("routeArguments"), QVariantMap{{"type", "reg"}}}});
    w.require(lang, QStringLiteral("sign/sign-up form"), signForm(w, false));
    QQuickItem* page = w.visibleItem("signPage");
    // Short, differing passwords give the form a problem to report on submit.
    type(page, "emailField", QStringLiteral("ada@example.com"));
    type(page, "passwordField", QStringLiteral("short"));
    type(page, "confirmationField", QStringLiteral("shorter"));
    w.shoot(lang, QStringLiteral("sign"), QStringLiteral("sign-up"), signForm(w, false));
    QMetaObject::invokeMethod(page, "submit");
    // The expected toast text comes from the same problem key the form uses for these two
    // passwords, looked up in the current language. That way the check holds in every language.
    const QString problem =
        S::text(SignForms::problemKey(QStringLiteral("short"), QStringLiteral("shorter"), false).toStdString());
    // Only a 300 ms settle, so the picture is taken while the toast still shows.
    w.shoot(lang, QStringLiteral("sign"), QStringLiteral("mismatch-toast"),
            allOf({signForm(w, false), w.toastShows(problem)}), 300);
    // The toast must be gone before the walk leaves, so it does not carry over into the next
    // screen.
    w.require(lang, QStringLiteral("sign/toast gone"),
              holds([&] { return !w.item("toast")->property("showing").toBool(); }, QStringLiteral("the toast stays")));
    back(navigator);

    pushRoute(navigator, "/forgot");
    w.shoot(lang, QStringLiteral("forgot"), QStringLiteral("idle"), w.pageShown("forgotPage"));
    QQuickItem* forgot = w.visibleItem("forgotPage");
    type(forgot, "emailField", QStringLiteral("ada@example.com"));
    // sendCode is called directly on the page's form object, with the address typed above.
    QObject* form = forgot->property("form").value<QObject*>();
    QMetaObject::invokeMethod(form, "sendCode", Q_ARG(QString, QStringLiteral("ada@example.com")));
    // 2200 ms lets the countdown run visibly, and counting must still be true after that time.
    w.shoot(lang, QStringLiteral("forgot"), QStringLiteral("countdown"),
            holds([form] { return form->property("counting").toBool(); }, QStringLiteral("the countdown does not run")),
            2200);
    back(navigator);

    // The fetch is slowed so the loading state can be seen, then it fails once.
    sim.ctl("POST", QStringLiteral("faults"), {{"path", "/v1/getLoginQrCode"}, {"delayMs", 3000}});
    pushRoute(navigator, "/login/qrcode");
    // Settling only 300 ms against the 3000 ms delay catches the page while it is still loading.
    w.shoot(lang, QStringLiteral("qrcode"), QStringLiteral("loading"), qrcodeShows(w, "loading"), 300);
    // The same open page, once the slowed answer has arrived and neither flag is set.
    w.shoot(lang, QStringLiteral("qrcode"), QStringLiteral("code"), qrcodeShows(w, nullptr));
    back(navigator);
    // Status 500 for the next five requests, so the page ends in its failed state.
    sim.ctl("POST", QStringLiteral("faults"), {{"path", "/v1/getLoginQrCode"}, {"status", 500}, {"count", 5}});
    pushRoute(navigator, "/login/qrcode");
    w.shoot(lang, QStringLiteral("qrcode"), QStringLiteral("error"), qrcodeShows(w, "failed"));
    // Clearing the faults leaves the simulator answering normally for later walks.
    sim.ctl("POST", QStringLiteral("faults/clear"));
    back(navigator);
    w.require(lang, QStringLiteral("login/back on top"), w.pageShown("loginPage"));
}

} // namespace shots
