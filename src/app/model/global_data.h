// Process-wide state: the one AppData record (persisted under "app_data" in
// the preferences store, saved 500 ms after the last change request) and the
// event bus.
#pragma once

#include "common/event_bus.h"
#include "model/app_data.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

#include <QSettings>

class GlobalData : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSaveDebounce{500};
    static inline const QString kAppDataKey = QStringLiteral("app_data");
    // The record's token is stored under this name in the secret store, and
    // as null in the preferences (unless the secret store refused it).
    static inline const QString kTokenSecret = QStringLiteral("token");

    static GlobalData& instance();

    static AppData& appData() { return instance().m_appData; }
    static EventBus& eventBus() { return instance().m_eventBus; }

    // Loads the stored record (repairing older keys) and fills the install
    // day on the first start. Stored text that cannot be read does not stop
    // start-up: it is kept as a file in the runtime directory and the fresh
    // record is used.
    void init();

    // Writes the record now (`immediate`) or 500 ms after the last request.
    void saveAppData(bool immediate = false);
    static void save(bool immediate = false) { instance().saveAppData(immediate); }
    // Writes a pending save at once; called when the program ends.
    void flushPendingSave();
    bool hasPendingSave() const { return m_pendingSave.isActive(); }

    static QString resolveInstallDay(const QString& stored, const QDateTime& now);

    // Tests may shorten the debounce.
    std::chrono::milliseconds saveDebounce = kSaveDebounce;

    // Tests only: forget the record and pending save, start from fresh.
    void resetForTesting();

signals:
    // After each write of the record to the preferences store.
    void appDataWritten();

private:
    GlobalData();
    void write();
    // False when the secret store refused the token (logged).
    bool writeToken();
    void keepUnreadableText(const QByteArray& text, const QString& reason);

    QSettings& preferences();

    AppData m_appData;
    // One store for the whole run: opening it re-reads the file each time.
    std::unique_ptr<QSettings> m_preferences;
    EventBus m_eventBus;
    // What the secret store holds ("" for nothing), so an unchanged token
    // is not rewritten; none when that is not known.
    std::optional<QString> m_storedToken;
    QTimer m_pendingSave;
};
