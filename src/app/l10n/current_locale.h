// The interface language in effect (a canonical language code such as "en"
// or "id"). Set by the preferences controller; read by formatters.
#pragma once

#include <QString>

class CurrentLocale
{
public:
    static QString get();
    static void set(const QString& languageCode);
};
