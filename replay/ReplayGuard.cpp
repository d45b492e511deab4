/*
 * Decides whether a completed Kerberos exchange is a replay, asking up to two stores in turn.
 * Create checks the options, builds the configured store and hands it to the guard. Check and
 * CheckAsync both start in FirstLevel, which derives the tag and, for a shared store, tries the
 * process-wide store first. If that gives no refusal, the tag goes to the configured store and
 * Answer turns the result into a status under the unavailability policy. Exceptions on either path
 * end as OutOfMemory, so neither lets a token through unchecked.
 */
#include "replay/ReplayGuard.h"

#include "replay/InProcessReplayStore.h"
#include "replay/RedisClusterReplayStore.h"
#include "replay/RedisReplayStore.h"
#include "replay/SharedFileReplayStore.h"

namespace negauth::replay {
namespace {

// One for the process: every configuration that keeps its tags in the process, and every
// shared guard before its store, sees the same tags. Never destroyed, so that no exchange that
// runs while the process exits finds it gone.
InProcessReplayStore& ProcessStore() {
    static auto* const store = new InProcessReplayStore();
    return *store;
}

// A shared store cannot tell which host or process saw a tag first; most often another.
const char* SeenBy(ReplayStoreKind kind) {
    switch (kind) {
        case ReplayStoreKind::Redis:
            return "replay seen by another host";
        case ReplayStoreKind::SharedFile:
            return "replay seen by another process";
        default:
            return "replay seen by this process";
    }
}

ReplayCheck Refused(Status status, StatusCategory category, std::string message) {
    return {status, category, std::move(message)};
}

}  // namespace

// The store reference may point into `owned`: moving a unique_ptr leaves the object where it is,
// so the reference stays good. A tag is kept for twice the skew plus the margin, because an
// authenticator stamped a full skew ahead of this clock stays acceptable until a full skew after
// its stamp. With a skew of 5 minutes and a margin of 1, that is 11 minutes.
ReplayGuard::ReplayGuard(ReplayStore& store, std::unique_ptr<ReplayStore> owned,
                         const ReplayStoreOptions& options)
    : store_(store),
      owned_(std::move(owned)),
      seenBy_(SeenBy(options.kind)),
      lifetime_(2 * options.clockSkew + options.margin),
      failOpen_(options.whenUnavailable == ReplayStoreUnavailablePolicy::FailOpen),
      whenFull_(options.whenFull) {}

ReplayCheck ReplayGuard::Check(std::span<const std::uint8_t> token) noexcept {
    try {
        std::optional<ReplayTag> tag;
        bool seenHere = false;
        if (std::optional<ReplayCheck> refused = FirstLevel(token, tag, seenHere)) {
            return std::move(*refused);
        }
        std::string why;
        // The tag is set here: FirstLevel returns nothing only after it has stored one.
        const Recorded answer = store_.Record(*tag, lifetime_, why);
        return Answer(answer, std::move(why), seenHere);
    } catch (...) {
        return NoMemory();
    }
}

// The callback given to the store captures `this`, so the guard must outlive each answer still
// pending.
void ReplayGuard::CheckAsync(std::span<const std::uint8_t> token,
                             std::function<void(ReplayCheck)> done) noexcept {
    std::optional<ReplayCheck> now;
    try {
        std::optional<ReplayTag> tag;
        bool seenHere = false;
        now = FirstLevel(token, tag, seenHere);
        if (!now) {
            // `done` stays here until the store has taken the callback that holds it.
            auto held = std::make_shared<std::function<void(ReplayCheck)>>(std::move(done));
            // If the store throws instead of taking the callback, `done` is recovered from the
            // shared holder and the outer handler's OutOfMemory reaches the caller through it. The
            // holder is shared because a std::function copies its captures, and this frame needs a
            // way back to `done`.
            try {
                store_.RecordAsync(*tag, lifetime_,
                                   [this, held, seenHere](Recorded answer, std::string why) {
                                       ReplayCheck checked;
                                       // Answer builds strings and may call the host's callback,
                                       // so it can throw, while a callback handed to RecordAsync
                                       // must not.
                                       try {
                                           checked = Answer(answer, std::move(why), seenHere);
                                       } catch (...) {
                                           checked = NoMemory();
                                       }
                                       (*held)(std::move(checked));
                                   });
                // From here the store's callback delivers the answer; going on would read an empty
                // `now` and call a `done` already moved away.
                return;
            } catch (...) {
                done = std::move(*held);
                throw;
            }
        }
    } catch (...) {
        now = NoMemory();
    }
    // Reached only with `now` filled, by FirstLevel's refusal or by NoMemory.
    done(std::move(*now));
}

std::optional<ReplayCheck> ReplayGuard::FirstLevel(std::span<const std::uint8_t> token,
                                                   std::optional<ReplayTag>& tag,
                                                   bool& seenHere) const {
    tag = TagOfToken(token);
    if (!tag) {
        return Refused(Status::InvalidToken, StatusCategory::MalformedToken,
                       "the Kerberos token's authenticator cannot be found, so its replay cannot "
                       "be checked");
    }
    // This process's own memory first, whatever the store: a host never accepts one token
    // twice, even while a shared store is away (FailOpen) or after it lost its data.
    seenHere = false;
    // When the process store is itself the configured one, recording the tag here would make the
    // caller's own Record find it and call every new token a replay.
    if (&store_ == &ProcessStore()) {
        return std::nullopt;
    }
    std::string why;
    switch (ProcessStore().Record(*tag, lifetime_, why)) {
        case Recorded::Replayed:
            return Refused(Status::OutOfSequence, StatusCategory::Replay,
                           "replay seen by this process");
        case Recorded::Fresh:
            // The tag stays recorded even if the shared store then fails, so the same token sent
            // again within the lifetime is refused as a replay.
            seenHere = true;
            break;
        case Recorded::Full:
            // The shared store alone answers for this one.
            Full(why);
            break;
        case Recorded::Unavailable:
            break;
    }
    return std::nullopt;
}

// Full and Unavailable end alike, under the policy, except that Full first tells the host. A Fresh
// answer is the default ReplayCheck: Ok with no message.
ReplayCheck ReplayGuard::Answer(Recorded answer, std::string why, bool seenHere) const {
    switch (answer) {
        case Recorded::Fresh:
            return {};
        case Recorded::Replayed:
            return Refused(Status::OutOfSequence, StatusCategory::Replay, seenBy_);
        case Recorded::Full:
            Full(why);
            break;
        case Recorded::Unavailable:
            break;
    }
    if (!failOpen_) {
        return Refused(Status::ReplayStoreUnavailable, StatusCategory::NoAuthorityReachable,
                       "replay store unavailable: " + why);
    }
    // Still Ok, but the message tells the host how much was checked. `seenHere` is false if the
    // process store was full, or if it is the configured store and so was not asked beforehand.
    return {Status::Ok, StatusCategory::None,
            "replay store unavailable (" + why + "): " +
                (seenHere ? "checked against this process's own replay cache only"
                          : "not checked for a replay")};
}

// Called from the catch handlers, so it must not throw: the message stays empty.
ReplayCheck ReplayGuard::NoMemory() noexcept {
    ReplayCheck checked;
    checked.status = Status::OutOfMemory;
    checked.category = StatusCategory::OutOfMemory;
    // Short enough for the string's own storage: no allocation.
    return checked;
}

// An empty std::function would throw when called, hence the test. One token can get here twice,
// once for each store that is full, and an exception from the host's callback turns the check into
// OutOfMemory.
void ReplayGuard::Full(const std::string& why) const {
    if (whenFull_) {
        whenFull_(why);
    }
}

// On failure `guard` keeps what it held; only kind None clears it. The ranges are checked before
// the kind, so they bind None as well.
Status ReplayGuard::Create(const ReplayStoreOptions& options, std::unique_ptr<ReplayGuard>& guard,
                           std::string& why) {
    if (options.clockSkew.count() <= 0 || options.margin.count() < 0 ||
        options.timeout.count() <= 0 || options.connectTimeout.count() <= 0 ||
        options.retryInterval.count() < 0 || options.replicaWait.count() < 0) {
        why =
            "the replay store's clock skew and timeouts must be positive, its margin, retry "
            "interval and replica wait not negative";
        return Status::InvalidParameter;
    }
    // Stays null for InProcess, which is how the end of the function knows to use the process
    // store.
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
            // Cluster nodes, sentinels and a single address exclude one another, and only the
            // single address is parsed into the endpoint.
            if (!options.clusterNodes.empty()) {
                if (!options.address.empty() || !options.sentinels.empty()) {
                    why =
                        "a Redis Cluster replay store takes its nodes and no address or "
                        "sentinels (the login from user and passwordFile)";
                    return Status::InvalidParameter;
                }
            } else if (!options.sentinels.empty()) {
                if (!options.address.empty() || options.sentinelMaster.empty()) {
                    why =
                        "a Redis replay store behind sentinels takes the master's name and no "
                        "address (the login from user and passwordFile)";
                    return Status::InvalidParameter;
                }
            } else if (!RedisEndpoint::Parse(options.address, endpoint, why)) {
                return Status::InvalidParameter;
            }
            // Applied after parsing, so a user given in the options replaces one the endpoint
            // already has.
            if (!options.user.empty()) {
                endpoint.user = options.user;
            }
            endpoint.caFile = options.tlsCaFile;
            endpoint.certificateFile = options.tlsCertificateFile;
            endpoint.keyFile = options.tlsKeyFile;
            if (!options.passwordFile.empty() &&
                !endpoint.ReadPasswordFile(options.passwordFile, why)) {
                return Status::InvalidParameter;
            }
            // Taken before the endpoint is moved into the store. The choice rests on `hasPrefix`,
            // not on the text, so an endpoint's prefix wins even when empty.
            std::string prefix = endpoint.hasPrefix ? endpoint.prefix : options.keyPrefix;
            if (!options.clusterNodes.empty()) {
                std::unique_ptr<RedisClusterReplayStore> cluster;
                if (!RedisClusterReplayStore::Create(
                        options.clusterNodes, std::move(endpoint), std::move(prefix),
                        {options.connectTimeout, options.timeout, options.retryInterval,
                         options.retryCeiling, options.replicaWait},
                        cluster, why)) {
                    return Status::InvalidParameter;
                }
                owned = std::move(cluster);
                break;
            }
            if (!RedisReplayStore::Create(
                    std::move(endpoint), std::move(prefix),
                    {options.connectTimeout, options.timeout, options.retryInterval,
                     options.retryCeiling, options.replicaWait},
                    {options.sentinels, options.sentinelMaster}, redis, why)) {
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
    // Done for the shared kinds too, since their tags pass through the process store first.
    ProcessStore().AtLeast(options.capacity);
    // Bound before `owned` is moved from in the next statement; afterwards the null test would
    // pick the process store.
    ReplayStore& store = owned != nullptr ? *owned : ProcessStore();
    guard = std::make_unique<ReplayGuard>(store, std::move(owned), options);
    return Status::Ok;
}

}  // namespace negauth::replay
