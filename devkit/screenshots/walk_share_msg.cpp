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

// The messages page lists `count` messages.
Expect messagesShown(const Walker& w, int count)
{
    // w is captured by reference, so the Walker must outlive the returned check. The check returns
    // an empty string when the list shows exactly count entries.
    return [&w, count] {
        // The list is looked up only while msgPage is visible; otherwise the check reports that
        // the page is missing.
        QQuickItem* list = w.visibleItem("msgPage") ? w.item("msgList") : nullptr;
        if (!list)
            return QStringLiteral("the page msgPage is not shown");
        const int shown = list->property("count").toInt();
        return shown == count ? QString()
                              : QStringLiteral("the page lists %1 messages, expected %2").arg(shown).arg(count);
    };
}

} // namespace

void walkShareAndMessages(Walker& w, const QString& lang, simtest::Sim& sim)
{
    auto* common = ServiceLocator::find<CommonController>();
    auto* users = ServiceLocator::find<UserController>();
    common->toPage(QStringLiteral("share"));
    w.require(lang, QStringLiteral("share"), w.pageShown("sharePage"));
    QQuickItem* list = w.requireItem(lang, "shareList");
    // Starting from the top makes the first picture show the page head, wherever an earlier
    // language left the list.
    list->setProperty("contentY", 0);
    w.shoot(lang, QStringLiteral("share"), QStringLiteral("top"),
            allOf({w.pageShown("sharePage"), holds([=] { return list->property("contentY").toReal() == 0; },
                                                   QStringLiteral("the page is not at its top"))}));
    // The field may be absent; when it is present, it gets a sample code so the input is not empty
    // in the pictures.
    if (QQuickItem* field = w.item("friendCodeField"))
        field->setProperty("text", QStringLiteral("104729"));
    // The farthest scroll position, never below zero. Content 1800 high in a list 700 high gives
    // 1100; content shorter than the list gives 0.
    const qreal end = std::max(0.0, list->property("contentHeight").toReal() - list->height());
    list->setProperty("contentY", end);
    // A difference under one pixel is accepted, as the list may stop at a fractional position.
    w.shoot(lang, QStringLiteral("share"), QStringLiteral("scrolled"),
            holds([=] { return qAbs(list->property("contentY").toReal() - end) < 1; },
                  QStringLiteral("the page is not at its end")));
    // The field and the scroll position are put back, so the next language starts from the same
    // state.
    if (QQuickItem* field = w.item("friendCodeField"))
        field->setProperty("text", QString());
    list->setProperty("contentY", 0);

    common->toPage(QStringLiteral("msg"));
    w.require(lang, QStringLiteral("messages"), w.pageShown("msgPage"));
    // An empty list makes the simulator answer with no messages, and getMessage reloads them.
    sim.ctl("POST", QStringLiteral("messages"), {{"list", Json::array()}});
    users->getMessage();
    w.shoot(lang, QStringLiteral("messages"), QStringLiteral("empty"), messagesShown(w, 0));

    // The built-in messages, all unread again for this language's pictures.
    GlobalData::appData().readMsgIds.clear();
    // A null list makes the simulator answer with its three built-in messages, which the next
    // check counts.
    sim.ctl("POST", QStringLiteral("messages"), {{"list", nullptr}});
    users->getMessage();
    w.shoot(lang, QStringLiteral("messages"), QStringLiteral("unread"), messagesShown(w, 3));

    // The newest message carries a link: its alert offers "Learn More".
    QQuickItem* page = w.visibleItem("msgPage");
    QQuickItem* messages = w.item("msgList");
    QQuickItem* card = nullptr;
    // itemAtIndex gives null when row 0 has no delegate; the next check turns that into a stopped
    // walk.
    QMetaObject::invokeMethod(messages, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, card), Q_ARG(int, 0));
    w.require(lang, QStringLiteral("messages/first card"),
              holds([&] { return card != nullptr; }, QStringLiteral("the first message has no card")));
    // Emits the card's clicked signal, as a tap would.
    QMetaObject::invokeMethod(card, "clicked");
    QObject* alert = page->property("alert").value<QObject*>();
    w.shoot(lang, QStringLiteral("messages"), QStringLiteral("alert"),
            Walker::popupOpen([alert] { return alert; }, QStringLiteral("message alert")));
    closePopup(alert);
    // Opening the message may mark it read. The read ids are cleared and the list fetched again,
    // so the next language finds all three unread.
    GlobalData::appData().readMsgIds.clear();
    users->getMessage();
    w.require(lang, QStringLiteral("messages/unread again"), messagesShown(w, 3));
}

} // namespace shots
