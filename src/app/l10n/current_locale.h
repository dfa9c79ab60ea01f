// The interface language in effect (a canonical language code such as "en"
// or "id"). Set by the preferences controller; read by formatters.
#pragma once

#include <QObject>
#include <QString>

// Announces a change of the interface language, after the new code is in
// effect. Whatever shows a text, date or number made in the language (the
// screens' catalogue, the expiry date, the speeds, the bonus) announces its
// own change from here, so every visible figure follows at once.
class LanguageNotifier : public QObject
{
    Q_OBJECT
signals:
    void changed();
};

class CurrentLocale
{
public:
    static QString get();
    static void set(const QString& languageCode);
    // Arabic and Persian read from the right: the whole window is mirrored.
    static bool rightToLeft();
    static LanguageNotifier& notifier();
};
