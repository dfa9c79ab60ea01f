// Shadowsocks AEAD framing over OpenSSL's EVP interface: key derivation from
// the password, per-connection subkeys, and the chunk format of the TCP
// stream ([length][tag][payload][tag], a little-endian counter nonce) and of
// one UDP packet ([salt][payload][tag], nonce zero).
#pragma once

#include "aead_ciphers.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::core {

inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kAeadMaxChunk = 0x3FFF; // the protocol's payload limit per chunk

// The master key: MD5 digests of the password chained until the key is long
// enough (the classic EVP_BytesToKey with one round and no salt).
std::string aeadMasterKey(std::string_view password, std::size_t keySize);

// HKDF-SHA1(key, salt, "ss-subkey").
std::string aeadSubkey(std::string_view masterKey, std::string_view salt);

// One direction's cipher: a subkey and its nonce counter.
class AeadCipher
{
public:
    AeadCipher(AeadMethod method, std::string_view subkey);
    ~AeadCipher();
    AeadCipher(const AeadCipher&) = delete;
    AeadCipher& operator=(const AeadCipher&) = delete;

    // Appends the sealed form of `in` (size + tag) to `out`; advances the nonce.
    void seal(std::string_view in, std::string& out);
    // Opens `in` (ciphertext then tag) into `out`; advances the nonce. False
    // when the tag does not match.
    bool open(std::string_view in, char* out);

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
    uint8_t nonce_[12] = {};
    void advance();
};

// Encrypts the client's stream: the salt on the first call, then chunks.
class AeadChunkWriter
{
public:
    AeadChunkWriter(AeadMethod method, std::string masterKey);
    void write(std::string_view plain, std::string& out);

private:
    AeadMethod method_;
    std::string masterKey_;
    std::unique_ptr<AeadCipher> cipher_;
};

// Decrypts what the server sends, however the bytes are split: the salt,
// then each chunk once complete. A failed tag or a length beyond the limit
// poisons the reader: the stream cannot be trusted past that point.
class AeadChunkReader
{
public:
    AeadChunkReader(AeadMethod method, std::string masterKey);
    // False once the stream is broken (also for every later call).
    bool feed(std::string_view bytes);
    // Decoded bytes not yet taken.
    std::string_view available() const { return std::string_view(plain_).substr(taken_); }
    void take(std::size_t n);
    bool broken() const { return broken_; }
    bool sawAnyChunk() const { return chunks_ > 0; }

private:
    AeadMethod method_;
    std::string masterKey_;
    std::size_t saltSize_;
    std::unique_ptr<AeadCipher> cipher_;
    std::string pending_; // received, not yet decoded
    std::size_t pendingPos_ = 0;
    std::optional<std::size_t> nextLength_;
    std::string plain_;
    std::size_t taken_ = 0;
    uint64_t chunks_ = 0;
    bool broken_ = false;
};

// One UDP packet each way.
std::string aeadSealPacket(AeadMethod method, std::string_view masterKey, std::string_view plain);
std::optional<std::string> aeadOpenPacket(AeadMethod method, std::string_view masterKey, std::string_view packet);

} // namespace corvane::core
