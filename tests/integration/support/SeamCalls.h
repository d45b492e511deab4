// The backend's functions called directly, as a test of the seam itself sees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/NativeTypes.h"
#include "platform/Platform.h"

namespace negauth::integration {

using namespace negauth::platform;
using Bytes = std::vector<std::uint8_t>;

struct IdentityRecord {
    std::u16string user;
    std::u16string domain;
    std::u16string password;
    ULONG flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    SEC_WINNT_AUTH_IDENTITY_W record();
};

// A credential that is freed at the end of the scope unless the test frees it first.
class Credential {
public:
    // SEC_E_OK or the acquisition's status in status().
    Credential(ULONG use, IdentityRecord* identity = nullptr,
               const char16_t* package = u"Negotiate");
    ~Credential();
    Credential(const Credential&) = delete;
    Credential& operator=(const Credential&) = delete;

    SECURITY_STATUS status() const { return status_; }
    CredHandle* handle() { return &handle_; }
    SECURITY_STATUS Free();

private:
    CredHandle handle_{};
    SECURITY_STATUS status_;
    bool held_ = false;
};

// One side of an exchange over the seam: a context record that is deleted at the end.
class Context {
public:
    Context() = default;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    CtxtHandle* handle() { return &handle_; }
    bool started() const { return handle_.dwLower != 0 || handle_.dwUpper != 0; }

    // One acceptor leg with an output buffer of `capacity` bytes of its own.
    SECURITY_STATUS Accept(CredHandle* credential, const Bytes& token, std::size_t capacity,
                           Bytes& reply);
    // One initiator leg; the package allocates the output, which is freed here.
    SECURITY_STATUS Initiate(CredHandle* credential, const Bytes& token, Bytes& output,
                             const char16_t* target = nullptr);

private:
    CtxtHandle handle_{};
};

// The access token of a complete inbound context, closed at the end.
class Token {
public:
    explicit Token(HANDLE handle) : handle_(handle) {}
    ~Token() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    HANDLE get() const { return handle_; }
    // The user's SID by the two-call protocol; empty when it cannot be read.
    Bytes Sid() const;

private:
    HANDLE handle_;
};

struct Account {
    std::u16string name;
    std::u16string domain;
};
// LookupAccountSidW with buffers of exactly the reported sizes; DWORD error on failure.
bool LookupAccount(const Bytes& sid, Account& account, DWORD& error);

}  // namespace negauth::integration
