/*
 * Builds each line whole in a string and hands it to a single write, on a file opened here or on
 * standard error. No lock is taken: each thread has its own buffer, and the descriptor does not
 * change after construction.
 */
#include "proxy/ErrorLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "proxy/LogText.h"

namespace negauth::proxy {

ErrorLog::ErrorLog(const char* path) {
    if (path != nullptr && *path != '\0') {
        // O_APPEND puts each write at the current end of the file, even when other processes write
        // to it too.
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
        if (fd < 0) {
            throw std::runtime_error(std::string("cannot open the error log ") + path + ": " +
                                     std::strerror(errno));
        }
        // Set only for a descriptor opened here, so the destructor leaves standard error open.
        owned = true;
    }
}

ErrorLog::~ErrorLog() {
    if (owned) {
        close(fd);
    }
}

void ErrorLog::Refusal(std::string_view requestId, std::string_view client, std::string_view method,
                       std::string_view path, int status, std::string_view reason) const {
    thread_local std::string line;
    line = IsoTime();
    line += " [";
    AppendField(line, requestId);
    line += "] client ";
    AppendField(line, client);
    line.push_back(' ');
    AppendField(line, method);
    line.push_back(' ');
    AppendField(line, path);
    line += " " + std::to_string(status) + ": ";
    // A reason ending in a newline or spaces loses them, since the line adds its own newline.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) {
        reason.remove_suffix(1);
    }
    AppendField(line, reason, '\n');
    line.push_back('\n');
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
}

void ErrorLog::Notice(std::string_view text) const {
    thread_local std::string line;
    line = IsoTime();
    line.push_back(' ');
    AppendField(line, text, '\n');
    line.push_back('\n');
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
}

}  // namespace negauth::proxy
