// Every negauth::Status, once: each is NEGAUTH_STATUS(name, number, kind, category). The enum
// (<negauth/StatusCode.h>), its names, the classes' numbers it is read from and the category of
// each number are all made from this list. Included with NEGAUTH_STATUS defined; deliberately
// without an include guard. New statuses are appended, so that every value keeps its number.
//
// number: the class's status (a security status, or one of the library's own) that goes with the
// status; kind: Returned when a class returns that number and the status is read from it,
// Reported when the library decides the status itself and reports it with the number the class
// would have answered (never read back: the number belongs to a Returned status), None when the
// status has no one number (Basic's refusals keep pnLastError; text that reached no class has
// none). category: the StatusCategory it reads as.

// Success, and the steps an exchange takes before it.
NEGAUTH_STATUS(Ok, 0x00000000, Returned, None)  // SEC_E_OK; Basic: accepted
// Send the reply, pass the peer's next token.
NEGAUTH_STATUS(ContinueNeeded, 0x00090312, Returned, None)
NEGAUTH_STATUS(CompleteNeeded, 0x00090313, Returned, None)
NEGAUTH_STATUS(CompleteAndContinue, 0x00090314, Returned, None)

// The library's own refusals.
// 6: no acceptor credential has been acquired.
NEGAUTH_STATUS(NoAcceptorCredential, 0x00000006, Returned, NoCredentials)
// E_FAIL, or a raised IdentityError: the completed context names no user that can be read.
NEGAUTH_STATUS(IdentityUnreadable, 0x80004005, Returned, Internal)
// -1: the outbound exchange has begun and no server token was given.
NEGAUTH_STATUS(NoServerToken, 0xFFFFFFFF, Returned, MalformedToken)
// A text that is not well-formed UTF-8, or that holds a NUL (of an option: Internal).
NEGAUTH_STATUS(InvalidText, 0x00000000, None, MalformedToken)
NEGAUTH_STATUS(InvalidTokenText, 0x00000000, None, MalformedToken)  // not base64
// SEC_E_BAD_BINDINGS: bindings are required and the client bound none.
NEGAUTH_STATUS(ChannelBindingsMissing, 0x80090346, Reported, LogonDenied)
// SEC_E_LOGON_DENIED: the client offered or used a mechanism the configuration forbids.
NEGAUTH_STATUS(MechanismNotAllowed, 0x8009030C, Reported, LogonDenied)
// SEC_E_INTERNAL_ERROR: the replay store did not answer, and the policy is to fail closed.
NEGAUTH_STATUS(ReplayStoreUnavailable, 0x80090304, Reported, NoAuthorityReachable)

// The security services' statuses (SEC_E_*).
NEGAUTH_STATUS(InsufficientMemory, 0x80090300, Returned, OutOfMemory)
NEGAUTH_STATUS(InvalidHandle, 0x80090301, Returned, Internal)
NEGAUTH_STATUS(UnsupportedFunction, 0x80090302, Returned, Unsupported)
NEGAUTH_STATUS(TargetUnknown, 0x80090303, Returned, TargetUnknown)
NEGAUTH_STATUS(InternalError, 0x80090304, Returned, Internal)
NEGAUTH_STATUS(PackageNotFound, 0x80090305, Returned, Unsupported)  // SEC_E_SECPKG_NOT_FOUND
NEGAUTH_STATUS(InvalidToken, 0x80090308, Returned, MalformedToken)
NEGAUTH_STATUS(QopNotSupported, 0x8009030A, Returned, Unsupported)
NEGAUTH_STATUS(NoImpersonation, 0x8009030B, Returned, Internal)
NEGAUTH_STATUS(LogonDenied, 0x8009030C, Returned, LogonDenied)
NEGAUTH_STATUS(UnknownCredentials, 0x8009030D, Returned, LogonDenied)
NEGAUTH_STATUS(NoCredentials, 0x8009030E, Returned, NoCredentials)
NEGAUTH_STATUS(MessageAltered, 0x8009030F, Returned, MalformedToken)
// A replay (an acceptor), or a token out of turn (an initiator's server token before its first
// step: there MalformedToken).
NEGAUTH_STATUS(OutOfSequence, 0x80090310, Returned, Replay)
NEGAUTH_STATUS(NoAuthenticatingAuthority, 0x80090311, Returned, NoAuthorityReachable)
NEGAUTH_STATUS(ContextExpired, 0x80090317, Returned, LogonDenied)
NEGAUTH_STATUS(IncompleteMessage, 0x80090318, Returned, MalformedToken)
NEGAUTH_STATUS(BufferTooSmall, 0x80090321, Returned, Internal)
NEGAUTH_STATUS(WrongPrincipal, 0x80090322, Returned, TargetUnknown)
NEGAUTH_STATUS(TimeSkew, 0x80090324, Returned, ClockSkew)
NEGAUTH_STATUS(DecryptFailure, 0x80090330, Returned, MalformedToken)
NEGAUTH_STATUS(AlgorithmMismatch, 0x80090331, Returned, Unsupported)
// The client bound other channel bindings (Kerberos; NTLM's refusal is LogonDenied).
NEGAUTH_STATUS(BadBindings, 0x80090346, Returned, MalformedToken)
// SEC_E_NO_KERB_KEY: no key for the service.
NEGAUTH_STATUS(NoKerberosKey, 0x80090348, Returned, NoCredentials)
NEGAUTH_STATUS(InvalidParameter, 0x8009035D, Returned, Internal)
NEGAUTH_STATUS(MutualAuthFailed, 0x80090363, Returned, LogonDenied)
NEGAUTH_STATUS(OutOfMemory, 0x8007000E, Returned, OutOfMemory)  // E_OUTOFMEMORY, or bad_alloc

// Basic's refusals; nativeStatus holds pnLastError.
// The logon said no; nativeStatus is its reason (e.g. 1326), which also decides the category.
NEGAUTH_STATUS(LogonRefused, 0x00000000, None, LogonDenied)
// -2 with result 0: a user name with an empty password, never tried.
NEGAUTH_STATUS(EmptyPassword, 0x00000000, None, LogonDenied)
// -3: the check was abandoned before a logon (no memory; an absent text).
NEGAUTH_STATUS(Abandoned, 0x00000000, None, OutOfMemory)

// Any other status; nativeStatus holds it.
NEGAUTH_STATUS(Unknown, 0x00000000, None, Internal)

// SEC_E_NO_CREDENTIALS for credentials that have expired, as the detail's category tells:
// renew them.
NEGAUTH_STATUS(CredentialsExpired, 0x8009030E, Reported, CredentialsExpired)

// SEC_E_OUT_OF_SEQUENCE, decided by the library: the object's exchange has already ended (an
// Acceptor after Ok, until Reset(); an Initiator after Ok). Not a replay: nothing was replayed,
// and the completed exchange's identity and token stay.
NEGAUTH_STATUS(ExchangeComplete, 0x80090310, Reported, Internal)

// SEC_E_DELEGATION_POLICY: the KDC would not let this service act for its client towards the
// upstream (constrained delegation refused: the upstream is not on the service's list, the
// client's ticket is not forwardable, or the client may not be delegated).
NEGAUTH_STATUS(DelegationRefused, 0x8009035E, Returned, LogonDenied)
