/*
 * Runs the proxy core's lifecycle for the client. startVPN clears any earlier core, tries the
 * privileged helper first, falls back to an in-process core loaded through the FFI binding, and
 * then polls the controller's /version endpoint until it answers. Stopping goes to the helper when
 * it is available and otherwise through _terminateCore, which stops both paths. Each in-process
 * run gets a shared FfiRunContext with a rising run id, so a late exit callback from an older run
 * can be told apart from the current one. Status is kept in m_currentStatus and delivered as
 * queued stateChanged signals. Start results and health states go to the observability recorder,
 * and its fault events reach coreFaultHandler.
 */
#include "channel/clash_core_client.h"

#include "channel/mac_helper_rpc_client.h"
#include "channel/node_auth.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/json_fields.h"
#include "common/owner_only.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

using namespace std::chrono;

// A value outside the listed enumerators falls past the switch and gives an empty string.
QString clashCoreStatusName(ClashCoreStatus status)
{
    switch (status) {
    case ClashCoreStatus::none: return QStringLiteral("none");
    case ClashCoreStatus::connecting: return QStringLiteral("connecting");
    case ClashCoreStatus::connected: return QStringLiteral("connected");
    case ClashCoreStatus::disconnecting: return QStringLiteral("disconnecting");
    case ClashCoreStatus::disconnected: return QStringLiteral("disconnected");
    case ClashCoreStatus::connectError: return QStringLiteral("connectError");
    }
    return {};
}

ClashCoreClient& ClashCoreClient::instance()
{
    // The first call builds it with the constructor's default arguments, and C++ runs this
    // initialization only once, even when first calls race.
    static ClashCoreClient* client = new ClashCoreClient(); // lives until the process ends
    return *client;
}

ClashCoreClient::ClashCoreClient(MacHelperClient& helper, QObject* parent)
    : QObject(parent)
    , m_helper(helper)
    , m_observability([this](const CoreObservabilityEvent& e) { _dispatchObservabilityEvent(e); })
{
    // Registering the enum lets a ClashCoreStatus value travel through queued signal connections.
    qRegisterMetaType<ClashCoreStatus>();
}

// A failed load only logs a warning and still returns true, because _startViaFfi loads the binding
// again on demand. Any other std::exception gives false.
QCoro::Task<bool> ClashCoreClient::initBinary()
{
    try {
        if (!m_ffiBinding) {
            try {
                m_ffiBinding = ClashrustFfi::load();
            } catch (const ClashFfiLoadException& e) {
                AppLogger::core(QStringLiteral("clashrust FFI library not loaded at init: ") + e.toString(),
                                AppLogLevel::warn);
            }
        }
        co_return true;
    } catch (const std::exception& e) {
        AppLogger::coreError(QStringLiteral("Failed to initialize core resources"), AppLogger::describe(e));
        co_return false;
    }
}

