#include "tests/integration/support/DirectSeam.h"

#include <chrono>
#include <cstring>
#include <sstream>

#include "harness/Tokens.h"
#include "platform/Platform.h"
#include "platform/posix/krb5direct/DirectAcceptor.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

namespace direct = platform::posix::krb5direct;

// The SEC_CHANNEL_BINDINGS record with its data behind it, as a host passes it.
Bytes BindingsBuffer(const HostBindings& bindings) {
    static const std::uint8_t kLoopback[4] = {127, 0, 0, 1};
    SEC_CHANNEL_BINDINGS record{};
    Bytes block(sizeof record);
    if (bindings.inetInitiator) {
        record.dwInitiatorAddrType = 2;  // GSS_C_AF_INET
        record.cbInitiatorLength = sizeof kLoopback;
        record.dwInitiatorOffset = static_cast<ULONG>(block.size());
        block.insert(block.end(), kLoopback, kLoopback + sizeof kLoopback);
    }
    record.cbApplicationDataLength = static_cast<ULONG>(bindings.applicationData.size());
    record.dwApplicationDataOffset = static_cast<ULONG>(block.size());
    block.insert(block.end(), bindings.applicationData.begin(), bindings.applicationData.end());
    std::memcpy(block.data(), &record, sizeof record);
    return block;
}

std::int64_t SecondsFromNow(const TimeStamp& expiry) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(static_cast<ULONG>(expiry.HighPart)) << 32) | expiry.LowPart;
    const std::int64_t unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    return static_cast<std::int64_t>(ticks / 10'000'000) - (unixSeconds + 11'644'473'600LL);
}

}  // namespace

KeytabCredential::KeytabCredential(ULONG flags, const char16_t* principal,
                                   const std::string& keytab) {
    const std::u16string path =
        harness::Utf16(keytab.empty() ? RealmEnvironment::Realm().Path("keytab") : keytab);
    NEGAUTH_AUTH_DATA record{};
    record.Tag = NEGAUTH_AUTH_DATA_TAG;
    record.Length = sizeof record;
    record.Keytab = const_cast<WCHAR*>(path.data());
    record.KeytabLength = static_cast<ULONG>(path.size());
    record.Flags = flags;
    TimeStamp expiry{};
    status_ = AcquireCredentialsHandleW(principal, u"Negotiate", SECPKG_CRED_INBOUND, nullptr,
                                        &record, nullptr, nullptr, &handle_, &expiry);
}

KeytabCredential::~KeytabCredential() {
    if (status_ == SEC_E_OK) {
        FreeCredentialsHandle(&handle_);
    }
}

LegOutcome AcceptLeg(CredHandle* credential, const Bytes& token,
                     const std::optional<HostBindings>& bindings, bool directPath) {
    LegOutcome outcome;
    Bytes input = token;
    Bytes reply(8192);
    Bytes bound = bindings ? BindingsBuffer(*bindings) : Bytes();
    SecBuffer in[2] = {
        {static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()},
        {static_cast<ULONG>(bound.size()), SECBUFFER_CHANNEL_BINDINGS, bound.data()}};
    SecBuffer out{static_cast<ULONG>(reply.size()), SECBUFFER_TOKEN, reply.data()};
    SecBufferDesc inDesc{SECBUFFER_VERSION, bindings ? 2u : 1u, in};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    CtxtHandle context{};
    TimeStamp expiry{};
    const std::uint64_t before = direct::ReadDirectCounts().accepted;
    direct::SetDirectPathEnabled(directPath);
    outcome.status = AcceptSecurityContext(credential, nullptr, &inDesc, 0, SECURITY_NATIVE_DREP,
                                           &context, &outDesc, &outcome.attributes, &expiry);
    direct::SetDirectPathEnabled(true);
    outcome.direct = direct::ReadDirectCounts().accepted != before;
    if (outcome.status == SEC_E_OK || outcome.status == SEC_I_CONTINUE_NEEDED) {
        outcome.reply.assign(reply.begin(), reply.begin() + out.cbBuffer);
    }
    if (outcome.status == SEC_E_OK) {
        outcome.lifetime = SecondsFromNow(expiry);
        HANDLE handle = nullptr;
        if (QuerySecurityContextToken(&context, &handle) == SEC_E_OK) {
            const Token peer(handle);
            Account account;
            DWORD error = 0;
            if (LookupAccount(peer.Sid(), account, error)) {
                outcome.account = account;
            }
        }
        SEC_CHANNEL_BINDINGS_RESULT result{};
        if (QueryContextAttributesW(&context, NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT, &result) ==
            SEC_E_OK) {
            outcome.bound = (result.flags & SEC_CHANNEL_BINDINGS_RESULT_VALID_MATCHED) != 0;
        }
    }
    if (context.dwLower != 0 || context.dwUpper != 0) {
        DeleteSecurityContext(&context);
    }
    return outcome;
}

std::string Describe(const LegOutcome& outcome) {
    std::ostringstream text;
    text << std::hex << "status 0x" << static_cast<std::uint32_t>(outcome.status) << std::dec
         << ", attributes 0x" << std::hex << outcome.attributes << std::dec << ", lifetime "
         << outcome.lifetime << ", reply " << outcome.reply.size() << " bytes, "
         << (outcome.direct ? "direct" : "GSS-API");
    if (outcome.account) {
        text << ", " << std::string(outcome.account->name.begin(), outcome.account->name.end())
             << " in "
             << std::string(outcome.account->domain.begin(), outcome.account->domain.end());
    }
    text << (outcome.bound ? ", bound" : "");
    return text.str();
}

}  // namespace negauth::integration
