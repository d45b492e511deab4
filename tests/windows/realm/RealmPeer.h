// The Windows tests' side of negauth-wine-peer, the native program that runs the throwaway realm
// and a raw GSS-API peer beside Wine (realm.sh starts it, with-realm.sh passes its environment
// to Wine). One RealmPeer is one connection, and so one exchange on the peer's side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace negauth::wine {

using Bytes = std::vector<std::uint8_t>;

// The peer's answer to one request: its first word and the rest of its line.
struct PeerAnswer {
    std::string verb;  // "token", "complete", "continue", "accepted" or "refused"
    std::string rest;
    // The token that "token", "continue" or "accepted" carries.
    Bytes Token() const;
    // The client's name that "accepted" carries.
    std::string Principal() const;
};

class RealmPeer {
public:
    RealmPeer();
    ~RealmPeer();
    RealmPeer(const RealmPeer&) = delete;
    RealmPeer& operator=(const RealmPeer&) = delete;

    // A SPNEGO Kerberos token from alice's tickets for HTTP/localhost, with mutual
    // authentication asked for.
    Bytes Initiate();
    // The acceptor's reply to the token Initiate() made: "complete" when it proves the service.
    PeerAnswer Reply(const Bytes& reply);
    // One leg of the keytab's acceptor (HTTP/localhost).
    PeerAnswer Accept(const Bytes& token);

private:
    PeerAnswer Request(const std::string& line);

    std::uintptr_t socket_;
    std::string pending_;
};

// The length a DER-encoded token says it has, its tag and length octets included; 0 when the
// bytes do not start with a whole tag and length. A reply is exactly one such token, so a
// length the package never wrote shows as a mismatch even where the peer would ignore the rest.
std::size_t DerLength(const Bytes& token);

// A variable of the environment the test runs in; empty when it is not set.
std::string Environment(const char* name);

// The realm's variables are there: the suite runs only beside the realm.
bool RealmIsUp();

// The Windows path of a Unix path, through Wine's drive Z:, which maps the Unix root.
std::wstring WinePath(const std::string& unixPath);

// This run's own ticket cache (KRB5CCNAME, empty at the start): alice's tickets copied in, or
// none at all.
void UseAlicesTickets();
void ForgetTickets();
// Whether this run's cache holds anything: Wine writes the ticket a password gets there.
bool TicketCacheWritten();

}  // namespace negauth::wine
