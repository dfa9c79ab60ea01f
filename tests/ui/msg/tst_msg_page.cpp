// The messages page, offscreen, with the real controllers against the
// service simulator: the empty picture, cards with their unread dot, the
// alerts of plain and link messages, marking read at once, and which
// addresses get the sign-in token.
#include "common/app_config.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/user_controller.h"
#include "main/guarded_application.h"
#include "model/global_data.h"
#include "platform/browser.h"
#include "ui/message_support.h"

#include "screen_test.h"
#include "test_main.h"

#include <QUrlQuery>
#include <QtTest>

#include <algorithm>

using corvane_test::click;
using corvane_test::findItem;
using corvane_test::findVisibleItem;

namespace {

// initTestCase checks that the app's configured web site equals this value, so rows built on it
// match what the app treats as its own site.
const QString kSite = QStringLiteral("https://www.corvane.com");

// Builds one simulator message; the content is "Content of " plus the title, which the alert check
// relies on, and the url key is left out when the address is empty.
Json message(qint64 id, const char* title, const QString& url, qint64 type)
{
    Json m{{"id", id}, {"title", title}, {"content", std::string("Content of ") + title}, {"type", type}};
    if (!url.isEmpty())
        m["url"] = url.toStdString();
    return m;
}

} // namespace

class TstMsgPage : public corvane_test::ScreenTest
{
    Q_OBJECT

public:
    TstMsgPage()
        : ScreenTest("the messages page test hung")
    {
    }

private:
    // Points at the recording browser after ownership has moved to Browser; it stays usable until
    // cleanupTestCase replaces the current browser with null.
    RecordingBrowser* m_browser = nullptr;

    // Null whenever the messages page is not visible; list() and alert() use it without checking.
    QQuickItem* page() const { return findVisibleItem(window()->contentItem(), QLatin1String("msgPage")); }
    QQuickItem* list() const { return findItem(page(), QLatin1String("msgList")); }
    UserController* users() const { return ServiceLocator::find<UserController>(); }
    QObject* alert() const { return page()->property("alert").value<QObject*>(); }
    // Searches from the window's content item rather than from the page.
    QQuickItem* alertButton(const char* name) const
    {
        return findVisibleItem(window()->contentItem(), QLatin1String(name));
    }

