#include "l10n/s.h"

#include "l10n/current_locale.h"

#include <map>
#include <string>

namespace {

using Table = std::map<std::string, const char*, std::less<>>;

const Table& english()
{
    static const Table t = {
        {"expired", "Expired"},
        {"show", "Show"},
        {"exit", "Exit"},
        {"autoSelect", "Auto Select"},
        {"tunFallbackNotice", "TUN unavailable, switched to system proxy mode"},
        // account: free VIP reward and update check
        {"minute", "Minute"},
        {"minutes", "Minutes"},
        {"hour", "Hour"},
        {"hours", "Hours"},
        {"day", "Day"},
        {"days", "Days"},
        {"freeVip", "Free VIP"},
        {"congratulationsYouHaveReceivedFreeVipTimeToday", "Congratulations, you have received Free VIP time today:"},
        {"activatePremiumVipToEnjoyABetterServiceExperience",
         "Activate Premium VIP to enjoy a better service experience."},
        {"close", "Close"},
        {"goPremium", "Go Premium"},
        {"newVersionAvailable", "New version available"},
        {"update", "Update"},
        {"ignoreThisVersion", "Ignore this version"},
        {"itIsAlreadyTheLatestVersion", "It is already the latest version"},
        // protocol choice
        {"auto", "Auto"},
        {"currents", "Current"},
        {"recommended", "Recommended"},
        {"corvaneWillSelectProtocolThatIsMostAppropriateForYour",
         "Corvane will select protocol that is most appropriate for your network"},
        {"simpleAndFastmaybeUnstableUnderCertainNetworkConditions",
         "Simple and fast,maybe unstable under certain network conditions"},
        {"theBalanceOfSpeedAndStabilityuniversalForAllNetworks",
         "The balance of speed and stability,universal for all networks"},
    };
    return t;
}

const Table* tableFor(const QString& code)
{
    if (code == QLatin1String("en"))
        return &english();
    return nullptr;
}

} // namespace

QString S::text(std::string_view key)
{
    return text(key, CurrentLocale::get());
}

QString S::text(std::string_view key, const QString& languageCode)
{
    for (const Table* t : {tableFor(languageCode), &english()}) {
        if (!t)
            continue;
        auto it = t->find(key);
        if (it != t->end())
            return QString::fromUtf8(it->second);
    }
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QStringList S::keys()
{
    QStringList out;
    for (const auto& [key, text] : english())
        out.append(QString::fromStdString(key));
    return out;
}
