// clash-rs: the development core as a process. See ../README.md.
#include "config.hpp"
#include "core.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kUsage = "usage: clash-rs [-c FILE|-] [-d DIR] [-l FILE]\n"
                               "  -c, -f, --config FILE   configuration file; \"-\" or none reads standard input\n"
                               "  -d, --directory DIR     working directory: relative paths start here\n"
                               "  -l, --log FILE          core log file (default: none)\n"
                               "  -h, --help              this text\n"
                               "Stops on SIGTERM or SIGINT. Exit status: 0 normal stop, 1 start or run\n"
                               "failure (the reason on standard error), 2 bad command line, 3 panic.\n";

// Puts relative paths under the working directory; an empty path, "-" for standard input, an
// absolute path or no directory pass unchanged, e.g. ("a.yaml", "/srv") gives "/srv/a.yaml".
std::string resolve(const std::string& path, const std::string& dir)
{
    if (path.empty() || path == "-" || path.front() == '/' || dir.empty())
        return path;
    return dir + "/" + path;
}

bool readAll(std::istream& in, std::string& out)
{
    // Reading stops once the text is longer than kMaxConfigBytes, so a larger input is read no
    // further but is still passed on over the limit.
    constexpr std::size_t limit = corvane::core::kMaxConfigBytes + 1;
    char chunk[65536];
    while (in && out.size() < limit) {
        in.read(chunk, sizeof chunk);
        out.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // End of input sets eofbit and failbit, which is the normal end; only badbit counts as a read
    // failure.
    return !in.bad();
}

} // namespace

int main(int argc, char** argv)
{
    std::string configPath = "-", dir, logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and skips it; an option with nothing after
        // it exits with status 2.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                std::cerr << "clash-rs: " << a << " needs a value\n" << kUsage;
                std::exit(2);
            }
            into = argv[++i];
        };
        if (a == "-c" || a == "-f" || a == "--config")
            value(configPath);
        else if (a == "-d" || a == "--directory")
            value(dir);
        else if (a == "-l" || a == "--log")
            value(logPath);
        else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "clash-rs: unknown argument " << a << "\n" << kUsage;
            return 2;
        }
    }
    std::string config;
    // Resolved against -d before it is read, as the log path is below; "-" stays standard input.
    configPath = resolve(configPath, dir);
    if (configPath == "-") {
        if (!readAll(std::cin, config)) {
            std::cerr << "clash-rs: cannot read the configuration from standard input\n";
            return 1;
        }
    } else {
        std::ifstream in(configPath, std::ios::binary);
        if (!in || !readAll(in, config)) {
            std::cerr << "clash-rs: cannot read " << configPath << ": " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    // true lets runCore handle SIGTERM and SIGINT itself; this process needs no runtime handle, so
    // the callback does nothing.
    auto run = corvane::core::runCore(config, resolve(logPath, dir), dir, true, [](corvane::core::Runtime*) {});
    if (run.panicked) {
        std::cerr << "clash-rs: panic\n";
        return 3;
    }
    // A non-empty text is the start or run failure, reported with status 1.
    if (!run.text.empty()) {
        std::cerr << "clash-rs: " << run.text << "\n";
        return 1;
    }
    return 0;
}
