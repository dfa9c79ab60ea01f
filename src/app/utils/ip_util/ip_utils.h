// Finds this computer's public address, provider and rough location from up
// to five sources in a fixed order, stopping at the first that gives an
// address. Its own short-time-out client: no retries, no token or device
// headers.
#pragma once

#include "common/json_fields.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

struct IpModel
{
    std::optional<QString> ip = QString();
    std::optional<QString> region = QString();
    std::optional<QString> isp = QString();
    std::optional<QString> country = QString();
    std::optional<QString> countryCode = QString();
    std::optional<QString> city = QString();
    double lat = 0;
    double lon = 0;

    bool operator==(const IpModel&) const = default;
};

class IpUtils : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{1000};
    static constexpr std::chrono::milliseconds kTransferTimeout{1000};

    static IpUtils& _getInstance();

    // Never fails: what was found, possibly nothing. A later source is asked
    // only while the address is still exactly the empty text, so a source
    // that answers without "ip" ends the search with no address.
    static QCoro::Task<IpModel> getIpInfo();

    // Tests may shorten these.
    std::chrono::milliseconds connectTimeout = kConnectTimeout;
    std::chrono::milliseconds transferTimeout = kTransferTimeout;

private:
    IpUtils();
    QCoro::Task<IpModel> _lookup();
    // The JSON object of a 200 answer; throws std::runtime_error otherwise.
    QCoro::Task<Json> _getObject(QString url);

    QNetworkAccessManager* m_manager;
};
