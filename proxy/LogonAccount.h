// The account a Basic logon will check, as one key however the client spelt it: the system's
// logon takes a local account for "alice", ".\alice" and "THISMACHINE\alice" alike, and an
// account of another domain as "alice@DOMAIN" whether it came as "DOMAIN\alice" or so. Names
// are matched without regard to ASCII case, as Windows and most PAM back ends do.
#pragma once

#include <string>
#include <string_view>

namespace negauth::proxy {

// `machine`: this machine's name as a local account's domain (its host name before the first
// dot).
std::string LogonAccount(std::string_view domain, std::string_view user, std::string_view machine);

}  // namespace negauth::proxy
