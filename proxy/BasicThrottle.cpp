#include "proxy/BasicThrottle.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>

namespace negauth::proxy {
namespace {

using Clock = BasicThrottle::Clock;
using Key = BasicThrottle::Key;

// Anything zeroed memory is not: the tables are laid out once, by whichever process comes first.
constexpr std::uint64_t kLaidOut = 0x6e61'7468'726f'7431ULL;
// An attempt in flight for longer than this was lost with its process (a logon's own deadlines
// end far sooner): its key stops being held.
constexpr auto kHeldAtMost = std::chrono::minutes(2);

struct Header {
    std::uint64_t laidOut;
    std::uint64_t slots;
    std::uint64_t seed[4];
    std::uint64_t counts[4];  // pairs, addresses, accounts, known-good
};

// One key's failures. Times are steady-clock ticks, which every process on the host reads alike.
struct Counted {
    Key key;
    std::int64_t notBefore;
    std::int64_t lastFailure;
    std::int64_t heldSince;
    std::int32_t failures;
    std::int32_t inFlight;
    std::uint64_t used;
};

// An (account, address) that signed the account in, and when.
struct Good {
    Key key;
    std::int64_t when;
    std::uint64_t used;
};

std::int64_t Ticks(Clock::time_point time) {
    return time.time_since_epoch().count();
}
std::int64_t Ticks(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<Clock::duration>(duration).count();
}

std::size_t SlotsFor(std::size_t tableSize) {
    // Half full at most, so that probes stay short.
    return std::bit_ceil(std::max<std::size_t>(16, tableSize * 2));
}

// Open addressing with linear probing over a fixed array; erasing shifts the probe run back, so
// there are no tombstones. Every probe is bounded by the array, whatever the counts say.
template <typename Slot>
class Slots {
public:
    Slots(Slot* slots, std::size_t size, std::uint64_t& count)
        : slots(slots), size(size), mask(size - 1), count(count) {}

    Slot* Find(const Key& key) const {
        for (std::size_t i = key.low & mask, n = 0; n < size; i = (i + 1) & mask, ++n) {
            if (slots[i].used == 0) {
                return nullptr;
            }
            if (slots[i].key == key) {
                return &slots[i];
            }
        }
        return nullptr;
    }

    // Null when the array is too full to probe well.
    Slot* Insert(const Key& key) {
        if (count >= size / 4 * 3) {
            return nullptr;
        }
        for (std::size_t i = key.low & mask, n = 0; n < size; i = (i + 1) & mask, ++n) {
            if (slots[i].used == 0) {
                slots[i] = Slot{};
                slots[i].key = key;
                slots[i].used = 1;
                ++count;
                return &slots[i];
            }
        }
        return nullptr;
    }

    void Erase(Slot* slot) {
        std::size_t hole = static_cast<std::size_t>(slot - slots);
        std::size_t next = hole;
        for (std::size_t n = 0; n < size; ++n) {
            next = (next + 1) & mask;
            if (slots[next].used == 0) {
                break;
            }
            const std::size_t home = slots[next].key.low & mask;
            // Stays when its home lies cyclically in (hole, next].
            const bool stays =
                hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (!stays) {
                slots[hole] = slots[next];
                hole = next;
            }
        }
        slots[hole].used = 0;
        count = count > 0 ? count - 1 : 0;
    }

    // Erases every slot `drop` picks.
    template <typename Drop>
    void EraseIf(Drop drop) {
        for (std::size_t i = 0; i < size; ++i) {
            // An erase may shift another slot into this one: look again.
            for (std::size_t n = 0; n < size && slots[i].used != 0 && drop(slots[i]); ++n) {
                Erase(&slots[i]);
            }
        }
    }

    // The used slot `better` orders first among those `eligible` takes; null when none.
    template <typename Eligible, typename Better>
    Slot* Pick(Eligible eligible, Better better) const {
        Slot* picked = nullptr;
        for (std::size_t i = 0; i < size; ++i) {
            if (slots[i].used != 0 && eligible(slots[i]) &&
                (picked == nullptr || better(slots[i], *picked))) {
                picked = &slots[i];
            }
        }
        return picked;
    }

