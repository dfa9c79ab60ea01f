/*
 * Reads typed fields out of JSON objects for record decoding. Strict readers throw DecodeError
 * naming the key path, and tolerant ones fall back to 0. A nested failure gains each outer key
 * through within as it unwinds, giving paths like "items[2].name". Outside text passes the bounds
 * check before nlohmann's parser runs in non-throwing mode.
 */
#include "common/json_fields.h"

#include "bounded_json.h"

#include <cmath>
#include <limits>

DecodeError::DecodeError(std::string key, const std::string& expected)
    : DecodeError(std::move(key), expected, 0)
{
}

// The unused int only sets this constructor apart from the public one. Key "age" gives "decode
// error at \"age\": expected a number"; an empty key drops the "at" part.
DecodeError::DecodeError(std::string key, std::string expected, int)
    : std::runtime_error(key.empty() ? "decode error: expected " + expected
                                     : "decode error at \"" + key + "\": expected " + expected)
    , m_key(std::move(key))
    , m_expected(std::move(expected))
{
}

// Key "level" within "userData" gives "userData.level"; key "[0]" within "list" gives "list[0]"
// with no dot; an empty key leaves just the outer name.
DecodeError DecodeError::within(std::string_view outer) const
{
    std::string k(outer);
    if (!m_key.empty()) {
        if (m_key.front() != '[')
            k += '.';
        k += m_key;
    }
    return DecodeError(std::move(k), m_expected, 0);
}

namespace jsonf {

// A non-object yields nullptr, so the opt readers return nullopt on it rather than throwing.
const Json* member(const Json& obj, std::string_view key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

void requireObject(const Json& j, std::string_view record)
{
    if (!j.is_object())
        throw DecodeError("", std::string("an object for ") + std::string(record));
}

// NaN gives 0 and -2.7 gives -2. hi rounds to exactly 2^63 as a double, so 1e19 and +infinity hit
// the >= test and saturate.
qint64 truncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<qint64>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<qint64>::max());
    if (value <= lo)
        return std::numeric_limits<qint64>::min();
    if (value >= hi)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(std::trunc(value));
}

static qint64 numberToInt(const Json& v)
{
    // Unsigned values above the signed range clamp: 18446744073709551615 becomes the qint64
    // maximum.
    if (v.is_number_integer())
        return v.is_number_unsigned() ? static_cast<qint64>(std::min<std::uint64_t>(v.get<std::uint64_t>(),
                                                                                    std::numeric_limits<qint64>::max()))
                                      : v.get<qint64>();
    return truncateToInt(v.get<double>());
}

std::optional<qint64> optInt(const Json& obj, std::string_view key)
{
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        throw DecodeError(std::string(key), "a number");
    return numberToInt(*v);
}

std::optional<double> optReal(const Json& obj, std::string_view key)
{
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        throw DecodeError(std::string(key), "a number");
    return v->get<double>();
}

std::optional<QString> optText(const Json& obj, std::string_view key)
{
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw DecodeError(std::string(key), "a text");
    // fromStdString reads the bytes as UTF-8.
    return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<bool> optBool(const Json& obj, std::string_view key)
{
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        throw DecodeError(std::string(key), "a boolean");
    return v->get<bool>();
}

std::optional<QStringList> optTextList(const Json& obj, std::string_view key)
{
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_array())
        throw DecodeError(std::string(key), "a list of texts");
    QStringList out;
    out.reserve(static_cast<qsizetype>(v->size()));
    for (std::size_t i = 0; i < v->size(); ++i) {
        const Json& e = (*v)[i];
        // The key names the element, e.g. "tags[3]" for a number at index 3.
        if (!e.is_string())
            throw DecodeError(std::string(key) + "[" + std::to_string(i) + "]", "a text");
        out.push_back(QString::fromStdString(e.get_ref<const std::string&>()));
    }
    return out;
}

// Strings are trimmed, and anything else is written out as JSON text: true becomes "true", which
// no number parse accepts, so it gives 0.
static QString textForm(const Json& v)
{
    if (v.is_string())
        return QString::fromStdString(v.get_ref<const std::string&>()).trimmed();
    return QString::fromStdString(v.dump());
}

qint64 intFromJsonTolerant(const Json* value)
{
    if (!value || value->is_null())
        return 0;
    if (value->is_number())
        return numberToInt(*value);
    bool ok = false;
    // Base 10 only: " 42 " gives 42, while "0x10" and "12.5" both fail and give 0.
    const qint64 n = textForm(*value).toLongLong(&ok, 10);
    return ok ? n : 0;
}

double doubleFromJsonTolerant(const Json* value)
{
    if (!value || value->is_null())
        return 0;
    if (value->is_number())
        return value->get<double>();
    bool ok = false;
    const double d = textForm(*value).toDouble(&ok);
    // Text that parses to a non-finite value also gives 0.
    return ok && std::isfinite(d) ? d : 0;
}

Json parseOutside(std::string_view text, QString* why)
{
    // The bounds check runs first, so refused text never reaches the parser.
    if (auto refused = bounded_json::refusal(text)) {
        if (why)
            *why = QString::fromStdString(*refused);
        return Json(Json::value_t::discarded);
    }
    // With exceptions off, invalid text yields a discarded value instead of throwing.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    // why is left untouched on success.
    if (j.is_discarded() && why)
        *why = QStringLiteral("not JSON text");
    return j;
}

Json parseObject(const QByteArray& text)
{
    QString why;
    Json j = parseOutside(text, &why);
    // why holds either the refusal text or "not JSON text".
    if (j.is_discarded())
        throw DecodeError("", "JSON text (" + why.toStdString() + ")");
    if (!j.is_object())
        throw DecodeError("", "a JSON object");
    return j;
}

} // namespace jsonf