// Returns true only after a controller probe succeeded. Every failing path emits connectError and
// terminates whatever was started, so no half-started core remains.
QCoro::Task<bool> ClashCoreClient::startVPN(QString config)
{
    QPointer<ClashCoreClient> self(this);
    _emitState(ClashCoreStatus::connecting);
    AppLogger::core(QStringLiteral("Starting VPN: preparing"));
    try {
        // Clear whatever ran before.
        auto available = m_helper.isAvailable();
        // The earlier core is stopped by the same route that stopVPN would use.
        if (co_await available) {
            auto stop = m_helper.stopCore();
            co_await stop;
        } else {
            auto terminate = _terminateCore(false);
            co_await terminate;
        }

        auto pause = QCoro::sleepFor(settlePause);
        co_await pause;

        // This must come before the first probe, because _probeCore builds its URL and
        // Authorization header from the address and secret read here.
        _updateControllerConfig(config);
        auto started = start(config);
        // True means the helper took the start; false means the core runs in process, including
        // after a helper failure.
        const bool viaHelper = co_await started;
        auto firstWait = _waitForCoreReady();
        bool ready = co_await firstWait;
        // Only a helper start gets a second try: its core is terminated, the same config is run in
        // process, and a fresh readyTimeout wait follows.
        if (!ready && viaHelper) {
            AppLogger::core(QStringLiteral("helper/TUN core 探活未过，回落 FFI 系统代理模式"), AppLogLevel::warn);
            auto terminate = _terminateCore(false);
            co_await terminate;
            auto ffiStart = _startViaFfi(config);
            co_await ffiStart;
            auto secondWait = _waitForCoreReady();
            ready = co_await secondWait;
        }
        if (ready) {
            AppLogger::core(QStringLiteral("VPN started successfully"));
            _recordObservability(std::nullopt, CoreHealthState::running);
            _emitState(ClashCoreStatus::connected);
            co_return true;
        }
        // Prefers the health monitor's last error, which _onCoreRunFinished fills from the core's
        // result, over the generic reason.
        const QString reason = m_healthMonitor.lastError.isEmpty() ? QStringLiteral("core did not become ready")
                                                                   : m_healthMonitor.lastError;
        AppLogger::core(QStringLiteral("VPN start failed: ") + reason, AppLogLevel::error);
        _emitState(ClashCoreStatus::connectError);
        auto terminate = _terminateCore(false);
        co_await terminate;
        co_return false;
    } catch (const std::exception& e) {
        // Also covers a failed stop of the helper's previous core: left
        // uncaught it would leave the status at "connecting" for good.
        AppLogger::coreError(QStringLiteral("VPN start error"), AppLogger::describe(e));
    }
    // Reached only after the catch block, since the success and failure paths above have already
    // returned.
    _emitState(ClashCoreStatus::connectError);
    auto terminate = _terminateCore(false);
    co_await terminate;
    co_return false;
}

QCoro::Task<bool> ClashCoreClient::start(QString config)
{
    auto viaHelper = _tryStartViaHelper(config);
    if (co_await viaHelper)
        co_return true;
    auto ffiStart = _startViaFfi(config);
    co_await ffiStart;
    co_return false;
}

// Returns false both when the helper is unavailable and when starting through it throws. After a
// throw, the helper's core is stopped with the longer start timeout and the rest is terminated, so
// the FFI fallback starts with nothing running.
QCoro::Task<bool> ClashCoreClient::_tryStartViaHelper(QString config)
{
    try {
        auto available = m_helper.isAvailable();
        if (!co_await available)
            co_return false;
        auto helperStart = _startViaHelper(config);
        co_await helperStart;
        co_return true;
    } catch (const std::exception& e) {
        AppLogger::coreError(QStringLiteral("特权 helper（TUN）启核失败，回落 FFI 系统代理模式"),
                             AppLogger::describe(e));
    }
    auto reliableStop = stopHelperCoreReliably();
    co_await reliableStop;
    auto terminate = _terminateCore(false);
    co_await terminate;
    co_return false;
}

void ClashCoreClient::_removeLegacyYaml()
{
    // Removes config.yaml from the support directory; QFile::remove only returns false when the
    // file is not there.
    QFile::remove(ClashCoreConst::appSupportPath() + QStringLiteral("/config.yaml"));
}

QCoro::Task<void> ClashCoreClient::_startViaHelper(QString config)
{
    _removeLegacyYaml();
    // The helper gets the credentials; the program writes nothing to disk.
    auto helperStart = m_helper.startCore(config, ClashCoreConst::corePath(), ClashCoreConst::coreLogPathRelative,
                                          ClashCoreConst::appSupportPath());
    co_await helperStart;
}

