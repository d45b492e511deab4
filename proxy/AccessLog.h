// One line per request: time, method, path, status, scheme, user, domain, "mutual" when a
// completed Negotiate exchange sent the client its final token, the mechanism (Kerberos, NTLM),
// and "bound" when the request carried no credentials and was served as the identity its
// connection is bound to ("-" for each that does not apply). Never a token, a header value or a
// password.
//
// Each line is one write(2) to a file opened for appending, so threads and worker processes
// share the file without a lock and lines never interleave.
#pragma once

#include <string_view>

namespace negauth::proxy {

struct AccessRecord {
    std::string_view method;
    std::string_view path;
    int status = 0;
    std::string_view scheme;
    std::string_view user;
    std::string_view domain;
    bool mutual = false;
    std::string_view mechanism;
    bool bound = false;
};

class AccessLog {
public:
    // An empty path logs nothing. Raises std::runtime_error when the file cannot be opened for
    // appending: a log that was asked for is never dropped in silence.
    explicit AccessLog(const char* path);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    void Record(const AccessRecord& record) const;

private:
    int fd = -1;
};

}  // namespace negauth::proxy
