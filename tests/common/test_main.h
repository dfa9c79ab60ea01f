// Test entry point: every test process gets its own empty HOME, so the
// runtime directory, the log and the preferences store never touch the
// developer's real ones and tests cannot see each other's files.
#pragma once

#include <QCoreApplication>
#include <QDirIterator>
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

// After a failure, the end of every log the process wrote under its HOME
// goes to stderr: on a CI machine that log is the only account of what the
// client was doing when a wait ran out.
inline void printLogTailsOnFailure(int result)
{
    if (result == 0)
        return;
    QDirIterator it(testHome().path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        const qsizetype first = std::max<qsizetype>(0, lines.size() - 80);
        fprintf(stderr, "----- last lines of %s -----\n", qPrintable(file.fileName()));
        for (qsizetype i = first; i < lines.size(); ++i)
            fprintf(stderr, "%s\n", lines[i].constData());
    }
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
        const int result = QTest::qExec(&tc, argc, argv);                                                              \
        corvane_test::printLogTailsOnFailure(result);                                                                  \
        return result;                                                                                                 \
    }

// For tests without windows.
#define CORVANE_TEST_MAIN(TestObject) CORVANE_TEST_MAIN_IMPL(QCoreApplication, TestObject)
// For tests that create windows or QML items (offscreen platform).
#define CORVANE_GUI_TEST_MAIN(TestObject) CORVANE_TEST_MAIN_IMPL(QGuiApplication, TestObject)
