// StatusDetail with its message in UTF-8: what a host learns about an outcome besides its status,
// as the UTF-8 API reports it. Never holds any byte of a token or a password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <negauth/Export.h>
#include <negauth/StatusDetail.h>

namespace negauth {

struct FailureDetail : NativeCodes {
    StatusCategory category = StatusCategory::None;
    Mechanism mechanism = Mechanism::None;
    // The platform's own text for its codes, or the library's where it decided alone (which
    // byte of a text is not UTF-8, which option is wrong); possibly empty.
    std::string message;
};

// (Describe(const Result&) gives the whole outcome as one line; ToString names a category or a
// mechanism, <negauth/StatusDetail.h>.)

}  // namespace negauth