    std::uint64_t Count() const { return count; }

private:
    Slot* slots;
    std::size_t size;
    std::size_t mask;
    std::uint64_t& count;
};

int Held(const Counted& entry, std::int64_t now) {
    return now - entry.heldSince > Ticks(kHeldAtMost) ? 0 : entry.inFlight;
}

// SipHash-2-4: names from outside become table places, so their hash is keyed.
std::uint64_t SipHash(std::uint64_t k0, std::uint64_t k1, const unsigned char* data,
                      std::size_t length) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
    const auto round = [&] {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    };
    const std::size_t whole = length / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (int b = 7; b >= 0; --b) {
            m = (m << 8) | data[i + static_cast<std::size_t>(b)];
        }
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(length) << 56;
    for (std::size_t i = whole; i < length; ++i) {
        last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
    }
    v3 ^= last;
    round();
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// The process's own memory and lock, when no workers share the tables.
class OwnMemory final : public ThrottleMemory {
public:
    // calloc: the tables' pages are touched only as keys fill them.
    explicit OwnMemory(std::size_t words)
        : words(static_cast<std::uint64_t*>(std::calloc(words, sizeof(std::uint64_t)))),
          size(words) {
        if (this->words == nullptr) {
            throw std::bad_alloc();
        }
    }
    std::span<std::uint64_t> Words() override { return {words.get(), size}; }
    void Lock() override { mutex.lock(); }
    void Unlock() override { mutex.unlock(); }

private:
    struct Free {
        void operator()(std::uint64_t* words) const { std::free(words); }
    };
    std::unique_ptr<std::uint64_t, Free> words;
    std::size_t size;
    std::mutex mutex;
};

}  // namespace

// The tables as laid out in the memory, under its lock.
struct BasicThrottle::Layout {
    Layout(std::span<std::uint64_t> words, std::size_t slots)
        : header(reinterpret_cast<Header*>(words.data())),
          pairs(Table(words, 0, slots), slots, header->counts[0]),
          addresses(Table(words, 1, slots), slots, header->counts[1]),
          accounts(Table(words, 2, slots), slots, header->counts[2]),
          good(reinterpret_cast<Good*>(Table(words, 3, slots)), slots, header->counts[3]) {}

    static Counted* Table(std::span<std::uint64_t> words, std::size_t index, std::size_t slots) {
        auto* first = reinterpret_cast<unsigned char*>(words.data()) + sizeof(Header);
        return reinterpret_cast<Counted*>(first + index * slots * sizeof(Counted));
    }

