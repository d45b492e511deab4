// What a host learns about the outcome of a class's most recent call besides its status: a
// category it can act on whatever the platform, the mechanism involved, and the platform's own
// codes and message. Read through LastStatusDetail(); it never changes what the calls return and
// never holds any byte of a token or a password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <negauth/Export.h>

namespace negauth {

// One reading of an outcome for every platform; the README maps statuses to categories. New
// categories are appended, so that every value keeps its number.
enum class StatusCategory : std::int32_t {
    None,                  // success, or another leg is needed
    MalformedToken,        // a token (or Basic credentials) that cannot be read, or none given
    LogonDenied,           // credentials refused: wrong password, disabled account, unverified peer
    ClockSkew,             // the peers' clocks are too far apart
    Replay,                // a token that has been seen before
    NoCredentials,         // nothing to authenticate with: no ticket, no keytab entry
    NoAuthorityReachable,  // the KDC or logon service could not be reached
    TargetUnknown,         // the service named (or the one a token is for) is not known
    Unsupported,           // a mechanism, package or step that is not available
    OutOfMemory,
    Internal,  // anything else: a fault of the library, the backend or the caller
    // Credentials there are, but they have expired: renew them (a new ticket, kinit). The status
    // stays the one for no credentials; the platform's own codes tell the difference.
    CredentialsExpired,
};

// The mechanism Negotiate settled on, as far as the platform said. The backends number it alike,
// so the order of the values is fixed.
enum class Mechanism : std::int32_t { None, Kerberos, Ntlm, Other };

// Which of the platform's services the native codes come from. The backends number it alike, so
// the order of the values is fixed.
enum class NativeSource : std::int32_t {
    None,     // the call asked no service (the library decided on its own)
    Backend,  // the backend answered without asking a service
    Sspi,     // sspiStatus
    Win32,    // win32Error, a Windows logon's last-error code
    GssApi,   // gssMajor, gssMinor (sspiStatus: what the backend made of them)
    Pam,      // pamResult (win32Error: what the backend made of it)
};

// What the platform's own services answered, as far as the call asked them: the one record of
// the native codes, in StatusDetail and in the UTF-8 API's FailureDetail alike.
struct NativeCodes {
    NativeSource source = NativeSource::None;
    std::int32_t sspiStatus = 0;
    std::int32_t win32Error = 0;
    std::uint32_t gssMajor = 0;
    std::uint32_t gssMinor = 0;
    std::int32_t pamResult = 0;
};

struct StatusDetail : NativeCodes {
    // What the call returned; absent when it raised an error instead.
    std::optional<std::int32_t> status;
    StatusCategory category = StatusCategory::None;
    Mechanism mechanism = Mechanism::None;
    // The platform's own text for its codes, possibly empty.
    std::u16string message;
};

// "malformed token", "logon denied", ...: the names the README uses.
NEGAUTH_API std::string_view ToString(StatusCategory category) noexcept;
// "Kerberos", "NTLM", "other", or "none".
NEGAUTH_API std::string_view ToString(Mechanism mechanism) noexcept;

// The detail as one line for a host's log, e.g.
// replay: status 0x80090310, Kerberos, GSS-API major 0x000D0000 minor 0x96C73A92: <message>
NEGAUTH_API std::u16string Describe(const StatusDetail& detail);

}  // namespace negauth
