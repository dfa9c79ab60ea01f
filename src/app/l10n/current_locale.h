// The interface language in effect (a canonical language code such as "en"
// or "id"). Set by the preferences controller; read by formatters.
#pragma once

#include <QString>

#include <functional>

class CurrentLocale
{
public:
    static QString get();
    static void set(const QString& languageCode);
    // Called after every change of the language; one listener, the
    // screens' catalogue (empty to stop).
    static void setChangeHook(std::function<void()> hook);
};
