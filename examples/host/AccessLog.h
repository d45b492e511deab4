// One line per request: time, method, path, status, scheme, user, domain, and "mutual" when a
// completed Negotiate exchange sent the client its final token ("-" otherwise). Never a token, a
// header value or a password.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace negauth::demo {

class AccessLog {
public:
    // An empty path logs nothing.
    explicit AccessLog(const std::string& path);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    void Record(const std::string& method, const std::string& path, int status,
                const std::string& scheme, const std::string& user, const std::string& domain,
                bool finalTokenSent);

private:
    std::mutex mutex;
    std::FILE* file = nullptr;
};

}  // namespace negauth::demo
