// The invitation page (top and scrolled to the end) and the messages page:
// empty, with unread messages, and a message opened in its alert.
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/user_controller.h"
#include "model/global_data.h"

#include "sim_fixture.h"
#include "walker.h"

namespace shots {

namespace {

// Asks for the message list again and waits until the page shows `count`.
void refetchMessages(Walker& w, int count)
{
    ServiceLocator::find<UserController>()->getMessage();
    waitFor(
        [&] {
            QQuickItem* list = w.visibleItem("msgPage") ? w.item("msgList") : nullptr;
            return list && list->property("count").toInt() == count;
        },
        5000);
}

} // namespace

void walkShareAndMessages(Walker& w, const QString& lang, simtest::Sim& sim)
{
    auto* common = ServiceLocator::find<CommonController>();
    common->toPage(QStringLiteral("share"));
    waitFor([&] { return w.visibleItem("sharePage") != nullptr; }, 3000);
    if (QQuickItem* list = w.item("shareList")) {
        list->setProperty("contentY", 0);
        w.shoot(lang, QStringLiteral("share"), QStringLiteral("top"));
        if (QQuickItem* field = w.item("friendCodeField"))
            field->setProperty("text", QStringLiteral("104729"));
        list->setProperty("contentY", std::max(0.0, list->property("contentHeight").toReal() - list->height()));
        w.shoot(lang, QStringLiteral("share"), QStringLiteral("scrolled"));
        if (QQuickItem* field = w.item("friendCodeField"))
            field->setProperty("text", QString());
        list->setProperty("contentY", 0);
    }

    common->toPage(QStringLiteral("msg"));
    waitFor([&] { return w.visibleItem("msgPage") != nullptr; }, 3000);
    sim.ctl("POST", QStringLiteral("messages"), {{"list", Json::array()}});
    refetchMessages(w, 0);
    w.shoot(lang, QStringLiteral("messages"), QStringLiteral("empty"));

    // The built-in messages, all unread again for this language's pictures.
    GlobalData::appData().readMsgIds.clear();
    sim.ctl("POST", QStringLiteral("messages"), {{"list", nullptr}});
    refetchMessages(w, 3);
    w.shoot(lang, QStringLiteral("messages"), QStringLiteral("unread"));

    // The newest message carries a link: its alert offers "Learn More".
    if (QQuickItem* page = w.visibleItem("msgPage")) {
        QQuickItem* list = w.item("msgList");
        QQuickItem* card = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, card), Q_ARG(int, 0));
        if (card)
            QMetaObject::invokeMethod(card, "clicked");
        w.shoot(lang, QStringLiteral("messages"), QStringLiteral("alert"));
        if (QObject* alert = page->property("alert").value<QObject*>())
            QMetaObject::invokeMethod(alert, "close");
        settle(300);
    }
    GlobalData::appData().readMsgIds.clear();
    refetchMessages(w, 3);
}

} // namespace shots
