// The HTTP controller: /version, /connections and the /traffic WebSocket.
#pragma once

#include "net.hpp"

#include <memory>
#include <string>

namespace corvane::core {

class Runtime;

class Controller
{
public:
    explicit Controller(Runtime& rt);
    ~Controller();
    // Binds and starts accepting. Returns an error text or "".
    std::string start();
    void close();

private:
    task<void> acceptLoop();
    Runtime& rt_;
    tcp::acceptor acceptor_;
};

} // namespace corvane::core
