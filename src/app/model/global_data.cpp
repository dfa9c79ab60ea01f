#include "model/global_data.h"

#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/clock.h"
#include "common/owner_only.h"
#include "common/secret_store.h"

#include "bounded_json.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

// Any program of the user can write the preferences file: a record nested
// deep enough to overflow the stack when copied is refused before it is
// parsed. (Not parseOrThrow: a parse error quotes the text around the fault,
// which may be the token, and the reason goes to the log.)
Json parseStoredRecord(const QByteArray& text)
{
    if (const auto why = bounded_json::refusal(std::string_view(text.constData(), std::size_t(text.size()))))
        throw bounded_json::Refused(*why);
    return jsonf::parseObject(text);
}

} // namespace

GlobalData& GlobalData::instance()
{
    static GlobalData* data = new GlobalData(); // lives until the process ends
    return *data;
}

GlobalData::GlobalData()
{
    m_pendingSave.setSingleShot(true);
    connect(&m_pendingSave, &QTimer::timeout, this, &GlobalData::write);
}

QSettings& GlobalData::preferences()
{
    if (!m_preferences)
        m_preferences = std::make_unique<QSettings>();
    return *m_preferences;
}

void GlobalData::init()
{
    const QByteArray stored = preferences().value(kAppDataKey).toString().toUtf8();
    bool saveNow = false;
    if (!stored.isEmpty()) {
        try {
            const Json record = parseStoredRecord(stored);
            m_appData = AppData::fromJson(record);
            // Written by an earlier version, or kept while the secret store
            // refused the token: the write below moves it and drops the copies.
            saveNow = AppData::holdsTokens(record);
        } catch (const std::exception& e) {
            keepUnreadableText(stored, AppLogger::describe(e));
            m_appData = AppData{};
        }
    }
    if (m_appData.token && !m_appData.token->isEmpty()) {
        m_storedToken.reset(); // not in the secret store yet
    } else {
        // No token anywhere is a fresh record (""), whose requests still
        // carry a bare "Bearer ". Null is only ever a token cleared by a 401
        // during this run.
        m_storedToken = SecretStore::current().read(kTokenSecret).value_or(QString());
        m_appData.token = m_storedToken;
    }
    const QString installDay = resolveInstallDay(m_appData.installDay, Clock::nowDateTime());
    if (installDay != m_appData.installDay) {
        m_appData.installDay = installDay;
        saveNow = true;
    }
    if (saveNow)
        saveAppData(true);
}

bool GlobalData::writeToken()
{
    const QString token = m_appData.token.value_or(QString());
    if (m_storedToken == token)
        return true;
    SecretStore& secrets = SecretStore::current();
    if (token.isEmpty()) {
        // Fresh and cleared alike: there is nothing to keep, and an empty
        // value is not worth an item in the Keychain.
        secrets.remove(kTokenSecret);
        m_storedToken = token;
        return true;
    }
    QString problem;
    if (!secrets.write(kTokenSecret, token, &problem)) {
        AppLogger::error(QStringLiteral("Failed to save the sign-in token to the secret store; "
                                        "the preferences keep it until the store takes it"),
                         problem);
        return false;
    }
    m_storedToken = token;
    return true;
}

// The unreadable text is the user's data (token, settings, lists): keep it
// where it can be recovered by hand instead of overwriting it with defaults.
void GlobalData::keepUnreadableText(const QByteArray& text, const QString& reason)
{
    const QString dir = ClashCoreConst::appSupportPath();
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/app_data.unreadable-%1.json")
                                   .arg(Clock::nowDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
    QString problem;
    const bool kept = owner_only::writeFile(path, text, &problem);
    AppLogger::error(
        QStringLiteral("Stored app data could not be read; starting from a fresh record, the old text is ") +
            (kept ? QStringLiteral("kept in ") + path
                  : QStringLiteral("lost (could not write ") + path + QStringLiteral(": ") + problem + u')'),
        reason);
}

void GlobalData::saveAppData(bool immediate)
{
    m_pendingSave.stop();
    if (immediate) {
        write();
        return;
    }
    m_pendingSave.start(saveDebounce);
}

void GlobalData::flushPendingSave()
{
    if (m_pendingSave.isActive()) {
        m_pendingSave.stop();
        write();
    }
}

void GlobalData::write()
{
    try {
        // Token first: until the secret store holds it, the record's copy is
        // the only one and must not be written over with null.
        const bool tokenInSecretStore = writeToken();
        Json record = m_appData.toStoredJson();
        if (!tokenInSecretStore)
            record["token"] = jsonf::orNull(m_appData.token);
        preferences().setValue(kAppDataKey, QString::fromStdString(record.dump()));
        preferences().sync();
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("saveAppData failed"), AppLogger::describe(e));
        return;
    }
    emit appDataWritten();
}

QString GlobalData::resolveInstallDay(const QString& stored, const QDateTime& now)
{
    if (!stored.trimmed().isEmpty())
        return stored;
    const QDate d = now.toUTC().date();
    return QStringLiteral("%1-%2-%3")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

void GlobalData::resetForTesting()
{
    m_pendingSave.stop();
    m_preferences.reset(); // tests write the store behind our back
    m_appData = AppData{};
    m_storedToken.reset();
    saveDebounce = kSaveDebounce;
}
