// The application log as written so far, for assertions on log lines.
#pragma once

#include "common/app_logger.h"

#include <QByteArray>
#include <QFile>

inline QByteArray readAppLog()
{
    QFile f(AppLogger::logFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
