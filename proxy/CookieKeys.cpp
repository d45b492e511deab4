/*
 * Turns a key file into a list of ids and one block of key bytes, where the id at index i belongs
 * to the 32 bytes at i * 32. Load checks the opened file's type, owner, mode and size, reads it
 * into a buffer that is wiped on every exit, and passes the text to Parse. Parse goes over the
 * lines twice, first to size the block and then to fill it. Every failure is thrown as Error, so a
 * caller gets a complete set of keys or none.
 */
#include "proxy/CookieKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>

#include "proxy/HexValue.h"

namespace negauth::proxy {
namespace {

constexpr std::size_t kFileLimit = 64 * 1024;

bool IsIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// The carriage return counts as blank, so a file with CRLF line ends reads like one with LF.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && IsBlank(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && IsBlank(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}

// The lines that hold a key: neither blank nor a comment.
template <class Visit>
void ForEachKeyLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    // The number rises for skipped lines too, so an error names the line an editor would show.
    for (std::size_t number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = Trimmed(text.substr(start, end - start));
        // Without a final newline this lands one past the size, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.front() != '#') {
            visit(line, number);
        }
    }
}

// Closes the descriptor and wipes the file's bytes, however the reading ends.
struct FileText {
    int descriptor = -1;
    std::vector<char> bytes;
    ~FileText() {
        if (!bytes.empty()) {
            OPENSSL_cleanse(bytes.data(), bytes.size());
        }
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
};

}  // namespace

// The block starts zeroed and ids starts empty; Parse adds an id as each key is completed.
CookieKeys::CookieKeys(std::size_t count)
    : material(std::make_unique<std::uint8_t[]>(count * kKeySize)), count(count) {}

CookieKeys::~CookieKeys() {
    // Runs before the block is freed. Unlike a plain memset, OPENSSL_cleanse is not optimised away
    // when the memory is about to go.
    OPENSSL_cleanse(material.get(), count * kKeySize);
}

// The span points into this object's block, so it is good only while the keys are alive.
std::optional<std::span<const std::uint8_t, CookieKeys::kKeySize>> CookieKeys::Find(
    std::string_view id) const {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == id) {
            return KeyAt(i);
        }
    }
    return std::nullopt;
}

std::shared_ptr<const CookieKeys> CookieKeys::Parse(std::string_view text,
                                                    const std::string& where) {
    std::size_t lines = 0;
    // Both passes use the same line filter, so the count matches the keys the second pass stores
    // and the block is never outgrown.
    ForEachKeyLine(text, [&](std::string_view, std::size_t) { ++lines; });
    if (lines == 0) {
        throw Error(where + ": no key (one line a key: ID HEX, from openssl rand -hex 32)");
    }
    // The constructor is private, which rules out make_shared. If a later line throws, releasing
    // this pointer wipes the keys already decoded.
    std::shared_ptr<CookieKeys> keys(new CookieKeys(lines));
    ForEachKeyLine(text, [&](std::string_view line, std::size_t number) {
        // Always throws, so the code after each check can rely on what was checked.
        const auto fail = [&](const char* what) {
            throw Error(where + ":" + std::to_string(number) + ": " + what);
        };
        // The line is already trimmed, so a gap found here has at least one character before it
        // and the id is not empty.
        const std::size_t gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos) {
            fail("a key line is ID HEX");
        }
        const std::string_view id = line.substr(0, gap);
        const std::string_view hex = Trimmed(line.substr(gap));
        if (id.size() > kMaxIdSize || !std::all_of(id.begin(), id.end(), IsIdCharacter)) {
            fail("a key's id is 1 to 32 letters, digits, '.', '_' or '-'");
        }
        if (std::find(keys->ids.begin(), keys->ids.end(), id) != keys->ids.end()) {
            fail("a second key with this id");
        }
        if (hex.size() != 2 * kKeySize) {
            fail("a key is 64 hexadecimal digits (openssl rand -hex 32)");
        }
        // The number of finished keys gives the next slot: with two ids stored, the third key
        // starts at byte 64.
        std::uint8_t* key = keys->material.get() + keys->ids.size() * kKeySize;
        for (std::size_t i = 0; i < kKeySize; ++i) {
            const int high = HexValue(hex[2 * i]);
            const int low = HexValue(hex[2 * i + 1]);
            if (high < 0 || low < 0) {
                fail("a key is 64 hexadecimal digits (openssl rand -hex 32)");
            }
            // The digits `a7` give 10 * 16 + 7 = 167.
            key[i] = static_cast<std::uint8_t>(high * 16 + low);
        }
        // Added only once all 32 bytes are decoded, which keeps ids and slots in step.
        keys->ids.emplace_back(id);
    });
    return keys;
}

std::shared_ptr<const CookieKeys> CookieKeys::Load(const std::string& path) {
    const auto fail = [&](const char* what, int error) {
        throw Error("the session key file " + path + ": " + what +
                    (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    };
    FileText file;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC keeps the
    // descriptor out of programs the process executes.
    file.descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (file.descriptor < 0) {
        fail("cannot be opened", errno);
    }
    struct stat status {};
    // Examines the descriptor, not the path, so the checks hold for the very file that is read
    // even if the path is replaced meanwhile.
    if (::fstat(file.descriptor, &status) != 0) {
        fail("cannot be examined", errno);
    }
    if (!S_ISREG(status.st_mode)) {
        fail("is not a regular file", 0);
    }
    if (status.st_uid != ::geteuid()) {
        fail("belongs to another user", 0);
    }
    // Whoever reads the keys can sign in as anyone: no group, no others.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        fail("may be read or written by others than its owner (mode 0600 or 0400 wanted)", 0);
    }
    if (static_cast<std::uint64_t>(status.st_size) > kFileLimit) {
        fail("is larger than 64 KiB", 0);
    }
    // Allocated once, one byte over, so that a file that grew meanwhile is seen.
    file.bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t length = 0;
    // One read may return less than asked, so reading goes on until end of file or a full buffer;
    // a read interrupted by a signal is repeated.
    while (length < file.bytes.size()) {
        const ssize_t got =
            ::read(file.descriptor, file.bytes.data() + length, file.bytes.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("cannot be read", errno);
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    // A 100-byte file gets a buffer of 101, which fills only if the file has grown since fstat.
    if (length == file.bytes.size()) {
        fail("changed while it was read", 0);
    }
    // Parse decodes into its own block, so the text can be wiped when this returns.
    return Parse(std::string_view(file.bytes.data(), length), path);
}

}  // namespace negauth::proxy
