/*
 * Keeps the interface language, the main window's page and tab selection, and three start-up
 * preferences. Each stored value from GlobalData::appData() is mirrored in a member and written
 * back with GlobalData::save() on every set. A language code is canonicalised, stored in that
 * form, then narrowed by supportedLanguage to a table language before CurrentLocale and
 * QtTranslations switch. readInitLang then lets a file in the working folder choose the language
 * once and marks the file so later starts skip it. toPage drives navigation, asking getTabIndex
 * for the sidebar position and the refresh that page needs.
 */
#include "controller/common_controller.h"

#include "common/app_logger.h"
#include "common/service_locator.h"
#include "l10n/current_locale.h"
#include "l10n/qt_translations.h"
#include "model/global_data.h"
#include "platform/launch_at_login.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QVariantMap>

#include <unicode/locid.h>

// The three preference members start as copies of the stored values, while m_locale keeps its
// English default until initLocale runs.
CommonController::CommonController(LaunchAtLogin* launchAtLogin, QObject* parent)
    : QObject(parent)
    , m_launchAtLogin(launchAtLogin)
    , m_background(GlobalData::appData().background)
    , m_startUp(GlobalData::appData().startUp)
    , m_autoConnect(GlobalData::appData().autoConnect)
{
    // On the very first start no language is stored yet; start-up stores the
    // system's and calls initLocale itself.
    if (!GlobalData::appData().currentLocale.isEmpty())
        initLocale();
}

const std::vector<CommonController::Language>& CommonController::languageTable()
{
    // Built on the first call as a function-local static. Its order is the order of languageList
    // and of readInitLang's scan, so a file naming two languages picks the earlier row.
    static const std::vector<Language> table = {
        {"English", "English", "en"},
        {"Spanish", "Español", "es"},
        {"French", "Français", "fr"},
        {"German", "Deutsch", "de"},
        {"Italian", "Italiano", "it"},
        {"Japanese", "日本語", "ja"},
        {"Korean", "한국어", "ko"},
        {"Portuguese", "Português", "pt"},
        {"Russian", "Русский", "ru"},
        {"Arabic", "العربية", "ar"},
        // The message catalogue keeps the Dutch texts under "af".
        {"Dutch", "Nederlands", "af"},
        {"Greek", "Ελληνικά", "el"},
        {"Hindi", "हिन्दी", "hi"},
        {"Indonesian", "Bahasa Indonesia", "id"},
        {"Persian", "فارسی", "fa"},
        {"Malaysia", "Bahasa Malaysia", "ms"},
    };
    return table;
}

QString CommonController::canonicalLanguageCode(const QString& code)
{
    // Hyphens become underscores so "pt-BR" and "pt_BR" canonicalise alike; blank input returns
    // empty before ICU is asked.
    QByteArray raw = code.trimmed().toLatin1();
    raw.replace('-', '_');
    if (raw.isEmpty())
        return {};
    // ICU maps deprecated codes to their successors ("in" → "id").
    const icu::Locale canonical = icu::Locale::createCanonical(raw.constData());
    // A bogus locale means ICU could not parse the ID at all.
    if (canonical.isBogus())
        return {};
    const QString language = QString::fromLatin1(canonical.getLanguage());
    // Only a lower-case language part of 2 to 8 letters is accepted; an empty language part is
    // rejected.
    if (language.size() < 2 || language.size() > 8)
        return {};
    for (const QChar c : language) {
        if (c < u'a' || c > u'z')
            return {};
    }
    return language;
}

QString CommonController::supportedLanguage(const QString& code)
{
    // An unreadable code canonicalises to empty, which matches no row, so it falls back to English
    // like any unlisted language, while "pt_BR" becomes "pt" and is kept.
    const QString language = canonicalLanguageCode(code);
    for (const Language& row : languageTable()) {
        if (row.type == language)
            return language;
    }
    return kDefaultLanguage;
}

QVariantList CommonController::languageList() const
{
    QVariantList out;
    for (const Language& row : languageTable())
        out.append(QVariantMap{{"value", row.value}, {"label", row.label}, {"type", row.type}});
    return out;
}

void CommonController::setLocale(const QString& languageCode)
{
    // The stored and reported locale is the canonical code even when the table lacks it, while
    // translations get supportedLanguage's result. So "sv" is stored as "sv" but the interface
    // shows English.
    QString canonical = canonicalLanguageCode(languageCode);
    if (canonical.isEmpty()) {
        // Only a non-blank code that failed is logged; an empty or blank one falls back to English
        // silently.
        if (!languageCode.trimmed().isEmpty())
            AppLogger::ui(QStringLiteral("unknown language code \"%1\"; using English").arg(languageCode),
                          AppLogLevel::warn);
        canonical = kDefaultLanguage;
    }
    // The value is saved and the language reapplied even when unchanged, but localeChanged fires
    // only on a real change.
    const bool changed = canonical != m_locale;
    m_locale = canonical;
    GlobalData::appData().currentLocale = canonical;
    GlobalData::save();
    CurrentLocale::set(supportedLanguage(canonical));
    QtTranslations::apply(supportedLanguage(canonical));
    if (changed)
        emit localeChanged();
}