QCoro::Task<void> ClashCoreClient::_startViaFfi(QString config)
{
    _removeLegacyYaml();
    const QString runtimeDir = ClashCoreConst::appSupportPath();
    // The runtime directory must exist before the config copy is written and before the runner is
    // given it as its directory.
    QDir().mkpath(runtimeDir);
    {
        // Only the redacted copy lands on disk, for the user's eyes only; the
        // core gets the real text.
        const std::optional<QString> secret =
            nodeAuthPassword.isEmpty() ? std::nullopt : std::optional<QString>(nodeAuthPassword);
        QString problem;
        // A failed write only logs a warning, because the runner receives the config text directly
        // and the start goes on.
        if (!owner_only::writeFile(ClashCoreConst::configPath(), redactNodeAuthForDisk(config, secret).toUtf8(),
                                   &problem))
            AppLogger::core(QStringLiteral("Could not write config.json: ") + problem, AppLogLevel::warn);
    }
    QDir().mkpath(ClashCoreConst::logPath());
    // Unlike in initBinary, a load failure here is not caught, so it reaches the caller's catch
    // block.
    if (!m_ffiBinding)
        m_ffiBinding = ClashrustFfi::load();

    // Each run gets a new context and id. Once it becomes m_currentRun, every older context counts
    // as stale in _onCoreRunFinished.
    auto context = std::make_shared<FfiRunContext>();
    context->runId = ++m_runSequence;
    m_currentRun = context;
    QPointer<ClashCoreClient> self(this);
    // The callback keeps its own context, so it reports on the run it belongs to. The QPointer
    // drops the report if this object is gone.
    m_ffiRunner.start(config, runtimeDir, ClashCoreConst::coreLogPath(), [self, context](const ClashRunOutcome& o) {
        if (self)
            self->_onCoreRunFinished(context, o);
    });
    co_return;
}

// Ends with false when the health monitor reports failed or died, when readyTimeout passes, or
// when kEarlyGiveUpAfter has passed and at least kEarlyGiveUpProbes probes have failed. There is a
// pause of probeInterval between probes.
QCoro::Task<bool> ClashCoreClient::_waitForCoreReady()
{
    QPointer<ClashCoreClient> self(this);
    QElapsedTimer since;
    since.start();
    int failedProbes = 0;
    while (since.elapsed() < readyTimeout.count()) {
        if (m_healthMonitor.state == CoreHealthState::failed || m_healthMonitor.state == CoreHealthState::died)
            co_return false;
        auto probe = _probeCore();
        if (co_await probe)
            co_return true;
        // The object may have been destroyed while the probe was suspended, so members are not
        // touched after that.
        if (!self)
            co_return false;
        ++failedProbes;
        if (since.elapsed() > kEarlyGiveUpAfter.count() && failedProbes >= kEarlyGiveUpProbes)
            co_return false;
        auto pause = QCoro::sleepFor(probeInterval);
        co_await pause;
    }
    co_return false;
}

QCoro::Task<bool> ClashCoreClient::_probeCore()
{
    // A fresh client per probe that never goes through a proxy: the system
    // proxy may already point at the very core being probed.
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request(_controllerUri(QStringLiteral("/version")));
    // Asks the server to close the connection after answering, so no kept-alive socket outlives
    // this probe's manager.
    request.setRawHeader("connection", "close");
    const QMap<QString, QString> headers = controllerHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // Qt reads this value in milliseconds and aborts the reply when no data moves for that long,
    // so an unreachable controller cannot stall the polling loop.
    request.setTransferTimeout(static_cast<int>(kProbeConnectTimeout.count()));
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    co_await reply.get();
    reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Both conditions are needed, so any answer other than 200 counts as not ready.
    co_return reply->error() == QNetworkReply::NoError&& status == 200;
}

QUrl ClashCoreClient::_controllerUri(const QString& path) const
{
    QString address = controllerAddress;
    if (!address.contains(QLatin1String("://")))
        address.prepend(QStringLiteral("http://"));
    QUrl url(address);
    url.setPath(path);
    return url;
}

QMap<QString, QString> ClashCoreClient::controllerHeaders() const
{
    QMap<QString, QString> headers;
    // Without a secret no Authorization header is sent at all.
    if (!controllerSecret.isEmpty())
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + controllerSecret);
    return headers;
}

