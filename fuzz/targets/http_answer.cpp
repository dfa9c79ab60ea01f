// Answers over HTTP: the service backend's envelope with each record the
// client asks it for, the raw answers of the node credential and kill switch,
// and the public geo-IP sources. Each body goes through the client's own JSON
// decoding first, as an answer does.
#include "fuzz_check.h"

#include "channel/node_auth.h"
#include "http/base_resp.h"
#include "http/http_transport.h"
#include "model/account_answers.h"
#include "model/message_data.h"
#include "model/user_data.h"
#include "model/user_session.h"
#include "model/vpn_node.h"
#include "services/kill_switch.h"
#include "utils/ip_util/ip_sources.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

// A record the client decoded must survive its own round trip: the records
// are stored in the persisted state as their toJson form and read back.
template <class R>
void roundTrip(const R& record)
{
    const Json written = record.toJson();
    (void)written.dump();
    try {
        (void)R::fromJson(written);
    } catch (const DecodeError& e) {
        FUZZ_CHECK(false, e.what());
    }
}

template <class T>
void unwrapAs(const Json& body)
{
    try {
        const T value = envelope::unwrap<T>(body, 200);
        if constexpr (!std::is_same_v<T, Json>)
            roundTrip(value);
    } catch (const ApiError&) {
        // An envelope with a failure code, or a body of the wrong shape.
    }
}

template <class R>
void decodeGeoIp(const Json& body)
{
    if (!body.is_object())
        return; // the lookup refuses anything else before decoding
    try {
        roundTrip(R::fromJson(body));
    } catch (const DecodeError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    initJsonConverters();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<Json> body = http::decodeJson(bytes);
    if (!body)
        return 0;

    unwrapAs<Json>(*body);
    unwrapAs<UserData>(*body);
    unwrapAs<UserSession>(*body);
    unwrapAs<MessageData>(*body);
    unwrapAs<FreeTime>(*body);
    unwrapAs<WebTokenData>(*body);
    unwrapAs<UpdateModel>(*body);
    unwrapAs<VpnNodeList>(*body);
    unwrapAs<PlanData>(*body);
    unwrapAs<OrderData>(*body);

    // Read whole, without the envelope; documented never to fail.
    (void)NodeAuthCredential::fromJson(*body);
    (void)KillSwitchDecision::fromJson(*body);

    decodeGeoIp<IpApiCoData>(*body);
    decodeGeoIp<GeoIpData>(*body);
    decodeGeoIp<IpApiData>(*body);
    decodeGeoIp<MyGeoIpData>(*body);
    return 0;
}
