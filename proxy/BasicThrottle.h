// The guessing limit for Basic: after a few failures for one user name, or from one client
// address, further attempts are refused unchecked until a delay has passed, and every failure
// doubles the delay up to a ceiling. Attempts made in parallel do not help a guesser: the check
// comes before the logon. Each table holds a bounded number of keys; when full, the key whose
// penalty ends first makes room, so a flood of fresh names cannot grow memory, and the keys a
// guesser has earned the longest delays for are the last to go.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "proxy/Options.h"

namespace negauth::proxy {

class BasicThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit BasicThrottle(BasicLimitOptions options);

    // How long the caller must still wait before a check for this user from this address; zero
    // when it may go ahead.
    Clock::duration Wait(std::string_view user, std::string_view address, Clock::time_point now);
    void Failed(std::string_view user, std::string_view address, Clock::time_point now);
    // A success clears the user name's failures; the address keeps its own.
    void Succeeded(std::string_view user);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point notBefore;
        Clock::time_point lastFailure;
    };
    class Table {
    public:
        explicit Table(std::size_t capacity) : capacity(capacity) {}
        const Entry* Find(std::string_view key) const;
        void Fail(std::string_view key, const BasicLimitOptions& options, Clock::time_point now);
        void Erase(std::string_view key);

    private:
        void MakeRoom(Clock::time_point now, const BasicLimitOptions& options);

        std::size_t capacity;
        std::unordered_map<std::string, Entry> entries;
    };

    Clock::duration Remaining(const Entry* entry, Clock::time_point now) const;

    const BasicLimitOptions options;
    std::mutex mutex;
    Table users;
    Table addresses;
};

}  // namespace negauth::proxy
