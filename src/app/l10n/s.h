// The message catalogue: every user-visible text is looked up by key in the
// current interface language, falling back to English.
#pragma once

#include <QString>
#include <QStringList>
#include <string_view>

class S
{
public:
    static QString text(std::string_view key);
    static QString text(std::string_view key, const QString& languageCode);
    // Every key of the catalogue.
    static QStringList keys();
};
