// The one place that starts and stops the proxy core. It prefers the
// privileged helper and falls back to the in-process core, waits for the
// core's controller after every start, publishes the connection status, and
// feeds the health monitor and the observability events.
#pragma once

#include "channel/clash_ffi_runner.h"
#include "channel/clashrust_ffi.h"
#include "channel/core_health.h"
#include "channel/core_observability.h"
#include "channel/mac_helper_rpc_client.h"

#include <QMap>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// In a namespace of its own so the meta-object system knows its names (a
// screen reads the status as a property, a log line its name).
namespace clash_core {
Q_NAMESPACE
enum class ClashCoreStatus { none, connecting, connected, disconnecting, disconnected, connectError };
Q_ENUM_NS(ClashCoreStatus)
} // namespace clash_core
using ClashCoreStatus = clash_core::ClashCoreStatus;
QString clashCoreStatusName(ClashCoreStatus status);

class ClashCoreClient : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSettlePause{500};
    static constexpr std::chrono::milliseconds kReadyTimeout{20000};
    static constexpr std::chrono::milliseconds kProbeInterval{500};
    static constexpr std::chrono::milliseconds kProbeConnectTimeout{800};
    static constexpr std::chrono::milliseconds kEarlyGiveUpAfter{3000};
    static constexpr int kEarlyGiveUpProbes = 6;
    static inline const QString kDefaultControllerAddress = QStringLiteral("127.0.0.1:9090");

    static ClashCoreClient& instance();
    // `helper`: the privileged helper that runs the core for TUN routing.
    explicit ClashCoreClient(MacHelperClient& helper = MacHelperClient::instance(), QObject* parent = nullptr);

    QCoro::Task<bool> initBinary();
    // True when the core runs and its controller answers.
    QCoro::Task<bool> startVPN(QString config);
    // True when the helper took the start, false when the in-process path ran.
    QCoro::Task<bool> start(QString config);
    QCoro::Task<void> stopVPN();
    QCoro::Task<void> helperStopBestEffort();
    QCoro::Task<void> stopHelperCoreReliably();

    ClashCoreStatus currentState() const { return m_currentStatus; }
    QUrl controllerBaseUri() const { return _controllerUri(QString()); }
    QMap<QString, QString> controllerHeaders() const;

    CoreHealthMonitor& healthMonitor() { return m_healthMonitor; }
    ClashFfiRunner& ffiRunner() { return m_ffiRunner; }

    QString controllerAddress = kDefaultControllerAddress;
    QString controllerSecret;
    QString currentProtocol;  // wire protocol of the connection being made
    QString nodeAuthPassword; // injected credential to redact from the file copy
    std::function<void(const CoreObservabilityEvent&)> coreFaultHandler;

    // Long waits that tests may shorten.
    std::chrono::milliseconds settlePause = kSettlePause;
    std::chrono::milliseconds readyTimeout = kReadyTimeout;
    std::chrono::milliseconds probeInterval = kProbeInterval;

signals:
    // Every emitted status, in order, delivered in a later turn of the loop.
    void stateChanged(ClashCoreStatus status);

private:
    // The controller probe and the controller settings have no caller
    // outside the start; their test reaches them directly.
    friend class TstClashCoreClient;
    void _updateControllerConfig(const QString& config);
    QUrl _controllerUri(const QString& path) const;
    QCoro::Task<bool> _probeCore();

    struct FfiRunContext
    {
        int runId = 0;
        bool stopRequested = false;
    };

    QCoro::Task<bool> _tryStartViaHelper(QString config);
    QCoro::Task<void> _startViaHelper(QString config);
    QCoro::Task<void> _startViaFfi(QString config);
    QCoro::Task<bool> _waitForCoreReady();
    QCoro::Task<void> _stopViaHelper();
    QCoro::Task<void> _terminateCore(bool userInitiated);
    QCoro::Task<void> _stopInProcessCore();
    void _onCoreRunFinished(const std::shared_ptr<FfiRunContext>& context, const ClashRunOutcome& outcome);
    void _emitDeadState();
    void _emitState(ClashCoreStatus status);
    void _recordObservability(std::optional<ClashStartResult> startResult = std::nullopt,
                              std::optional<CoreHealthState> stateOverride = std::nullopt);
    void _dispatchObservabilityEvent(const CoreObservabilityEvent& event);
    void _removeLegacyYaml();

    MacHelperClient& m_helper;
    ClashCoreStatus m_currentStatus = ClashCoreStatus::disconnected;
    CoreHealthMonitor m_healthMonitor;
    CoreObservability m_observability;
    ClashFfiRunner m_ffiRunner;
    std::optional<ClashrustFfi> m_ffiBinding;
    std::shared_ptr<FfiRunContext> m_currentRun;
    int m_runSequence = 0;
};
