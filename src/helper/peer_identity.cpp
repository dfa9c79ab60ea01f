// Linux: SO_PEERCRED (credentials at connect time) and SO_PEERGROUPS.
// macOS: getpeereid, with the supplementary groups from the user database.
#include "peer_identity.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <pwd.h>
#include <vector>
#endif

namespace corvane::helper {

// Credentials come from the connected socket through the kernel; nullopt means none could be read,
// and on platforms other than Linux and macOS the result is always nullopt.
std::optional<PeerIdentity> peerIdentity(int fd)
{
    PeerIdentity peer;
#if defined(__linux__)
    struct ucred cred
    {
    };
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
#if defined(SO_PEERGROUPS)
    std::vector<gid_t> groups(64);
    // The buffer starts with room for 64 groups; on ERANGE the kernel reports the bytes it needs,
    // so the buffer grows to that plus one entry and is tried again, four times at most. If every
    // attempt fails, groups stays empty and only the primary gid counts.
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            peer.groups = std::move(groups);
            break;
        }
        if (errno != ERANGE)
            break; // older kernels: the primary group alone decides
        groups.resize(bytes / sizeof(gid_t) + 1);
    }
#endif
#elif defined(__APPLE__)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0)
        return std::nullopt;
    peer.uid = uid;
    peer.gid = gid;
    // Supplementary groups come from the user database entry for the uid; when the uid has no
    // entry they stay empty.
    if (const passwd* pw = ::getpwuid(uid)) {
        int count = 64;
        std::vector<int> groups(static_cast<std::size_t>(count));
        if (::getgrouplist(pw->pw_name, static_cast<int>(gid), groups.data(), &count) == -1) {
            groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(pw->pw_name, static_cast<int>(gid), groups.data(), &count);
        }
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        for (int g : groups)
            peer.groups.push_back(static_cast<gid_t>(g));
    }
#else
    // No trustworthy peer id on this platform: refuse everyone.
    (void)fd;
    return std::nullopt;
#endif
    return peer;
}

// Root always passes; otherwise a listed uid passes, or a listed gid equal to the primary gid or
// to any supplementary group. Example: uid 1000 with groups {1000, 27} passes when allowGids is
// {27}.
bool isCallerAllowed(const PeerIdentity& peer, const std::vector<uid_t>& allowUids, const std::vector<gid_t>& allowGids)
{
    if (peer.uid == 0)
        return true;
    if (std::find(allowUids.begin(), allowUids.end(), peer.uid) != allowUids.end())
        return true;
    for (gid_t g : allowGids) {
        if (g == peer.gid || std::find(peer.groups.begin(), peer.groups.end(), g) != peer.groups.end())
            return true;
    }
    return false;
}

} // namespace corvane::helper
