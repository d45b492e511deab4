// Proof, at compile time, that the classes' fields lie in the order hosts ported from Windows
// know them: after the virtual table, NegotiateAuthenticator's pContextHandle, pDataBuffer,
// nBufferSize and hToken, one pointer-sized slot each. Nothing here generates code.
#include <cstddef>

#include <negauth/NegotiateAuthenticator.h>

namespace negauth {
namespace {

// Names the protected fields; adds none of its own, so the offsets are the base's.
struct NegotiateLayout : NegotiateAuthenticator {
    using NegotiateAuthenticator::nBufferSize;
    using NegotiateAuthenticator::pContextHandle;
    using NegotiateAuthenticator::pDataBuffer;
};

constexpr std::size_t kSlot = sizeof(void*);

// offsetof is conditionally supported on a class with virtual functions; GCC and Clang support
// it, and warn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(NegotiateLayout, pContextHandle) == kSlot,
              "pContextHandle follows the virtual table");
static_assert(offsetof(NegotiateLayout, pDataBuffer) == 2 * kSlot, "then pDataBuffer");
static_assert(offsetof(NegotiateLayout, nBufferSize) == 3 * kSlot, "then nBufferSize");
static_assert(offsetof(NegotiateLayout, hToken) == 4 * kSlot, "then hToken");
#pragma GCC diagnostic pop

}  // namespace
}  // namespace negauth
