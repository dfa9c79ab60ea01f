// Qt's own texts (a text field's context menu, standard buttons) in the
// interface language, from the translations installed with Qt. Languages
// Qt has no translation for keep its English texts.
#pragma once

#include <QString>

class QtTranslations
{
public:
    // Replaces the Qt translation in use by the one of `languageCode` ("de",
    // "pt" …); returns whether one was found. Needs the application object.
    static bool apply(const QString& languageCode);
};
