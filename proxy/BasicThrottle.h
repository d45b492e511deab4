// The guessing limit for Basic, kept as fail2ban-style tools keep theirs: first per (account,
// client address), so that a guesser slows itself and not the account's owner elsewhere; per
// address, across the names it tries; and per account across all addresses, with a larger
// budget, which the addresses that signed the account in lately pass. Past a budget's free
// failures every failure doubles a delay up to a ceiling, during which attempts are refused
// unchecked.
//
// The budget holds under concurrency: an attempt is admitted before its logon and holds its
// place until it ends, so parallel guesses get no more checks than serial ones. Each table holds
// a bounded number of keys; when full, the key whose penalty ends first (and that no attempt
// holds) makes room, so a flood of fresh names cannot grow memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proxy/Options.h"

namespace negauth::proxy {

class BasicThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit BasicThrottle(BasicLimitOptions options);

    // An admitted attempt's place in the budgets. Ending it without a verdict (destroying it,
    // as when its task never ran) frees the place uncounted.
    class Attempt {
    public:
        Attempt() = default;
        ~Attempt() { End(Verdict::None, Clock::now()); }
        Attempt(Attempt&& other) noexcept;
        Attempt& operator=(Attempt&& other) noexcept;
        Attempt(const Attempt&) = delete;
        Attempt& operator=(const Attempt&) = delete;

        void Failed(Clock::time_point now) { End(Verdict::Failed, now); }
        void Succeeded(Clock::time_point now) { End(Verdict::Succeeded, now); }

    private:
        friend class BasicThrottle;
        enum class Verdict { None, Failed, Succeeded };
        void End(Verdict verdict, Clock::time_point now);

        BasicThrottle* throttle = nullptr;
        std::string account;
        std::string address;
    };

    struct Admission {
        Clock::duration wait{};  // zero: admitted, and `attempt` holds its place
        // Refused only because other attempts in flight hold the budget's places: their end
        // decides, so ask again once they are done rather than answer now.
        bool busy = false;
        Attempt attempt;
    };

    // `account` as the logon will see it (one key however it was spelt).
    Admission Admit(std::string_view account, std::string_view address, Clock::time_point now);

private:
    struct Entry {
        int failures = 0;
        int inFlight = 0;
        Clock::time_point notBefore;
        Clock::time_point lastFailure;
    };
    class Table {
    public:
        Table(std::size_t capacity, int freeFailures) : capacity(capacity), free(freeFailures) {}
        // How long an attempt must wait on this key, zero when it may go now; `busy` when it
        // waits only for the attempts in flight.
        Clock::duration Wait(std::string_view key, const BasicLimitOptions& options,
                             Clock::time_point now, bool& busy) const;
        void Begin(const std::string& key, const BasicLimitOptions& options, Clock::time_point now);
        void End(const std::string& key, bool failed, const BasicLimitOptions& options,
                 Clock::time_point now);
        void Erase(const std::string& key);

    private:
        void MakeRoom(const BasicLimitOptions& options, Clock::time_point now);

        std::size_t capacity;
        int free;
        std::unordered_map<std::string, Entry> entries;
    };

    void End(const Attempt& attempt, Attempt::Verdict verdict, Clock::time_point now);
    bool KnownGood(const std::string& account, std::string_view address,
                   Clock::time_point now) const;
    void RememberGood(const std::string& account, const std::string& address,
                      Clock::time_point now);

    const BasicLimitOptions options;
    std::mutex mutex;
    Table pairs;
    Table addresses;
    Table accounts;
    // The addresses each account signed in from lately, a few per account.
    std::unordered_map<std::string, std::vector<std::pair<std::string, Clock::time_point>>> good;
};

}  // namespace negauth::proxy
