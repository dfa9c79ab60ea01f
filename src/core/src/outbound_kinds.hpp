// The factories of each outbound kind, one file each; makeOutbound() picks.
#pragma once

#include "outbound.hpp"

namespace corvane::core {

std::unique_ptr<Outbound> makeDirectOutbound(Runtime& rt);
std::unique_ptr<Outbound> makeSocks5Outbound(Runtime& rt, const OutboundConfig& ob);
std::unique_ptr<Outbound> makeHttpOutbound(Runtime& rt, const OutboundConfig& ob);
std::unique_ptr<Outbound> makeShadowsocksOutbound(Runtime& rt, const OutboundConfig& ob);
std::unique_ptr<Outbound> makeTrojanOutbound(Runtime& rt, const OutboundConfig& ob);
std::unique_ptr<Outbound> makeVlessOutbound(Runtime& rt, const OutboundConfig& ob);
std::shared_ptr<DatagramRelay> makeDirectUdp(Runtime& rt);

} // namespace corvane::core
