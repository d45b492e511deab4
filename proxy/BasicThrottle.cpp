#include "proxy/BasicThrottle.h"

#include <algorithm>

namespace negauth::proxy {

BasicThrottle::BasicThrottle(BasicLimitOptions options)
    : options(options), users(options.tableSize), addresses(options.tableSize) {}

const BasicThrottle::Entry* BasicThrottle::Table::Find(std::string_view key) const {
    const auto found = entries.find(std::string(key));
    return found == entries.end() ? nullptr : &found->second;
}

void BasicThrottle::Table::Erase(std::string_view key) {
    entries.erase(std::string(key));
}

void BasicThrottle::Table::MakeRoom(Clock::time_point now, const BasicLimitOptions& options) {
    // Forgotten keys first; then the one whose penalty ends soonest.
    std::erase_if(entries, [&](const auto& item) {
        return now - item.second.lastFailure > options.forgetAfter;
    });
    while (entries.size() >= capacity) {
        const auto soonest = std::min_element(
            entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.second.notBefore < b.second.notBefore; });
        entries.erase(soonest);
    }
}

void BasicThrottle::Table::Fail(std::string_view key, const BasicLimitOptions& options,
                                Clock::time_point now) {
    auto found = entries.find(std::string(key));
    if (found == entries.end()) {
        if (entries.size() >= capacity) {
            MakeRoom(now, options);
        }
        found = entries.emplace(std::string(key), Entry{}).first;
    }
    Entry& entry = found->second;
    if (now - entry.lastFailure > options.forgetAfter) {
        entry.failures = 0;
    }
    ++entry.failures;
    entry.lastFailure = now;
    const int over = entry.failures - options.freeFailures;
    if (over > 0) {
        // Doubling, without overflow: the shift stops well before the ceiling's bits run out.
        const auto first = std::chrono::duration_cast<Clock::duration>(options.firstDelay);
        const auto ceiling = std::chrono::duration_cast<Clock::duration>(options.maxDelay);
        Clock::duration delay = first;
        for (int i = 1; i < over && delay < ceiling; ++i) {
            delay *= 2;
        }
        entry.notBefore = now + std::min(delay, ceiling);
    }
}

BasicThrottle::Clock::duration BasicThrottle::Remaining(const Entry* entry,
                                                        Clock::time_point now) const {
    if (entry == nullptr || entry->notBefore <= now) {
        return Clock::duration::zero();
    }
    return entry->notBefore - now;
}

BasicThrottle::Clock::duration BasicThrottle::Wait(std::string_view user, std::string_view address,
                                                   Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::max(Remaining(users.Find(user), now), Remaining(addresses.Find(address), now));
}

void BasicThrottle::Failed(std::string_view user, std::string_view address, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    users.Fail(user, options, now);
    addresses.Fail(address, options, now);
}

void BasicThrottle::Succeeded(std::string_view user) {
    std::lock_guard<std::mutex> lock(mutex);
    users.Erase(user);
}

}  // namespace negauth::proxy
