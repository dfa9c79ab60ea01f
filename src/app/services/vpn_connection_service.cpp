/*
 * Drives VPN connection attempts through the core client. connect() fetches the kill-switch
 * decision and the node's config, fills in the node's credential, and runs the transformer. It
 * starts the core in TUN mode when the config enables it and the helper is available, and
 * otherwise falls back to system proxy mode. Each connect takes a new attempt number and
 * disconnect bumps the counter; after every await, connect asks _calledOff with its own number and
 * gives up once a stop has come. onInit() routes the core's status and fault reports into
 * connection telemetry and starts the kill-switch poll, and onClose() undoes this.
 */
#include "services/vpn_connection_service.h"

#include "channel/mac_helper_rpc_client.h"
#include "common/app_logger.h"
#include "common/app_version.h"
#include "common/json_fields.h"
#include "http/app_api.h"
#include "l10n/s.h"
#include "model/global_data.h"
#include "services/config_transformer_service.h"
#include "services/ui_feedback.h"

using namespace std::chrono;

VpnConnectionService::VpnConnectionService(ClashCoreClient& core, ConfigTransformerService* transformer,
                                           MacHelperClient& helper, QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_helper(helper)
    , m_transformer(transformer)
    , m_recorder(std::make_unique<ConnectionTelemetryRecorder>(m_telemetry))
{
}

VpnConnectionService::~VpnConnectionService()
{
    // Unless onClose already ran, the core keeps no handler or signal connection into this object
    // once it is destroyed.
    if (!m_closed)
        onClose();
}

QString VpnConnectionService::wireProtocol(const std::optional<QString>& protocolType)
{
    // A missing or blank protocol type becomes "auto"; any other is trimmed and lowercased, so "
    // VLESS " gives "vless".
    const QString wire = protocolType.value_or(QString()).trimmed().toLower();
    return wire.isEmpty() ? QStringLiteral("auto") : wire;
}

void VpnConnectionService::onInit()
{
    QObject::connect(&m_core, &ClashCoreClient::stateChanged, this, &VpnConnectionService::_onCoreStatus);
    // The core client's state is known at once; emit it like a stream would.
    m_currentStatus = m_core.currentState();
    _emitStatus(m_currentStatus);
    _initTelemetryDimensions();
    // The first kill-switch fetch runs detached; the poll is armed once that fetch settles.
    QCoro::connect(_initKillSwitch(), this, [] {});
    QPointer<VpnConnectionService> self(this);
    // The handler holds only a weak pointer, so a fault reported after this object is destroyed is
    // dropped.
    m_core.coreFaultHandler = [self](const CoreObservabilityEvent& event) {
        if (self)
            self->_onCoreFault(event);
    };
}

void VpnConnectionService::onClose()
{
    m_closed = true;
    m_core.coreFaultHandler = nullptr;
    m_pollTimer.reset();
    QObject::disconnect(&m_core, nullptr, this, nullptr);
}

void VpnConnectionService::_initTelemetryDimensions()
{
    m_telemetry.clientVersion = AppVersion::current();
    const AppData& data = GlobalData::appData();
    const QString uuid = data.userDevice.uuid.value_or(QString());
    if (!uuid.isEmpty())
        m_telemetry.deviceId = uuid;
    m_telemetry.installDay = data.installDay;
}

void VpnConnectionService::_emitStatus(ClashCoreStatus status)
{
    // Delivered on a later turn of the event loop, so listeners connected right after the caller
    // returns still receive it.
    QMetaObject::invokeMethod(
        this, [this, status] { emit statusChanged(status); }, Qt::QueuedConnection);
}

void VpnConnectionService::_onCoreStatus(ClashCoreStatus status)
{
    m_currentStatus = status;
    // The recorder sees the status before telemetry is flushed, so the flushed batch already
    // includes it.
    m_recorder->onStatusChanged(status);
    _maybeFlushTelemetry(status);
    emit statusChanged(status); // already a later turn: the core client queues its statuses
}

// ---------------------------------------------------------------- connect

QCoro::Task<bool> VpnConnectionService::connect(VpnNode node, std::optional<Json> protocol)
{
    QPointer<VpnConnectionService> self(this);
    const QString wire = wireProtocol(node.protocolType);
    const qint64 nodeId = node.id.value_or(0);
    // This call's attempt number, checked with _calledOff after each await; disconnect() and any
    // later connect bump the counter.
    const quint64 attempt = ++m_attempt;

    // The kill-switch decision is fetched again before every connect.
    auto refresh = _refreshKillSwitch(wire);
    co_await refresh;
    if (!self || _calledOff(attempt))
        co_return false;
    // Re-arms the poll from the fresh decision, replacing any timer already armed.
    _scheduleKillSwitchPoll();
    // When the decision calls for the legacy core, the user gets a notice, the status does not
    // change, and connect returns false.
    if (m_decision.useLegacyCore) {
        AppLogger::vpn(QStringLiteral("connect blocked by kill-switch: ") + m_decision.reason, AppLogLevel::warn);
        UiFeedback::instance().toast(m_decision.notice.isEmpty() ? kKillSwitchFallbackNotice : m_decision.notice,
                                     kNoticeToast);
        co_return false;
    }

    // The status goes to connecting only after the kill switch lets the attempt through.
    m_currentStatus = ClashCoreStatus::connecting;
    _emitStatus(ClashCoreStatus::connecting);
    m_recorder->beginConnect(nodeId, wire);
    m_core.currentProtocol = wire;

    try {
        Json body = Json::object();
        // A node without an id sends null.
        body["id"] = node.id ? Json(*node.id) : Json(nullptr);
        body["level"] = node.level;
        body["appType"] = "mac";
        body["osType"] = "macos";
        // A missing stored choice sends 0 (Auto).
        const Json* type = protocol && protocol->is_object() ? jsonf::member(*protocol, "type") : nullptr;
        // The stored choice's type member is sent as it is, whatever its JSON type.
        body["type"] = type ? *type : Json(0);
        auto request = AppApi::getNodeConfig(std::move(body));
        const Json nodeConfig = co_await request;
        if (!self || _calledOff(attempt))
            co_return false;
        // From here the node config is handled as JSON text.
        const QString text = QString::fromStdString(nodeConfig.dump());

        auto inject = _injectNodeAuthIfNeeded(text, nodeId);
        QString config = co_await inject;
        if (!self || _calledOff(attempt))
            co_return false;
        config = transform(config);
        AppLogger::vpn(QStringLiteral("VPN config prepared"), AppLogLevel::debug);

        bool started = false;
        if (!_isTunEnabled(config)) {
            auto start = m_core.startVPN(config);
            started = co_await start;
            // No toast when the attempt was called off, since that failure comes from the stop.
            if (self && !started && !_calledOff(attempt))
                UiFeedback::instance().toast(kStartFailed);
        } else {
            auto permission = _ensureTunPermission(config);
            const bool permitted = co_await permission;
            if (!self || _calledOff(attempt))
                co_return false;
            if (permitted) {
                auto tunStart = m_core.startVPN(config);
                started = co_await tunStart;
            }
            // Falls back to system proxy mode both when the helper is missing and when TUN start
            // fails.
            if (self && !started && !_calledOff(attempt)) {
                AppLogger::vpn(permitted ? QStringLiteral("TUN start failed, fallback to system proxy mode")
                                         : QStringLiteral("TUN permission denied, fallback to system proxy mode"),
                               AppLogLevel::warn);
                const QString notice = permitted ? QStringLiteral("TUN start failed, switched to system proxy mode.")
                                                 : QStringLiteral("TUN unavailable, switched to system proxy mode.");
                auto fallback = _startWithProxyFallback(config, notice);
                started = co_await fallback;
            }
        }
        if (!self)
            co_return false;
        auto keep = _keepUnlessCalledOff(started, attempt);
        co_return co_await keep;
    } catch (const std::exception& e) {
        // Only the catch reaches this point. A failed fetch or start is logged, shown when its
        // text is not empty, and followed by disconnect() so the core is stopped.
        const QString text = AppLogger::describe(e);
        AppLogger::vpnError(QStringLiteral("Failed to start VPN"), text);
        if (!text.isEmpty())
            UiFeedback::instance().toast(text);
    }
    if (!self)
        co_return false;
    auto stop = disconnect();
    co_await stop;
    co_return false;
}

QCoro::Task<void> VpnConnectionService::disconnect()
{
    // Bumping the attempt calls off any connect still in progress before the core is stopped.
    ++m_attempt;
    auto stop = m_core.stopVPN();
    co_await stop;
}

QCoro::Task<bool> VpnConnectionService::_keepUnlessCalledOff(bool started, quint64 attempt)
{
    if (!_calledOff(attempt))
        co_return started;
    // Stop was pressed while this attempt was still starting the core: the
    // stop found nothing to stop then, so the core goes now.
    if (started) {
        AppLogger::vpn(QStringLiteral("Connection was stopped while starting; stopping the core again"));
        auto stop = m_core.stopVPN();
        co_await stop;
    }
    co_return false;
}

QString VpnConnectionService::transform(const QString& config)
{
    // Without a transformer the config is used unchanged.
    return m_transformer ? m_transformer->transformConfig(config) : config;
}

bool VpnConnectionService::_isTunEnabled(const QString& config)
{
    QString why;
    const Json j = jsonf::parseOutside(config, &why);
    // Text that cannot be parsed is logged and counts as no TUN. Only a boolean true at tun.enable
    // turns TUN on; the string "true" does not.
    if (j.is_discarded()) {
        AppLogger::vpnError(QStringLiteral("Failed to parse TUN config"), why);
        return false;
    }
    if (!j.is_object())
        return false;
    auto tun = j.find("tun");
    if (tun == j.end() || !tun->is_object())
        return false;
    auto enable = tun->find("enable");
    return enable != tun->end() && enable->is_boolean() && enable->get<bool>();
}

QString VpnConnectionService::_disableTunConfig(const QString& config)
{
    QString why;
    Json j = jsonf::parseOutside(config, &why);
    if (j.is_discarded()) {
        AppLogger::vpnError(QStringLiteral("Failed to disable TUN in config"), why);
        return config;
    }
    // A value that is not a JSON object comes back untouched. Otherwise the config is serialized
    // again with a 2-space indent, even when it has no tun section.
    if (!j.is_object())
        return config;
    auto tun = j.find("tun");
    if (tun != j.end() && tun->is_object()) {
        (*tun)["enable"] = false;
        AppLogger::vpn(QStringLiteral("TUN disabled in config for fallback"), AppLogLevel::debug);
    }
    return QString::fromStdString(j.dump(2));
}

QCoro::Task<bool> VpnConnectionService::_ensureTunPermission(QString config)
{
    if (!_isTunEnabled(config))
        co_return true;
    // A TUN config can start only when the helper reports itself available.
    auto available = m_helper.isAvailable();
    if (co_await available)
        co_return true;
    AppLogger::vpn(QStringLiteral("macOS helper not available, skip TUN"), AppLogLevel::warn);
    co_return false;
}

QCoro::Task<bool> VpnConnectionService::_startWithProxyFallback(QString config, QString notice)
{
    auto start = m_core.startVPN(_disableTunConfig(config));
    if (co_await start) {
        // The localized notice needs a screen; without one, the fixed notice passed in is shown.
        const QString text = UiFeedback::instance().hasScreen() ? S::text("tunFallbackNotice") : notice;
        UiFeedback::instance().toast(text, kNoticeToast);
        AppLogger::vpn(QStringLiteral("VPN started in fallback mode (system proxy)"));
        co_return true;
    }
    UiFeedback::instance().toast(kStartFailed);
    co_return false;
}

// ------------------------------------------------------------- credentials

QCoro::Task<std::optional<NodeAuthCredential>> VpnConnectionService::_obtainNodeAuth(qint64 nodeId)
{
    // Node ids below 1 get no credential and send no request.
    if (nodeId < 1)
        co_return std::nullopt;
    // A usable cached credential saves the request.
    if (auto cached = m_nodeAuthStore.getUsable(nodeId))
        co_return cached;
    try {
        auto request = AppApi::getNodeAuth(Json{{"nodeId", nodeId}});
        const Json answer = co_await request;
        const NodeAuthCredential credential = NodeAuthCredential::fromJson(answer);
        // An answer without a password is not cached and counts as no credential.
        if (credential.password.isEmpty())
            co_return std::nullopt;
        m_nodeAuthStore.put(credential);
        co_return credential;
    } catch (const std::exception& e) {
        AppLogger::vpnError(QStringLiteral("node auth fetch failed for node %1").arg(nodeId), AppLogger::describe(e));
    }
    co_return std::nullopt;
}

QCoro::Task<QString> VpnConnectionService::_injectNodeAuthIfNeeded(QString config, qint64 nodeId)
{
    // Cleared first, so a previous node's password is not kept for a config that needs none.
    m_core.nodeAuthPassword.clear();
    if (!configContainsNodeAuthPlaceholder(config))
        co_return config;
    auto obtain = _obtainNodeAuth(nodeId);
    const std::optional<NodeAuthCredential> credential = co_await obtain;
    if (credential) {
        AppLogger::vpn(QStringLiteral("node auth credential injected for node %1").arg(nodeId), AppLogLevel::debug);
        // The core gets the password as well as the config with the token injected.
        m_core.nodeAuthPassword = credential->password;
        co_return injectNodeAuthToken(config, *credential);
    }
    AppLogger::vpn(QStringLiteral("node auth unavailable for node %1, leaving placeholder").arg(nodeId),
                   AppLogLevel::warn);
    // Without a credential the config goes to the core with its placeholder still in it.
    co_return config;
}

// ------------------------------------------------------------ kill switch

QCoro::Task<void> VpnConnectionService::_refreshKillSwitch(QString protocol)
{
    QPointer<VpnConnectionService> self(this);
    try {
        Json body = Json::object();
        // Polls send an empty protocol; connect sends the node's wire protocol.
        body["protocol"] = protocol.toStdString();
        body["clientVersion"] = AppVersion::current().toStdString();
        body["platform"] = "macos";
        auto request = AppApi::getKillSwitchConfig(std::move(body));
        const Json answer = co_await request;
        if (!self)
            co_return;
        m_decision = KillSwitchDecision::fromJson(answer);
        if (m_decision.useLegacyCore)
            AppLogger::vpn(QStringLiteral("kill-switch ON: useLegacyCore (reason: %1)").arg(m_decision.reason),
                           AppLogLevel::warn);
        co_return;
    } catch (const std::exception& e) {
        AppLogger::vpnError(QStringLiteral("kill-switch fetch failed (fail-open, keep new core)"),
                            AppLogger::describe(e));
    }
    // Fail-open: any failed fetch replaces the decision with a default-built one, but only while
    // the object exists.
    if (self)
        m_decision = KillSwitchDecision{};
}

void VpnConnectionService::_scheduleKillSwitchPoll()
{
    if (m_closed)
        return;
    // Replacing the timer drops any earlier one together with its pending timeout.
    m_pollTimer = std::make_unique<QTimer>();
    m_pollTimer->setSingleShot(true);
    QObject::connect(m_pollTimer.get(), &QTimer::timeout, this, [this] {
        // Each poll fetches the decision and then arms the next poll, using the interval the fresh
        // decision gives.
        QCoro::connect(_refreshKillSwitch(QString()), this, [this] { _scheduleKillSwitchPoll(); });
    });
    m_pollTimer->start(duration_cast<milliseconds>(m_decision.pollInterval()));
    // QTimer keeps reporting itself active after refusing an interval;
    // without a timer id nothing will fire, so the poll is not armed.
    if (m_pollTimer->timerId() <= 0) {
        AppLogger::vpnError(QStringLiteral("kill-switch poll timer could not be started"),
                            QStringLiteral("interval %1 s").arg(m_decision.nextPollSeconds));
        m_pollTimer.reset();
    }
}

std::chrono::milliseconds VpnConnectionService::killSwitchPollRemaining() const
{
    // Returns -1 ms when no poll is armed.
    return m_pollTimer && m_pollTimer->isActive() ? milliseconds(m_pollTimer->remainingTime()) : milliseconds(-1);
}

QCoro::Task<void> VpnConnectionService::_initKillSwitch()
{
    QPointer<VpnConnectionService> self(this);
    auto refresh = _refreshKillSwitch(QString());
    co_await refresh;
    if (self)
        _scheduleKillSwitchPoll();
}

// -------------------------------------------------------------- telemetry

void VpnConnectionService::_maybeFlushTelemetry(ClashCoreStatus status)
{
    // Connected, connectError and disconnected send pending telemetry; other statuses, connecting
    // among them, send nothing.
    if (status == ClashCoreStatus::connected || status == ClashCoreStatus::connectError ||
        status == ClashCoreStatus::disconnected)
        _flushTelemetry();
}

void VpnConnectionService::_flushTelemetry()
{
    // Nothing is sent when no telemetry is pending.
    if (!m_telemetry.hasPending())
        return;
    // Sent without waiting; a failed batch is not kept.
    QCoro::connect(
        [](Json payload) -> QCoro::Task<void> {
            try {
                auto upload = AppApi::reportConnTelemetry(std::move(payload));
                co_await upload;
            } catch (const std::exception& e) {
                AppLogger::vpnError(QStringLiteral("telemetry upload failed"), AppLogger::describe(e));
            }
        }(m_telemetry.buildUploadPayload()),
        this, [] {});
}

void VpnConnectionService::_onCoreFault(const CoreObservabilityEvent& event)
{
    // A core fault is recorded and sent at once rather than waiting for the next status change.
    m_recorder->recordCoreFault(event.code);
    _flushTelemetry();
}
