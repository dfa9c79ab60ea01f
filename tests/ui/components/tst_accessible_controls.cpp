// What assistive technology reads from the Corvane controls, through Qt's
// accessibility interfaces as a screen reader's bridge reads them: the role
// and checked state of checkable rows (also after a press the owner did
// not follow), and where a control is reported compared with where it is
// drawn.
#include "main/app_main.h"

#include "test_main.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace {

QAccessibleInterface* accessibleOf(QQuickItem* item)
{
    return QAccessible::queryAccessibleInterface(item);
}

} // namespace

class TstAccessibleControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_view;
    std::unique_ptr<QQuickItem> m_root;

    QQuickItem* show(const QByteArray& body)
    {
        m_engine = std::make_unique<QQmlEngine>();
        prepareQmlEngine(*m_engine);
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Corvane\nItem {\nwidth: 500; height: 300\n" + body + "\n}", QUrl());
        m_root.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!m_root) {
            qWarning() << component.errorString();
            return nullptr;
        }
        m_view = std::make_unique<QQuickWindow>();
        m_view->resize(500, 300);
        m_root->setParentItem(m_view->contentItem());
        m_view->show();
        if (!QTest::qWaitForWindowExposed(m_view.get()))
            return nullptr;
        return m_root.get();
    }

private slots:
    void initTestCase() { QAccessible::setActive(true); }
    void cleanup()
    {
        m_root.reset();
        m_view.reset();
        m_engine.reset();
    }

    // Checkable rows report their state; a press whose change the owner
    // refuses leaves the state as it was.
    void checkableRows_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<bool>("checked");
        QTest::newRow("setting on") << QByteArray("SettingToggleItem { objectName: 'row'; title: 'Auto'; value: true }")
                                    << QAccessible::CheckBox << true;
        QTest::newRow("setting off")
            << QByteArray("SettingToggleItem { objectName: 'row'; title: 'Auto'; value: false }")
            << QAccessible::CheckBox << false;
        // Qt 6.4 reports every checkable button as a check box (it writes
        // the role over the one given): the node and language rows too.
        QTest::newRow("node row, selected")
            << QByteArray("NodeListItem { objectName: 'row'; width: 400; name: 'Tokyo 1'; selected: true }")
            << QAccessible::CheckBox << true;
        QTest::newRow("language row, other")
            << QByteArray("SettingRow { objectName: 'row'; title: 'Deutsch'; checkable: true; on: false }")
            << QAccessible::CheckBox << false;
    }
    void checkableRows()
    {
        QFETCH(QByteArray, row);
        QFETCH(QAccessible::Role, role);
        QFETCH(bool, checked);
        QQuickItem* root = show(row);
        QVERIFY(root);
        auto* item = root->findChild<QQuickItem*>(QStringLiteral("row"));
        QVERIFY(item);
        QAccessibleInterface* iface = accessibleOf(item);
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QVERIFY(iface->state().checkable);
        QCOMPARE(bool(iface->state().checked), checked);

        // Nobody listens to the press here: the state must not move.
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        QCOMPARE(bool(iface->state().checked), checked);
        QCOMPARE(item->property("checked").toBool(), checked);
        // The owner's change shows at once.
        item->setProperty(role == QAccessible::CheckBox && row.contains("value") ? "value" : "on", !checked);
        QTRY_COMPARE(bool(iface->state().checked), !checked);
    }

    // A control is reported where it is drawn, in both directions, and a
    // hidden one is not reported as showing.
    void extentsAndVisibility_data()
    {
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("left to right") << false;
        QTest::newRow("right to left") << true;
    }
    void extentsAndVisibility()
    {
        QFETCH(bool, mirrored);
        QQuickItem* root = show(QByteArray("LayoutMirroring.enabled: ") + (mirrored ? "true" : "false") +
                                "\nLayoutMirroring.childrenInherit: true\n"
                                "Item { width: 500; height: 60\n"
                                "  IconButton { objectName: 'back'; anchors.left: parent.left; anchors.leftMargin: 15;"
                                "    glyph: Icons.arrowBack; mirroredGlyph: true; description: 'Back' }\n"
                                "  IconButton { objectName: 'hidden'; visible: false; glyph: Icons.close; description: 'Close' }\n"
                                "}");
        QVERIFY(root);
        auto* back = root->findChild<QQuickItem*>(QStringLiteral("back"));
        auto* hidden = root->findChild<QQuickItem*>(QStringLiteral("hidden"));
        QVERIFY(back && hidden);
        QAccessibleInterface* iface = accessibleOf(back);
        QVERIFY(iface);
        const QRect drawn = back->mapRectToScene(QRectF(0, 0, back->width(), back->height())).toRect();
        const QRect reported = iface->rect().translated(-m_view->mapToGlobal(QPoint(0, 0)));
        QCOMPARE(reported, drawn);
        QCOMPARE(drawn.x() > 250, mirrored);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Back"));
        QVERIFY(!iface->state().invisible);

        QAccessibleInterface* hiddenIface = accessibleOf(hidden);
        QVERIFY(hiddenIface);
        QVERIFY(hiddenIface->state().invisible);
    }
};

CORVANE_GUI_TEST_MAIN(TstAccessibleControls)

#include "tst_accessible_controls.moc"
