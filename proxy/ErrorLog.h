// One line for every refusal and failure the proxy answers itself: the time, the request id, the
// client's address, the status and the reason (the library's category and codes, never a token,
// a header or a password), as Apache's error log has one per failed sign-in.
//
// To standard error unless a file is named; each line is one write(2), appended.
#pragma once

#include <string_view>

namespace negauth::proxy {

class ErrorLog {
public:
    // An empty path: standard error. Raises std::runtime_error when the file cannot be opened.
    explicit ErrorLog(const char* path);
    ~ErrorLog();
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    void Refusal(std::string_view requestId, std::string_view client, std::string_view method,
                 std::string_view path, int status, std::string_view reason) const;
    // A line about the host itself, not about one request: the time and the text.
    void Notice(std::string_view text) const;

private:
    int fd = 2;
    bool owned = false;
};

}  // namespace negauth::proxy
