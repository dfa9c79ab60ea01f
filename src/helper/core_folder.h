// Where the core runs, and what it reads besides its standard input: a
// folder of root's own for each start, inside the helper's state folder.
// The core runs as root and opens files by name; a name in the caller's tree
// can be swapped between the helper's check and the core's open, so the
// helper copies what it checked (through the descriptor it checked) into
// this folder, and the core is pointed at the copies and works in here.
#pragma once

#include "unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::helper {

class CoreFolder
{
public:
    // What one core's copies may hold together: they are made while everyone
    // else waits, and the state folder may live in memory (/run).
    static constexpr std::uint64_t kMaxCopyBytes = 64ull * 1024 * 1024;

    CoreFolder() = default;
    CoreFolder(UniqueFd parent, UniqueFd fd, std::string name, std::string path);
    CoreFolder(CoreFolder&& other) noexcept = default;
    CoreFolder& operator=(CoreFolder&& other) noexcept;
    CoreFolder(const CoreFolder&) = delete;
    CoreFolder& operator=(const CoreFolder&) = delete;
    // Removes the folder with everything in it (the copies, and whatever the
    // core left there).
    ~CoreFolder();

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    const std::string& path() const { return m_path; }

    // Copies everything `source` holds into a new file `name` of this folder
    // (mode 0600) and returns the copy's absolute path; refused once the
    // copies together pass kMaxCopyBytes. `key` names the member in the
    // error.
    std::optional<std::string> copyIn(int source, const std::string& name, const std::string& key,
                                      std::string& error);

private:
    void remove();

    UniqueFd m_parent;
    UniqueFd m_fd;
    std::string m_name;
    std::string m_path;
    std::uint64_t m_copied = 0;
};

class StateFolder
{
public:
    // Takes (creating it, mode 0700, when missing) the helper's state folder:
    // it and every folder above it must be root's and writable by nobody
    // else. Folders that an earlier helper which is no longer running left
    // behind are removed.
    bool open(const std::string& path, std::string& error);

    // A new, empty folder for one core.
    std::optional<CoreFolder> newCoreFolder(std::string& error) const;

    const std::string& path() const { return m_path; }

private:
    UniqueFd m_fd;
    std::string m_path; // canonical
};

} // namespace corvane::helper
