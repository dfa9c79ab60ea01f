// The application object: an exception that escapes an event handler is
// written to the log as "Unhandled exception: <error>" instead of ending
// the process.
#pragma once

#include <QApplication>

class GuardedApplication : public QApplication
{
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
