// Runs the QML TestCase files beside this one (tst_*.qml) against the
// Corvane module as the application loads it: the same import path and the
// bundled fonts, so sizes and elision are the real ones.
#include "main/app_main.h"

#include "test_main.h"

#include <QQmlEngine>
#include <QtQuickTest>

class ComponentsSetup : public QObject
{
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { prepareQmlEngine(*engine); }
};

int main(int argc, char** argv)
{
    corvane_test::isolateHome();
    ComponentsSetup setup;
    return quick_test_main_with_setup(argc, argv, "tst_qml_components", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_qml_components.moc"
