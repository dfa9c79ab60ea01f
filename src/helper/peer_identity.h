// Who is on the other end of an accepted connection, as the kernel says, and
// whether the installation lets that caller in.
#pragma once

#include <optional>
#include <sys/types.h>
#include <vector>

namespace corvane::helper {

struct PeerIdentity
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups, when the platform tells
};

// Empty when the kernel gives no credentials: such a caller is refused.
std::optional<PeerIdentity> peerIdentity(int fd);

bool isCallerAllowed(const PeerIdentity& peer, const std::vector<uid_t>& allowUids,
                     const std::vector<gid_t>& allowGids);

} // namespace corvane::helper
