#include "tests/integration/support/SeamCalls.h"

#include <memory>

namespace negauth::integration {

SEC_WINNT_AUTH_IDENTITY_W IdentityRecord::record() {
    return {user.data(),
            static_cast<ULONG>(user.size()),
            domain.data(),
            static_cast<ULONG>(domain.size()),
            password.data(),
            static_cast<ULONG>(password.size()),
            flags};
}

Credential::Credential(ULONG use, IdentityRecord* identity, const char16_t* package) {
    SEC_WINNT_AUTH_IDENTITY_W record{};
    if (identity != nullptr) {
        record = identity->record();
    }
    TimeStamp expiry{};
    status_ = AcquireCredentialsHandleW(nullptr, package, use, nullptr,
                                        identity != nullptr ? &record : nullptr, nullptr, nullptr,
                                        &handle_, &expiry);
    held_ = status_ == SEC_E_OK;
}

Credential::~Credential() {
    if (held_) {
        FreeCredentialsHandle(&handle_);
    }
}

SECURITY_STATUS Credential::Free() {
    held_ = false;
    return FreeCredentialsHandle(&handle_);
}

Context::~Context() {
    if (started()) {
        DeleteSecurityContext(&handle_);
    }
}

SECURITY_STATUS Context::Accept(CredHandle* credential, const Bytes& token, std::size_t capacity,
                                Bytes& reply) {
    Bytes input = token;
    SecBuffer inputBuffer{static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc inputDescriptor{SECBUFFER_VERSION, 1, &inputBuffer};
    reply.assign(capacity, 0xEE);
    SecBuffer outputBuffer{static_cast<ULONG>(capacity), SECBUFFER_TOKEN, reply.data()};
    SecBufferDesc outputDescriptor{SECBUFFER_VERSION, 1, &outputBuffer};
    ULONG attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status = AcceptSecurityContext(
        credential, started() ? &handle_ : nullptr, &inputDescriptor, 0, SECURITY_NATIVE_DREP,
        &handle_, &outputDescriptor, &attributes, &expiry);
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
        reply.resize(outputBuffer.cbBuffer);
    }
    return status;
}

SECURITY_STATUS Context::Initiate(CredHandle* credential, const Bytes& token, Bytes& output,
                                  const char16_t* target) {
    Bytes input = token;
    SecBuffer inputBuffer{static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc inputDescriptor{SECBUFFER_VERSION, 1, &inputBuffer};
    SecBuffer outputBuffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputDescriptor{SECBUFFER_VERSION, 1, &outputBuffer};
    ULONG attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status = InitializeSecurityContextW(
        credential, started() ? &handle_ : nullptr, target,
        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0, SECURITY_NATIVE_DREP, &inputDescriptor, 0,
        &handle_, &outputDescriptor, &attributes, &expiry);
    const auto* bytes = static_cast<const std::uint8_t*>(outputBuffer.pvBuffer);
    output.assign(bytes, bytes + (bytes == nullptr ? 0 : outputBuffer.cbBuffer));
    if (outputBuffer.pvBuffer != nullptr) {
        FreeContextBuffer(outputBuffer.pvBuffer);
    }
    return status;
}

Bytes Token::Sid() const {
    DWORD length = 0;
    GetTokenInformation(handle_, TokenUser, nullptr, 0, &length);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return {};
    }
    auto buffer = std::make_unique<void*[]>(length / sizeof(void*) + 1);
    if (!GetTokenInformation(handle_, TokenUser, buffer.get(), length, &length)) {
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return Bytes(bytes, bytes + GetLengthSid(sid));
}

bool LookupAccount(const Bytes& sid, Account& account, DWORD& error) {
    Bytes copy = sid;
    DWORD nameLength = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, copy.data(), nullptr, &nameLength, nullptr, &domainLength,
                          &use)) {
        error = ERROR_SUCCESS;
        return false;  // an empty buffer can hold no name, not even an empty one with its NUL
    }
    error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) {
        return false;
    }
    std::u16string name(nameLength, u'\0');
    std::u16string domain(domainLength, u'\0');
    if (!LookupAccountSidW(nullptr, copy.data(), name.data(), &nameLength, domain.data(),
                           &domainLength, &use)) {
        error = GetLastError();
        return false;
    }
    account = {name.substr(0, nameLength), domain.substr(0, domainLength)};
    error = ERROR_SUCCESS;
    return use == SidTypeUser;
}

}  // namespace negauth::integration
