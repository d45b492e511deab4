// What the load generator sends: requests each sent once (every one carries a fresh Kerberos
// token, which the server's replay cache accepts only once), or one request sent again and again.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace negauth::bench::http {

class RequestSource {
public:
    static RequestSource Once(std::vector<std::string> requests) {
        return RequestSource(std::move(requests), false);
    }
    static RequestSource Repeated(std::string request) {
        return RequestSource({std::move(request)}, true);
    }

    RequestSource(RequestSource&& other) noexcept
        : requests_(std::move(other.requests_)), repeated_(other.repeated_) {}

    // The next request, or null when every one has been taken. Safe from any thread.
    const std::string* Next() {
        if (repeated_) {
            return requests_.empty() ? nullptr : &requests_.front();
        }
        const std::size_t at = next_.fetch_add(1, std::memory_order_relaxed);
        return at < requests_.size() ? &requests_[at] : nullptr;
    }

private:
    RequestSource(std::vector<std::string> requests, bool repeated)
        : requests_(std::move(requests)), repeated_(repeated) {}

    std::vector<std::string> requests_;
    bool repeated_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace negauth::bench::http
