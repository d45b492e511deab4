#include "replay/ReplayGuard.h"

#include "replay/InProcessReplayStore.h"
#include "replay/RedisReplayStore.h"
#include "replay/SharedFileReplayStore.h"

namespace negauth::replay {
namespace {

// One for the process: every configuration that keeps its tags in the process, and every
// shared guard that fails open, sees the same tags. Never destroyed, so that no exchange that
// runs while the process exits finds it gone.
InProcessReplayStore& ProcessStore() {
    static auto* const store = new InProcessReplayStore();
    return *store;
}

class StoreGuard final : public ReplayGuard {
public:
    // `store` outlives the guard when `owned` is null.
    StoreGuard(ReplayStore& store, std::unique_ptr<ReplayStore> owned,
               const ReplayStoreOptions& options)
        : store_(store),
          owned_(std::move(owned)),
          seenBy_(SeenBy(options.kind)),
          lifetime_(2 * options.clockSkew + options.margin),
          failOpen_(options.whenUnavailable == ReplayStoreUnavailablePolicy::FailOpen) {}

    ReplayVerdict Check(std::span<const std::uint8_t> token) override {
        const std::optional<ReplayTag> tag = TagOfToken(token);
        if (!tag) {
            return {ReplayVerdict::Kind::NoAuthenticator,
                    "the Kerberos token's authenticator cannot be found, so its replay cannot be "
                    "checked"};
        }
        std::string why;
        switch (store_.Record(*tag, lifetime_, why)) {
            case Recorded::Fresh:
                return {ReplayVerdict::Kind::Fresh, {}};
            case Recorded::Replayed:
                return {ReplayVerdict::Kind::Replayed, seenBy_};
            case Recorded::Unavailable:
                break;
        }
        if (!failOpen_) {
            return {ReplayVerdict::Kind::Unavailable, "replay store unavailable: " + why};
        }
        // Failing open still refuses what this process has seen itself.
        std::string ignored;
        if (ProcessStore().Record(*tag, lifetime_, ignored) == Recorded::Replayed) {
            return {ReplayVerdict::Kind::Replayed, "replay seen by this process"};
        }
        return {ReplayVerdict::Kind::FreshLocally,
                "replay store unavailable (" + why +
                    "): checked against this process's own replay cache only"};
    }

private:
    // A shared store cannot tell which host or process saw a tag first; most often another.
    static const char* SeenBy(ReplayStoreKind kind) {
        switch (kind) {
            case ReplayStoreKind::Redis:
                return "replay seen by another host";
            case ReplayStoreKind::SharedFile:
                return "replay seen by another process";
            default:
                return "replay seen by this process";
        }
    }

    ReplayStore& store_;
    const std::unique_ptr<ReplayStore> owned_;
    const char* const seenBy_;
    const std::chrono::milliseconds lifetime_;
    const bool failOpen_;
};

}  // namespace

Status ReplayGuard::Create(const ReplayStoreOptions& options, std::unique_ptr<ReplayGuard>& guard,
                           std::string& why) {
    if (options.clockSkew.count() <= 0 || options.margin.count() < 0 ||
        options.timeout.count() <= 0 || options.retryInterval.count() < 0) {
        why =
            "the replay store's clock skew and timeout must be positive, its margin and retry "
            "interval not negative";
        return Status::InvalidParameter;
    }
    std::unique_ptr<ReplayStore> owned;
    switch (options.kind) {
        case ReplayStoreKind::None:
            guard.reset();
            return Status::Ok;
        case ReplayStoreKind::InProcess:
            break;
        case ReplayStoreKind::Redis: {
            RedisEndpoint endpoint;
            std::unique_ptr<RedisReplayStore> redis;
            if (!RedisEndpoint::Parse(options.address, endpoint, why) ||
                !RedisReplayStore::Create(endpoint,
                                          endpoint.hasPrefix ? endpoint.prefix : options.keyPrefix,
                                          options.timeout, options.retryInterval, redis, why)) {
                return Status::InvalidParameter;
            }
            owned = std::move(redis);
            break;
        }
        case ReplayStoreKind::SharedFile: {
            std::unique_ptr<SharedFileReplayStore> file;
            if (!SharedFileReplayStore::Open(options.path, options.capacity, file, why)) {
                return Status::InvalidParameter;
            }
            owned = std::move(file);
            break;
        }
        default:
            why = "unknown replay store kind";
            return Status::InvalidParameter;
    }
    ReplayStore& store = owned != nullptr ? *owned : ProcessStore();
    guard = std::make_unique<StoreGuard>(store, std::move(owned), options);
    return Status::Ok;
}

}  // namespace negauth::replay
