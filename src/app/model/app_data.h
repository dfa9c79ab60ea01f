// The persisted state record: every user setting and cached account datum,
// stored as one JSON object under the preferences key "app_data".
#pragma once

#include "common/json_fields.h"
#include "model/user_data.h"
#include "model/user_device.h"
#include "model/user_session.h"
#include "model/vpn_node.h"

#include <optional>
#include <vector>

struct AppData
{
    // "" until a sign-in (requests still send a bare "Bearer "); null only
    // after a 401 cleared it, which drops the header until the next sign-in.
    std::optional<QString> token = QString();
    UserData userData;
    UserDevice userDevice;
    UserSession userSession;
    QString currentLocale;
    QString proxyPort = QStringLiteral("20080");
    bool autoConnect = false;
    bool startUp = false;    // launch at login
    bool background = false; // start in background
    QString installDay;
    VpnNode selectNode = VpnNode::autoSelect();
    std::vector<VpnNode> nodeList;
    std::vector<qint64> readMsgIds;
    // {"type": <int>, "title": <text>}, kept exactly as stored.
    std::optional<Json> protocol = Json{{"type", 0}, {"title", "Auto"}};
    qint64 bypasserType = 0;
    QStringList bypassAppList;
    QStringList bypassSiteList;
    QStringList bypassSubList;
    QStringList routeAppList;
    QStringList routeSiteList;
    QStringList routeSubList;

    static constexpr const char* kDefaultProxyPort = "20080";

    // Repairs keys of older versions ("selectLine", "lineList") first.
    static AppData fromJson(const Json& json);
    Json toJson() const;
    // The form written to the preferences store: toJson() with every token
    // member null. The sign-in token is kept in the secret store; the copies
    // in the profile and the device list are not needed after a restart.
    Json toStoredJson() const;
    // Whether a stored record still carries a token member that is not null.
    static bool holdsTokens(const Json& stored);
};
