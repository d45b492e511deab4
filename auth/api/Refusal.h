// The Result of a step that the UTF-8 API refused before any class was asked.
#pragma once

#include <string>
#include <utility>

#include <negauth/Result.h>
#include "auth/api/StatusOf.h"

namespace negauth {

// A text that is not UTF-8 reads as a malformed token, exhausted memory as such; anything else
// as the library's own. The
// native status is the one the class would have answered, never a success.
inline Result Refusal(Status status, std::string message) {
    Result result;
    result.status = status;
    result.nativeStatus = NativeStatusOf(status);
    result.detail.category = status == Status::InvalidText   ? StatusCategory::MalformedToken
                             : status == Status::OutOfMemory ? StatusCategory::OutOfMemory
                                                             : StatusCategory::Internal;
    result.detail.message = std::move(message);
    return result;
}

}  // namespace negauth
