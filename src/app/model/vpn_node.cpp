#include "model/vpn_node.h"

using namespace jsonf;

VpnNode VpnNode::fromJson(const Json& json)
{
    requireObject(json, "VpnNode");
    VpnNode n;
    n.id = optInt(json, "id");
    n.name = optText(json, "name");
    n.connAddress = optText(json, "connAddress");
    n.connPort = optInt(json, "connPort");
    n.connSni = optText(json, "connSni");
    n.middle_delay = optInt(json, "middle_delay");
    n.delay = optInt(json, "delay");
    n.area = optText(json, "area");
    n.desc = optText(json, "desc");
    n.portrait = optText(json, "portrait");
    // A missing level becomes 0, and a missing ping becomes kUnknownPing (10000), the same value
    // as an unreachable node.
    n.level = optInt(json, "level").value_or(0);
    n.pingValue = optInt(json, "pingValue").value_or(kUnknownPing);
    n.protocolType = optText(json, "protocolType");
    // Older backends send the protocol name in "type"; newer ones send a
    // number there and the name in "protocolType". Anything else is ignored.
    n.type = 0;
    if (const Json* t = member(json, "type")) {
        if (t->is_string()) {
            const QString s = QString::fromStdString(t->get_ref<const std::string&>());
            // The text form only fills a gap. {"type":"x"} gives protocolType x and type 0, while
            // {"type":"x","protocolType":"y"} keeps y. Empty text is ignored.
            if (!s.isEmpty() && !n.protocolType)
                n.protocolType = s;
        } else if (t->is_number()) {
            // An integer goes through optInt; any other number goes through truncateToInt.
            n.type = t->is_number_integer() ? optInt(json, "type").value_or(0) : truncateToInt(t->get<double>());
        }
    }
    return n;
}

Json VpnNode::toJson() const
{
    Json j = Json::object();
    j["id"] = orNull(id);
    j["name"] = orNull(name);
    j["connAddress"] = orNull(connAddress);
    j["connPort"] = orNull(connPort);
    j["connSni"] = orNull(connSni);
    j["middle_delay"] = orNull(middle_delay);
    j["delay"] = orNull(delay);
    j["area"] = orNull(area);
    j["desc"] = orNull(desc);
    j["portrait"] = orNull(portrait);
    j["level"] = level;
    j["pingValue"] = pingValue;
    // No "protocolType" key is written: a known name goes into "type" as text, else the number
    // does. fromJson then takes the text branch when it reads this back.
    j["type"] = protocolType ? text(*protocolType) : Json(type);
    return j;
}

VpnNode VpnNode::autoSelect()
{
    VpnNode n;
    // id -1 and area "auto" mark this entry. Every other optional field except protocolType is set
    // to an empty or zero value rather than left as none.
    n.id = -1;
    n.name = QStringLiteral("Auto Select");
    n.area = QStringLiteral("auto");
    n.pingValue = kUnknownPing;
    n.connAddress = QString();
    n.connPort = 0;
    n.connSni = QString();
    n.middle_delay = 0;
    n.delay = 0;
    n.desc = QString();
    n.portrait = QString();
    n.level = 0;
    n.type = 0;
    return n;
}

VpnNodeList VpnNodeList::fromJson(const Json& json)
{
    requireObject(json, "VpnNodeList");
    VpnNodeList l;
    // The list stays optional on decoding even though a default-built VpnNodeList starts with an
    // empty vector.
    l.list = optRecordList<VpnNode>(json, "list");
    return l;
}

Json VpnNodeList::toJson() const
{
    Json j = Json::object();
    j["list"] = recordListOrNull(list);
    return j;
}
