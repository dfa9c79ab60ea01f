// TLS towards a proxy server, through OpenSSL: certificates checked against
// the system's store (OpenSSL's default paths, so the standard SSL_CERT_FILE
// and SSL_CERT_DIR variables apply), the name checked, SNI and ALPN sent.
// Skipping the check happens only where the configuration says so.
#pragma once

#include "config.hpp"
#include "log.hpp"
#include "stream.hpp"

#include <boost/asio/ssl.hpp>

#include <memory>

namespace corvane::core {

class TlsStream : public Stream
{
public:
    TlsStream(tcp::socket& socket, asio::ssl::context& ctx)
        : ssl_(socket, ctx)
    {
    }
    asio::ssl::stream<tcp::socket&>& ssl() { return ssl_; }

    task<std::size_t> readSome(asio::mutable_buffer buf, error_code& ec) override
    {
        co_return co_await ssl_.async_read_some(buf, no_throw(ec));
    }
    task<void> writeAll(asio::const_buffer buf, error_code& ec) override
    {
        co_await asio::async_write(ssl_, buf, no_throw(ec));
    }

private:
    asio::ssl::stream<tcp::socket&> ssl_;
};

// One outbound's TLS settings; made once per start.
class TlsClient
{
public:
    // `name` names the outbound in the warning that skip-cert-verify gives.
    TlsClient(const TlsOptions& options, const std::string& server, const std::string& name, Logger& log);
    // Handshakes over the connected socket. On failure returns null and sets
    // `error` to a line for the log.
    task<std::unique_ptr<TlsStream>> connect(tcp::socket& socket, std::string& error);

private:
    TlsOptions options_;
    std::string server_;
    asio::ssl::context ctx_;
};

} // namespace corvane::core
