/*
 * Turns the text of a replay store's address into host, port, key prefix and login, and can then
 * load the password from a file. Parsing narrows one view of the text step by step: the scheme
 * goes first, then the path, then the user information, which leaves host and port. The result is
 * built in a local object and moved out only at the end, so a refused text leaves the caller's
 * endpoint as it was. A password file must be read after the parsing, which replaces the whole
 * endpoint, password included.
 */
#include "replay/RedisEndpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/FileDescriptor.h"

namespace negauth::replay {
namespace {

constexpr std::size_t kPasswordLimit = 4096;

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

// RFC 3986's %XX escapes, into `out`; false on a broken escape.
template <typename Out>
bool PercentDecode(std::string_view text, Out& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after its '%'. "%41" passes at i = 0 and gives 4 * 16 + 1
        // = 65, an 'A', while "%4" is refused. What was decoded before a broken escape stays in
        // `out`.
        if (i + 2 >= text.size()) {
            return false;
        }
        const std::optional<int> high = HexDigit(text[i + 1]);
        const std::optional<int> low = HexDigit(text[i + 2]);
        if (!high || !low) {
            return false;
        }
        out.push_back(static_cast<char>(*high * 16 + *low));
        i += 2;
    }
    return true;
}

}  // namespace

bool RedisEndpoint::Parse(const std::string& text, RedisEndpoint& endpoint, std::string& why) {
    std::string_view rest = text;
    RedisEndpoint read;
    constexpr std::string_view kScheme = "redis://";
    if (rest.starts_with(kScheme)) {
        rest.remove_prefix(kScheme.size());
        // The path begins at the first '/' after the scheme, so one inside the user or password
        // must be written %2F. The prefix itself is not percent-decoded.
        if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
            read.prefix = std::string(rest.substr(slash + 1));
            read.hasPrefix = !read.prefix.empty();
            rest = rest.substr(0, slash);
        }
        // The user information ends at the authority's last '@': a password may hold one.
        if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
            const std::string_view userInfo = rest.substr(0, at);
            rest.remove_prefix(at + 1);
            // The first ':' ends the user, so a password may hold more of them. Without one,
            // substr(0, npos) takes everything as the user and the password stays empty.
            const std::size_t colon = userInfo.find(':');
            const std::string_view user = userInfo.substr(0, colon);
            if (!PercentDecode(user, read.user)) {
                why = "the replay store URL's user has a broken %-escape";
                return false;
            }
            if (colon != std::string_view::npos &&
                !PercentDecode(userInfo.substr(colon + 1), read.password)) {
                read.password.Wipe();
                why = "the replay store URL's password has a broken %-escape";
                return false;
            }
        }
    } else if (rest.starts_with("rediss://")) {
        why = "the replay store's URL asks for TLS (rediss://), which this build does not speak";
        return false;
    } else if (rest.find("://") != std::string_view::npos) {
        why = "the replay store's URL is not a redis:// one";
        return false;
    }
    std::string_view host = rest;
    std::string_view port;
    bool hasPort = false;
    // "[::1]:7000" gives host "::1" and port "7000"; "[::1]" keeps the default port. Without
    // brackets the last ':' starts the port, so an IPv6 address needs them.
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            why = "the replay store's address has an unclosed '['";
            return false;
        }
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                why = "the replay store's address has text after its ']'";
                return false;
            }
            port = after.substr(1);
            hasPort = true;
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        hasPort = true;
    }
    if (host.empty()) {
        why = "the replay store's address names no host";
        return false;
    }
    if (hasPort) {
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos) {
            why = "the replay store's port is not a number";
            return false;
        }
        read.port = std::string(port);
    }
    read.host = std::string(host);
    endpoint = std::move(read);
    return true;
}

bool RedisEndpoint::ReadPasswordFile(const std::string& path, std::string& why) {
    const auto failure = [&](const char* what, int error) {
        why = "the replay store's password file " + path + ": " + what +
              (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
        return false;
    };
    // The checks below look at the open descriptor, not the path, so they hold for the very file
    // that is read. O_NOFOLLOW concerns the last part of the path alone; links among its
    // directories are followed.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        return failure("cannot be opened", errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return failure("cannot be examined", errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return failure("is not a regular file", 0);
    }
    if (status.st_uid != ::geteuid()) {
        return failure("belongs to another user", 0);
    }
    if ((status.st_mode & (S_IRWXO | S_IWGRP)) != 0) {
        return failure("may be read by others or written by the group (mode 0600 or 0640 wanted)",
                       0);
    }
    if (static_cast<std::uint64_t>(status.st_size) > kPasswordLimit) {
        return failure("is larger than 4 KiB", 0);
    }
    // The file may grow after fstat, so the limit is checked again while reading. With 4096 bytes
    // read there is still room for one more: filling it shows the file is too large, and read is
    // not asked for 0 bytes, which would look like its end.
    std::array<char, kPasswordLimit + 1> buffer;
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data() + length, buffer.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            SecureZero(buffer.data(), length);
            return failure("cannot be read", errno);
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
        if (length > kPasswordLimit) {
            SecureZero(buffer.data(), length);
            return failure("is larger than 4 KiB", 0);
        }
    }
    std::size_t end = length;
    // "secret\r\n" gives "secret", and "secret\n\n" keeps one '\n'. A file holding just a line
    // break gives an empty password, which means no AUTH.
    if (end > 0 && buffer[end - 1] == '\n') {
        --end;
        if (end > 0 && buffer[end - 1] == '\r') {
            --end;
        }
    }
    password = SecretBytes(std::string_view(buffer.data(), end));
    SecureZero(buffer.data(), length);
    return true;
}

}  // namespace negauth::replay