void ClashCoreClient::_updateControllerConfig(const QString& config)
{
    QString why;
    const Json root = jsonf::parseOutside(config, &why);
    // A parse failure or a non-object root keeps the previous address and secret.
    if (root.is_discarded()) {
        AppLogger::coreError(QStringLiteral("Failed to parse controller config, using defaults"), why);
        return;
    }
    if (!root.is_object())
        return;
    // Keys are tried in the order given, so for example "external-controller" wins over
    // "external_controller".
    auto firstNonNull = [&](std::initializer_list<const char*> keys) -> const Json* {
        for (const char* k : keys) {
            if (const Json* v = jsonf::member(root, k))
                return v;
        }
        return nullptr;
    };
    if (const Json* address = firstNonNull({"external-controller", "external_controller", "externalController"})) {
        if (address->is_string()) {
            const QString trimmed = QString::fromStdString(address->get<std::string>()).trimmed();
            // A non-string or blank address keeps the old one. The secret is not trimmed, and an
            // empty string clears it, which also drops the header.
            if (!trimmed.isEmpty())
                controllerAddress = trimmed;
        }
    }
    if (const Json* secret = firstNonNull(
            {"secret", "external-controller-secret", "external_controller_secret", "externalControllerSecret"})) {
        if (secret->is_string())
            controllerSecret = QString::fromStdString(secret->get<std::string>());
    }
}

QCoro::Task<void> ClashCoreClient::stopVPN()
{
    AppLogger::core(QStringLiteral("Stopping VPN"));
    // This is set first, so the exit callback of the current run sees a requested stop and does
    // not report connectError.
    if (m_currentRun)
        m_currentRun->stopRequested = true;
    auto available = m_helper.isAvailable();
    if (co_await available) {
        auto helperStop = _stopViaHelper();
        co_await helperStop;
    } else {
        auto terminate = _terminateCore(true);
        co_await terminate;
    }
}

QCoro::Task<void> ClashCoreClient::_stopViaHelper()
{
    auto helperStop = m_helper.stopCore();
    co_await helperStop;
    // The fallback may have started an in-process core next to the helper's;
    // no core is left running behind the user's back.
    auto inProcessStop = _stopInProcessCore();
    co_await inProcessStop;
    // Counted as a requested exit. Unlike _terminateCore(true), this path emits disconnected with
    // no disconnecting before it.
    m_healthMonitor.onCoreExited(true);
    _recordObservability();
    _emitState(ClashCoreStatus::disconnected);
}

QCoro::Task<void> ClashCoreClient::_stopInProcessCore()
{
    if (!m_ffiRunner.hasWorker())
        co_return;
    try {
        // The lambda gets its own copy of the optional binding; with no binding, shutdown reports
        // 0.
        const std::optional<ClashrustFfi> binding = m_ffiBinding;
        std::function<int()> shutdown = [binding] { return binding ? binding->shutdown() : 0; };
        auto stop = m_ffiRunner.stop(shutdown);
        co_await stop;
    } catch (const std::exception& e) {
        // Only logged, so the callers go on to update health and status.
        AppLogger::coreError(QStringLiteral("Failed to stop core via FFI"), AppLogger::describe(e));
    }
}

// Serves both user stops, which go through disconnecting to disconnected, and cleanup inside the
// start paths, which emit no state here.
QCoro::Task<void> ClashCoreClient::_terminateCore(bool userInitiated)
{
    if (userInitiated)
        _emitState(ClashCoreStatus::disconnecting);
    if (m_currentRun)
        m_currentRun->stopRequested = true;
    auto helperStop = helperStopBestEffort();
    co_await helperStop;
    auto inProcessStop = _stopInProcessCore();
    co_await inProcessStop;
    m_healthMonitor.onCoreExited(true);
    _recordObservability();
    if (userInitiated)
        _emitState(ClashCoreStatus::disconnected);
}

// Skipped when the helper is unavailable; any exception is only logged.
QCoro::Task<void> ClashCoreClient::helperStopBestEffort()
{
    try {
        auto available = m_helper.isAvailable();
        if (co_await available) {
            auto stop = m_helper.stopCore();
            co_await stop;
        }
    } catch (const std::exception& e) {
        AppLogger::coreError(QStringLiteral("Helper stopCore (best-effort) failed"), AppLogger::describe(e));
    }
}

