/*
 * Implements the Shadowsocks AEAD pieces with OpenSSL. Each stream direction or UDP packet uses a
 * salt as long as the key and turns it into a subkey with aeadSubkey. It then seals or opens
 * through an AeadCipher whose nonce counts up after every frame. AeadChunkWriter emits the salt on
 * its first write, then a sealed length and a sealed payload per chunk. AeadChunkReader buffers
 * incoming bytes, decodes salt, length and payload in turn, and keeps plaintext for available and
 * take. Set-up and encryption failures throw std::runtime_error; a bad tag only returns false or
 * nothing.
 */
#include "aead.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace corvane::core {

namespace {

const EVP_CIPHER* evpCipher(AeadMethod m)
{
    switch (m) {
    case AeadMethod::Aes128Gcm:
        return EVP_aes_128_gcm();
    case AeadMethod::Aes256Gcm:
        return EVP_aes_256_gcm();
    case AeadMethod::Chacha20Poly1305:
        return EVP_chacha20_poly1305();
    }
    return nullptr;
}

std::string randomBytes(std::size_t n)
{
    std::string out(n, '\0');
    // RAND_bytes reports success with 1; anything else throws, so no salt is ever built from the
    // zero-filled buffer.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("the system's random source failed");
    return out;
}

} // namespace

// Each round hashes the previous digest followed by the password. For a 32-byte key, MD5(password)
// gives bytes 0–15 and MD5(that digest + password) gives bytes 16–31. Surplus digest bytes are cut
// off, and a keySize of 0 returns an empty key.
std::string aeadMasterKey(std::string_view password, std::size_t keySize)
{
    std::string key;
    std::string previous;
    while (key.size() < keySize) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        const std::string input = previous + std::string(password);
        if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr) != 1)
            throw std::runtime_error("MD5 is not available");
        previous.assign(reinterpret_cast<char*>(digest), len);
        key += previous;
    }
    key.resize(keySize);
    return key;
}

std::string aeadSubkey(std::string_view masterKey, std::string_view salt)
{
    std::string out(masterKey.size(), '\0');
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    static constexpr char kInfo[] = "ss-subkey";
    std::size_t len = out.size();
    // The && chain stops at the first OpenSSL step that fails; the info string is passed without
    // its terminating NUL.
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha1()) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char*>(salt.data()),
                                                static_cast<int>(salt.size())) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(masterKey.data()),
                                               static_cast<int>(masterKey.size())) == 1 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(kInfo),
                                                sizeof kInfo - 1) == 1 &&
                    EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &len) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok || len != out.size())
        throw std::runtime_error("HKDF-SHA1 failed");
    return out;
}

// If the AeadCipher constructor throws after ctx_ exists, ctx_ is still destroyed as a constructed
// member, so both contexts are freed.
struct AeadCipher::Ctx
{
    EVP_CIPHER_CTX* enc = nullptr;
    EVP_CIPHER_CTX* dec = nullptr;
    ~Ctx()
    {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
};

AeadCipher::AeadCipher(AeadMethod method, std::string_view subkey)
    : ctx_(std::make_unique<Ctx>())
{
    const EVP_CIPHER* c = evpCipher(method);
    const auto* key = reinterpret_cast<const unsigned char*>(subkey.data());
    ctx_->enc = EVP_CIPHER_CTX_new();
    ctx_->dec = EVP_CIPHER_CTX_new();
    // The key is set once; each operation sets only the nonce.
    if (!ctx_->enc || !ctx_->dec || EVP_EncryptInit_ex(ctx_->enc, c, nullptr, key, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx_->dec, c, nullptr, key, nullptr) != 1)
        throw std::runtime_error("cannot set up the AEAD cipher");
}

AeadCipher::~AeadCipher() = default;

// Little-endian increment: byte 0 goes up first, and a carry moves on only when a byte wraps to
// zero, so {0xff, 0x00, …} becomes {0x00, 0x01, …}.
void AeadCipher::advance()
{
    for (auto& b : nonce_)
        if (++b != 0)
            break;
}

// out is grown first so the ciphertext lands in place after any bytes already there, with the tag
// straight after it; out gains in.size() + 16 bytes. A failure throws before the nonce advances.
void AeadCipher::seal(std::string_view in, std::string& out)
{
    const std::size_t at = out.size();
    out.resize(at + in.size() + kAeadTagSize);
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + at);
    int len = 0, fin = 0;
    if (EVP_EncryptInit_ex(ctx_->enc, nullptr, nullptr, nullptr, nonce_) != 1 ||
        EVP_EncryptUpdate(ctx_->enc, dst, &len, reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx_->enc, dst + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_->enc, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, dst + in.size()) != 1)
        throw std::runtime_error("AEAD encryption failed");
    advance();
}

// out must have room for in.size() − 16 bytes. Input shorter than a tag returns false without
// moving the nonce.
bool AeadCipher::open(std::string_view in, char* out)
{
    if (in.size() < kAeadTagSize)
        return false;
    const std::size_t n = in.size() - kAeadTagSize;
    auto* dst = reinterpret_cast<unsigned char*>(out);
    unsigned char tag[kAeadTagSize];
    std::memcpy(tag, in.data() + n, kAeadTagSize);
    int len = 0, fin = 0;
    // The expected tag is set after the ciphertext is fed; DecryptFinal fails when it does not
    // match.
    const bool ok = EVP_DecryptInit_ex(ctx_->dec, nullptr, nullptr, nullptr, nonce_) == 1 &&
                    EVP_DecryptUpdate(ctx_->dec, dst, &len, reinterpret_cast<const unsigned char*>(in.data()),
                                      static_cast<int>(n)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx_->dec, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx_->dec, dst + len, &fin) == 1;
    // Advances even on a failed tag, so the nonce counts every frame tried.
    advance();
    return ok;
}

