// A loopback port nobody listens on at this moment, for servers a test starts.
#pragma once

#include "loopback_port.h"
