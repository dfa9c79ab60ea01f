// Turns SIGTERM and SIGINT into an orderly quit of the event loop, so the
// pending state is saved and the log is complete when the process ends.
#pragma once

class QObject;

namespace shutdown_signals {
void install(QObject* parent);
}
