#include "host/AccessLog.h"

#include <ctime>

namespace negauth::demo {
namespace {

// Fields are separated by blanks: keep a client's text from forging a field or a line.
std::string Field(const std::string& text) {
    if (text.empty()) {
        return "-";
    }
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u <= 0x20 || u == 0x7F ? '_' : c);
    }
    return out;
}

}  // namespace

AccessLog::AccessLog(const std::string& path) {
    if (!path.empty()) {
        file = std::fopen(path.c_str(), "a");
    }
}

AccessLog::~AccessLog() {
    if (file != nullptr) {
        std::fclose(file);
    }
}

void AccessLog::Record(const std::string& method, const std::string& path, int status,
                       const std::string& scheme, const std::string& user,
                       const std::string& domain, bool finalTokenSent) {
    if (file == nullptr) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(file, "%s %s %s %d %s %s %s %s\n", when, Field(method).c_str(),
                 Field(path).c_str(), status, Field(scheme).c_str(), Field(user).c_str(),
                 Field(domain).c_str(), finalTokenSent ? "mutual" : "-");
    std::fflush(file);
}

}  // namespace negauth::demo
