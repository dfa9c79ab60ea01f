// Typed readers and writers for record fields on nlohmann::ordered_json.
// A present value of the wrong JSON type throws DecodeError naming the key;
// JSON null counts as absent. Writers turn an absent value into null.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using Json = nlohmann::ordered_json;

class DecodeError : public std::runtime_error
{
public:
    DecodeError(std::string key, const std::string& expected);
    // The offending key, with the enclosing keys before it ("userData.level").
    const std::string& key() const { return m_key; }
    // Same error one level further out: "<outer>.<key>".
    DecodeError within(std::string_view outer) const;

private:
    DecodeError(std::string key, std::string expected, int);
    std::string m_key;
    std::string m_expected;
};

namespace jsonf {

// The member `key` of `obj`, or nullptr when it is absent or null.
const Json* member(const Json& obj, std::string_view key);
// Throws DecodeError("", ...) unless `j` is an object.
void requireObject(const Json& j, std::string_view record);

// Truncates toward zero, saturating at the 64-bit range.
qint64 truncateToInt(double value);

std::optional<qint64> optInt(const Json& obj, std::string_view key);
std::optional<double> optReal(const Json& obj, std::string_view key);
std::optional<QString> optText(const Json& obj, std::string_view key);
std::optional<bool> optBool(const Json& obj, std::string_view key);
std::optional<QStringList> optTextList(const Json& obj, std::string_view key);

// Tolerant converters: never throw. Absent → 0; a number as is (integers
// truncated); anything else through its text form, 0 when that is no number.
qint64 intFromJsonTolerant(const Json* value);
double doubleFromJsonTolerant(const Json* value);

template <class R>
std::optional<R> optRecord(const Json& obj, std::string_view key)
{
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_object())
        throw DecodeError(std::string(key), "an object");
    try {
        return R::fromJson(*v);
    } catch (const DecodeError& e) {
        throw e.within(key);
    }
}

template <class R>
std::optional<std::vector<R>> optRecordList(const Json& obj, std::string_view key)
{
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_array())
        throw DecodeError(std::string(key), "a list");
    std::vector<R> out;
    out.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
        const Json& element = (*v)[i];
        const std::string where = std::string(key) + "[" + std::to_string(i) + "]";
        if (!element.is_object())
            throw DecodeError(where, "an object");
        try {
            out.push_back(R::fromJson(element));
        } catch (const DecodeError& e) {
            throw e.within(where);
        }
    }
    return out;
}

inline Json text(const QString& s)
{
    return s.toStdString();
}

template <class T>
Json orNull(const std::optional<T>& v)
{
    if (!v)
        return nullptr;
    if constexpr (std::is_same_v<T, QString>)
        return text(*v);
    else if constexpr (std::is_same_v<T, QStringList>) {
        Json arr = Json::array();
        for (const QString& s : *v)
            arr.push_back(text(s));
        return arr;
    } else
        return *v;
}

template <class R>
Json recordOrNull(const std::optional<R>& v)
{
    return v ? v->toJson() : Json(nullptr);
}

template <class R>
Json recordListOrNull(const std::optional<std::vector<R>>& v)
{
    if (!v)
        return nullptr;
    Json arr = Json::array();
    for (const R& r : *v)
        arr.push_back(r.toJson());
    return arr;
}

// Parses outside text; throws DecodeError("", ...) for anything but a JSON
// object, including texts the depth and NUL bounds refuse (bounded_json.h).
Json parseObject(const QByteArray& text);

// Outside text within the bounds of bounded_json.h: a discarded value when
// the text is refused or is not JSON. `why` (optional) gets the reason.
Json parseOutside(std::string_view text, QString* why = nullptr);
inline Json parseOutside(const QByteArray& text, QString* why = nullptr)
{
    return parseOutside(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), why);
}
inline Json parseOutside(const QString& text, QString* why = nullptr)
{
    return parseOutside(text.toUtf8(), why);
}

} // namespace jsonf
