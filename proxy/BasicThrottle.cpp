#include "proxy/BasicThrottle.h"

#include <algorithm>

namespace negauth::proxy {
namespace {

// Addresses remembered per account as having signed it in.
constexpr std::size_t kGoodAddresses = 8;

std::string PairKey(std::string_view account, std::string_view address) {
    std::string key(account);
    key += '\n';  // in neither an account as a logon sees it nor an address
    key += address;
    return key;
}

}  // namespace

BasicThrottle::BasicThrottle(BasicLimitOptions options)
    : options(options),
      pairs(options.tableSize, options.freeFailures),
      addresses(options.tableSize, options.freeFailures),
      accounts(options.tableSize, options.accountFreeFailures) {}

BasicThrottle::Clock::duration BasicThrottle::Table::Wait(std::string_view key,
                                                          const BasicLimitOptions& options,
                                                          Clock::time_point now, bool& busy) const {
    const auto found = entries.find(std::string(key));
    if (found == entries.end()) {
        return Clock::duration::zero();
    }
    const Entry& entry = found->second;
    if (entry.notBefore > now) {
        return entry.notBefore - now;
    }
    const bool forgotten = now - entry.lastFailure > options.forgetAfter;
    const int failures = forgotten ? 0 : entry.failures;
    // The free failures may run at once; past them, one attempt at a time, each of which may
    // earn the next delay.
    if (failures + entry.inFlight >= free && entry.inFlight > 0) {
        busy = true;
        return std::chrono::duration_cast<Clock::duration>(options.firstDelay);
    }
    return Clock::duration::zero();
}

void BasicThrottle::Table::MakeRoom(const BasicLimitOptions& options, Clock::time_point now) {
    // Forgotten keys first; then the one whose penalty ends soonest. A key an attempt holds
    // stays, so that its end is counted.
    std::erase_if(entries, [&](const auto& item) {
        return item.second.inFlight == 0 && now - item.second.lastFailure > options.forgetAfter;
    });
    while (entries.size() >= capacity) {
        auto soonest = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->second.inFlight == 0 &&
                (soonest == entries.end() || it->second.notBefore < soonest->second.notBefore)) {
                soonest = it;
            }
        }
        if (soonest == entries.end()) {
            return;  // every key is held: the attempts in flight bound the table
        }
        entries.erase(soonest);
    }
}

void BasicThrottle::Table::Begin(const std::string& key, const BasicLimitOptions& options,
                                 Clock::time_point now) {
    auto found = entries.find(key);
    if (found == entries.end()) {
        if (entries.size() >= capacity) {
            MakeRoom(options, now);
        }
        found = entries.emplace(key, Entry{}).first;
        found->second.lastFailure = now;
    }
    ++found->second.inFlight;
}

void BasicThrottle::Table::End(const std::string& key, bool failed,
                               const BasicLimitOptions& options, Clock::time_point now) {
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return;
    }
    Entry& entry = found->second;
    entry.inFlight = std::max(0, entry.inFlight - 1);
    if (!failed) {
        return;
    }
    if (now - entry.lastFailure > options.forgetAfter) {
        entry.failures = 0;
    }
    ++entry.failures;
    entry.lastFailure = now;
    const int over = entry.failures - free;
    if (over > 0) {
        // Doubling, without overflow: the shift stops well before the ceiling's bits run out.
        const auto first = std::chrono::duration_cast<Clock::duration>(options.firstDelay);
        const auto ceiling = std::chrono::duration_cast<Clock::duration>(options.maxDelay);
        Clock::duration delay = first;
        for (int i = 1; i < over && delay < ceiling; ++i) {
            delay *= 2;
        }
        entry.notBefore = std::max(entry.notBefore, now + std::min(delay, ceiling));
    }
}

