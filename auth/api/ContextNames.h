// What a complete inbound context says of its client beyond the access token, for the UTF-8
// API's Result: the principal, the local name and when the authentication expires.
#pragma once

#include <negauth/Result.h>

#include "platform/NativeTypes.h"

namespace negauth {

// Fills `result.principal`, `result.localName` and `result.expiry` from the context's
// NEGAUTH_ATTR_CONTEXT_NAMES and SECPKG_ATTR_LIFESPAN; what the platform does not answer stays
// empty. Raises std::bad_alloc when memory runs out.
void ReadContextNames(platform::CtxtHandle* context, Result& result);

}  // namespace negauth
