// Start-up wiring shared by the program and the end-to-end tests: the
// connection services in their fixed order, then the controllers.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

// Registers ConfigTransformerService (and copies the bundled rule sets),
// NodePingService, SystemProxyService, TrafficMonitorService and
// VpnConnectionService, in that order. An error from a later service ends
// the registration there; the ones before stay registered.
void initServices();

// Creates and registers the controllers in their order (after initServices).
void initControllers();

// The end of the program's life: when a connection is up, stop the core and
// restore the system proxy, so nothing points at a dead port afterwards.
// Errors are logged ("exitApp failed"); the caller ends the process.
QCoro::Task<void> exitApp();

// Both of the above as the program runs them: a failure of initServices is
// logged and the controllers are registered regardless. `services` stands in
// for initServices where a test needs a registration that fails.
void initAppWiring(const std::function<void()>& services = initServices);
