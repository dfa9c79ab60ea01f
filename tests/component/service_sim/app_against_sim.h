// The application's side of a component test against the service
// simulator: the runtime folder, the log, the JSON decoders, and settings
// that point at the simulator with the public address sources out of reach
// (the address lookup then ends at the service's own "/v1/geoIp").
#pragma once

#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "model/json_converter_registry.h"

#include "sim_fixture.h"

#include <memory>

namespace simtest {

// `clientControllerPort`: the controller port the node configurations give
// the client's core (0: the simulator's default).
inline bool startAppAgainstSim(std::unique_ptr<Sim>& sim, const QString& stateDir, quint16 clientControllerPort = 0)
{
    ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
    if (!AppLogger::init())
        return false;
    initJsonConverters();
    sim = std::make_unique<Sim>(stateDir);
    sim->clientControllerPort = clientControllerPort;
    if (!sim->start())
        return false;
    AppConfig config;
    config.serviceBaseUrl = sim->url;
    config.geoIpSourceA = config.geoIpSourceB = config.geoIpSourceC = QStringLiteral("http://127.0.0.1:9");
    AppConfig::setForTesting(config);
    return true;
}

} // namespace simtest