void BasicThrottle::Table::Erase(const std::string& key) {
    const auto found = entries.find(key);
    if (found != entries.end() && found->second.inFlight == 0) {
        entries.erase(found);
    } else if (found != entries.end()) {
        found->second.failures = 0;
        found->second.notBefore = {};
    }
}

bool BasicThrottle::KnownGood(const std::string& account, std::string_view address,
                              Clock::time_point now) const {
    const auto found = good.find(account);
    if (found == good.end()) {
        return false;
    }
    return std::any_of(found->second.begin(), found->second.end(), [&](const auto& seen) {
        return seen.first == address && now - seen.second <= options.forgetAfter;
    });
}

void BasicThrottle::RememberGood(const std::string& account, const std::string& address,
                                 Clock::time_point now) {
    if (good.size() >= options.tableSize && good.find(account) == good.end()) {
        // Full: drop the accounts whose every address is forgotten, else any one.
        std::erase_if(good, [&](const auto& item) {
            return std::all_of(item.second.begin(), item.second.end(), [&](const auto& seen) {
                return now - seen.second > options.forgetAfter;
            });
        });
        if (good.size() >= options.tableSize) {
            good.erase(good.begin());
        }
    }
    auto& seen = good[account];
    std::erase_if(seen, [&](const auto& item) { return item.first == address; });
    if (seen.size() >= kGoodAddresses) {
        seen.erase(std::min_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        }));
    }
    seen.emplace_back(address, now);
}

BasicThrottle::Admission BasicThrottle::Admit(std::string_view account, std::string_view address,
                                              Clock::time_point now) {
    const std::string accountKey(account);
    const std::string addressKey(address);
    const std::string pairKey = PairKey(account, address);
    std::lock_guard<std::mutex> lock(mutex);
    Admission admission;
    bool busy = false;
    Clock::duration delay = Clock::duration::zero();
    const auto consider = [&](Table& table, std::string_view key) {
        bool held = false;
        const Clock::duration wait = table.Wait(key, options, now, held);
        if (held) {
            busy = true;
        } else {
            delay = std::max(delay, wait);
        }
        admission.wait = std::max(admission.wait, wait);
    };
    consider(pairs, pairKey);
    consider(addresses, addressKey);
    if (!KnownGood(accountKey, address, now)) {
        consider(accounts, accountKey);
    }
    if (admission.wait > Clock::duration::zero()) {
        // A delay earned outright is the answer; waiting on the attempts in flight is not.
        admission.busy = busy && delay == Clock::duration::zero();
        return admission;
    }
    pairs.Begin(pairKey, options, now);
    addresses.Begin(addressKey, options, now);
    accounts.Begin(accountKey, options, now);
    admission.attempt.throttle = this;
    admission.attempt.account = accountKey;
    admission.attempt.address = addressKey;
    return admission;
}

void BasicThrottle::End(const Attempt& attempt, Attempt::Verdict verdict, Clock::time_point now) {
    const bool failed = verdict == Attempt::Verdict::Failed;
    const std::string pairKey = PairKey(attempt.account, attempt.address);
    std::lock_guard<std::mutex> lock(mutex);
    pairs.End(pairKey, failed, options, now);
    addresses.End(attempt.address, failed, options, now);
    accounts.End(attempt.account, failed, options, now);
    if (verdict == Attempt::Verdict::Succeeded) {
        // The owner from here is no guesser: this pair starts over, and the address passes the
        // account's own limit from now on. The address keeps what it earned with other names.
        pairs.Erase(pairKey);
        RememberGood(attempt.account, attempt.address, now);
    }
}

BasicThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle(other.throttle),
      account(std::move(other.account)),
      address(std::move(other.address)) {
    other.throttle = nullptr;
}

BasicThrottle::Attempt& BasicThrottle::Attempt::operator=(Attempt&& other) noexcept {
    if (this != &other) {
        End(Verdict::None, Clock::now());
        throttle = other.throttle;
        account = std::move(other.account);
        address = std::move(other.address);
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
