// The session cookie: who signed in, sealed with AES-256-GCM under the key file's first key and
// a fresh random nonce, so that a later request of the same browser is served without another
// exchange. The seal covers the cookie's name and the listener it was issued on, so a cookie
// copied to another name or listener (plain HTTP and HTTPS among them) does not open. No state is
// kept: a cookie serves until it expires, or until its key is removed from the key file.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/CookieKeys.h"
#include "proxy/CookieUse.h"
#include "proxy/SessionRecord.h"

namespace negauth::proxy {

// What a cookie is bound to besides its name.
struct CookieScope {
    std::size_t listener = 0;  // the listener's index, as the settings list them
    bool tls = false;
};

class SessionCookie {
public:
    using Clock = std::chrono::system_clock;
    // Browsers keep 4096 bytes of a cookie; a sign-in whose cookie would need more gets none.
    static constexpr std::size_t kMaxSize = 4000;

    struct Opened {
        std::optional<SessionRecord> record;  // set exactly when `use` is Accepted
        CookieUse use = CookieUse::Malformed;
    };

    // `lifetime`: the longest a cookie serves; a ticket that ends sooner ends it sooner.
    SessionCookie(std::shared_ptr<const CookieKeys> keys, std::string name,
                  std::chrono::seconds lifetime);

    const std::string& Name() const noexcept { return name; }

    // The Set-Cookie header's value for a sign-in at `now`; none when its ticket ends within
    // the second or the cookie would be too large for a browser.
    std::optional<std::string> Issue(const Identity& identity, Clock::time_point now,
                                     CookieScope scope) const;
    // The cookie's value alone, sealing `record` as it is.
    std::optional<std::string> Seal(const SessionRecord& record, CookieScope scope) const;
    // A value from a Cookie header: outside bytes, checked before anything is believed.
    Opened Open(std::string_view value, Clock::time_point now, CookieScope scope) const;

private:
    std::shared_ptr<const CookieKeys> keys;
    std::string name;
    std::chrono::seconds lifetime;
};

}  // namespace negauth::proxy
