/*
 * Builds complete HTTP/1.1 GET requests as strings, ahead of the load that sends them.
 * Authenticated ones are minted in parallel, each thread with its own client and each request with
 * its own context and token; the call returns once the threads have finished.
 */
#include "bench/http/Requests.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include <negauth/Base64.h>
#include "harness/GssClient.h"

namespace negauth::bench::http {
namespace {

// Each extra header must bring its own CRLF; the last CRLF here is the blank line that ends the
// request.
std::string Request(const std::string& extraHeaders) {
    return std::string("GET ") + kPath + " HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders + "\r\n";
}

// A new context for every token, over the one credential of the minting thread's client.
std::string FreshToken(const harness::GssClient& client) {
    harness::GssContext context;
    const std::u16string text = EncodeBase64(client.Step(context));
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
                const harness::GssClient client = harness::GssClient::KerberosFromCache(
                    "localhost", harness::CachedCredential::Shared);
                // With 10 requests and 4 threads, thread 1 fills slots 1, 5 and 9. No two threads
                // share a slot and the vector is never resized, so no lock is needed.
                for (std::size_t i = part; i < count; i += parts) {
                    requests[i] =
                        Request("Authorization: Negotiate " + FreshToken(client) + "\r\n");
                }
            } catch (...) {
                // An exception leaving a thread would end the process, so it is kept for the
                // caller; if several threads fail, the last one stored is thrown.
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
