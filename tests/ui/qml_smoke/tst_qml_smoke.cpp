// Loads a QML file that binds to every property of every type the Corvane
// module offers, against the wired application, offscreen: every property
// must be readable without a QML warning, and the bindings must follow the
// controllers (a traffic reading, a language change, an event).
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/node_controller.h"
#include "controller/user_controller.h"
#include "l10n/current_locale.h"
#include "main/app_main.h"
#include "main/init_services.h"
#include "model/global_data.h"
#include "services/ui_feedback.h"

#include "app_against_sim.h"
#include "test_main.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QtTest>

namespace {

// A function-local static, so the message handler, a plain function that cannot capture, and the
// test case share one list. The list lives for the whole process and is emptied at the start of
// the case.
QStringList& qmlWarnings()
{
    static QStringList list;
    return list;
}

// Keeps every message above info level (warnings, critical and fatal) and drops debug and info.
// Nothing is forwarded to the earlier handler, so while this handler is installed the collected
// messages are not printed.
void collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        qmlWarnings().append(text);
}

} // namespace

class TstQmlSmoke : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;
    std::unique_ptr<simtest::Sim> m_sim;

private slots:
    void initTestCase()
    {
        // The application must be up against the simulator, with m_state as its state directory,
        // before the global data is initialised and the wiring runs.
        QVERIFY(simtest::startAppAgainstSim(m_sim, m_state.path()));
        GlobalData::instance().init();
        initAppWiring();
    }

    void cleanupTestCase()
    {
        // Services go before the simulator, the reverse of the order in which initTestCase set
        // them up.
        ServiceLocator::destroyAll();
        m_sim.reset();
    }

    void everyPropertyBindsWithoutWarnings()
    {
        QQmlEngine engine;
        prepareQmlEngine(engine);
        // Emptied before the handler goes in, so only this case's messages are counted.
        qmlWarnings().clear();
        // Collected for the whole case: delegates made later warn late.
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        // The guard puts the earlier handler back on every way out of the case, including the
        // early return of a failed QVERIFY.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        // Joins the collected messages one per line, as the failure text of the two warning
        // checks.
        const auto noWarnings = [] { return qPrintable(qmlWarnings().join(QLatin1Char('\n'))); };
        QQmlComponent component(
            &engine, QUrl::fromLocalFile(QStringLiteral(CORVANE_SOURCE_DIR "/tests/ui/qml_smoke/Smoke.qml")));
        std::unique_ptr<QObject> root(component.create());
        // Lets work queued while the component was created run now, so its warnings are caught
        // before the first check.
        QCoreApplication::processEvents();

        // A null root means creation failed, and errorString says why.
        QVERIFY2(root, qPrintable(component.errorString()));
        QVERIFY2(qmlWarnings().isEmpty(), noWarnings());

        // The singletons are the wired instances, not copies QML made.
        const auto singleton = [&](const char* name) {
            // Looks up the type registered under this name in module Corvane 1.0, then asks the
            // engine for the object it holds for that singleton.
            return engine.singletonInstance<QObject*>(qmlTypeId("Corvane", 1, 0, name));
        };
        QCOMPARE(singleton("NodeController"), ServiceLocator::find<NodeController>());
        QCOMPARE(singleton("UserController"), ServiceLocator::find<UserController>());
        QCOMPARE(singleton("CommonController"), ServiceLocator::find<CommonController>());
        QCOMPARE(singleton("UiFeedback"), &UiFeedback::instance());

        QCOMPARE(root->property("upText").toString(), QStringLiteral("0.0kb/s"));
        QCOMPARE(root->property("proxyPort").toString(), GlobalData::appData().proxyPort);
        QCOMPARE(root->property("closeText").toString(), QStringLiteral("Close"));
        // The protocol list offered to QML has three entries.
        QCOMPARE(root->property("protocolEntries").toList().size(), 3);
        QCOMPARE(root->property("pages").toStringList(), CommonController::pageKeys());
        QVERIFY(root->property("ruleSetCount").toInt() > 0);

        // The bindings follow the controllers.
        NodeController* nodes = ServiceLocator::find<NodeController>();
        // Compared at once, with no QTRY: a controller setter must reach the binding
        // synchronously.
        nodes->setProxyPort(QStringLiteral("20099"));
        QCOMPARE(root->property("proxyPort").toString(), QStringLiteral("20099"));
        // Protocol index 2 is titled "TCP".
        nodes->setProtocol(2);
        QCOMPARE(root->property("protocolTitle").toString(), QStringLiteral("TCP"));

        // Switching to "de" and back checks the binding both ways and leaves English for the
        // checks that follow.
        CurrentLocale::set(QStringLiteral("de"));
        QCOMPARE(root->property("language").toString(), QStringLiteral("de"));
        CurrentLocale::set(QStringLiteral("en"));
        QCOMPARE(root->property("language").toString(), QStringLiteral("en"));

        // Once the first list has loaded, each section row shows its nodes.
        QObject* sections = qvariant_cast<QObject*>(root->property("sectionRows"));
        QVERIFY(sections);
        // Waits up to 20 s for the first list to fill the section rows; count and objectAt are
        // reached through the meta-object.
        QTRY_VERIFY_WITH_TIMEOUT(sections->property("count").toInt() > 0, 20000);
        QObject* first = nullptr;
        QVERIFY(QMetaObject::invokeMethod(sections, "objectAt", Q_RETURN_ARG(QObject*, first), Q_ARG(int, 0)));
        QVERIFY(first);
        // Row 0 must match the controller's first section.
        const VpnNodeSection& section = nodes->sectionList().front();
        QCOMPARE(first->property("nodeCount").toInt(), int(section.nodes.size()));
        // A node without a name is expected as an empty string.
        QCOMPARE(first->property("firstNodeName").toString(), section.nodes.front().name.value_or(QString()));

        // Fired by name on the AppEvents singleton. The count is polled with QTRY because the
        // handler may run later.
        QVERIFY(QMetaObject::invokeMethod(singleton("AppEvents"), "fireMenuClose"));
        QTRY_COMPARE(root->property("menuCloses").toInt(), 1);
        // Checked again at the end: delegates made once the list loaded may warn after the first
        // check.
        QVERIFY2(qmlWarnings().isEmpty(), noWarnings());
    }
};

CORVANE_TEST_MAIN(TstQmlSmoke)
#include "tst_qml_smoke.moc"
