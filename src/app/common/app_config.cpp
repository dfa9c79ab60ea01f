/*
 * Loads the settings from settings.json on the first get and keeps them in a process-wide optional
 * until reload or setForTesting replaces them. fromSettingsText starts from the compiled-in
 * defaults and overlays each text key through a table of member pointers. It then derives the
 * redirect address and reads the usage interval. Problems are collected as text and logged by
 * load, never fatal: a missing or unreadable file, or bad JSON, gives the defaults.
 */
#include "common/app_config.h"

#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/json_fields.h"

#include <QFile>

#include <optional>

namespace {

std::optional<AppConfig>& current()
{
    static std::optional<AppConfig> c;
    return c;
}

struct TextSetting
{
    const char* key;
    // A pointer to an AppConfig member, so a single loop can assign every text setting.
    QString AppConfig::*field;
};

constexpr TextSetting kTextSettings[] = {
    {"serviceBaseUrl", &AppConfig::serviceBaseUrl},
    {"webSite", &AppConfig::webSite},
    {"googleClientId", &AppConfig::googleClientId},
    {"googleClientSecret", &AppConfig::googleClientSecret},
    {"appleClientId", &AppConfig::appleClientId},
    {"googleAuthEndpoint", &AppConfig::googleAuthEndpoint},
    {"googleTokenEndpoint", &AppConfig::googleTokenEndpoint},
    {"appleAuthEndpoint", &AppConfig::appleAuthEndpoint},
    {"oauthRedirectUri", &AppConfig::oauthRedirectUri},
    {"geoIpSourceA", &AppConfig::geoIpSourceA},
    {"geoIpSourceB", &AppConfig::geoIpSourceB},
    {"geoIpSourceC", &AppConfig::geoIpSourceC},
    {"helperSocketPath", &AppConfig::helperSocketPath},
    {"proxyToolPath", &AppConfig::proxyToolPath},
    {"systemProxyBackend", &AppConfig::systemProxyBackend},
    {"gsettingsToolPath", &AppConfig::gsettingsToolPath},
    {"kreadconfigToolPath", &AppConfig::kreadconfigToolPath},
    {"kwriteconfigToolPath", &AppConfig::kwriteconfigToolPath},
    {"dbusSendToolPath", &AppConfig::dbusSendToolPath},
};

AppConfig load()
{
    QFile file(AppConfig::settingsFilePath());
    if (!file.exists())
        return AppConfig{};
    if (!file.open(QIODevice::ReadOnly)) {
        AppLogger::warn(
            QStringLiteral("settings.json could not be read (%1); using built-in settings").arg(file.errorString()));
        return AppConfig{};
    }
    QStringList problems;
    AppConfig config = AppConfig::fromSettingsText(file.readAll(), &problems);
    for (const QString& p : problems)
        AppLogger::warn(QStringLiteral("settings.json: ") + p);
    return config;
}

} // namespace

const AppConfig& AppConfig::get()
{
    // Loaded only on the first call; later changes to the file need reload.
    if (!current())
        current() = load();
    return *current();
}

void AppConfig::reload()
{
    current() = load();
}

void AppConfig::setForTesting(const AppConfig& config)
{
    current() = config;
}

QString AppConfig::settingsFilePath()
{
    return ClashCoreConst::appSupportPath() + QStringLiteral("/settings.json");
}

AppConfig AppConfig::fromSettingsText(const QByteArray& text, QStringList* problems)
{
    AppConfig config;
    Json root;
    try {
        root = jsonf::parseObject(text);
    } catch (const DecodeError& e) {
        if (problems)
            problems->push_back(
                QStringLiteral("not a JSON object (%1); using built-in settings").arg(QString::fromUtf8(e.what())));
        return config;
    }
    // Keys absent from the file keep their defaults; a present key of the wrong type is reported
    // and also keeps its default.
    for (const TextSetting& s : kTextSettings) {
        const Json* v = jsonf::member(root, s.key);
        if (!v)
            continue;
        if (!v->is_string()) {
            // Name the key only: the value may be a secret.
            if (problems)
                problems->push_back(QStringLiteral("\"%1\" must be a text; keeping the built-in value")
                                        .arg(QString::fromLatin1(s.key)));
            continue;
        }
        config.*(s.field) = QString::fromStdString(v->get<std::string>());
    }
    // Applies only when the file sets webSite but not oauthRedirectUri: a webSite W gives W +
    // "/loginCallback", and an explicit redirect always wins. If webSite had the wrong type, the
    // redirect is built from the default site.
    if (jsonf::member(root, "webSite") && !jsonf::member(root, "oauthRedirectUri"))
        config.oauthRedirectUri = config.webSite + QStringLiteral("/loginCallback");
    if (const Json* v = jsonf::member(root, "usageReportIntervalSeconds")) {
        // Accepted only as an integer from 1 to 86400 inclusive; 0, 86401, 2.5 or "60" keep the
        // built-in 180 and add a problem.
        if (v->is_number_integer() && v->get<qint64>() >= 1 && v->get<qint64>() <= 86400)
            config.usageReportIntervalSeconds = static_cast<int>(v->get<qint64>());
        else if (problems)
            problems->push_back(QStringLiteral("\"usageReportIntervalSeconds\" must be a whole number of seconds "
                                               "from 1 to 86400; keeping the built-in value"));
    }
    return config;
}
