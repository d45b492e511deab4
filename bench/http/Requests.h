// The requests of the HTTP benchmark: one small GET, authenticated with a fresh Kerberos token
// or sent without credentials.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace negauth::bench::http {

// The path both servers answer with a small body.
inline constexpr const char* kPath = "/hello.txt";

// `count` requests, each with its own Negotiate token for HTTP@localhost (Kerberos inside
// SPNEGO, from the realm's ticket cache), made on `threads` threads with raw GSS-API. A token
// is accepted once: the server's replay cache refuses it after that.
std::vector<std::string> AuthenticatedRequests(std::size_t count, int threads);

// The same request without an Authorization header: the server answers 401 with its challenge.
std::string UnauthenticatedRequest();

}  // namespace negauth::bench::http
