// The value of an Authorization or WWW-Authenticate header as RFC 9110 reads a credential or a
// challenge that carries a token: an auth-scheme, compared without regard to case, then, after
// one or more spaces, a token68 ("Negotiate YIIC...", "negotiate YIIC...", "Basic dXNlcjpw").
#pragma once

#include <optional>
#include <string_view>

#include <negauth/Export.h>

namespace negauth {

struct AuthHeaderValue {
    std::string_view scheme;   // as the peer spelt it
    std::string_view token68;  // empty for a scheme alone ("Negotiate")
};

// The scheme and token of `value`, which may have blanks around it; of a WWW-Authenticate list
// the first challenge (what follows its ',' is not read). Absent when the value is not a scheme
// followed by nothing or by one token68 (auth-params such as realm="x" included). The views point
// into `value`.
NEGAUTH_API std::optional<AuthHeaderValue> ParseAuthHeader(std::string_view value) noexcept;

// The token68 of `value` when its scheme is `scheme` (case not regarded), possibly empty; absent
// for another scheme or a value ParseAuthHeader refuses.
NEGAUTH_API std::optional<std::string_view> TokenOf(std::string_view value,
                                                    std::string_view scheme) noexcept;

}  // namespace negauth