AeadChunkWriter::AeadChunkWriter(AeadMethod method, std::string masterKey)
    : method_(method)
    , masterKey_(std::move(masterKey))
{
}

// The first call, even with empty input, emits the salt and builds the cipher. Each chunk then
// uses two nonces, length first. 20000 bytes become chunks of 16383 and 3617 bytes, each preceded
// by an 18-byte sealed big-endian length.
void AeadChunkWriter::write(std::string_view plain, std::string& out)
{
    if (!cipher_) {
        const std::string salt = randomBytes(aeadKeySize(method_));
        out += salt;
        cipher_ = std::make_unique<AeadCipher>(method_, aeadSubkey(masterKey_, salt));
    }
    while (!plain.empty()) {
        const std::size_t n = std::min(plain.size(), kAeadMaxChunk);
        const char length[2] = {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
        cipher_->seal(std::string_view(length, 2), out);
        cipher_->seal(plain.substr(0, n), out);
        plain.remove_prefix(n);
    }
}

AeadChunkReader::AeadChunkReader(AeadMethod method, std::string masterKey)
    : method_(method)
    , masterKey_(std::move(masterKey))
    , saltSize_(aeadKeySize(method))
{
}

// State kept across calls: without a cipher the salt is awaited, and without nextLength_ an
// 18-byte sealed length is awaited. Otherwise nextLength_ + 16 payload bytes are awaited. Each
// loop turn either advances pendingPos_ or breaks to wait for more bytes.
bool AeadChunkReader::feed(std::string_view bytes)
{
    if (broken_)
        return false;
    if (pendingPos_ > 0 && pendingPos_ == pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
    }
    pending_.append(bytes.data(), bytes.size());
    if (taken_ == plain_.size()) {
        plain_.clear();
        taken_ = 0;
    }
    for (;;) {
        const std::string_view rest = std::string_view(pending_).substr(pendingPos_);
        if (!cipher_) {
            if (rest.size() < saltSize_)
                break;
            cipher_ = std::make_unique<AeadCipher>(method_, aeadSubkey(masterKey_, rest.substr(0, saltSize_)));
            pendingPos_ += saltSize_;
            continue;
        }
        if (!nextLength_) {
            if (rest.size() < 2 + kAeadTagSize)
                break;
            char length[2];
            if (!cipher_->open(rest.substr(0, 2 + kAeadTagSize), length))
                return broken_ = true, false;
            const std::size_t n = (std::size_t(uint8_t(length[0])) << 8) | uint8_t(length[1]);
            // A zero length or one above 0x3FFF poisons the reader like a failed tag.
            if (n == 0 || n > kAeadMaxChunk)
                return broken_ = true, false;
            nextLength_ = n;
            pendingPos_ += 2 + kAeadTagSize;
            continue;
        }
        if (rest.size() < *nextLength_ + kAeadTagSize)
            break;
        const std::size_t at = plain_.size();
        plain_.resize(at + *nextLength_);
        if (!cipher_->open(rest.substr(0, *nextLength_ + kAeadTagSize), plain_.data() + at))
            return broken_ = true, false;
        pendingPos_ += *nextLength_ + kAeadTagSize;
        nextLength_.reset();
        ++chunks_;
    }
    // Keep the undecoded tail at the front so the buffer stays small.
    if (pendingPos_ > 0 && pendingPos_ >= pending_.size() / 2) {
        // With 100 bytes pending and pendingPos_ at 60, the 60 decoded bytes go and the 40-byte
        // tail moves to the front.
        pending_.erase(0, pendingPos_);
        pendingPos_ = 0;
    }
    return true;
}

void AeadChunkReader::take(std::size_t n)
{
    taken_ = std::min(plain_.size(), taken_ + n);
    if (taken_ == plain_.size()) {
        plain_.clear();
        taken_ = 0;
    }
}

std::string aeadSealPacket(AeadMethod method, std::string_view masterKey, std::string_view plain)
{
    // The salt starts the output and seal appends ciphertext and tag after it: 100 bytes under
    // aes-256-gcm become 32 + 100 + 16 = 148.
    std::string out = randomBytes(aeadKeySize(method));
    AeadCipher cipher(method, aeadSubkey(masterKey, out));
    cipher.seal(plain, out);
    return out;
}

std::optional<std::string> aeadOpenPacket(AeadMethod method, std::string_view masterKey, std::string_view packet)
{
    const std::size_t saltSize = aeadKeySize(method);
    // A 148-byte aes-256-gcm packet yields 148 − 32 − 16 = 100 plaintext bytes; anything shorter
    // than salt plus tag cannot be a packet.
    if (packet.size() < saltSize + kAeadTagSize)
        return std::nullopt;
    AeadCipher cipher(method, aeadSubkey(masterKey, packet.substr(0, saltSize)));
    std::string plain(packet.size() - saltSize - kAeadTagSize, '\0');
    if (!cipher.open(packet.substr(saltSize), plain.data()))
        return std::nullopt;
    return plain;
}

} // namespace corvane::core
