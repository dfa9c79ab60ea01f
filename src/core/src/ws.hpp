// WebSocket as a transport under a proxy protocol (RFC 6455, client side):
// the upgrade handshake with its accept check, masked binary frames out,
// and a decoder for the server's frames however the bytes arrive.
#pragma once

#include "config.hpp"
#include "stream.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::core {

// Decodes frames from the server. Data frames' payloads collect in
// available(); a close frame ends the stream; pings are answered by nobody
// (the relay has no spare writer) and are skipped, which servers tolerate.
class WsFrameReader
{
public:
    enum class Status { Ok, Closed, Broken };
    Status feed(std::string_view bytes);
    std::string_view available() const { return std::string_view(plain_).substr(taken_); }
    void take(std::size_t n);
    Status status() const { return status_; }

private:
    std::string pending_;
    std::string plain_;
    std::size_t taken_ = 0;
    Status status_ = Status::Ok;
};

// A frame from the client: FIN, the opcode, the length and a fresh mask.
void wsClientFrame(std::string_view payload, std::string& out, uint8_t opcode = 2);

// Upgrades `inner` (already connected, TLS or not) and gives the framed
// stream, or null with `error` set.
task<std::unique_ptr<Stream>> wsConnect(std::unique_ptr<Stream> inner, const WsOptions& options,
                                        const std::string& server, std::string& error);

} // namespace corvane::core
