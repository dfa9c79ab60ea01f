// The Shadowsocks AEAD methods this core speaks, by the names both
// configuration dialects use. Kept free of OpenSSL so the configuration
// reader (and its fuzz target) can check a name without linking crypto.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane::core {

enum class AeadMethod { Aes128Gcm, Aes256Gcm, Chacha20Poly1305 };

struct AeadMethodInfo
{
    std::string_view name;
    AeadMethod method;
    std::size_t keySize; // also the salt size
};

inline constexpr AeadMethodInfo kAeadMethods[] = {
    {"aes-128-gcm", AeadMethod::Aes128Gcm, 16},
    {"aes-256-gcm", AeadMethod::Aes256Gcm, 32},
    {"chacha20-ietf-poly1305", AeadMethod::Chacha20Poly1305, 32},
};

inline constexpr std::string_view kAeadMethodList = "aes-128-gcm, aes-256-gcm, chacha20-ietf-poly1305";

inline std::optional<AeadMethodInfo> aeadMethodByName(std::string_view name)
{
    for (const auto& m : kAeadMethods)
        if (m.name == name)
            return m;
    // Some subscriptions write the IETF ChaCha20 method without "-ietf".
    if (name == "chacha20-poly1305")
        return kAeadMethods[2];
    return std::nullopt;
}

inline std::size_t aeadKeySize(AeadMethod m)
{
    for (const auto& info : kAeadMethods)
        if (info.method == m)
            return info.keySize;
    return 32;
}

} // namespace corvane::core
