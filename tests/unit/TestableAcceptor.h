// A NegotiateAuthenticator whose protected state a test may read, and in one case bend.
#pragma once

#include <negauth/NegotiateAuthenticator.h>

namespace negauth::testing {

class TestableAcceptor : public NegotiateAuthenticator {
public:
    using NegotiateAuthenticator::AllocateDataBuffer;
    using NegotiateAuthenticator::Dispose;

    platform::CtxtHandle* Context() const { return pContextHandle; }
    const std::uint8_t* Buffer() const { return pDataBuffer; }
    std::int32_t BufferSize() const { return nBufferSize; }

    // Claims a buffer size the machine could not hold, to reach the doubling limit; the real
    // size comes back before anything releases the buffer.
    void PretendBufferSize(std::int32_t size) { nBufferSize = size; }
};

}  // namespace negauth::testing
