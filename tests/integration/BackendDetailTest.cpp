// The POSIX backend's two calls for the status detail, called directly: the negotiation info of
// a context and the description of the thread's last deciding call.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "harness/GssClient.h"
#include "tests/integration/support/RealmEnvironment.h"
#include "tests/integration/support/SeamCalls.h"

namespace negauth::integration {
namespace {

using harness::Bytes;
using harness::ClientMechanism;
using harness::GssClient;
using harness::TestRealm;

// Feeds Kerberos and NTLM tokens from a GSS-API client into acceptor contexts, then checks what
// the backend reports about them. Negotiation info belongs to a context and comes in a block the
// caller must release, so NegotiationOf copies it out first. The status detail belongs to the
// calling thread, so LastDetail has to run on the thread that made the call, before another
// deciding call replaces the record.
const bool kRealmForDetails = RealmEnvironment::Register();

// The status has no default and must be supplied at construction. After a failed query the other
// members keep theirs: an empty name and zeros.
struct Negotiation {
    SECURITY_STATUS status;
    std::u16string name;
    ULONG state = 0;
    USHORT rpcId = 0;
};

// Asks for the negotiation info and gives the package's block back; the block must be the
// backend's, so a second release is refused.
Negotiation NegotiationOf(CtxtHandle* context) {
    SecPkgContext_NegotiationInfoW info{};
    Negotiation negotiation{QueryContextAttributesW(context, SECPKG_ATTR_NEGOTIATION_INFO, &info)};
    if (negotiation.status == SEC_E_OK) {
        EXPECT_NE(info.PackageInfo, nullptr);
        // Name and wRPCID are read through the package block, so they must be copied before the
        // release below; the state lies in info itself.
        negotiation.name = info.PackageInfo->Name;
        negotiation.rpcId = info.PackageInfo->wRPCID;
        negotiation.state = info.NegotiationState;
        EXPECT_EQ(FreeContextBuffer(info.PackageInfo), SEC_E_OK);
        EXPECT_EQ(FreeContextBuffer(info.PackageInfo), SEC_E_INVALID_HANDLE);
    }
    return negotiation;
}

TEST(NegotiationInfo, NamesTheMechanismOfEachSide) {
    Credential acceptor(SECPKG_CRED_INBOUND);
    ASSERT_EQ(acceptor.status(), SEC_E_OK);
    for (const bool kerberos : {true, false}) {
        SCOPED_TRACE(kerberos ? "Kerberos" : "NTLM");
        GssClient client = kerberos ? GssClient::KerberosFromCache()
                                    : GssClient::WithPassword(ClientMechanism::Ntlm, "TEST\\alice",
                                                              TestRealm::kAlice.password);
        Context context;
        Bytes reply;
        SECURITY_STATUS status = context.Accept(acceptor.handle(), client.Step(), 3000, reply);
        // Kerberos is done after its single token. NTLM's first leg only produces a challenge, so
        // the query here sees a context still half open, and the second leg replaces status for
        // the shared checks below.
        if (!kerberos) {
            ASSERT_EQ(status, SEC_I_CONTINUE_NEEDED);
            EXPECT_EQ(NegotiationOf(context.handle()).state, SECPKG_NEGOTIATION_IN_PROGRESS);
            // The client consumes the challenge while the arguments are evaluated, before Accept
            // can overwrite reply with its own output.
            status = context.Accept(acceptor.handle(), client.Step(reply), 3000, reply);
        }
        ASSERT_EQ(status, SEC_E_OK);
        const Negotiation negotiation = NegotiationOf(context.handle());
        EXPECT_EQ(negotiation.status, SEC_E_OK);
        EXPECT_EQ(negotiation.name, kerberos ? u"Kerberos" : u"NTLM");
        EXPECT_EQ(negotiation.rpcId, kerberos ? 16 : 10) << "the RPC service Windows names";
        EXPECT_EQ(negotiation.state, SECPKG_NEGOTIATION_COMPLETE);
    }
}

TEST(NegotiationInfo, RefusesOtherAttributesAndHandles) {
    Credential acceptor(SECPKG_CRED_INBOUND);
    Context context;
    Bytes reply;
    ASSERT_EQ(context.Accept(acceptor.handle(), GssClient::KerberosFromCache().Step(), 3000, reply),
              SEC_E_OK);
    // Zeroed once and passed to both the unsupported attribute and the made-up handle, so the null
    // check at the end shows that neither refusal stored a package pointer.
    SecPkgContext_NegotiationInfoW info{};
    EXPECT_EQ(QueryContextAttributesW(context.handle(), 10 /* package info */, &info),
              SEC_E_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(QueryContextAttributesW(context.handle(), SECPKG_ATTR_NEGOTIATION_INFO, nullptr),
              SEC_E_UNSUPPORTED_FUNCTION);
    CtxtHandle madeUp{12345, 2};
    EXPECT_EQ(QueryContextAttributesW(&madeUp, SECPKG_ATTR_NEGOTIATION_INFO, &info),
              SEC_E_INVALID_HANDLE);
    EXPECT_EQ(info.PackageInfo, nullptr);
}

// Returns a copy, so a detail taken earlier can still be compared after later calls have replaced
// the thread's record.
NATIVE_STATUS_DETAIL LastDetail() {
    NATIVE_STATUS_DETAIL detail{};
    GetLastStatusDetail(&detail);
    return detail;
}

// A deciding call's failure with GSS-API's codes and text; its success afterwards in its place;
// releases change nothing, and neither does asking, not even the thread's last-error code.
TEST(LastStatusDetail, DescribesTheThreadsLastDecidingCall) {
    // The main thread may already carry a record from earlier tests in this process; a new thread
    // cannot.
    std::thread([] {
        EXPECT_EQ(LastDetail().Source, NATIVE_SOURCE_NONE) << "a thread that has asked nothing";
    }).join();

    Credential acceptor(SECPKG_CRED_INBOUND);
    Context rejected;
    Bytes reply;
    // Forty bytes of 0x41 are no valid token. The exact status is left open here and only has to
    // match the one recorded in the detail.
    const SECURITY_STATUS status = rejected.Accept(acceptor.handle(), Bytes(40, 'A'), 3000, reply);
    ASSERT_NE(status, SEC_E_OK);
    NATIVE_STATUS_DETAIL failure = LastDetail();
    EXPECT_EQ(failure.Source, NATIVE_SOURCE_GSSAPI);
    EXPECT_EQ(failure.SecurityStatus, status);
    EXPECT_NE(failure.GssMajor, 0u);
    EXPECT_EQ(std::u16string(failure.Message), u"Invalid token was supplied");

    CtxtHandle madeUp{12345, 2};
    DeleteSecurityContext(&madeUp);
    FreeContextBuffer(&madeUp);
    // Set after the two releases, so that only LastDetail stands between this and the GetLastError
    // check: 1234 surviving shows that asking leaves the code alone.
    SetLastError(1234);
    const NATIVE_STATUS_DETAIL after = LastDetail();
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_EQ(after.SecurityStatus, failure.SecurityStatus) << "a release is not a deciding call";
    EXPECT_EQ(std::u16string(after.Message), std::u16string(failure.Message));

    Context accepted;
    ASSERT_EQ(
        accepted.Accept(acceptor.handle(), GssClient::KerberosFromCache().Step(), 3000, reply),
        SEC_E_OK);
    const NATIVE_STATUS_DETAIL success = LastDetail();
    EXPECT_EQ(success.Source, NATIVE_SOURCE_GSSAPI);
    EXPECT_EQ(success.SecurityStatus, SEC_E_OK);
    EXPECT_EQ(success.GssMajor, 0u);
    EXPECT_EQ(success.Mechanism, NATIVE_MECHANISM_KERBEROS);
    // An empty message shows that the earlier failure's text does not linger after a success.
    EXPECT_EQ(success.Message[0], u'\0');
}

}  // namespace
}  // namespace negauth::integration
