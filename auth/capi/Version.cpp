// The C interface's version calls, and the proof that its numbers are the C++ API's.
#include <negauth/negauth.h>

#include <cstdint>

#include <negauth/AcceptorOptions.h>
#include <negauth/AllowedMechanisms.h>
#include <negauth/StatusCode.h>
#include <negauth/StatusDetail.h>

namespace {

using negauth::Status;

template <typename Enum>
constexpr bool Same(int c, Enum value) {
    return c == static_cast<int>(value);
}

// The header spells the enumerations out for C; a value that moved fails the build here.
static_assert(Same(NEGAUTH_OK, Status::Ok));
static_assert(Same(NEGAUTH_CONTINUE_NEEDED, Status::ContinueNeeded));
static_assert(Same(NEGAUTH_COMPLETE_AND_CONTINUE, Status::CompleteAndContinue));
static_assert(Same(NEGAUTH_NO_ACCEPTOR_CREDENTIAL, Status::NoAcceptorCredential));
static_assert(Same(NEGAUTH_NO_SERVER_TOKEN, Status::NoServerToken));
static_assert(Same(NEGAUTH_INVALID_TEXT, Status::InvalidText));
static_assert(Same(NEGAUTH_INVALID_TOKEN_TEXT, Status::InvalidTokenText));
static_assert(Same(NEGAUTH_CHANNEL_BINDINGS_MISSING, Status::ChannelBindingsMissing));
static_assert(Same(NEGAUTH_MECHANISM_NOT_ALLOWED, Status::MechanismNotAllowed));
static_assert(Same(NEGAUTH_REPLAY_STORE_UNAVAILABLE, Status::ReplayStoreUnavailable));
static_assert(Same(NEGAUTH_INSUFFICIENT_MEMORY, Status::InsufficientMemory));
static_assert(Same(NEGAUTH_INVALID_HANDLE, Status::InvalidHandle));
static_assert(Same(NEGAUTH_UNSUPPORTED_FUNCTION, Status::UnsupportedFunction));
static_assert(Same(NEGAUTH_TARGET_UNKNOWN, Status::TargetUnknown));
static_assert(Same(NEGAUTH_INTERNAL_ERROR, Status::InternalError));
static_assert(Same(NEGAUTH_PACKAGE_NOT_FOUND, Status::PackageNotFound));
static_assert(Same(NEGAUTH_INVALID_TOKEN, Status::InvalidToken));
static_assert(Same(NEGAUTH_NO_IMPERSONATION, Status::NoImpersonation));
static_assert(Same(NEGAUTH_LOGON_DENIED, Status::LogonDenied));
static_assert(Same(NEGAUTH_NO_CREDENTIALS, Status::NoCredentials));
static_assert(Same(NEGAUTH_OUT_OF_SEQUENCE, Status::OutOfSequence));
static_assert(Same(NEGAUTH_NO_AUTHENTICATING_AUTHORITY, Status::NoAuthenticatingAuthority));
static_assert(Same(NEGAUTH_INCOMPLETE_MESSAGE, Status::IncompleteMessage));
static_assert(Same(NEGAUTH_WRONG_PRINCIPAL, Status::WrongPrincipal));
static_assert(Same(NEGAUTH_TIME_SKEW, Status::TimeSkew));
static_assert(Same(NEGAUTH_ALGORITHM_MISMATCH, Status::AlgorithmMismatch));
static_assert(Same(NEGAUTH_BAD_BINDINGS, Status::BadBindings));
static_assert(Same(NEGAUTH_NO_KERBEROS_KEY, Status::NoKerberosKey));
static_assert(Same(NEGAUTH_INVALID_PARAMETER, Status::InvalidParameter));
static_assert(Same(NEGAUTH_MUTUAL_AUTH_FAILED, Status::MutualAuthFailed));
static_assert(Same(NEGAUTH_OUT_OF_MEMORY, Status::OutOfMemory));
static_assert(Same(NEGAUTH_LOGON_REFUSED, Status::LogonRefused));
static_assert(Same(NEGAUTH_EMPTY_PASSWORD, Status::EmptyPassword));
static_assert(Same(NEGAUTH_ABANDONED, Status::Abandoned));
static_assert(Same(NEGAUTH_UNKNOWN, Status::Unknown));
static_assert(Same(NEGAUTH_CREDENTIALS_EXPIRED, Status::CredentialsExpired));
static_assert(Same(NEGAUTH_EXCHANGE_COMPLETE, Status::ExchangeComplete));
static_assert(Same(NEGAUTH_DELEGATION_REFUSED, Status::DelegationRefused));

using negauth::StatusCategory;
static_assert(Same(NEGAUTH_CATEGORY_MALFORMED_TOKEN, StatusCategory::MalformedToken));
static_assert(Same(NEGAUTH_CATEGORY_REPLAY, StatusCategory::Replay));
static_assert(Same(NEGAUTH_CATEGORY_NO_AUTHORITY_REACHABLE, StatusCategory::NoAuthorityReachable));
static_assert(Same(NEGAUTH_CATEGORY_INTERNAL, StatusCategory::Internal));
static_assert(Same(NEGAUTH_CATEGORY_CREDENTIALS_EXPIRED, StatusCategory::CredentialsExpired));

static_assert(Same(NEGAUTH_MECHANISM_KERBEROS, negauth::Mechanism::Kerberos));
static_assert(Same(NEGAUTH_MECHANISM_OTHER, negauth::Mechanism::Other));
static_assert(Same(NEGAUTH_ALLOW_KERBEROS_ONLY, negauth::AllowedMechanisms::KerberosOnly));
static_assert(Same(NEGAUTH_ALLOW_NTLM_ONLY, negauth::AllowedMechanisms::NtlmOnly));
static_assert(Same(NEGAUTH_BINDINGS_WHEN_SUPPORTED, negauth::ChannelBindingPolicy::WhenSupported));
static_assert(Same(NEGAUTH_BINDINGS_REQUIRED, negauth::ChannelBindingPolicy::Required));

}  // namespace

extern "C" {

std::uint32_t NEGAUTH_CALL negauth_abi_version(void) {
    return NEGAUTH_ABI_VERSION;
}

const char* NEGAUTH_CALL negauth_version(void) {
    return NEGAUTH_VERSION_TEXT;
}

const char* NEGAUTH_CALL negauth_status_name(std::int32_t status) {
    // The names are string literals, so the views end in a NUL.
    return negauth::ToString(static_cast<Status>(status)).data();
}

}  // extern "C"
