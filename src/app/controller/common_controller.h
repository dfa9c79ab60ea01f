// The preferences controller: the interface language (with the one-time
// language hand-over file "ServiceCfg.ini"), the main window's tabs and the
// start-in-background, launch-at-login and auto-connect preferences. One
// instance, created at start-up after the user and node controllers.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

class LaunchAtLogin;
class QQmlEngine;
class QJSEngine;

class CommonController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList languageList READ languageList CONSTANT)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(double itemIndex READ itemIndex WRITE setItemIndex NOTIFY itemIndexChanged)
    Q_PROPERTY(QStringList pages READ pages CONSTANT)
    Q_PROPERTY(int pageIndex READ pageIndex NOTIFY pageIndexChanged)
    Q_PROPERTY(bool background READ background WRITE setBackground NOTIFY backgroundChanged)
    Q_PROPERTY(bool startUp READ startUp WRITE setStartUp NOTIFY startUpChanged)
    Q_PROPERTY(bool autoConnect READ autoConnect WRITE setAutoConnect NOTIFY autoConnectChanged)

public:
    struct Language
    {
        QString value; // English name, searched for in the language file
        QString label; // the language's own name, shown on the language screen
        QString type;  // language code used as the locale
    };

    static inline const QString kLanguageFileName = QStringLiteral("ServiceCfg.ini");
    // Present in the language file once it has been applied.
    static inline const QString kAppliedMarker = QStringLiteral("false");
    static inline const QString kDefaultLanguage = QStringLiteral("en");

    // `launchAtLogin`: the platform registration (none: the preference is
    // stored, and the missing registration logged).
    explicit CommonController(LaunchAtLogin* launchAtLogin, QObject* parent = nullptr);
    // The instance the start-up wiring registered.
    static CommonController* create(QQmlEngine*, QJSEngine*);

    // The 16 languages in display order. "af" carries the Dutch texts.
    static const std::vector<Language>& languageTable();
    // The canonical language code of `code` ("in" → "id", "iw" → "he",
    // "pt_BR" → "pt", "EN" → "en"); empty when `code` names no language.
    static QString canonicalLanguageCode(const QString& code);
    // The language the interface shows for `code`: a language of the table,
    // or English when the table has none for it.
    static QString supportedLanguage(const QString& code);

    QVariantList languageList() const;

    QString locale() const { return m_locale; }
    // Stores the canonical code (English for an empty or unreadable code) as
    // AppData.currentLocale, saves, and switches the interface language.
    void setLocale(const QString& languageCode);

    // Applies AppData.currentLocale, then the language file.
    Q_INVOKABLE void initLocale();
    // Applies the language file of the working folder once: a file without
    // "false" in it selects the first table language whose English name it
    // contains, and is marked with "Init=false" so it is not applied again.
    Q_INVOKABLE void readInitLang();
    QString languageFilePath() const;

    static const QStringList& pageKeys();
    QStringList pages() const { return pageKeys(); }
    int pageIndex() const { return m_pageIndex; }
    double itemIndex() const { return m_itemIndex; }
    void setItemIndex(double index);
    // The sidebar position of a page; starts the refresh that page needs.
    // -1 (and no refresh) for a key that names no page.
    Q_INVOKABLE int getTabIndex(const QString& name);
    // Highlights the page's sidebar entry and shows the page; false (and no
    // change) for a key that names no page.
    Q_INVOKABLE bool toPage(const QString& name);

    bool background() const { return m_background; }
    void setBackground(bool background);
    bool startUp() const { return m_startUp; }
    // Also registers (true) or removes (false) launch at login.
    void setStartUp(bool startUp);
    bool autoConnect() const { return m_autoConnect; }
    void setAutoConnect(bool autoConnect);

signals:
    void localeChanged();
    void itemIndexChanged();
    void pageIndexChanged();
    void backgroundChanged();
    void startUpChanged();
    void autoConnectChanged();
    // The home page wants the node list reloaded.
    void nodeListRefreshRequested();
    // The account, sign-in or share page wants the account reloaded.
    void accountRefreshRequested();

private:
    LaunchAtLogin* m_launchAtLogin;
    QString m_locale = kDefaultLanguage;
    double m_itemIndex = 0;
    int m_pageIndex = 0;
    bool m_background;
    bool m_startUp;
    bool m_autoConnect;
};
