// What an AcceptorConfig holds: its options and the credential acquired for them.
#pragma once

#include <memory>

#include <negauth/AcceptorConfig.h>
#include "platform/NativeTypes.h"
#include "replay/ReplayGuard.h"

namespace negauth {

struct AcceptorConfig::Impl {
    Impl() = default;
    ~Impl();  // releases the credential
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    AcceptorOptions options;
    // Written once, by Create; afterwards only read, by the exchanges of every thread. The seam
    // takes it by non-const pointer.
    mutable platform::CredHandle credential{};
    // Null without a replay store.
    std::unique_ptr<replay::ReplayGuard> replayGuard;
};

}  // namespace negauth