    // The card showing `title`, by the list's rows.
    QQuickItem* card(const QString& title) const
    {
        QQuickItem* view = list();
        const int count = view->property("count").toInt();
        for (int row = 0; row < count; ++row) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
            if (item && item->property("title").toString() == title) {
                QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
                return item;
            }
        }
        return nullptr;
    }
    // Reads the app's own record of read ids rather than what the list shows, so marking read can
    // be checked while the alert is still open.
    bool isRead(qint64 id) const
    {
        const auto& ids = GlobalData::appData().readMsgIds;
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    // The service answers with `messages` from now on; the page shows them.
    bool serve(const Json& messages)
    {
        // The simulator's reply is expected to be null on success; anything else counts as a
        // failed setup.
        if (!m_sim.post("messages", Json{{"list", messages}}).is_null())
            return false;
        // The spy is made before getMessage(), so a signal sent right away is not missed. For a
        // list of two messages, serve() succeeds only if the view then counts 2 rows within 5 s.
        QSignalSpy changed(users(), &UserController::messagesChanged);
        users()->getMessage();
        return changed.wait(5000) && list()->property("count").toInt() == int(messages.size());
    }

private slots:
    void initTestCase()
    {
        // The recording browser is installed before the shell starts, so every address the app
        // opens is captured in opened.
        auto browser = std::make_unique<RecordingBrowser>();
        m_browser = browser.get();
        Browser::setCurrent(std::move(browser));

        QVERIFY(startShell());
        QCOMPARE(AppConfig::get().webSite, kSite);
        // The sign-in token must exist before any test, since the link rows expect it in the
        // opened address.
        QTRY_VERIFY(GlobalData::appData().token && !GlobalData::appData().token->isEmpty());
        ServiceLocator::find<CommonController>()->toPage("msg");
        QTRY_VERIFY(page());
    }

    void cleanupTestCase()
    {
        stopShell();
        Browser::setCurrent(nullptr);
    }

    void noMessagesShowsThePicture()
    {
        // An empty list hides the view and shows the picture instead.
        QVERIFY(serve(Json::array()));
        QVERIFY(findVisibleItem(page(), QLatin1String("msgEmpty")));
        // A line under the picture says what it means.
        QQuickItem* line = findVisibleItem(page(), QLatin1String("msgEmptyLine"));
        QVERIFY(line);
        QCOMPARE(line->property("text").toString(), QStringLiteral("No messages yet"));
        QVERIFY(!list()->isVisible());
    }

    void openingAMessage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("tokenAdded");
        // clang-format off
        QTest::newRow("product site, token replaced") << kSite + "/news/a?token=stale&x=1" << 2 << true << true;
        QTest::newRow("product site, token added") << kSite + "/news/b?x=1" << 2 << true << true;
        QTest::newRow("host in capitals") << "https://WWW.Corvane.com/news/c?x=1" << 2 << true << true;
        QTest::newRow("other host") << "https://partner.example/offer?x=1" << 2 << true << false;
        QTest::newRow("look-alike host") << "https://www.corvane.com.evil.example/p?x=1" << 2 << true << false;
        QTest::newRow("product host over http") << "http://www.corvane.com/news/d?x=1" << 2 << true << false;
        QTest::newRow("Cancel opens nothing") << kSite + "/news/e?x=1" << 2 << false << false;
        QTest::newRow("plain message") << QString() << 1 << true << false;
        // clang-format on
    }

    void openingAMessage()
    {
        QFETCH(QString, url);
        QFETCH(int, type);
        QFETCH(bool, accept);
        QFETCH(bool, tokenAdded);
        // A static counter gives each row a fresh id (101, 102, ...), so read marks from earlier
        // rows never make this message look read. The second message, at id+1000, stays unread as
        // a control.
        static qint64 nextId = 100;
        const qint64 id = ++nextId;
        QVERIFY(serve(Json::array({message(id, "News", url, type), message(id + 1000, "Other", {}, 1)})));
        QVERIFY(!isRead(id));
        QQuickItem* news = card(QStringLiteral("News"));
        QVERIFY(news);
        QVERIFY(findVisibleItem(news, QLatin1String("unreadDot")));
        // A baseline of opened addresses, so each row checks only what it opened itself.
        const qsizetype opened = m_browser->opened.size();

        click(window(), news);
        QTRY_VERIFY(alert()->property("opened").toBool());
        // Read at once, while the alert is still open.
        QVERIFY(isRead(id));
        QVERIFY(!isRead(id + 1000));
        QCOMPARE(alert()->property("title").toString(), QStringLiteral("News"));
        QCOMPARE(alert()->property("message").toString(), QStringLiteral("Content of News"));
        QCOMPARE(alert()->property("okText").toString(),
                 type == 2 ? QStringLiteral("Learn More") : QStringLiteral("Ok"));
        // Only type 2 messages show a Cancel button.
        QCOMPARE(bool(alertButton("alertCancel")), type == 2);

        click(window(), alertButton(accept ? "alertOk" : "alertCancel"));
        QTRY_VERIFY(!alert()->property("visible").toBool());
        // When cancelled, or for a plain message, waiting 50 ms and finding no new address shows
        // that nothing was opened.
        if (!accept || type != 2) {
            QTest::qWait(50);
            QCOMPARE(m_browser->opened.size(), opened);
        } else {
            QTRY_COMPARE(m_browser->opened.size(), opened + 1);
            const QUrl shown = m_browser->opened.last();
            // The token must appear exactly once, with the current value, while x=1 and the
            // address without its query stay as sent.
            if (tokenAdded) {
                const QUrlQuery query(shown);
                QCOMPARE(query.allQueryItemValues("token", QUrl::FullyDecoded),
                         QStringList{*GlobalData::appData().token});
                QCOMPARE(query.queryItemValue("x"), QStringLiteral("1"));
                QCOMPARE(shown.adjusted(QUrl::RemoveQuery), QUrl(url).adjusted(QUrl::RemoveQuery));
            } else {
                QCOMPARE(shown, QUrl(url));
            }
        }
        // The list came back from the service with the message read.
        QTRY_VERIFY(card(QStringLiteral("News")) &&
                    !findVisibleItem(card(QStringLiteral("News")), QLatin1String("unreadDot")));
        QVERIFY(findVisibleItem(card(QStringLiteral("Other")), QLatin1String("unreadDot")));
    }

    // Covers token replacement, several old tokens collapsing into one, fragments, encoding, and
    // which origins get a token.
    void learnMoreAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("token replaced, others kept") << kSite + "/a?b=1&token=old&c=2" << "t1"
                                                      << kSite + "/a?b=1&token=t1&c=2";
        QTest::newRow("every old token goes") << kSite + "/a?token=1&token=2" << "t1" << kSite + "/a?token=t1";
        QTest::newRow("fragment kept") << kSite + "/a#top" << "t1" << kSite + "/a?token=t1#top";
        // "a+b/c=&d e" must be fully percent-encoded, so + and & cannot split or change the value.
        QTest::newRow("token characters encoded") << kSite + "/a" << "a+b/c=&d e"
                                                   << kSite + "/a?token=a%2Bb%2Fc%3D%26d%20e";
        QTest::newRow("other host unchanged") << "https://x.example/a?token=old" << "t1" << "https://x.example/a?token=old";
        QTest::newRow("http unchanged") << "http://www.corvane.com/a" << "t1" << "http://www.corvane.com/a";
        QTest::newRow("empty stays empty") << "" << "t1" << "";
        QTest::newRow("not an address") << "www.corvane.com/a" << "t1" << "www.corvane.com/a";
        // The token goes to the product's https origin only: not to another
        // service on its host, nor to a host that merely looks like it.
        QTest::newRow("default port written out") << "https://www.corvane.com:443/a" << "t1"
                                                   << "https://www.corvane.com:443/a?token=t1";
        QTest::newRow("other port") << "https://www.corvane.com:8443/a?x=1" << "t1"
                                    << "https://www.corvane.com:8443/a?x=1";
        QTest::newRow("http on the https port") << "http://www.corvane.com:443/a" << "t1"
                                                << "http://www.corvane.com:443/a";
        QTest::newRow("longer host") << "https://www.corvane.com.evil.example/a" << "t1"
                                     << "https://www.corvane.com.evil.example/a";
        QTest::newRow("site as user info") << "https://www.corvane.com@evil.example/a" << "t1"
                                           << "https://www.corvane.com@evil.example/a";
        QTest::newRow("site in the query") << "https://evil.example/?u=https://www.corvane.com/a" << "t1"
                                           << "https://evil.example/?u=https://www.corvane.com/a";
        // clang-format on
    }

    void learnMoreAddress()
    {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(QString, expected);
        const QString address = MessageSupport::learnMoreAddress(url, kSite, token);
        QCOMPARE(address, expected);
        // A round-trip check for rows on the product's https prefix that received a token:
        // decoding the query must give back the exact token, for example "a+b/c=&d e". The
        // look-alike host also starts with kSite, but it gets no "token=", so the check is skipped
        // for it.
        if (address.contains("token=") && url.startsWith(kSite))
            QCOMPARE(QUrlQuery(QUrl(address)).queryItemValue("token", QUrl::FullyDecoded), token);
    }
};

CORVANE_TEST_MAIN_IMPL(GuardedApplication, TstMsgPage)
#include "tst_msg_page.moc"
