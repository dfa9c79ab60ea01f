// The split-tunnelling list editors: which persisted list each edits, the
// website rules (duplicates, blanks, newest first, stored as typed), rule-set
// tags, and the save + AppUpdate that ends every change.
#include "bean/app_events.h"
#include "common/app_logger.h"
#include "controller/add_rule_controller.h"
#include "controller/add_website_controller.h"
#include "model/global_data.h"
#include "services/config_transformer_service.h"
#include "services/ui_feedback.h"

#include "test_main.h"

#include <QSignalSpy>

// m_appUpdates counts AppUpdate events from the event bus. They are checked with QTRY_COMPARE
// because they arrive through the event loop.
class TstSplitListControllers : public QObject
{
    Q_OBJECT

    int m_appUpdates = 0;

    // Builds a rule-set entry whose data.tag carries the tag text. ruleTags shows that entries
    // lacking a text tag are refused.
    static Json ruleEntry(const char* tag) { return Json{{"name", tag}, {"icon", ""}, {"data", {{"tag", tag}}}}; }

private slots:
    void initTestCase()
    {
        QVERIFY(AppLogger::init());
        // The subscription is made once for the whole run, so init must drain leftover events and
        // zero the counter before each case.
        GlobalData::eventBus().on<AppUpdate>(this, [this](const AppUpdate&) { ++m_appUpdates; });
    }

    void init()
    {
        GlobalData::instance().resetForTesting();
        QCoreApplication::processEvents(); // announcements of the previous case
        m_appUpdates = 0;
    }

    // Type 1 selects the bypass lists, while 2 and 0 select the route lists. A whole-number
    // double, as QML passes numbers, and a 64-bit integer both count as 1.
    void eachControllerEditsTheListOfItsType_data()
    {
        QTest::addColumn<QVariant>("type");
        QTest::addColumn<bool>("bypass");
        QTest::newRow("1 bypass") << QVariant(1) << true;
        QTest::newRow("2 route") << QVariant(2) << false;
        QTest::newRow("0 route") << QVariant(0) << false;
        QTest::newRow("whole double from QML") << QVariant(1.0) << true;
        QTest::newRow("64-bit") << QVariant(qlonglong(1)) << true;
    }

    void eachControllerEditsTheListOfItsType()
    {
        QFETCH(QVariant, type);
        QFETCH(bool, bypass);
        AppData& data = GlobalData::appData();
        // Each site list gets an older entry, so the case can see which list was loaded and which
        // was left alone.
        data.bypassSiteList = {"old-bypass.example"};
        data.routeSiteList = {"old-route.example"};

        AddWebsiteController sites;
        AddRuleController rules;
        QVERIFY(sites.initData(QVariantMap{{"type", type}}));
        QVERIFY(rules.initData(QVariantMap{{"type", type}}));
        QCOMPARE(sites.websites(), QStringList{bypass ? "old-bypass.example" : "old-route.example"});
        // The site goes to the front of its list, and the rule tag goes to the matching sub-list
        // of the same type.
        QVERIFY(sites.addWeb("a.example"));
        QVERIFY(rules.addRule(ruleEntry("netflix")));

        const QStringList& siteList = bypass ? data.bypassSiteList : data.routeSiteList;
        const QStringList& otherSites = bypass ? data.routeSiteList : data.bypassSiteList;
        const QStringList& subList = bypass ? data.bypassSubList : data.routeSubList;
        const QStringList& otherSubs = bypass ? data.routeSubList : data.bypassSubList;
        QCOMPARE(siteList.first(), QString("a.example"));
        QCOMPARE(otherSites.size(), 1);
        QCOMPARE(subList, QStringList{"netflix"});
        QVERIFY(otherSubs.isEmpty());
        QVERIFY(GlobalData::instance().hasPendingSave());
        // One AppUpdate per successful change: one for the site and one for the rule.
        QTRY_COMPARE(m_appUpdates, 2);
    }

    // Only integer-valued types are accepted. A numeric string, a fraction and a boolean are
    // refused like a missing key.
    void initDataRefusesANonIntegerType_data()
    {
        QTest::addColumn<QVariantMap>("arguments");
        QTest::newRow("missing") << QVariantMap{};
        QTest::newRow("text") << QVariantMap{{"type", "1"}};
        QTest::newRow("fraction") << QVariantMap{{"type", 1.5}};
        QTest::newRow("boolean") << QVariantMap{{"type", true}};
    }

    void initDataRefusesANonIntegerType()
    {
        QFETCH(QVariantMap, arguments);
        GlobalData::appData().routeSiteList = {"kept.example"};
        AddWebsiteController sites;
        QSignalSpy changed(&sites, &SplitListController::websitesChanged);
        // A refused initData leaves the list empty and emits no websitesChanged.
        QVERIFY(!sites.initData(arguments));
        QVERIFY(sites.websites().isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!sites.addWeb("x.example")); // no list chosen: nothing is written anywhere
        QCOMPARE(GlobalData::appData().routeSiteList, QStringList{"kept.example"});
        QVERIFY(GlobalData::appData().bypassSiteList.isEmpty());
    }

