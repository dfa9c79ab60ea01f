// The software updater: it is given the feed address, then asked to check
// now, and shows its own download and install windows.
#pragma once

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

class Updater
{
public:
    virtual ~Updater() = default;
    // Completes once the updater has taken the feed address.
    virtual QCoro::Task<void> setFeedUrl(QString url) = 0;
    virtual void checkForUpdates() = 0;

    static Updater& current();
    static void setCurrent(std::unique_ptr<Updater> updater);
};

// This system has no updater of its own: the check is logged and nothing is
// downloaded (packages are updated by the system's package manager).
class LogOnlyUpdater final : public Updater
{
public:
    QCoro::Task<void> setFeedUrl(QString url) override;
    void checkForUpdates() override;

private:
    QString m_feed;
};

// Test double: records the calls in order ("feed:<url>", "check").
class RecordingUpdater final : public Updater
{
public:
    QStringList calls;
    QCoro::Task<void> setFeedUrl(QString url) override;
    void checkForUpdates() override { calls << QStringLiteral("check"); }
};
