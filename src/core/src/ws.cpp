/*
 * Runs the client side of a WebSocket connection over an already connected stream. wsConnect sends
 * the upgrade request with a fresh key, reads the answer head up to its blank line, and checks the
 * status and accept value before wrapping the inner stream in a WsStream. Any bytes the server
 * sent after the head go to that stream's WsFrameReader, which gathers data-frame payloads and
 * records close or malformed frames. WsStream reads from the inner stream until the reader has
 * payload to hand out, and sends each write as one masked client frame built by wsClientFrame.
 */
#include "ws.hpp"

#include "util.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace corvane::core {

namespace {

// A frame that declares more than 16 MiB of payload marks the stream Broken, so a bad length
// cannot make the reader buffer without end.
constexpr std::size_t kMaxFramePayload = 16 * 1024 * 1024;
// Limits how many answer bytes are read while waiting for the blank line that ends the upgrade
// answer's head.
constexpr std::size_t kMaxHandshakeAnswer = 16 * 1024;

// Returns n random bytes from OpenSSL; they serve as the handshake key and as each frame's mask.
std::string randomText(std::size_t n)
{
    std::string out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
    return out;
}

// A Stream that carries its payload inside WebSocket frames over inner_: reads are served by the
// frame reader, and writes go out as client frames.
class WsStream : public Stream
{
public:
    WsStream(std::unique_ptr<Stream> inner, std::string leftover)
        : inner_(std::move(inner))
    {
        // The bytes that arrived with the handshake answer may already hold frames, so they are
        // fed first to keep them ahead of anything read later.
        reader_.feed(leftover);
    }

    task<std::size_t> readSome(asio::mutable_buffer buf, error_code& ec) override
    {
        char chunk[16 * 1024];
        // This loops because one chunk can end in the middle of a frame, or hold only ping or pong
        // frames, which add no payload.
        while (reader_.available().empty()) {
            // Payload decoded before a close frame is still handed out first, because this check
            // runs only once nothing is left to hand out.
            if (reader_.status() == WsFrameReader::Status::Closed) {
                ec = asio::error::eof;
                co_return 0;
            }
            if (reader_.status() == WsFrameReader::Status::Broken) {
                ec = asio::error::connection_aborted;
                co_return 0;
            }
            const std::size_t n = co_await inner_->readSome(asio::buffer(chunk), ec);
            if (ec)
                co_return 0;
            reader_.feed(std::string_view(chunk, n));
        }
        // The loop ensures at least one byte of decoded payload is available at this point.
        co_return takeInto(reader_, buf);
    }

    task<void> writeAll(asio::const_buffer buf, error_code& ec) override
    {
        // out_ is reused from write to write; it must be cleared first because wsClientFrame
        // appends to it.
        out_.clear();
        // The whole buffer becomes a single frame with the default binary opcode.
        wsClientFrame(std::string_view(static_cast<const char*>(buf.data()), buf.size()), out_);
        co_await inner_->writeAll(asio::buffer(out_), ec);
    }

    std::string failureReason() const override
    {
        // readSome reports a broken frame only as connection_aborted, so the real cause is given
        // here.
        if (reader_.status() == WsFrameReader::Status::Broken)
            return "the server sent a malformed WebSocket frame";
        return inner_->failureReason();
    }

private:
    std::unique_ptr<Stream> inner_;
    WsFrameReader reader_;
    std::string out_;
};

// "" when the answer switches to WebSocket for our key, else why not.
std::string checkUpgradeAnswer(const std::string& head, const std::string& key)
{
    // Only a status line that begins with HTTP/1.1 101 is accepted; any other status line is
    // quoted in the refusal, cut at its line end or at 80 characters.
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
        return "WebSocket upgrade refused: \"" + head.substr(0, std::min<std::size_t>(head.find("\r\n"), 80)) + "\"";
    }
    // The accept value proves the server read our key, not a cached answer.
    const std::string proof = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The expected accept value is the base64 of the SHA-1 digest of the key joined with the
    // protocol's fixed suffix.
    EVP_Digest(proof.data(), proof.size(), digest, &len, EVP_sha1(), nullptr);
    const std::string expected = base64Encode(std::string(reinterpret_cast<char*>(digest), len));
    bool accepted = false;
    // Walks the header lines that follow the status line; each line ends at the next CRLF, and the
    // caller keeps a final CRLF on head so that every line has one.
    for (std::size_t p = head.find("\r\n") + 2; p < head.size();) {
        const auto e = head.find("\r\n", p);
        const std::string line = head.substr(p, e - p);
        p = e + 2;
        const auto colon = line.find(':');
        // Header names are compared without regard to case; if the header appears more than once,
        // the last one decides.
        if (colon != std::string::npos && iequals(line.substr(0, colon), "Sec-WebSocket-Accept")) {
            // Spaces after the colon are skipped, and the rest of the line must then equal
            // expected exactly.
            const auto v = line.find_first_not_of(' ', colon + 1);
            accepted = v != std::string::npos && line.substr(v) == expected;
        }
    }
    return accepted ? std::string() : std::string("WebSocket upgrade answer does not prove our key");
}

} // namespace

