// The POSIX backend's handles, tokens, SIDs and account lookups, and its kernel services.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "harness/GssClient.h"
#include "harness/Tokens.h"
#include "platform/posix/NativeStatus.h"
#include "tests/integration/support/RealmEnvironment.h"
#include "tests/integration/support/SeamCalls.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::ClientMechanism;
using harness::GssClient;
using harness::TestRealm;

// The initialiser runs before main, so the realm is registered by the time the tests start. Only
// this side effect matters, as nothing reads the value.
const bool kRealm = RealmEnvironment::Register();

// Streamed into assertions, where it is evaluated only after a failure.
std::string Native() {
    return platform::posix::GetLastNativeStatus().message;
}

// A complete inbound exchange over the seam, from a Kerberos or an NTLM client.
class CompletedExchange {
public:
    // Runs the whole exchange: the client's first step takes no reply, and each later one consumes
    // what Accept just produced. The loop ends on success and on failure alike, so callers must
    // check status() before they use the context.
    explicit CompletedExchange(GssClient client) : credential_(SECPKG_CRED_INBOUND) {
        Bytes token = client.Step();
        Bytes reply;
        for (;;) {
            status_ = context_.Accept(credential_.handle(), token, 3000, reply);
            if (status_ != SEC_I_CONTINUE_NEEDED) {
                break;
            }
            token = client.Step(reply);
        }
    }
    SECURITY_STATUS status() const { return status_; }
    Context& context() { return context_; }
    // A failed query is a non-fatal failure here and returns null. On success the caller owns the
    // handle and must close it or wrap it in a Token.
    HANDLE QueryToken() {
        HANDLE token = nullptr;
        EXPECT_EQ(QuerySecurityContextToken(context_.handle(), &token), SEC_E_OK) << Native();
        return token;
    }

private:
    Credential credential_;
    Context context_;
    SECURITY_STATUS status_ = SEC_E_INTERNAL_ERROR;
};

// Builds a new client on each call, because a client carries the state of one exchange and cannot
// be shared between two.
GssClient NtlmAlice() {
    return GssClient::WithPassword(ClientMechanism::Ntlm, "TEST\\alice",
                                   TestRealm::kAlice.password);
}

TEST(Handles, ReleasedAndMadeUpHandlesAreRefused) {
    CompletedExchange exchange(GssClient::KerberosFromCache());
    ASSERT_EQ(exchange.status(), SEC_E_OK) << Native();
    // This context stays live until the delete further down, so when it is passed as a credential
    // it is refused for its kind and not for being stale.
    const CtxtHandle context = *exchange.context().handle();
    Credential credential(SECPKG_CRED_INBOUND);
    // Copied before Free, so the released value is still at hand whatever Free does to the
    // wrapper.
    CredHandle freed = *credential.handle();
    ASSERT_EQ(credential.Free(), SEC_E_OK);
    CredHandle madeUp{1, 2};
    CredHandle empty{};
    CredHandle contextAsCredential = context;

    // The four cases are a handle once valid, an invented one, a zeroed one and a live one of the
    // other kind. Freeing the last must leave the context intact, since its own delete is expected
    // to succeed later.
    for (CredHandle* bad : {&freed, &madeUp, &empty, &contextAsCredential}) {
        Context leg;
        Bytes reply;
        EXPECT_EQ(leg.Accept(bad, GssClient::KerberosFromCache().Step(), 3000, reply),
                  SEC_E_INVALID_HANDLE);
        EXPECT_EQ(leg.Initiate(bad, {}, reply), SEC_E_INVALID_HANDLE);
        EXPECT_EQ(FreeCredentialsHandle(bad), SEC_E_INVALID_HANDLE);
    }
    CtxtHandle madeUpContext{3, 4};
    CtxtHandle credentialAsContext = *Credential(SECPKG_CRED_INBOUND).handle();
    for (CtxtHandle* bad : {&madeUpContext, &credentialAsContext}) {
        HANDLE token = nullptr;
        EXPECT_EQ(QuerySecurityContextToken(bad, &token), SEC_E_INVALID_HANDLE);
        EXPECT_EQ(token, nullptr);
        EXPECT_EQ(CompleteAuthToken(bad, nullptr), SEC_E_INVALID_HANDLE);
        EXPECT_EQ(DeleteSecurityContext(bad), SEC_E_INVALID_HANDLE);
    }
    // Deleting through a copy leaves the old value in the exchange's own Context, which is why
    // that one is zeroed afterwards.
    CtxtHandle deleted = context;
    EXPECT_EQ(DeleteSecurityContext(&deleted), SEC_E_OK);
    EXPECT_EQ(DeleteSecurityContext(&deleted), SEC_E_INVALID_HANDLE);
    HANDLE token = nullptr;
    EXPECT_EQ(QuerySecurityContextToken(&deleted, &token), SEC_E_INVALID_HANDLE);
    *exchange.context().handle() = {};  // deleted above

    // A stack address never came from the library's allocator, so it must be refused with a status
    // instead of being freed. Null counts as nothing to free and succeeds.
    int notABlock = 0;
    EXPECT_EQ(FreeContextBuffer(&notABlock), SEC_E_INVALID_HANDLE);
    EXPECT_EQ(FreeContextBuffer(nullptr), SEC_E_OK);
}