    // Each text is added in turn to the bypass list. Exact duplicates and empty or whitespace-only
    // texts are refused with a toast and not stored. Texts are stored untrimmed and case is kept,
    // so in the last row " a.com ", "a.com" and "A.com" are three entries and only the second "
    // a.com " is refused.
    void websites_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("expected"); // newest first
        QTest::addColumn<QStringList>("toasts");
        QTest::newRow("newest first") << QStringList{"a.com", "b.com", "c.com"}
                                      << QStringList{"c.com", "b.com", "a.com"} << QStringList{};
        QTest::newRow("duplicate") << QStringList{"a.com", "a.com"} << QStringList{"a.com"}
                                   << QStringList{"The record already exists."};
        QTest::newRow("blank and empty") << QStringList{"", "  \t "} << QStringList{}
                                         << QStringList{"The website cannot be empty.", "The website cannot be empty."};
        QTest::newRow("stored as typed") << QStringList{" a.com ", " a.com ", "a.com", "A.com"}
                                         << QStringList{"A.com", "a.com", " a.com "}
                                         << QStringList{"The record already exists."};
    }

    void websites()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, toasts);
        AddWebsiteController sites;
        // The type can also be passed on its own; 1 picks the bypass list.
        sites.initData(1);
        QSignalSpy toastSpy(&UiFeedback::instance(), &UiFeedback::toastRequested);
        for (const QString& text : typed)
            sites.addWeb(text);
        QCOMPARE(sites.websites(), expected);
        QCOMPARE(GlobalData::appData().bypassSiteList, expected);
        QStringList shown;
        for (const QList<QVariant>& args : toastSpy)
            shown << args.at(0).toString();
        QCOMPARE(shown, toasts);
        // Refused texts send no AppUpdate, so the count equals the number of stored entries.
        QTRY_COMPARE(m_appUpdates, int(expected.size()));
    }

    // remove drops only the first match. Removing an absent site still returns true and emits
    // websitesChanged, hence two signals.
    void removeTakesOutOneOccurrence()
    {
        GlobalData::appData().routeSiteList = {"a.com", "b.com", "a.com"};
        AddWebsiteController sites;
        sites.initData(2);
        QSignalSpy changed(&sites, &SplitListController::websitesChanged);
        QVERIFY(sites.remove("a.com"));
        QCOMPARE(GlobalData::appData().routeSiteList, (QStringList{"b.com", "a.com"}));
        QVERIFY(sites.remove("absent.com"));
        QCOMPARE(GlobalData::appData().routeSiteList, (QStringList{"b.com", "a.com"}));
        QCOMPARE(changed.count(), 2);
    }

    // Rule tags have no duplicate check and remove drops the first occurrence, so the repeated tag
    // stays selected.
    void ruleTags()
    {
        AddRuleController rules;
        rules.initData(1);
        const Json netflix = ruleEntry("netflix");
        QVERIFY(rules.addRule(netflix));
        QVERIFY(rules.addRule(ruleEntry("google")));
        QVERIFY(rules.addRule(netflix)); // no duplicate check
        QCOMPARE(rules.websites(), (QStringList{"netflix", "google", "netflix"}));
        QVERIFY(rules.remove(netflix));
        QCOMPARE(GlobalData::appData().bypassSubList, (QStringList{"google", "netflix"}));
        QVERIFY(rules.isSelected(netflix)); // one occurrence is left

        // Entries without a text tag change nothing.
        for (const Json& bad : {Json{{"name", "x"}}, Json{{"data", {{"tag", 7}}}}, Json("netflix")}) {
            QVERIFY(!rules.addRule(bad));
            QVERIFY(!rules.remove(bad));
        }
        QCOMPARE(rules.websites(), (QStringList{"google", "netflix"}));
        // Three adds and one remove succeed; the refused entries send nothing.
        QTRY_COMPARE(m_appUpdates, 4);
    }

    // The model has kRuleSetCount rows, each with a tag. addRuleAt and removeAt edit the list by
    // row. SelectedRole follows the stored list, announced through dataChanged. A row equal to the
    // count is out of range and refused.
    void ruleSetModelFollowsTheList()
    {
        AddRuleController rules;
        rules.initData(2);
        RuleSetListModel* model = rules.ruleSets();
        QCOMPARE(model->rowCount(), ConfigTransformerService::kRuleSetCount);
        const QModelIndex third = model->index(2);
        const QString tag = model->data(third, RuleSetListModel::TagRole).toString();
        QVERIFY(!tag.isEmpty());
        QVERIFY(!model->data(third, RuleSetListModel::SelectedRole).toBool());

        QSignalSpy dataChanged(model, &QAbstractItemModel::dataChanged);
        QVERIFY(rules.addRuleAt(2));
        QCOMPARE(GlobalData::appData().routeSubList, QStringList{tag});
        QVERIFY(model->data(third, RuleSetListModel::SelectedRole).toBool());
        QVERIFY(dataChanged.count() >= 1);
        QVERIFY(rules.removeAt(2));
        QVERIFY(!model->data(third, RuleSetListModel::SelectedRole).toBool());
        QVERIFY(!rules.addRuleAt(ConfigTransformerService::kRuleSetCount));
    }
};

CORVANE_TEST_MAIN(TstSplitListControllers)
#include "tst_split_list_controllers.moc"
