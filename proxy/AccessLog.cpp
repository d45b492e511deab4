#include "proxy/AccessLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "proxy/LogText.h"

namespace negauth::proxy {
namespace {

void Field(std::string& line, std::string_view text) {
    line.push_back(' ');
    AppendField(line, text);
}

void Negauth(std::string& line, const AccessRecord& record) {
    line = IsoTime();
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
}

void Quoted(std::string& line, std::string_view text) {
    line += " \"";
    if (!text.empty()) {
        AppendField(line, text, '"');
    } else {
        line.push_back('-');
    }
    line.push_back('"');
}

void Common(std::string& line, const AccessRecord& record) {
    line.clear();
    AppendField(line, record.client);
    line += " - ";
    AppendField(line, record.user);
    line += " [" + CommonTime() + "] \"";
    AppendField(line, record.method, '"');
    line.push_back(' ');
    AppendField(line, record.path, '"');
    line.push_back(' ');
    AppendField(line, record.protocol, '"');
    line += "\" " + std::to_string(record.status) + " " + std::to_string(record.bytes);
}

void Json(std::string& line, const AccessRecord& record) {
    const auto text = [&line](const char* name, std::string_view value) {
        line += ",\"";
        line += name;
        line += "\":";
        AppendJson(line, value);
    };
    line = "{\"time\":";
    AppendJson(line, IsoTime());
    text("client", record.client);
    text("request_id", record.requestId);
    text("method", record.method);
    text("path", record.path);
    line += ",\"status\":" + std::to_string(record.status);
    line += ",\"bytes\":" + std::to_string(record.bytes);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", record.milliseconds);
    line += ",\"duration_ms\":";
    line += duration;
    text("user", record.user);
    text("domain", record.domain);
    text("scheme", record.scheme);
    text("mechanism", record.mechanism);
    line += ",\"upstream_status\":";
    line += record.upstreamStatus == 0 ? "null" : std::to_string(record.upstreamStatus);
    line += "}";
}

}  // namespace

AccessLog::AccessLog(const char* path, AccessLogFormat format) : format(format) {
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
    // One buffer per thread, kept between requests: no allocation once it has grown.
    thread_local std::string line;
    switch (format) {
        case AccessLogFormat::Negauth:
            Negauth(line, record);
            break;
        case AccessLogFormat::Common:
            Common(line, record);
            break;
        case AccessLogFormat::Combined:
            Common(line, record);
            Quoted(line, record.referer);
            Quoted(line, record.userAgent);
            break;
        case AccessLogFormat::Json:
            Json(line, record);
            break;
    }
    line.push_back('\n');
    // A log that cannot be written does not stop the service.
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
}

}  // namespace negauth::proxy
