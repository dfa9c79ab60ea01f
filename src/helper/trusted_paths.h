// Files the helper runs or hands to the core as root must be out of every
// caller's reach: a core that its user can rewrite (as a drag-installed app
// bundle is) would be that user's code running as root.
#pragma once

#include <string>

namespace corvane::helper {

// Why someone other than the trusted owners could change `path`, or empty
// when nobody else can. The trusted owners are root and the helper's own
// effective user (root in production; a developer's own runs stay usable).
// Checked on the canonical path: the file must be a regular file and no
// file or folder on the way may belong to anyone else or be writable by
// group or others, except a folder with the sticky bit (such as /tmp), in
// which nobody can rename or replace the trusted entry below it. `what`
// names the file in the answer ("the core executable").
std::string untrustedPathReason(const std::string& path, const std::string& what);

// The same for a folder the helper keeps files in: the folder and every one
// above it belong to a trusted owner and are not writable by group or others
// (except with the sticky bit).
std::string untrustedFolderReason(const std::string& path, const std::string& what);

} // namespace corvane::helper