void CommonController::initLocale()
{
    // The stored locale is applied first, so the language file, read after it, overrides it when
    // it names a language.
    setLocale(GlobalData::appData().currentLocale);
    readInitLang();
}

QString CommonController::languageFilePath() const
{
    // Relative to the process's current working directory, so the path depends on where the app
    // was started from.
    return QDir::currentPath() + u'/' + kLanguageFileName;
}

void CommonController::readInitLang()
{
    const QString path = languageFilePath();
    QByteArray bytes;
    {
        QFileInfo info(path);
        if (!info.exists())
            return;
        QFile file(path);
        if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
            AppLogger::error(QStringLiteral("read INI file failed"),
                             info.isDir() ? QStringLiteral("%1 is a folder").arg(path) : file.errorString());
            return;
        }
        bytes = file.readAll();
        if (file.error() != QFile::NoError) {
            AppLogger::error(QStringLiteral("read INI file failed"), file.errorString());
            return;
        }
    }
    const QString text = QString::fromUtf8(bytes);
    // A plain substring test: the marker text anywhere in the file counts as applied.
    if (text.contains(kAppliedMarker))
        return;

    for (const Language& row : languageTable()) {
        // Substring match on the English name, first row wins; for example a file containing
        // "Malaysia" selects "ms". A file naming no language leaves the locale as it was but is
        // still marked.
        if (text.contains(row.value)) {
            setLocale(row.type.isEmpty() ? kDefaultLanguage : row.type);
            break;
        }
    }

    // Appended rather than rewritten, so the file's own bytes stay exactly
    // as they were whatever their encoding.
    QFile file(path);
    // After this append the marker is in the file, so the test above returns early on every later
    // call.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write("\nInit=false\n") < 0 || !file.flush())
        AppLogger::error(QStringLiteral("write INI file failed"), file.errorString());
}

const QStringList& CommonController::pageKeys()
{
    // pageIndex is the position in this list ("home" 0, "setting" 1, … "msg" 5), which differs
    // from the sidebar positions getTabIndex returns.
    static const QStringList keys = {"home", "setting", "account", "share", "login", "msg"};
    return keys;
}

void CommonController::setItemIndex(double index)
{
    // Exact comparison; an equal index emits nothing.
    if (index == m_itemIndex)
        return;
    m_itemIndex = index;
    emit itemIndexChanged();
}

int CommonController::getTabIndex(const QString& name)
{
    // Besides the position, some names request a reload: "home" the node list, "account", "login"
    // and "share" the account. "login" shares position 1 with "account".
    if (name == QLatin1String("home")) {
        emit nodeListRefreshRequested();
        return 0;
    }
    if (name == QLatin1String("account") || name == QLatin1String("login")) {
        emit accountRefreshRequested();
        return 1;
    }
    if (name == QLatin1String("share")) {
        emit accountRefreshRequested();
        return 2;
    }
    if (name == QLatin1String("msg"))
        return 3;
    if (name == QLatin1String("setting"))
        return 4;
    return -1;
}

bool CommonController::toPage(const QString& name)
{
    // An unknown name returns before any signal, so neither index changes and no refresh starts.
    const int page = pageKeys().indexOf(name);
    if (page < 0) {
        AppLogger::ui(QStringLiteral("toPage: no page \"%1\"").arg(name), AppLogLevel::warn);
        return false;
    }
    // The tab position and its refresh signal come before pageIndexChanged.
    setItemIndex(getTabIndex(name));
    if (page != m_pageIndex) {
        m_pageIndex = page;
        emit pageIndexChanged();
    }
    return true;
}

CommonController* CommonController::create(QQmlEngine*, QJSEngine*)
{
    // Hands QML the instance registered at start-up instead of building one; C++ ownership keeps
    // the QML engine from deleting it.
    auto* controller = ServiceLocator::find<CommonController>();
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

void CommonController::setBackground(bool background)
{
    // The value is stored and saved on every call; the notify signal fires only when it changed.
    const bool changed = background != m_background;
    m_background = background;
    GlobalData::appData().background = background;
    GlobalData::save();
    if (changed)
        emit backgroundChanged();
}

void CommonController::setStartUp(bool startUp)
{
    const bool changed = startUp != m_startUp;
    m_startUp = startUp;
    GlobalData::appData().startUp = startUp;
    // The launch-at-login registration below is re-applied on each call, changed or not; a null
    // m_launchAtLogin only logs a warning.
    GlobalData::save();
    // A refusal by the system is logged by the back-end and not shown.
    if (LaunchAtLogin* registration = m_launchAtLogin)
        startUp ? registration->enable() : registration->disable();
    else
        AppLogger::ui(QStringLiteral("launch at login is not set up"), AppLogLevel::warn);
    if (changed)
        emit startUpChanged();
}

void CommonController::setAutoConnect(bool autoConnect)
{
    const bool changed = autoConnect != m_autoConnect;
    m_autoConnect = autoConnect;
    // NodeController reads this on its first node-list load, so a change takes effect at the next
    // start.
    GlobalData::appData().autoConnect = autoConnect;
    GlobalData::save();
    if (changed)
        emit autoConnectChanged();
}
