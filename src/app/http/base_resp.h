// The backend's envelope {"code", "msg", "data"}: code 0 is success, and
// "data" is decoded by the converter registry.
#pragma once

#include "http/api_error.h"
#include "model/json_converter_registry.h"

#include <optional>

template <class T>
struct BaseResp
{
    std::optional<qint64> code; // absent counts as failure
    std::optional<QString> msg;
    std::optional<T> data;

    // Throws DecodeError naming the key for a wrong JSON type.
    static BaseResp fromJson(const Json& json)
    {
        jsonf::requireObject(json, "the response envelope");
        BaseResp r;
        r.code = jsonf::optInt(json, "code");
        r.msg = jsonf::optText(json, "msg");
        const auto it = json.find("data");
        if (it != json.end()) {
            try {
                r.data = JsonConverterRegistry::instance().convert<T>(*it);
            } catch (const DecodeError& e) {
                throw e.within("data");
            }
        }
        return r;
    }

    bool isSuccess() const { return code && *code == 0; }
};

namespace envelope {

// The payload of an enveloped answer, or ApiError: `envelope` with "msg" (or
// "") for a non-zero or missing code, `decode` for a body of the wrong shape
// or a record answer without "data". An untyped (Json) call gives null when
// "data" is absent. `status` is the HTTP status of the answer.
template <class T>
T unwrap(const Json& body, std::optional<int> status)
{
    if (!body.is_object())
        throw ApiError(ApiError::Kind::decode, QStringLiteral("Unexpected answer: expected a JSON object"), status);
    BaseResp<T> resp;
    try {
        resp = BaseResp<T>::fromJson(body);
    } catch (const DecodeError& e) {
        throw ApiError(ApiError::Kind::decode, QString::fromUtf8(e.what()), status);
    }
    if (!resp.isSuccess())
        throw ApiError(ApiError::Kind::envelope, resp.msg.value_or(QString()), status);
    if constexpr (std::is_same_v<T, Json>) {
        return resp.data.value_or(Json(nullptr));
    } else {
        if (!resp.data)
            throw ApiError(ApiError::Kind::decode, QStringLiteral("decode error at \"data\": expected a value"),
                           status);
        return std::move(*resp.data);
    }
}

} // namespace envelope
