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
//
// The tables are fixed-size open-addressed arrays in a ThrottleMemory, keyed by a keyed hash of
// the names, so that with --workers every process counts in the same memory. An attempt whose
// process died before it ended stops holding its place after a while (kHeldAtMost).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "proxy/Options.h"
#include "proxy/ThrottleMemory.h"

namespace negauth::proxy {

class BasicThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // Without `memory`, the tables live in this process alone. With it, they are laid out in it
    // (it must hold WordsFor(options.tableSize) words) and shared with whoever else maps it.
    explicit BasicThrottle(BasicLimitOptions options,
                           std::shared_ptr<ThrottleMemory> memory = nullptr);

    static std::size_t WordsFor(std::size_t tableSize);

    // A name's place in the tables: a keyed hash of it.
    struct Key {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        bool operator==(const Key&) const = default;
    };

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
        Key pair;
        Key address;
        Key account;
        Key good;
    };

    struct Admission {
        Clock::duration wait{};  // zero: admitted, and `attempt` holds its place
        // Refused only because other attempts in flight hold the budget's places: their end
        // decides, so ask again once they are done rather than answer now.
        bool busy = false;
        // The address signed this account in lately.
        bool knownGood = false;
        Attempt attempt;
    };

    // `account` as the logon will see it (one key however it was spelt).
    Admission Admit(std::string_view account, std::string_view address, Clock::time_point now);

private:
    struct Layout;
    class Guard;
    Key KeyOf(char kind, std::string_view first, std::string_view second) const;
    void End(const Attempt& attempt, Attempt::Verdict verdict, Clock::time_point now);

    const BasicLimitOptions options;
    const std::shared_ptr<ThrottleMemory> memory;
    std::array<std::uint64_t, 4> seed{};  // the hash's key, kept in the memory for every process
};

}  // namespace negauth::proxy
