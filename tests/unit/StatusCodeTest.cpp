// The one Status of the UTF-8 API: every number the classes and the backends document maps to a
// status of its own, named for logs, and Basic's yes/no lands on the same Ok.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include <negauth/Errors.h>
#include <negauth/Result.h>
#include <negauth/SecurityStatus.h>
#include <negauth/StatusCode.h>
#include "auth/api/StatusOf.h"
#include "auth/classes/StatusCategories.h"
#include "platform/NativeTypes.h"

namespace negauth {
namespace {

using namespace platform;

TEST(StatusCodeTest, EveryDocumentedNativeStatusHasAStatusOfItsOwn) {
    struct Case {
        std::int32_t native;
        Status status;
    };
    const Case cases[] = {
        {SEC_E_OK, Status::Ok},
        {SEC_I_CONTINUE_NEEDED, Status::ContinueNeeded},
        {SEC_I_COMPLETE_NEEDED, Status::CompleteNeeded},
        {SEC_I_COMPLETE_AND_CONTINUE, Status::CompleteAndContinue},
        {NEGAUTH_E_NO_CREDENTIAL, Status::NoAcceptorCredential},
        {negauth::E_FAIL, Status::IdentityUnreadable},
        {NEGAUTH_E_NO_SERVER_TOKEN, Status::NoServerToken},
        {SEC_E_INSUFFICIENT_MEMORY, Status::InsufficientMemory},
        {SEC_E_INVALID_HANDLE, Status::InvalidHandle},
        {SEC_E_UNSUPPORTED_FUNCTION, Status::UnsupportedFunction},
        {SEC_E_TARGET_UNKNOWN, Status::TargetUnknown},
        {SEC_E_INTERNAL_ERROR, Status::InternalError},
        {SEC_E_SECPKG_NOT_FOUND, Status::PackageNotFound},
        {SEC_E_INVALID_TOKEN, Status::InvalidToken},
        {SEC_E_QOP_NOT_SUPPORTED, Status::QopNotSupported},
        {SEC_E_NO_IMPERSONATION, Status::NoImpersonation},
        {SEC_E_LOGON_DENIED, Status::LogonDenied},
        {SEC_E_UNKNOWN_CREDENTIALS, Status::UnknownCredentials},
        {SEC_E_NO_CREDENTIALS, Status::NoCredentials},
        {SEC_E_MESSAGE_ALTERED, Status::MessageAltered},
        {SEC_E_OUT_OF_SEQUENCE, Status::OutOfSequence},
        {SEC_E_NO_AUTHENTICATING_AUTHORITY, Status::NoAuthenticatingAuthority},
        {SEC_E_CONTEXT_EXPIRED, Status::ContextExpired},
        {SEC_E_INCOMPLETE_MESSAGE, Status::IncompleteMessage},
        {SEC_E_BUFFER_TOO_SMALL, Status::BufferTooSmall},
        {SEC_E_WRONG_PRINCIPAL, Status::WrongPrincipal},
        {SEC_E_TIME_SKEW, Status::TimeSkew},
        {static_cast<std::int32_t>(0x80090330), Status::DecryptFailure},
        {static_cast<std::int32_t>(0x80090331), Status::AlgorithmMismatch},
        {SEC_E_BAD_BINDINGS, Status::BadBindings},
        {static_cast<std::int32_t>(0x80090348), Status::NoKerberosKey},
        {SEC_E_INVALID_PARAMETER, Status::InvalidParameter},
        {SEC_E_MUTUAL_AUTH_FAILED, Status::MutualAuthFailed},
        {static_cast<std::int32_t>(0x8007000E), Status::OutOfMemory},
        {static_cast<std::int32_t>(0x80090999), Status::Unknown},
        {0x00090399, Status::Unknown},
    };
    std::set<std::string_view> names;
    for (const Case& c : cases) {
        EXPECT_EQ(StatusOfSecurityStatus(c.native, CategoryOfSecurityStatus(c.native)), c.status)
            << std::hex << c.native;
        names.insert(ToString(c.status));
    }
    // Each known status its own name: one fewer than the cases, since two are Unknown.
    EXPECT_EQ(names.size(), std::size(cases) - 1);
    // No credentials that the detail reads as expired: a status of its own, the number kept.
    EXPECT_EQ(StatusOfSecurityStatus(SEC_E_NO_CREDENTIALS, StatusCategory::CredentialsExpired),
              Status::CredentialsExpired);
    EXPECT_EQ(ToString(Status::CredentialsExpired), "CredentialsExpired");
}

TEST(StatusCodeTest, NamesFollowTheEnumerators) {
    EXPECT_EQ(ToString(Status::Ok), "Ok");
    EXPECT_EQ(ToString(Status::ChannelBindingsMissing), "ChannelBindingsMissing");
    EXPECT_EQ(ToString(Status::Unknown), "Unknown");
    EXPECT_EQ(ToString(static_cast<Status>(9999)), "Unknown");
}

TEST(StatusCodeTest, BasicOutcomesMapOntoTheSameSuccess) {
    struct Case {
        std::int32_t result;
        std::int32_t lastError;
        Status status;
    };
    const Case cases[] = {
        {1, NEGAUTH_BASIC_NO_ERROR, Status::Ok},
        {0, NEGAUTH_BASIC_NO_ERROR, Status::EmptyPassword},
        {0, NEGAUTH_BASIC_ABANDONED, Status::Abandoned},
        {0, 1326, Status::LogonRefused},
        {0, 1331, Status::LogonRefused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusOfBasic(c.result, c.lastError), c.status) << c.lastError;
    }
    EXPECT_EQ(StatusOfBasic(1, NEGAUTH_BASIC_NO_ERROR),
              StatusOfSecurityStatus(SEC_E_OK, StatusCategory::None));
}

TEST(StatusCodeTest, RaisedErrorsMapToTheirKind) {
    EXPECT_EQ(StatusOfError(std::make_exception_ptr(std::bad_alloc())), Status::OutOfMemory);
    EXPECT_EQ(StatusOfError(std::make_exception_ptr(FormatError("x"))), Status::InvalidTokenText);
    EXPECT_EQ(StatusOfError(std::make_exception_ptr(EncodingError("x"))), Status::InvalidText);
    EXPECT_EQ(StatusOfError(std::make_exception_ptr(IdentityError("x"))),
              Status::IdentityUnreadable);
    EXPECT_EQ(StatusOfError(std::make_exception_ptr(std::logic_error("x"))), Status::InternalError);
}

TEST(StatusCodeTest, DescribeNamesStatusNativeCodeAndMessage) {
    Result result;
    result.status = Status::LogonDenied;
    result.nativeStatus = SEC_E_LOGON_DENIED;
    result.detail.category = StatusCategory::LogonDenied;
    result.detail.mechanism = Mechanism::Kerberos;
    result.detail.source = NativeSource::GssApi;
    result.detail.gssMajor = 0x000D0000;
    result.detail.gssMinor = 0x96C73A92;
    result.detail.message =
        "Pr\xC3\xA9"
        "auth failed";
    EXPECT_EQ(Describe(result),
              "LogonDenied: logon denied: status 0x8009030C, Kerberos, GSS-API major 0x000D0000 "
              "minor 0x96C73A92: Pr\xC3\xA9"
              "auth failed");
}

TEST(StatusCodeTest, FailureDetailCarriesTheClassDetailInUtf8) {
    StatusDetail detail;
    detail.category = StatusCategory::Replay;
    detail.mechanism = Mechanism::Ntlm;
    detail.source = NativeSource::Sspi;
    detail.sspiStatus = SEC_E_OUT_OF_SEQUENCE;
    detail.message = u"r\u00E9play \xD800";
    const FailureDetail converted = ToFailureDetail(detail);
    EXPECT_EQ(converted.category, StatusCategory::Replay);
    EXPECT_EQ(converted.mechanism, Mechanism::Ntlm);
    EXPECT_EQ(converted.source, NativeSource::Sspi);
    EXPECT_EQ(converted.sspiStatus, SEC_E_OUT_OF_SEQUENCE);
    EXPECT_EQ(converted.message, "r\xC3\xA9play \xEF\xBF\xBD");
    EXPECT_EQ(ToString(StatusCategory::NoCredentials), "no credentials");
    EXPECT_EQ(ToString(Mechanism::Kerberos), "Kerberos");
}

}  // namespace
}  // namespace negauth
