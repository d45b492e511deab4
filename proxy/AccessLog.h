// One line per request, in one of four forms:
//   negauth   time, method, path, status, scheme, user, domain, "mutual" when a completed
//             Negotiate exchange sent the client its final token, the mechanism (Kerberos,
//             NTLM), and "bound" when the request carried no credentials and was served as the
//             identity its connection is bound to ("-" for each that does not apply)
//   common    Apache's: client, -, user, [time], "request line", status, bytes
//   combined  common, then "referer" "user agent"
//   json      one object: time, client, request id, method, path, status, bytes, duration in
//             ms, user, domain, scheme, mechanism, upstream status
// Never a token, a header value beyond the referer and the user agent, or a password.
//
// Each line is one write(2) to a file opened for appending, so threads and worker processes
// share the file without a lock and lines never interleave.
#pragma once

#include <cstddef>
#include <string_view>

namespace negauth::proxy {

enum class AccessLogFormat { Negauth, Common, Combined, Json };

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
    std::string_view client;
    std::string_view requestId;
    std::string_view protocol = "HTTP/1.1";
    std::string_view referer;
    std::string_view userAgent;
    std::size_t bytes = 0;    // of the response's body
    double milliseconds = 0;  // from the request's first byte to its answer
    int upstreamStatus = 0;   // 0: not forwarded
};

class AccessLog {
public:
    // An empty path logs nothing. Raises std::runtime_error when the file cannot be opened for
    // appending: a log that was asked for is never dropped in silence.
    AccessLog(const char* path, AccessLogFormat format);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    void Record(const AccessRecord& record) const;

private:
    int fd = -1;
    AccessLogFormat format;
};

}  // namespace negauth::proxy
