// Common Asio includes and aliases for the development core.
#pragma once

#include <utility> // must precede Asio: its awaitable header uses std::exchange

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane::core {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
template <class T>
using task = asio::awaitable<T>;
using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr auto use_aw = asio::use_awaitable;

// Completion token that reports failures through `ec` instead of throwing.
inline auto no_throw(error_code& ec)
{
    return asio::redirect_error(asio::use_awaitable, ec);
}

} // namespace corvane::core