TEST(Handles, AClosedTokenIsRefused) {
    CompletedExchange exchange(GssClient::KerberosFromCache());
    ASSERT_EQ(exchange.status(), SEC_E_OK) << Native();
    HANDLE token = exchange.QueryToken();
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(CloseHandle(token));
    EXPECT_FALSE(CloseHandle(token));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD length = 0;
    // With a live token, a null buffer of size zero would give ERROR_INSUFFICIENT_BUFFER. Here the
    // handle has to be judged before the size.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &length));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x1234)));
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(Handles, OnlyACompleteInboundContextHasAToken) {
    Credential inbound(SECPKG_CRED_INBOUND);
    Context halfway;
    Bytes reply;
    // NTLM needs a challenge round, so a single Accept leaves the context unfinished.
    ASSERT_EQ(halfway.Accept(inbound.handle(), NtlmAlice().Step(), 3000, reply),
              SEC_I_CONTINUE_NEEDED);
    HANDLE token = nullptr;
    EXPECT_EQ(QuerySecurityContextToken(halfway.handle(), &token), SEC_E_NO_IMPERSONATION);

    Credential outbound(SECPKG_CRED_OUTBOUND);
    Context initiator;
    ASSERT_EQ(initiator.Initiate(outbound.handle(), {}, reply), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(QuerySecurityContextToken(initiator.handle(), &token), SEC_E_NO_IMPERSONATION);
    EXPECT_EQ(token, nullptr);
}

// The token is the caller's: it outlives the context it came from.
TEST(Tokens, TokenUserFollowsTheTwoCallProtocolAndOutlivesTheContext) {
    CompletedExchange exchange(GssClient::KerberosFromCache());
    ASSERT_EQ(exchange.status(), SEC_E_OK) << Native();
    Token token(exchange.QueryToken());
    ASSERT_EQ(DeleteSecurityContext(exchange.context().handle()), SEC_E_OK);
    *exchange.context().handle() = {};

    DWORD length = 0;
    // Cleared so that the value read next can only come from the call in between.
    SetLastError(0);
    EXPECT_FALSE(GetTokenInformation(token.get(), TokenUser, nullptr, 0, &length));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(length, sizeof(TOKEN_USER));
    // Pointer elements give the alignment TOKEN_USER needs, and the extra one covers the
    // division's remainder. With 8-byte pointers, a 16-byte TOKEN_USER and a 28-byte SID make 44
    // bytes, and 44 / 8 + 1 = 6 elements hold 48.
    std::vector<void*> buffer(length / sizeof(void*) + 1);
    DWORD second = 0;
    // One byte short must fail and the exact length must succeed, which pins the reported size as
    // the true minimum.
    EXPECT_FALSE(GetTokenInformation(token.get(), TokenUser, buffer.data(), length - 1, &second));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer.data(), length, &second));
    EXPECT_EQ(second, length);
    const auto* record = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const auto* begin = reinterpret_cast<const std::uint8_t*>(buffer.data());
    const auto* sid = static_cast<const std::uint8_t*>(record->User.Sid);
    ASSERT_TRUE(IsValidSid(record->User.Sid));
    EXPECT_GE(sid, begin + sizeof(TOKEN_USER)) << "the SID lies in the same buffer";
    // The record points into its own buffer, so the SID must end within the reported length. A
    // copy of these bytes elsewhere would still point back here.
    EXPECT_LE(sid + GetLengthSid(record->User.Sid), begin + length);

    Bytes small(GetLengthSid(record->User.Sid) - 1);
    EXPECT_FALSE(CopySid(static_cast<DWORD>(small.size()), small.data(), record->User.Sid));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// SIDs are S-1-5-21-..., the same for the same account, distinct for distinct accounts (the
// realm and the NTLM domain are distinct domains), and resolve to the names.
TEST(Tokens, SidsAreStablePerAccountAndResolveToItsNames) {
    CompletedExchange first(GssClient::KerberosFromCache());
    CompletedExchange second(GssClient::KerberosFromCache());
    CompletedExchange ntlm(NtlmAlice());
    CompletedExchange bob(
        GssClient::WithPassword(ClientMechanism::Ntlm, "TEST\\bob", TestRealm::kBob.password));
    for (auto* exchange : {&first, &second, &ntlm, &bob}) {
        ASSERT_EQ(exchange->status(), SEC_E_OK) << Native();
    }
    const Token firstToken(first.QueryToken());
    const Token secondToken(second.QueryToken());
    const Token ntlmToken(ntlm.QueryToken());
    const Token bobToken(bob.QueryToken());
    EXPECT_NE(firstToken.get(), secondToken.get()) << "each query gives a handle of its own";
    const Bytes sid = firstToken.Sid();
    // Eight bytes hold the revision, the count and the six-byte authority, and five
    // sub-authorities of four bytes follow, 28 in all.
    ASSERT_EQ(sid.size(), 8u + 4 * 5);
    // Revision 1, five sub-authorities, then authority 5 in big-endian order. The first
    // sub-authority, 21, is little-endian.
    EXPECT_EQ(Bytes(sid.begin(), sid.begin() + 12), (Bytes{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0}));
    EXPECT_EQ(secondToken.Sid(), sid);
    const Bytes ntlmSid = ntlmToken.Sid();
    const Bytes bobSid = bobToken.Sid();
    EXPECT_NE(ntlmSid, sid);
    EXPECT_NE(bobSid, ntlmSid);
    // Dropping the last four bytes removes the account's own number and leaves 24 to compare. As
    // the full SIDs differ, the difference lies in that number alone.
    EXPECT_EQ(Bytes(bobSid.begin(), bobSid.end() - 4), Bytes(ntlmSid.begin(), ntlmSid.end() - 4))
        << "accounts of one domain share the domain's part";

    Account account;
    DWORD error = 0;
    ASSERT_TRUE(LookupAccount(sid, account, error)) << error;
    EXPECT_EQ(account.name, u"alice");
    EXPECT_EQ(account.domain, u"TEST.LOCAL");
    ASSERT_TRUE(LookupAccount(ntlmSid, account, error)) << error;
    EXPECT_EQ(account.name, u"alice");
    EXPECT_EQ(account.domain, u"TEST");
}

TEST(Tokens, LookupReportsSizesAndUnknownSids) {
    CompletedExchange exchange(GssClient::WithPassword(ClientMechanism::Kerberos,
                                                       TestRealm::kLongName.name + "@TEST.LOCAL",
                                                       TestRealm::kLongName.password));
    ASSERT_EQ(exchange.status(), SEC_E_OK) << Native();
    const Token token(exchange.QueryToken());
    Bytes sid = token.Sid();
    WCHAR name[8];
    WCHAR domain[32];
    DWORD nameLength = 8;
    DWORD domainLength = 32;
    SID_NAME_USE use{};
    // The name is too long for 8 characters while the domain would fit in 32, yet both lengths are
    // reported. They count characters, so TEST.LOCAL needs 10 + 1 = 11.
    EXPECT_FALSE(
        LookupAccountSidW(u"", sid.data(), name, &nameLength, domain, &domainLength, &use));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(nameLength, TestRealm::kLongName.name.size() + 1) << "with room for the NUL";
    EXPECT_EQ(domainLength, std::u16string_view(u"TEST.LOCAL").size() + 1);

    // Well formed but belonging to no account: the sub-authorities are 21, 1, 2, 3 and 500, the
    // last stored as 0xF4 + 1 * 256.
    Bytes unknown = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                     0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xF4, 1, 0, 0};
    // The failed call left the required size here, which is more than the array holds. The
    // domain's length is now 11 and still within its 32.
    nameLength = 8;
    EXPECT_FALSE(
        LookupAccountSidW(nullptr, unknown.data(), name, &nameLength, domain, &domainLength, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
    Bytes malformed = unknown;
    // Only revision 1 is valid, so this byte alone spoils the SID.
    malformed[0] = 2;
    EXPECT_FALSE(IsValidSid(malformed.data()));
    EXPECT_FALSE(LookupAccountSidW(nullptr, malformed.data(), name, &nameLength, domain,
                                   &domainLength, &use));
}

TEST(Kernel, LocalAllocZeroFillsAndKnowsItsSize) {
    // Even a request for zero bytes must give a real block, one that can be measured and freed.
    for (const SIZE_T size : {SIZE_T{0}, SIZE_T{1}, SIZE_T{3000}}) {
        // A block written and freed just before is the one the heap most likely hands out next.
        auto* dirty = static_cast<std::uint8_t*>(LocalAlloc(LMEM_FIXED, size));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xAB, size);
        LocalFree(dirty);
        auto* block = static_cast<std::uint8_t*>(LocalAlloc(LPTR, size));
        ASSERT_NE(block, nullptr);
        // The size is the one asked for, not one rounded up by the heap.
        EXPECT_EQ(LocalSize(block), size);
        for (SIZE_T i = 0; i < size; ++i) {
            ASSERT_EQ(block[i], 0) << i;
        }
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
        EXPECT_EQ(LocalFree(block), nullptr);
    }
    // Any block handed out is fixed, so a request for a movable one fails outright instead of
    // quietly returning fixed memory.
    constexpr UINT kMoveable = 0x2;
    EXPECT_EQ(LocalAlloc(kMoveable, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Kernel, CountingIsAtomicAndTheLastErrorIsPerThread) {
    volatile LONG counter = 0;
    std::atomic<bool> ownErrorsKept{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The index is captured by value because the loop changes it while threads run. The rest
        // is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            // Each thread stores its own number, 1000 to 1007, and must find it again after the
            // loop. A last error shared between threads would show another's.
            SetLastError(1000 + t);
            for (int i = 0; i < 10000; ++i) {
                // Each round adds one net, so eight threads reach 80000. A lost update in either
                // direction would shift the total.
                InterlockedIncrement(&counter);
                InterlockedDecrement(&counter);
                InterlockedIncrement(&counter);
            }
            if (GetLastError() != static_cast<DWORD>(1000 + t)) {
                ownErrorsKept = false;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 8 * 10000);
    EXPECT_TRUE(ownErrorsKept);
}

}  // namespace
}  // namespace negauth::integration
