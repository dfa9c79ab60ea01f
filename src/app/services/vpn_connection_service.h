// Turns "connect to this node" into a running proxy core: kill switch,
// node configuration, credential, patching, TUN or system-proxy start. It
// re-publishes the core's status and records connection telemetry.
#pragma once

#include "channel/clash_core_client.h"
#include "channel/node_auth.h"
#include "model/vpn_node.h"
#include "services/connection_telemetry.h"
#include "services/connection_telemetry_recorder.h"
#include "services/kill_switch.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ConfigTransformerService;

class VpnConnectionService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kNoticeToast{5000};
    static inline const QString kKillSwitchFallbackNotice =
        QStringLiteral("Service temporarily unavailable. Please try again later.");
    static inline const QString kStartFailed = QStringLiteral("Failed to start VPN.");

    // `transformer` patches each node configuration for this machine; without
    // one (tests of the connection steps) the configuration is used as sent.
    explicit VpnConnectionService(ClashCoreClient& core = ClashCoreClient::instance(),
                                  ConfigTransformerService* transformer = nullptr,
                                  MacHelperClient& helper = MacHelperClient::instance(), QObject* parent = nullptr);
    ~VpnConnectionService() override;

    // Registry hooks.
    void onStart() { onInit(); }
    void onInit();
    void onClose();

    // `protocol` is the user's choice {"type": n, "title": ...}; none when
    // the stored choice is missing (type 0, Auto, is sent then).
    QCoro::Task<bool> connect(VpnNode node, std::optional<Json> protocol);
    QCoro::Task<void> disconnect();

    ClashCoreStatus currentStatus() const { return m_currentStatus; }
    static QString wireProtocol(const std::optional<QString>& protocolType);

    const KillSwitchDecision& killSwitchDecision() const { return m_decision; }
    bool killSwitchPollArmed() const { return m_pollTimer && m_pollTimer->isActive(); }
    std::chrono::milliseconds killSwitchPollRemaining() const;
    NodeAuthStore& nodeAuthStore() { return m_nodeAuthStore; }
    ConnectionTelemetry& telemetry() { return m_telemetry; }

signals:
    // The status stream: `connecting` from connect, then every core status,
    // delivered in a later turn of the event loop, in order.
    void statusChanged(ClashCoreStatus status);

private:
    // The poll's schedule is checked against answers of every size, which
    // the connection itself never shows.
    friend class TstKillSwitchPoll;
    QCoro::Task<void> _refreshKillSwitch(QString protocol = QString());
    void _scheduleKillSwitchPoll();
    QCoro::Task<QString> _injectNodeAuthIfNeeded(QString config, qint64 nodeId);
    QCoro::Task<std::optional<NodeAuthCredential>> _obtainNodeAuth(qint64 nodeId);
    static bool _isTunEnabled(const QString& config);
    static QString _disableTunConfig(const QString& config);
    QCoro::Task<void> _initKillSwitch();
    QCoro::Task<bool> _ensureTunPermission(QString config);
    QCoro::Task<bool> _startWithProxyFallback(QString config, QString notice);
    void _onCoreStatus(ClashCoreStatus status);
    void _maybeFlushTelemetry(ClashCoreStatus status);
    void _flushTelemetry();
    void _onCoreFault(const CoreObservabilityEvent& event);
    void _initTelemetryDimensions();
    void _emitStatus(ClashCoreStatus status);
    QString transform(const QString& config);

    ClashCoreClient& m_core;
    MacHelperClient& m_helper;
    QPointer<ConfigTransformerService> m_transformer;
    ClashCoreStatus m_currentStatus = ClashCoreStatus::none;
    // Counts connection attempts; a disconnect moves it on, so an attempt
    // still under way sees that it was called off and starts nothing.
    quint64 m_attempt = 0;
    bool _calledOff(quint64 attempt) const { return attempt != m_attempt; }
    // A core that came up for an attempt called off meanwhile is stopped again.
    QCoro::Task<bool> _keepUnlessCalledOff(bool started, quint64 attempt);
    ConnectionTelemetry m_telemetry;
    std::unique_ptr<ConnectionTelemetryRecorder> m_recorder;
    KillSwitchDecision m_decision;
    std::unique_ptr<QTimer> m_pollTimer;
    NodeAuthStore m_nodeAuthStore;
    bool m_closed = false;
};
