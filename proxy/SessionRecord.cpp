#include "proxy/SessionRecord.h"

#include <limits>
#include <string>
#include <string_view>

namespace negauth::proxy {
namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kMaxText = std::numeric_limits<std::uint16_t>::max();

using Clock = std::chrono::system_clock;

std::int64_t SecondsOf(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

class Writer {
public:
    void Byte(std::uint8_t value) { bytes.push_back(value); }
    void Number(std::int64_t value) {
        const auto bits = static_cast<std::uint64_t>(value);
        for (int shift = 56; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }
    void Length(std::size_t value) {
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    bool Text(std::string_view text) {
        if (text.size() > kMaxText) {
            return false;
        }
        Length(text.size());
        bytes.insert(bytes.end(), text.begin(), text.end());
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

// Every read checks what is left first; a short read leaves the reader failed for good.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : rest(bytes) {}

    bool Ok() const { return ok; }
    bool Done() const { return ok && rest.empty(); }

    std::uint8_t Byte() {
        if (!Take(1)) {
            return 0;
        }
        return taken[0];
    }
    std::int64_t Number() {
        if (!Take(8)) {
            return 0;
        }
        std::uint64_t bits = 0;
        for (const std::uint8_t byte : taken) {
            bits = bits << 8 | byte;
        }
        return static_cast<std::int64_t>(bits);
    }
    std::size_t Length() {
        if (!Take(2)) {
            return 0;
        }
        return static_cast<std::size_t>(taken[0]) << 8 | taken[1];
    }
    std::string Text() {
        const std::size_t length = Length();
        if (!Take(length)) {
            return {};
        }
        return std::string(taken.begin(), taken.end());
    }

private:
    bool Take(std::size_t count) {
        if (!ok || rest.size() < count) {
            ok = false;
            taken = {};
            return false;
        }
        taken = rest.first(count);
        rest = rest.subspan(count);
        return true;
    }

    std::span<const std::uint8_t> rest;
    std::span<const std::uint8_t> taken;
    bool ok = true;
};

// A domain's groups share its SID but for the last part, the RID: the user's. A group of the
// user's domain is kept as its RID alone (flag 1), any other whole (flag 0), so that a domain
// user's many groups still fit a browser's cookie.
constexpr std::uint8_t kWhole = 0;
constexpr std::uint8_t kInUsersDomain = 1;

std::string_view DomainOf(std::string_view userSid) {
    const std::size_t dash = userSid.rfind('-');
    return dash == std::string_view::npos ? std::string_view() : userSid.substr(0, dash + 1);
}

bool InDomain(std::string_view group, std::string_view domain) {
    return !domain.empty() && group.size() > domain.size() && group.starts_with(domain);
}

// Seconds since 1970 a time_point holds without overflow, either way.
bool InRange(std::int64_t seconds) {
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    return seconds > -kLimit && seconds < kLimit;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodeRecord(const SessionRecord& record) {
    const Identity& identity = record.identity;
    if (identity.groups.size() > kMaxText) {
        return std::nullopt;
    }
    // Reserved whole, so that no copy of the plain bytes is left behind by a reallocation.
    std::size_t size = 1 + 8 + 8 + 1 + 8 + 1 + 4 * 2 + identity.scheme.size() +
                       identity.user.size() + identity.domain.size() + identity.userSid.size() + 2;
    for (const std::string& group : identity.groups) {
        size += 1 + 2 + group.size();
    }
    Writer out;
    out.bytes.reserve(size);
    out.Byte(kFormat);
    out.Number(SecondsOf(record.issued));
    out.Number(SecondsOf(record.expires));
    out.Byte(identity.expiry ? 1 : 0);
    out.Number(identity.expiry ? SecondsOf(*identity.expiry) : 0);
    out.Byte(static_cast<std::uint8_t>(identity.mechanism));
    bool fits = out.Text(identity.scheme) && out.Text(identity.user) && out.Text(identity.domain) &&
                out.Text(identity.userSid);
    out.Length(identity.groups.size());
    const std::string_view domain = DomainOf(identity.userSid);
    for (const std::string_view group : identity.groups) {
        const bool relative = InDomain(group, domain);
        out.Byte(relative ? kInUsersDomain : kWhole);
        fits = fits && out.Text(relative ? group.substr(domain.size()) : group);
    }
    if (!fits) {
        return std::nullopt;
    }
    return std::move(out.bytes);
}

std::optional<SessionRecord> DecodeRecord(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    if (in.Byte() != kFormat) {
        return std::nullopt;
    }
    const std::int64_t issued = in.Number();
    const std::int64_t expires = in.Number();
    const std::uint8_t hasExpiry = in.Byte();
    const std::int64_t expiry = in.Number();
    const std::uint8_t mechanism = in.Byte();
    // One spelling a record: no end held where none is told.
    if (!in.Ok() || hasExpiry > 1 || (hasExpiry == 0 && expiry != 0) || !InRange(issued) ||
        !InRange(expires) || !InRange(expiry) ||
        mechanism > static_cast<std::uint8_t>(Mechanism::Other)) {
        return std::nullopt;
    }
    SessionRecord record;
    record.issued = Clock::time_point(std::chrono::seconds(issued));
    record.expires = Clock::time_point(std::chrono::seconds(expires));
    Identity& identity = record.identity;
    if (hasExpiry == 1) {
        identity.expiry = Clock::time_point(std::chrono::seconds(expiry));
    }
    identity.mechanism = static_cast<Mechanism>(mechanism);
    identity.scheme = in.Text();
    identity.user = in.Text();
    identity.domain = in.Text();
    identity.userSid = in.Text();
    const std::size_t groups = in.Length();
    // Each group takes three bytes at least: a count larger than what is left is refused
    // before anything is allocated for it.
    if (!in.Ok() || groups > bytes.size() / 3) {
        return std::nullopt;
    }
    const std::string_view domain = DomainOf(identity.userSid);
    identity.groups.reserve(groups);
    for (std::size_t i = 0; i < groups && in.Ok(); ++i) {
        const std::uint8_t form = in.Byte();
        std::string text = in.Text();
        // Only the form the writer chooses: one spelling a record.
        if (form == kInUsersDomain && !domain.empty() && !text.empty()) {
            text.insert(0, domain);
        } else if (form != kWhole || InDomain(text, domain)) {
            return std::nullopt;
        }
        identity.groups.push_back(std::move(text));
    }
    if (!in.Done()) {
        return std::nullopt;
    }
    return record;
}

}  // namespace negauth::proxy
