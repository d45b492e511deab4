/*
 * Talks to the realm's native peer over a loopback TCP connection and manages the ticket cache
 * file through Wine's view of the Unix file system. Initiate, Reply and Accept each send one text
 * line through Request and block until one line comes back, with binary tokens carried as Base64.
 * Unread bytes stay with the connection between requests. Ports and paths come from environment
 * variables, and connection failures surface as exceptions that fail the running test.
 */
#include "RealmPeer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <stdexcept>

#include <negauth/Base64.h>

namespace negauth::wine {
namespace {

// Winsock for the whole test process.
struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            throw std::runtime_error("WSAStartup failed");
        }
    }
    ~WinsockUser() { ::WSACleanup(); }
};

std::string Base64(const Bytes& bytes) {
    const std::u16string text = EncodeBase64(bytes);
    return std::string(text.begin(), text.end());
}

std::string CacheFile() {
    std::string name = Environment("KRB5CCNAME");
    // Only a leading "FILE:" is dropped, so "FILE:/tmp/cc" gives "/tmp/cc" and a plain path passes
    // unchanged.
    if (name.rfind("FILE:", 0) == 0) {
        name.erase(0, 5);
    }
    return name;
}

}  // namespace

Bytes PeerAnswer::Token() const {
    // Without a space, find gives npos and substr takes the whole of rest, so a token with no name
    // after it still decodes.
    const std::string token = rest.substr(0, rest.find(' '));
    return DecodeBase64(std::u16string(token.begin(), token.end()));
}

std::string PeerAnswer::Principal() const {
    const auto space = rest.find(' ');
    return space == std::string::npos ? "" : rest.substr(space + 1);
}

RealmPeer::RealmPeer() {
    // Started by the first peer and kept until the process exits; if startup throws, the next peer
    // tries again.
    static WinsockUser winsock;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port =
        ::htons(static_cast<u_short>(std::atoi(Environment("NEGAUTH_PEER_PORT").c_str())));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    // The destructor does not run when a constructor throws, so this path closes the socket
    // itself.
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        throw std::runtime_error("the realm's peer does not answer on NEGAUTH_PEER_PORT");
    }
    // A peer that stops answering fails the test instead of holding it.
    const DWORD timeout = 30000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
    socket_ = s;
}

RealmPeer::~RealmPeer() {
    ::closesocket(static_cast<SOCKET>(socket_));
}

Bytes RealmPeer::Initiate() {
    const PeerAnswer answer = Request("initiate");
    if (answer.verb != "token") {
        throw std::runtime_error("the peer made no token: " + answer.rest);
    }
    return answer.Token();
}

PeerAnswer RealmPeer::Reply(const Bytes& reply) {
    return Request("reply " + Base64(reply));
}

PeerAnswer RealmPeer::Accept(const Bytes& token) {
    return Request("accept " + Base64(token));
}

PeerAnswer RealmPeer::Request(const std::string& line) {
    const std::string request = line + "\n";
    const auto s = static_cast<SOCKET>(socket_);
    if (::send(s, request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size())) {
        throw std::runtime_error("the request did not reach the peer");
    }
    std::string::size_type end;
    // TCP keeps no line boundaries: an answer may arrive in pieces, and bytes after its newline
    // wait in pending_ for the next request.
    while ((end = pending_.find('\n')) == std::string::npos) {
        char chunk[4096];
        const int got = ::recv(s, chunk, sizeof chunk, 0);
        // Zero means the peer closed the connection; a negative count is an error, the receive
        // timeout included.
        if (got <= 0) {
            throw std::runtime_error("the peer did not answer");
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string answer = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    const auto space = answer.find(' ');
    return {answer.substr(0, space), space == std::string::npos ? "" : answer.substr(space + 1)};
}

std::size_t DerLength(const Bytes& token) {
    if (token.size() < 2) {
        return 0;
    }
    const std::uint8_t first = token[1];
    if (first < 0x80) {
        return 2 + first;
    }
    const std::size_t octets = first & 0x7F;
    // 0x80 alone states no length, and the cap of three octets keeps the sum below 2^24, so it
    // cannot overflow.
    if (octets == 0 || octets > 3 || token.size() < 2 + octets) {
        return 0;
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < octets; ++i) {
        length = (length << 8) | token[2 + i];
    }
    // For 60 82 01 00, two octets give 256, so the result is 2 + 2 + 256 = 260.
    return 2 + octets + length;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool RealmIsUp() {
    return !Environment("NEGAUTH_PEER_PORT").empty() && !Environment("KRB5_CONFIG").empty();
}

std::wstring WinePath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    for (const char c : unixPath) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return path;
}

void UseAlicesTickets() {
    // FALSE lets the copy replace a cache that an earlier case left behind.
    if (!::CopyFileW(WinePath(Environment("NEGAUTH_REALM_CCACHE")).c_str(),
                     WinePath(CacheFile()).c_str(), FALSE)) {
        throw std::runtime_error("alice's ticket cache could not be copied");
    }
}

// The result is ignored because having no cache file to delete is a normal start.
void ForgetTickets() {
    ::DeleteFileW(WinePath(CacheFile()).c_str());
}

bool TicketCacheWritten() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(WinePath(CacheFile()).c_str(), GetFileExInfoStandard, &data) &&
           (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0);
}

}  // namespace negauth::wine
