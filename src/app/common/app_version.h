// The client version sent in several request bodies.
#pragma once

#include <QString>

class AppVersion
{
public:
    // The version of this build, trimmed; "0.0.0" when blank. Computed once.
    static QString current();
    // The rule applied to the build's version text (tests).
    static QString fromPackageVersion(const QString& raw);
};
