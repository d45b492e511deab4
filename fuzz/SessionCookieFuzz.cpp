// What a client's Cookie header and a session cookie's value can hold, through every reader of
// the proxy's sessions: the header's pairs (found and removed), the cookie's opening under a
// fixed key (its base64url, its header, its seal), the sealed record's reader, and the key
// file's. No crash; a record that is read writes back to the same bytes, and sealed opens as
// itself while it lasts; no made-up value opens; a header without our pairs holds none of them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/CookieHeader.h"
#include "proxy/CookieKeys.h"
#include "proxy/SessionCookie.h"
#include "proxy/SessionRecord.h"

using namespace negauth::proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const SessionCookie cookie(CookieKeys::Parse("k " + std::string(64, '7'), "fuzz"), "s",
                                      std::chrono::hours(1));

    for (const std::string_view value : CookieValues(text, "s")) {
        if (cookie.Open(value, SessionCookie::Clock::now(), {}).use == CookieUse::Accepted) {
            std::abort();  // a seal no one made
        }
    }
    if (const std::optional<std::string> kept = WithoutCookie(text, "s")) {
        if (!CookieValues(*kept, "s").empty()) {
            std::abort();
        }
    }
    cookie.Open(text, SessionCookie::Clock::now(), {});

    const std::span<const std::uint8_t> bytes(data, size);
    if (const std::optional<SessionRecord> record = DecodeRecord(bytes)) {
        const std::optional<std::vector<std::uint8_t>> again = EncodeRecord(*record);
        if (!again || !std::equal(again->begin(), again->end(), bytes.begin(), bytes.end())) {
            std::abort();
        }
        // Sealed and opened at its issue time: served exactly when it has not ended by then,
        // as it was.
        const std::optional<std::string> value = cookie.Seal(*record, {});
        if (!value) {
            std::abort();
        }
        const SessionCookie::Opened opened = cookie.Open(*value, record->issued, {});
        const auto& expiry = record->identity.expiry;
        const bool live = record->expires > record->issued && (!expiry || *expiry > record->issued);
        if (value->size() <= SessionCookie::kMaxSize &&
            live != (opened.use == CookieUse::Accepted)) {
            std::abort();
        }
        if (opened.record && EncodeRecord(*opened.record) != again) {
            std::abort();
        }
    }
    try {
        CookieKeys::Parse(text, "fuzz");
    } catch (const CookieKeys::Error&) {
    }
    return 0;
}