    Header* header;
    Slots<Counted> pairs;
    Slots<Counted> addresses;
    Slots<Counted> accounts;
    Slots<Good> good;
};

class BasicThrottle::Guard {
public:
    explicit Guard(const BasicThrottle& throttle)
        : memory(*throttle.memory),
          layout((memory.Lock(), memory.Words()), SlotsFor(throttle.options.tableSize)) {}
    ~Guard() { memory.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ThrottleMemory& memory;
    Layout layout;
};

namespace {

// How long an attempt must wait on this key, zero when it may go now; `busy` when it waits only
// for the attempts in flight.
Clock::duration Wait(const Slots<Counted>& table, const Key& key, int free,
                     const BasicLimitOptions& options, std::int64_t now, bool& busy) {
    const Counted* entry = table.Find(key);
    if (entry == nullptr) {
        return Clock::duration::zero();
    }
    if (entry->notBefore > now) {
        return Clock::duration(entry->notBefore - now);
    }
    const bool forgotten = now - entry->lastFailure > Ticks(options.forgetAfter);
    const int failures = forgotten ? 0 : entry->failures;
    const int inFlight = Held(*entry, now);
    // The free failures may run at once; past them, one attempt at a time, each of which may
    // earn the next delay.
    if (failures + inFlight >= free && inFlight > 0) {
        busy = true;
        return std::chrono::duration_cast<Clock::duration>(options.firstDelay);
    }
    return Clock::duration::zero();
}

void MakeRoom(Slots<Counted>& table, std::size_t capacity, const BasicLimitOptions& options,
              std::int64_t now) {
    // Forgotten keys first; then the one whose penalty ends soonest. A key an attempt holds
    // stays, so that its end is counted.
    table.EraseIf([&](const Counted& entry) {
        return Held(entry, now) == 0 && now - entry.lastFailure > Ticks(options.forgetAfter);
    });
    while (table.Count() >= capacity) {
        Counted* soonest = table.Pick(
            [&](const Counted& entry) { return Held(entry, now) == 0; },
            [](const Counted& a, const Counted& b) { return a.notBefore < b.notBefore; });
        if (soonest == nullptr) {
            return;  // every key is held: the attempts in flight bound the table
        }
        table.Erase(soonest);
    }
}

void Begin(Slots<Counted>& table, const Key& key, const BasicLimitOptions& options,
           std::int64_t now) {
    Counted* entry = table.Find(key);
    if (entry == nullptr) {
        if (table.Count() >= options.tableSize) {
            MakeRoom(table, options.tableSize, options, now);
        }
        entry = table.Insert(key);
        if (entry == nullptr) {
            return;
        }
        entry->lastFailure = now;
    }
    entry->inFlight = Held(*entry, now) + 1;
    entry->heldSince = now;
}

void End(Slots<Counted>& table, const Key& key, bool failed, int free,
         const BasicLimitOptions& options, std::int64_t now) {
    Counted* entry = table.Find(key);
    if (entry == nullptr) {
        return;
    }
    entry->inFlight = std::max(0, entry->inFlight - 1);
    if (!failed) {
        return;
    }
    if (now - entry->lastFailure > Ticks(options.forgetAfter)) {
        entry->failures = 0;
    }
    ++entry->failures;
    entry->lastFailure = now;
    const int over = entry->failures - free;
    if (over > 0) {
        // Doubling, without overflow: the shift stops well before the ceiling's bits run out.
        const std::int64_t first = Ticks(options.firstDelay);
        const std::int64_t ceiling = Ticks(options.maxDelay);
        std::int64_t delay = first;
        for (int i = 1; i < over && delay < ceiling; ++i) {
            delay *= 2;
        }
        entry->notBefore = std::max(entry->notBefore, now + std::min(delay, ceiling));
    }
}

void StartOver(Slots<Counted>& table, const Key& key, std::int64_t now) {
    Counted* entry = table.Find(key);
    if (entry != nullptr && Held(*entry, now) == 0) {
        table.Erase(entry);
    } else if (entry != nullptr) {
        entry->failures = 0;
        entry->notBefore = 0;
    }
}

bool KnownGood(const Slots<Good>& good, const Key& key, const BasicLimitOptions& options,
               std::int64_t now) {
    const Good* seen = good.Find(key);
    return seen != nullptr && now - seen->when <= Ticks(options.forgetAfter);
}

void RememberGood(Slots<Good>& good, const Key& key, const BasicLimitOptions& options,
                  std::int64_t now) {
    Good* seen = good.Find(key);
    if (seen == nullptr) {
        if (good.Count() >= options.tableSize) {
            // Full: drop the forgotten ones, else the oldest.
            good.EraseIf(
                [&](const Good& item) { return now - item.when > Ticks(options.forgetAfter); });
            if (good.Count() >= options.tableSize) {
                good.Erase(good.Pick([](const Good&) { return true; },
                                     [](const Good& a, const Good& b) { return a.when < b.when; }));
            }
        }
        seen = good.Insert(key);
        if (seen == nullptr) {
            return;
        }
    }
    seen->when = now;
}

}  // namespace

std::size_t BasicThrottle::WordsFor(std::size_t tableSize) {
    const std::size_t slots = SlotsFor(tableSize);
    const std::size_t bytes = sizeof(Header) + 3 * slots * sizeof(Counted) + slots * sizeof(Good);
    return (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
}

BasicThrottle::BasicThrottle(BasicLimitOptions options, std::shared_ptr<ThrottleMemory> memory)
    : options(options),
      memory(memory ? std::move(memory)
                    : std::make_shared<OwnMemory>(WordsFor(options.tableSize))) {
    if (this->memory->Words().size() < WordsFor(options.tableSize)) {
        throw std::invalid_argument("the guessing limit's memory is smaller than its tables");
    }
    Guard guard(*this);
    Header& header = *guard.layout.header;
    if (header.laidOut != kLaidOut) {
        std::random_device random;
        for (std::uint64_t& word : header.seed) {
            word = (static_cast<std::uint64_t>(random()) << 32) | random();
        }
        header.slots = SlotsFor(options.tableSize);
        header.laidOut = kLaidOut;
    } else if (header.slots != SlotsFor(options.tableSize)) {
        throw std::invalid_argument("the guessing limit's memory holds tables of another size");
    }
    std::copy(std::begin(header.seed), std::end(header.seed), seed.begin());
}

BasicThrottle::Key BasicThrottle::KeyOf(char kind, std::string_view first,
                                        std::string_view second) const {
    // The kind, the first name's length, then both: no two (kind, first, second) read alike.
    std::string message(1, kind);
    const std::uint64_t length = first.size();
    message.append(reinterpret_cast<const char*>(&length), sizeof(length));
    message += first;
    message += second;
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    return {SipHash(seed[0], seed[1], data, message.size()),
            SipHash(seed[2], seed[3], data, message.size())};
}

BasicThrottle::Admission BasicThrottle::Admit(std::string_view account, std::string_view address,
                                              Clock::time_point now) {
    const Key accountKey = KeyOf('u', account, {});
    const Key addressKey = KeyOf('a', address, {});
    const Key pairKey = KeyOf('p', account, address);
    const Key goodKey = KeyOf('g', account, address);
    const std::int64_t at = Ticks(now);
    Guard guard(*this);
    Layout& tables = guard.layout;
    Admission admission;
    bool busy = false;
    Clock::duration delay = Clock::duration::zero();
    const auto consider = [&](const Slots<Counted>& table, const Key& key, int free) {
        bool held = false;
        const Clock::duration wait = Wait(table, key, free, options, at, held);
        if (held) {
            busy = true;
        } else {
            delay = std::max(delay, wait);
        }
        admission.wait = std::max(admission.wait, wait);
    };
    consider(tables.pairs, pairKey, options.freeFailures);
    consider(tables.addresses, addressKey, options.freeFailures);
    admission.knownGood = KnownGood(tables.good, goodKey, options, at);
    if (!admission.knownGood) {
        consider(tables.accounts, accountKey, options.accountFreeFailures);
    }
    if (admission.wait > Clock::duration::zero()) {
        // A delay earned outright is the answer; waiting on the attempts in flight is not.
        admission.busy = busy && delay == Clock::duration::zero();
        return admission;
    }
    proxy::Begin(tables.pairs, pairKey, options, at);
    proxy::Begin(tables.addresses, addressKey, options, at);
    proxy::Begin(tables.accounts, accountKey, options, at);
    admission.attempt.throttle = this;
    admission.attempt.pair = pairKey;
    admission.attempt.address = addressKey;
    admission.attempt.account = accountKey;
    admission.attempt.good = goodKey;
    return admission;
}

void BasicThrottle::End(const Attempt& attempt, Attempt::Verdict verdict, Clock::time_point now) {
    const bool failed = verdict == Attempt::Verdict::Failed;
    const std::int64_t at = Ticks(now);
    Guard guard(*this);
    Layout& tables = guard.layout;
    proxy::End(tables.pairs, attempt.pair, failed, options.freeFailures, options, at);
    proxy::End(tables.addresses, attempt.address, failed, options.freeFailures, options, at);
    proxy::End(tables.accounts, attempt.account, failed, options.accountFreeFailures, options, at);
    if (verdict == Attempt::Verdict::Succeeded) {
        // The owner from here is no guesser: this pair starts over, and the address passes the
        // account's own limit from now on. The address keeps what it earned with other names.
        StartOver(tables.pairs, attempt.pair, at);
        RememberGood(tables.good, attempt.good, options, at);
    }
}

BasicThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle(other.throttle),
      pair(other.pair),
      address(other.address),
      account(other.account),
      good(other.good) {
    other.throttle = nullptr;
}

BasicThrottle::Attempt& BasicThrottle::Attempt::operator=(Attempt&& other) noexcept {
    if (this != &other) {
        End(Verdict::None, Clock::now());
        throttle = other.throttle;
        pair = other.pair;
        address = other.address;
        account = other.account;
        good = other.good;
        other.throttle = nullptr;
    }
    return *this;
}

void BasicThrottle::Attempt::End(Verdict verdict, Clock::time_point now) {
    if (throttle == nullptr) {
        return;
    }
    BasicThrottle* owner = throttle;
    throttle = nullptr;
    owner->End(*this, verdict, now);
}

}  // namespace negauth::proxy