// Appends bytes to pending_ and decodes every complete frame at its front; a partial frame stays
// in pending_ until more bytes arrive. Once the status is Closed or Broken, all further input is
// ignored.
WsFrameReader::Status WsFrameReader::feed(std::string_view bytes)
{
    if (status_ != Status::Ok)
        return status_;
    // plain_ is reset only when everything decoded has been taken, so it does not grow over a long
    // connection and no untaken payload is lost.
    if (taken_ == plain_.size()) {
        plain_.clear();
        taken_ = 0;
    }
    pending_.append(bytes.data(), bytes.size());
    // at counts the bytes of fully decoded frames, which are erased from pending_ in one step
    // after the loop.
    std::size_t at = 0;
    for (;;) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        if (rest.size() < 2)
            break;
        // b0 holds FIN, the three reserved bits and the opcode; b1 holds the mask bit and the
        // 7-bit length.
        const auto b0 = uint8_t(rest[0]), b1 = uint8_t(rest[1]);
        const uint8_t opcode = b0 & 0x0f;
        if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) // no extensions; servers never mask
            return status_ = Status::Broken;
        std::size_t header = 2;
        uint64_t length = b1 & 0x7f;
        // A length of 126 or 127 means a 16-bit or 64-bit big-endian length follows; for example,
        // 126 followed by bytes 0x01 0x00 gives 256 payload bytes after a 4-byte header.
        if (length == 126) {
            if (rest.size() < 4)
                break;
            length = (uint64_t(uint8_t(rest[2])) << 8) | uint8_t(rest[3]);
            header = 4;
        } else if (length == 127) {
            if (rest.size() < 10)
                break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | uint8_t(rest[2 + i]);
            header = 10;
        }
        const bool control = opcode & 0x08;
        // Control frames (opcode 8 and above) must be unfragmented and no longer than 125 bytes.
        // Checking the length before waiting for the payload also rejects an oversized frame
        // early.
        if (length > kMaxFramePayload || (control && (length > 125 || !(b0 & 0x80))))
            return status_ = Status::Broken;
        if (rest.size() < header + length)
            break;
        const std::string_view payload = rest.substr(header, static_cast<std::size_t>(length));
        // Continuation, text and binary payloads are all joined in arrival order into plain_, with
        // frame and message boundaries dropped.
        if (opcode == 0 || opcode == 1 || opcode == 2)
            plain_.append(payload.data(), payload.size());
        else if (opcode == 8)
            status_ = Status::Closed;
        else if (opcode != 9 && opcode != 10)
            return status_ = Status::Broken;
        at += header + static_cast<std::size_t>(length);
        // Nothing more is decoded after a close frame; any bytes that follow it stay in pending_.
        if (status_ != Status::Ok)
            break;
    }
    pending_.erase(0, at);
    return status_;
}

void WsFrameReader::take(std::size_t n)
{
    // The amount is clamped, so taking more than is available simply empties it.
    taken_ = std::min(plain_.size(), taken_ + n);
}

// Appends one final frame to out: FIN with the opcode, then the length with the mask bit set in
// 7-, 16- or 64-bit form, the four mask bytes and the masked payload. For example, a 300-byte
// payload is preceded by 0xFE 0x01 0x2C and the mask.
void wsClientFrame(std::string_view payload, std::string& out, uint8_t opcode)
{
    out += static_cast<char>(0x80 | opcode);
    const std::size_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else if (n <= 0xffff) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            out += static_cast<char>((uint64_t(n) >> (8 * i)) & 0xff);
    }
    const std::string mask = randomText(4);
    out += mask;
    const std::size_t at = out.size();
    out.append(payload.data(), n);
    // Each payload byte is XORed with mask byte i mod 4.
    for (std::size_t i = 0; i < n; ++i)
        out[at + i] = static_cast<char>(out[at + i] ^ mask[i & 3]);
}

// Writes the upgrade request, then reads until the blank line that ends the answer head. It fails
// on a read error, or once 16 KiB have been read without finding that line.
task<std::unique_ptr<Stream>> wsConnect(std::unique_ptr<Stream> inner, const WsOptions& options,
                                        const std::string& server, std::string& error)
{
    const std::string key = base64Encode(randomText(16));
    // A path without a leading slash gets one, so an empty path becomes "/".
    const std::string path = options.path.empty() || options.path[0] != '/' ? "/" + options.path : options.path;
    std::string request = "GET ";
    request += path;
    request += " HTTP/1.1\r\nHost: ";
    // A non-empty options.host is used for the Host header; otherwise the server name is used.
    request += options.host.empty() ? server : options.host;
    request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    request += key;
    request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    error_code ec;
    co_await inner->writeAll(asio::buffer(request), ec);
    std::string answer;
    char chunk[4096];
    std::size_t end = std::string::npos;
    // The cap is checked before each read, so the answer can exceed 16 KiB by at most one chunk.
    while (!ec && (end = answer.find("\r\n\r\n")) == std::string::npos && answer.size() < kMaxHandshakeAnswer) {
        const std::size_t n = co_await inner->readSome(asio::buffer(chunk), ec);
        answer.append(chunk, n);
    }
    // If the request write failed, ec is already set and the loop never read anything.
    if (ec || end == std::string::npos) {
        error = "WebSocket upgrade failed: " + (ec ? ec.message() : std::string("answer too long"));
        co_return nullptr;
    }
    // The head is passed with its final CRLF so that every header line ends in one.
    error = checkUpgradeAnswer(answer.substr(0, end + 2), key);
    if (!error.empty())
        co_return nullptr;
    // Anything after the blank line is already frame data, so it goes to the new stream's reader.
    co_return std::make_unique<WsStream>(std::move(inner), answer.substr(end + 4));
}

} // namespace corvane::core
