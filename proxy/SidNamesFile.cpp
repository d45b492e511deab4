/*
 * Opens the SID map, checks the open file's type, mode, owner and size, reads it whole and hands
 * the text to SidNames::Parse. Failures here and in Parse alike surface as SidNamesError.
 */
#include "proxy/SidNamesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace negauth::proxy {
namespace {

// Owns the descriptor, so a throw from any check in ReadSidNames still closes it. A copy would
// close the same number twice, hence the deleted copies.
class OpenFile {
public:
    explicit OpenFile(int fd) noexcept : fd(fd) {}
    ~OpenFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const noexcept { return fd; }

private:
    int fd;
};

}  // namespace

SidNames ReadSidNames(const std::string& path) {
    const auto fail = [&path](const std::string& why) { throw SidNamesError(path + ": " + why); };
    // Non-blocking: a FIFO put in its place must not hang the start; fstat refuses it next.
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        fail(std::string("cannot open the SID map file: ") + std::strerror(errno));
    }
    struct stat status {};
    // Asks about the descriptor and not the path, so the checks and the reads concern the same
    // file even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) {
        fail(std::string("cannot read the SID map file: ") + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        fail("the SID map is not a regular file");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fail("the SID map may be written by its group or by others (chmod go-w)");
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        fail("the SID map belongs to another user (root's or the proxy's own only)");
    }
    if (static_cast<unsigned long long>(status.st_size) > SidNames::kMaxBytes) {
        fail("the SID map is larger than 1 MiB");
    }
    std::string text;
    char block[8192];
    for (;;) {
        const ssize_t got = ::read(file.get(), block, sizeof block);
        // A signal interrupted the read before it gave any bytes; nothing is lost by reading
        // again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail(std::string("cannot read the SID map file: ") + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
        // It may grow while read: Parse refuses what ends past the limit.
        if (text.size() > SidNames::kMaxBytes) {
            break;
        }
    }
    return SidNames::Parse(text, path);
}

}  // namespace negauth::proxy
