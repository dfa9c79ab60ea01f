/*
 * Holds the one process-wide table of record decoders and fills it with the service records'
 * decoders. initJsonConverters must run before convert() meets one of these types; until then such
 * a value falls through to checked() and fails with DecodeError.
 */
#include "model/json_converter_registry.h"

#include "model/account_answers.h"
#include "model/message_data.h"
#include "model/user_data.h"
#include "model/user_session.h"
#include "model/vpn_node.h"

JsonConverterRegistry& JsonConverterRegistry::instance()
{
    static JsonConverterRegistry registry;
    return registry;
}

QString JsonConverterRegistry::textForm(const Json& value)
{
    // Text results drop the JSON quotes: the string "a" gives a, while the number 42 gives its
    // dump, "42".
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string&>());
    return QString::fromStdString(value.dump());
}

void initJsonConverters()
{
    JsonConverterRegistry& r = JsonConverterRegistry::instance();
    // Each call assigns into the map slot for its type, so calling this again replaces the
    // decoders instead of adding duplicates.
    r.registerDecoder<UserData>(&UserData::fromJson);
    r.registerDecoder<WebTokenData>(&WebTokenData::fromJson);
    r.registerDecoder<UserSession>(&UserSession::fromJson);
    r.registerDecoder<VpnNodeList>(&VpnNodeList::fromJson);
    r.registerDecoder<PlanData>(&PlanData::fromJson);
    r.registerDecoder<OrderData>(&OrderData::fromJson);
    r.registerDecoder<UpdateModel>(&UpdateModel::fromJson);
    r.registerDecoder<FreeTime>(&FreeTime::fromJson);
    r.registerDecoder<MessageData>(&MessageData::fromJson);
}
