// One status for every outcome of every class and of the UTF-8 API, whatever the platform. The
// class's own number (a security status, or Basic's last-error value) travels beside it in
// Result::nativeStatus; Status::Ok means success everywhere, a Basic logon included. New statuses
// are appended, so that every value keeps its number.
#pragma once

#include <cstdint>
#include <string_view>

#include <negauth/Export.h>

namespace negauth {

enum class Status : std::int32_t {
    // Success, and the steps an exchange takes before it.
    Ok,                   // SEC_E_OK; Basic: accepted
    ContinueNeeded,       // SEC_I_CONTINUE_NEEDED: send the reply, pass the peer's next token
    CompleteNeeded,       // SEC_I_COMPLETE_NEEDED
    CompleteAndContinue,  // SEC_I_COMPLETE_AND_CONTINUE

    // The library's own refusals.
    NoAcceptorCredential,    // 6: no acceptor credential has been acquired
    IdentityUnreadable,      // E_FAIL 0x80004005, or a raised IdentityError: no user to name
    NoServerToken,           // -1: the outbound exchange has begun and no server token was given
    InvalidText,             // a text that is not well-formed UTF-8, or that holds a NUL
    InvalidTokenText,        // a token text that is not base64
    ChannelBindingsMissing,  // SEC_E_BAD_BINDINGS: bindings are required and the client bound none
    MechanismNotAllowed,     // SEC_E_LOGON_DENIED: a mechanism the configuration forbids
    ReplayStoreUnavailable,  // SEC_E_INTERNAL_ERROR: the replay store did not answer (fail closed)

    // The security services' statuses (SEC_E_*).
    InsufficientMemory,         // 0x80090300
    InvalidHandle,              // 0x80090301
    UnsupportedFunction,        // 0x80090302
    TargetUnknown,              // 0x80090303
    InternalError,              // 0x80090304
    PackageNotFound,            // 0x80090305 SEC_E_SECPKG_NOT_FOUND
    InvalidToken,               // 0x80090308
    QopNotSupported,            // 0x8009030A
    NoImpersonation,            // 0x8009030B
    LogonDenied,                // 0x8009030C
    UnknownCredentials,         // 0x8009030D
    NoCredentials,              // 0x8009030E
    MessageAltered,             // 0x8009030F
    OutOfSequence,              // 0x80090310: a replay, or a token out of turn
    NoAuthenticatingAuthority,  // 0x80090311
    ContextExpired,             // 0x80090317
    IncompleteMessage,          // 0x80090318
    BufferTooSmall,             // 0x80090321
    WrongPrincipal,             // 0x80090322
    TimeSkew,                   // 0x80090324
    DecryptFailure,             // 0x80090330
    AlgorithmMismatch,          // 0x80090331
    BadBindings,                // 0x80090346: the client bound other channel bindings
    NoKerberosKey,              // 0x80090348 SEC_E_NO_KERB_KEY: no key for the service
    InvalidParameter,           // 0x8009035D
    MutualAuthFailed,           // 0x80090363
    OutOfMemory,                // E_OUTOFMEMORY 0x8007000E, or std::bad_alloc

    // Basic's refusals; nativeStatus holds pnLastError.
    LogonRefused,   // the logon said no; nativeStatus is its reason (e.g. 1326)
    EmptyPassword,  // -2 with result 0: a user name with an empty password, never tried
    Abandoned,      // -3: the check was abandoned before a logon (absent text, no memory)

    // Any other status; nativeStatus holds it.
    Unknown,

    // 0x8009030E SEC_E_NO_CREDENTIALS for credentials that have expired, as the detail's
    // category CredentialsExpired tells: renew them.
    CredentialsExpired,

    // SEC_E_OUT_OF_SEQUENCE, decided by the library: the object's exchange has already ended
    // (an Acceptor after Ok, until Reset(); an Initiator after Ok). Not a replay: nothing was
    // replayed, and the completed exchange's identity and token stay.
    ExchangeComplete,
};

// The enumerator's name ("Ok", "LogonDenied", ...), for logs. Never empty.
NEGAUTH_API std::string_view ToString(Status status) noexcept;

}  // namespace negauth
