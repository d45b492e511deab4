// StatusDetail with its message in UTF-8: what a host learns about an outcome besides its status,
// as the UTF-8 API reports it. Never holds any byte of a token or a password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <negauth/Export.h>
#include <negauth/StatusDetail.h>

namespace negauth {

struct FailureDetail {
    StatusCategory category = StatusCategory::None;
    Mechanism mechanism = Mechanism::None;
    NativeSource source = NativeSource::None;
    std::int32_t sspiStatus = 0;
    std::int32_t win32Error = 0;
    std::uint32_t gssMajor = 0;
    std::uint32_t gssMinor = 0;
    std::int32_t pamResult = 0;
    // The platform's own text for its codes, or the library's where it decided alone (which
    // byte of a text is not UTF-8, which option is wrong); possibly empty.
    std::string message;
};

// (Describe(const Result&) gives the whole outcome as one line.)

// "malformed token", "Kerberos", ...: NameOf in UTF-8.
NEGAUTH_API std::string_view ToString(StatusCategory category) noexcept;
NEGAUTH_API std::string_view ToString(Mechanism mechanism) noexcept;

}  // namespace negauth
