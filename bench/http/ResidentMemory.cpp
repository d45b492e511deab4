/*
 * Sums the resident memory of a process and its descendants from the status files under /proc. One
 * pass over the process list records parent links, then a walk from the root adds up each process
 * it reaches.
 */
#include "bench/http/ResidentMemory.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace negauth::bench::http {
namespace {

// Gives -1 if the process has gone or its status has no such line. stol skips the blanks before
// the number and stops at the unit after it.
long StatusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

}  // namespace

long ResidentKib(pid_t root) {
    // Parent links of every process, to find the tree under `root`.
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const long parent = StatusField(pid, "PPid:");
        // Drops processes that vanished since the listing (-1) and those without a parent (0).
        if (parent > 0) {
            children.emplace(static_cast<pid_t>(parent), pid);
        }
    }
    long total = 0;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        const long resident = StatusField(pid, "VmRSS:");
        // A process that has exited meanwhile reads as -1 and must not lower the total.
        total += resident > 0 ? resident : 0;
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it) {
            pending.push_back(it->second);
        }
    }
    return total;
}

}  // namespace negauth::bench::http
