// Decoders by result type: how an envelope's "data" becomes a record.
// Filled once at start-up by initJsonConverters(), before any request whose
// result is a record.
#pragma once

#include "common/json_fields.h"

#include <any>
#include <functional>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

class JsonConverterRegistry
{
public:
    static JsonConverterRegistry& instance();

    // Registers R::fromJson-like `fromJson` for R. The stored decoder passes
    // an object straight on (JSON object keys are always text, so there is
    // never a map to re-key) and refuses any other value with DecodeError.
    template <class R>
    void registerDecoder(std::function<R(const Json&)> fromJson)
    {
        m_decoders[std::type_index(typeid(R))] = [fromJson = std::move(fromJson)](const Json& value) -> std::any {
            if (!value.is_object())
                throw DecodeError("", "an object");
            return fromJson(value);
        };
    }

    template <class T>
    bool has() const
    {
        return m_decoders.count(std::type_index(typeid(T))) > 0;
    }

    // In order: null gives none; a text result gets the value's text form; a
    // registered type goes through its decoder; anything else is the value
    // itself, checked to be a T. An unregistered record type fails that check.
    // Throws DecodeError (with an empty key: callers add theirs).
    template <class T>
    std::optional<T> convert(const Json& value) const
    {
        if (value.is_null())
            return std::nullopt;
        if constexpr (std::is_same_v<T, QString>) {
            return textForm(value);
        } else if constexpr (std::is_same_v<T, Json>) {
            return value;
        } else {
            const auto it = m_decoders.find(std::type_index(typeid(T)));
            if (it != m_decoders.end())
                return std::any_cast<T>(it->second(value));
            return checked<T>(value);
        }
    }

    // Tests only: forget every decoder.
    void clearForTesting() { m_decoders.clear(); }

private:
    static QString textForm(const Json& value);

    template <class T>
    static T checked(const Json& value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            if (value.is_boolean())
                return value.get<bool>();
            throw DecodeError("", "a boolean");
        } else if constexpr (std::is_integral_v<T>) {
            if (value.is_number_integer())
                return value.get<T>();
            throw DecodeError("", "an integer");
        } else if constexpr (std::is_floating_point_v<T>) {
            if (value.is_number())
                return value.get<T>();
            throw DecodeError("", "a number");
        } else {
            throw DecodeError("", "a value of a registered type");
        }
    }

    std::unordered_map<std::type_index, std::function<std::any(const Json&)>> m_decoders;
};

// Registers the decoders of the nine service records. Safe to call again.
void initJsonConverters();