QCoro::Task<void> ClashCoreClient::stopHelperCoreReliably()
{
    try {
        // No availability check, and the longer start timeout applies. It is called after a failed
        // helper start.
        auto stop = m_helper.stopCore(MacHelperClient::kStartTimeout);
        co_await stop;
    } catch (const std::exception& e) {
        AppLogger::coreError(QStringLiteral("Helper stopCore (reliable) failed"), AppLogger::describe(e));
    }
}

void ClashCoreClient::_onCoreRunFinished(const std::shared_ptr<FfiRunContext>& context, const ClashRunOutcome& outcome)
{
    // A run is stale once a newer run has replaced it as m_currentRun.
    const bool stale = context != m_currentRun;
    if (outcome.failure) {
        AppLogger::core(QStringLiteral("Clash core isolate failed: ") + *outcome.failure, AppLogLevel::error);
        const ClashStartResult result =
            ClashStartResult::fromFfiReturn(QStringLiteral("Error: clash core isolate failed: ") + *outcome.failure);
        m_healthMonitor.onStartResult(result);
        _recordObservability(result);
        // For a stopped or stale run the failure is still recorded, but the status is left alone.
        if (context->stopRequested || stale)
            return;
        _emitDeadState();
        return;
    }
    const ClashStartResult result = ClashStartResult::fromFfiReturn(outcome.returned);
    m_healthMonitor.onStartResult(result);
    _recordObservability(result);
    if (result.kind == ClashStartResultKind::success) {
        AppLogger::core(QStringLiteral("Clash core exited normally"));
        // A normal exit counts as requested only if a stop was asked for this run.
        m_healthMonitor.onCoreExited(context->stopRequested);
    } else {
        AppLogger::core(QStringLiteral("Clash core run failed: kind=ClashStartResultKind.%1 msg=%2")
                            .arg(clashStartResultKindName(result.kind), result.message),
                        AppLogLevel::error);
    }
    _recordObservability();
    if (stale) {
        AppLogger::core(QStringLiteral("Ignoring stale core-exit callback from run #%1").arg(context->runId),
                        AppLogLevel::debug);
        return;
    }
    // An exit of the current run that nobody asked for, normal or failed, ends in connectError
    // through _emitDeadState.
    if (!context->stopRequested)
        _emitDeadState();
}

void ClashCoreClient::_emitDeadState()
{
    // A disconnect already under way or finished is not overwritten. For example, a core that
    // exits while the user is disconnecting leaves the status at disconnected.
    if (m_currentStatus != ClashCoreStatus::disconnecting && m_currentStatus != ClashCoreStatus::disconnected)
        _emitState(ClashCoreStatus::connectError);
}

void ClashCoreClient::_emitState(ClashCoreStatus status)
{
    // The stored status changes at once, so _emitDeadState sees it even before any listener hears
    // the signal.
    m_currentStatus = status;
    // Listeners hear every value, in order, but never inside this call.
    QMetaObject::invokeMethod(
        this, [this, status] { emit stateChanged(status); }, Qt::QueuedConnection);
}

void ClashCoreClient::_recordObservability(std::optional<ClashStartResult> startResult,
                                           std::optional<CoreHealthState> stateOverride)
{
    Json context = Json::object();
    if (!currentProtocol.isEmpty())
        context["protocol"] = currentProtocol.toStdString();
    // Start results are recorded only when given. The health state is always recorded, using the
    // override (running, after a successful start) when one is passed.
    if (startResult)
        m_observability.recordStartResult(*startResult, context);
    m_observability.recordHealthState(stateOverride.value_or(m_healthMonitor.state), context,
                                      m_healthMonitor.lastError);
}

void ClashCoreClient::_dispatchObservabilityEvent(const CoreObservabilityEvent& event)
{
    static const QStringList faults = {QStringLiteral("core.start.panic"), QStringLiteral("core.start.failure"),
                                       QStringLiteral("core.died")};
    // Only these three codes reach coreFaultHandler, and only when a handler is set.
    if (coreFaultHandler && faults.contains(event.code))
        coreFaultHandler(event);
}
