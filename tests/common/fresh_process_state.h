// The process-wide state a test may change, put back to a fresh start when
// the scope begins and again when it ends: the stored record and its pending
// save, the service registry, the clock, the interface language and the
// platform seams (their real back-ends again). A test's init() keeps one
// in a std::optional and resets it, so no case sees another's leftovers.
#pragma once

#include "common/clock.h"
#include "common/service_locator.h"
#include "l10n/current_locale.h"
#include "model/global_data.h"
#include "platform/browser.h"
#include "platform/device_info.h"
#include "platform/updater.h"

namespace corvane_test {

class FreshProcessState
{
public:
    FreshProcessState() { reset(); }
    ~FreshProcessState() { reset(); }
    FreshProcessState(const FreshProcessState&) = delete;
    FreshProcessState& operator=(const FreshProcessState&) = delete;

    static void reset()
    {
        ServiceLocator::resetForTesting();
        GlobalData::instance().resetForTesting();
        Clock::reset();
        CurrentLocale::set(QStringLiteral("en"));
        DeviceInfo::setCurrent(nullptr);
        Browser::setCurrent(nullptr);
        Updater::setCurrent(nullptr);
    }
};

} // namespace corvane_test
