#include "proxy/AccessLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

namespace negauth::proxy {
namespace {

// Fields are separated by blanks: keep a client's text from forging a field or a line.
void Field(std::string& line, std::string_view text) {
    line.push_back(' ');
    if (text.empty()) {
        line.push_back('-');
        return;
    }
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        line.push_back(u <= 0x20 || u == 0x7F ? '_' : c);
    }
}

}  // namespace

AccessLog::AccessLog(const char* path) {
    if (path != nullptr && *path != '\0') {
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
        if (fd < 0) {
            throw std::runtime_error(std::string("cannot open the access log ") + path + ": " +
                                     std::strerror(errno));
        }
    }
}

AccessLog::~AccessLog() {
    if (fd >= 0) {
        close(fd);
    }
}

void AccessLog::Record(const AccessRecord& record) const {
    if (fd < 0) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    const std::size_t whenLength = std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // One buffer per thread, kept between requests: no allocation once it has grown.
    thread_local std::string line;
    line.assign(when, whenLength);
    Field(line, record.method);
    Field(line, record.path);
    line += ' ';
    line += std::to_string(record.status);
    Field(line, record.scheme);
    Field(line, record.user);
    Field(line, record.domain);
    Field(line, record.mutual ? "mutual" : "");
    Field(line, record.mechanism);
    Field(line, record.bound ? "bound" : "");
    line.push_back('\n');
    // A log that cannot be written does not stop the service.
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
}

}  // namespace negauth::proxy
