// The client's SIDs from its access token, for the UTF-8 API's Result.
#pragma once

#include <negauth/Result.h>

#include "platform/NativeTypes.h"

namespace negauth {

// Fills `result.userSid` and `result.groups` from the token's TokenUser and TokenGroups; leaves
// both empty when the platform answers no groups for it (its SIDs are then not the domain's).
// Raises std::bad_alloc when memory runs out: a client's groups are never silently dropped.
void ReadTokenSids(platform::HANDLE token, Result& result);

}  // namespace negauth
