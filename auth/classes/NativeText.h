// NUL-terminated UTF-16 copies of texts for the native calls. They live in the local heap but are
// not counted in g_allocationCounter.
#pragma once

#include <cstddef>
#include <string_view>

#include <negauth/Text.h>
#include "platform/NativeTypes.h"

namespace negauth {

// Null for an absent or empty text, allocating nothing; otherwise a new copy of every code unit
// followed by a NUL. Raises std::bad_alloc when the heap cannot supply it.
platform::WCHAR* GetLPCTSTRFromString(const Text& inputString);

// A copy of `text` followed by a NUL, never null (an empty text gives a lone NUL). Raises
// std::bad_alloc when the heap cannot supply it.
platform::WCHAR* CopyToNativeString(std::u16string_view text);

// Wipes a copy made above (up to its terminating NUL) and frees it; null is ignored. Every copy
// is released this way, so that passwords never stay behind in freed memory.
void ReleaseNativeString(platform::WCHAR* copy);

// Code units before the first NUL, as the native consumers read the copy.
platform::ULONG NativeLength(const platform::WCHAR* copy);

}  // namespace negauth
