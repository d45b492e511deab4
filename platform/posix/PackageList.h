// The package list of an extended identity record (SEC_WINNT_AUTH_IDENTITY_EXW), read as Windows
// reads it: names separated by commas, "!" before a name to exclude it, case not regarded; a
// list that names packages allows those alone.
#pragma once

#include <optional>
#include <string_view>

namespace negauth::platform::posix {

// The mechanisms under SPNEGO that a credential may use.
struct AllowedPackages {
    bool kerberos = true;
    bool ntlm = true;
};

// Nothing for a name that is neither Kerberos nor NTLM: a package this backend does not have
// cannot be allowed, and excluding one silently would leave the caller's intent unchecked.
std::optional<AllowedPackages> ReadPackageList(std::u16string_view list);

}  // namespace negauth::platform::posix
