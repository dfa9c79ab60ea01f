/*
 * Builds one OpenSSL client context per outbound, holding the minimum version, whether
 * certificates are checked, and the ALPN list. For each connection it wraps the connected socket
 * in a TlsStream, sets SNI and the expected name or address on that stream, and runs the
 * handshake. Connection failures come back as a log line with a null stream; only configuration
 * problems in the constructor throw.
 */
#include "tls.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace corvane::core {

TlsClient::TlsClient(const TlsOptions& options, const std::string& server, const std::string& name, Logger& log)
    : options_(options)
    , server_(server)
    , ctx_(asio::ssl::context::tls_client)
{
    // Refuses anything older than TLS 1.2 during the handshake.
    SSL_CTX_set_min_proto_version(ctx_.native_handle(), TLS1_2_VERSION);
    if (options_.insecure) {
        ctx_.set_verify_mode(asio::ssl::verify_none);
        log.warn("proxy \"" + name + "\": skip-cert-verify is set, the server's certificate is not checked");
    } else {
        error_code ec;
        ctx_.set_default_verify_paths(ec);
        if (ec)
            throw std::runtime_error("proxy \"" + name + "\": cannot load the system's certificates: " + ec.message());
        ctx_.set_verify_mode(asio::ssl::verify_peer);
    }
    if (!options_.alpn.empty()) {
        std::string wire;
        // ALPN goes on the wire as a list of length-prefixed names, e.g. {"h2", "http/1.1"}
        // becomes \x02h2\x08http/1.1; the one-byte prefix is why each name must be 1 to 255 bytes.
        for (const auto& p : options_.alpn) {
            if (p.empty() || p.size() > 255)
                throw std::runtime_error("proxy \"" + name + "\": ALPN names must be 1 to 255 bytes");
            wire += static_cast<char>(p.size());
            wire += p;
        }
        SSL_CTX_set_alpn_protos(ctx_.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned>(wire.size()));
    }
}

task<std::unique_ptr<TlsStream>> TlsClient::connect(tcp::socket& socket, std::string& error)
{
    auto stream = std::make_unique<TlsStream>(socket, ctx_);
    SSL* ssl = stream->ssl().native_handle();
    // serverName from the configuration overrides the server address both for SNI and for the
    // certificate check.
    const std::string name = options_.serverName.empty() ? server_ : options_.serverName;
    // A successful parse means the name is an address literal; parseEc set means it is a host
    // name.
    error_code parseEc;
    (void)asio::ip::make_address(name, parseEc);
    // SNI carries names only, never addresses.
    if (parseEc)
        SSL_set_tlsext_host_name(ssl, name.c_str());
    if (!options_.insecure) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // A certificate name with a wildcard inside a label, such as "f*.example.com", is not
        // accepted as a match.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // A host name is checked against the certificate's DNS names, an address literal against
        // its IP entries; a false return means OpenSSL refused the value itself.
        const bool ok = parseEc ? X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) == 1
                                : X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1;
        if (!ok) {
            error = "TLS: cannot check the name \"" + name.substr(0, 80) + "\"";
            co_return nullptr;
        }
    }
    error_code ec;
    co_await stream->ssl().async_handshake(asio::ssl::stream_base::client, no_throw(ec));
    if (ec) {
        std::string why = ec.message();
        // When verification failed, the certificate error is more telling than the generic
        // handshake error, so it replaces it; names are cut to 80 characters to keep the log line
        // short.
        if (const long v = SSL_get_verify_result(ssl); v != X509_V_OK && !options_.insecure)
            why = std::string("certificate not trusted: ") + X509_verify_cert_error_string(v);
        error = "TLS handshake with " + name.substr(0, 80) + " failed: " + why;
        co_return nullptr;
    }
    co_return stream;
}

} // namespace corvane::core
