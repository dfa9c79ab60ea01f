/*
 * Reports the build's version from CORVANE_VERSION, trimmed, with "0.0.0" when the macro is blank
 * or undefined.
 */
#include "common/app_version.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION ""
#endif

QString AppVersion::current()
{
    static const QString cached = fromPackageVersion(QStringLiteral(CORVANE_VERSION));
    return cached;
}

QString AppVersion::fromPackageVersion(const QString& raw)
{
    const QString trimmed = raw.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("0.0.0") : trimmed;
}
