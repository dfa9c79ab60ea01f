/*
 * Wraps every event dispatch in a catch: an escaping exception is logged and the event is reported
 * as not handled by returning false.
 */
#include "main/guarded_application.h"

#include "common/app_logger.h"

GuardedApplication::GuardedApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("Unhandled exception: ") + AppLogger::describe(e));
    } catch (...) {
        AppLogger::error(QStringLiteral("Unhandled exception: unknown error"));
    }
    return false;
}
