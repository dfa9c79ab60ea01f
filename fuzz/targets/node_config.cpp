// A node's core configuration as the service hands it out, on its way to the
// core: the node credential goes in, the configuration is patched for this
// machine, and the copy for the disk has the credential taken out again.
#include "fuzz_check.h"

#include "channel/node_auth.h"
#include "model/global_data.h"
#include "services/config_transformer_service.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// Not a text the service or the fuzzer would write by chance.
const QString kPassword = QStringLiteral("fz-node-password-7d1c");

ConfigTransformerService& transformer()
{
    static ConfigTransformerService service;
    return service;
}

// The three split-tunnelling modes, by turns, with sites and with rule-set
// tags both known and unknown to the built-in table.
void setSplitTunnelling(std::size_t size)
{
    AppData& app = GlobalData::appData();
    app.bypasserType = static_cast<qint64>(size % 3);
    app.bypassSiteList = QStringList{QStringLiteral("a.com"), QStringLiteral("b.example")};
    app.bypassSubList = QStringList{QStringLiteral("netflix"), QStringLiteral("no-such-tag")};
    app.routeSiteList = app.bypassSiteList;
    app.routeSubList = QStringList{QStringLiteral("TikTok")};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString config = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    setSplitTunnelling(size);

    const QString injected = injectNodeAuthToken(config, kPassword);
    const QString patched = transformer().transformConfig(injected);
    const QString onDisk = redactNodeAuthForDisk(patched, kPassword);
    if (!config.contains(kPassword))
        FUZZ_CHECK(!onDisk.contains(kPassword), "the node password reaches the copy on disk");
    return 0;
}
