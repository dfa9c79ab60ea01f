// Test entry point: every test process gets its own empty HOME, so the
// runtime directory, the log and the preferences store never touch the
// developer's real ones and tests cannot see each other's files.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

namespace corvane_test {

inline QTemporaryDir& testHome()
{
    static QTemporaryDir dir(QDir::tempPath() + "/corvane-test-home-XXXXXX");
    return dir;
}

inline void isolateHome()
{
    const QByteArray home = testHome().path().toUtf8();
    qputenv("HOME", home);
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CACHE_HOME");
    qputenv("XDG_RUNTIME_DIR", home);
}

} // namespace corvane_test

#define CORVANE_TEST_MAIN_IMPL(AppType, TestObject)                                                                    \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        corvane_test::isolateHome();                                                                                   \
        AppType app(argc, argv);                                                                                       \
        app.setOrganizationName("com.corvane");                                                                        \
        app.setApplicationName("Corvane");                                                                             \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// For tests without windows.
#define CORVANE_TEST_MAIN(TestObject) CORVANE_TEST_MAIN_IMPL(QCoreApplication, TestObject)
// For tests that create windows or QML items (offscreen platform).
#define CORVANE_GUI_TEST_MAIN(TestObject) CORVANE_TEST_MAIN_IMPL(QGuiApplication, TestObject)
