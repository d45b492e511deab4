#include "bench/http/Requests.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include <negauth/Base64.h>
#include "tests/integration/support/GssClient.h"

namespace negauth::bench::http {
namespace {

std::string Request(const std::string& extraHeaders) {
    return std::string("GET ") + kPath + " HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders + "\r\n";
}

std::string FreshToken() {
    integration::GssClient client = integration::GssClient::KerberosFromCache();
    const std::u16string text = EncodeBase64(client.Step());
    // Base64 is ASCII.
    return std::string(text.begin(), text.end());
}

}  // namespace

std::vector<std::string> AuthenticatedRequests(std::size_t count, int threads) {
    std::vector<std::string> requests(count);
    std::exception_ptr failure;
    std::mutex failureLock;
    std::vector<std::thread> minting;
    const auto parts = static_cast<std::size_t>(std::max(threads, 1));
    for (std::size_t part = 0; part < parts; ++part) {
        minting.emplace_back([&, part] {
            try {
                for (std::size_t i = part; i < count; i += parts) {
                    requests[i] = Request("Authorization: Negotiate " + FreshToken() + "\r\n");
                }
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failureLock);
                failure = std::current_exception();
            }
        });
    }
    for (std::thread& thread : minting) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return requests;
}

std::string UnauthenticatedRequest() {
    return Request("");
}

}  // namespace negauth::bench::http
