/* negauth's C interface: the UTF-8 API (Acceptor, Initiator, BasicLogon) for hosts that cannot
   use its C++ classes: programs built with another compiler or C++ runtime (MSVC on Windows) and
   other languages (Python's ctypes, Go's cgo, Rust, Node). The same on Linux and Windows.

   - Every text is UTF-8 with an explicit length in bytes; it need not end in a NUL.
   - Handles are opaque; each kind is released by one function, which accepts NULL.
   - A step answers a negauth_result that lives in its handle: its strings stay valid, and
     NUL-terminated, until the next call on that handle or the handle's release. Nothing the
     caller must free crosses this interface, and no C++ exception leaves it: a failure, running
     out of memory included, is a status.
   - A handle may be used by one thread at a time; different handles need no lock.
   - Passwords are read where they lie; the library wipes every copy it makes of them. */
#ifndef NEGAUTH_NEGAUTH_H
#define NEGAUTH_NEGAUTH_H

#include <stddef.h>
#include <stdint.h>

/* The interface's layout and meaning. A library answers its own in negauth_abi_version(), and
   every *_create() refuses options filled by a header of another ABI version. */
#define NEGAUTH_ABI_VERSION 1

#include <negauth/Export.h>

/* The C calling convention on Windows whatever the host's default (/Gz, /Gr); nothing
   elsewhere. The names are exported undecorated. */
#if defined(_WIN32)
#define NEGAUTH_CALL __cdecl
#else
#define NEGAUTH_CALL
#endif
#define NEGAUTH_C_API NEGAUTH_API

#ifdef __cplusplus
extern "C" {
#endif

/* negauth::Status, number for number (README: "Statuses and categories"). */
enum {
    NEGAUTH_OK = 0,
    NEGAUTH_CONTINUE_NEEDED = 1,
    NEGAUTH_COMPLETE_NEEDED = 2,
    NEGAUTH_COMPLETE_AND_CONTINUE = 3,
    NEGAUTH_NO_ACCEPTOR_CREDENTIAL = 4,
    NEGAUTH_IDENTITY_UNREADABLE = 5,
    NEGAUTH_NO_SERVER_TOKEN = 6,
    NEGAUTH_INVALID_TEXT = 7,
    NEGAUTH_INVALID_TOKEN_TEXT = 8,
    NEGAUTH_CHANNEL_BINDINGS_MISSING = 9,
    NEGAUTH_MECHANISM_NOT_ALLOWED = 10,
    NEGAUTH_REPLAY_STORE_UNAVAILABLE = 11,
    NEGAUTH_INSUFFICIENT_MEMORY = 12,
    NEGAUTH_INVALID_HANDLE = 13,
    NEGAUTH_UNSUPPORTED_FUNCTION = 14,
    NEGAUTH_TARGET_UNKNOWN = 15,
    NEGAUTH_INTERNAL_ERROR = 16,
    NEGAUTH_PACKAGE_NOT_FOUND = 17,
    NEGAUTH_INVALID_TOKEN = 18,
    NEGAUTH_QOP_NOT_SUPPORTED = 19,
    NEGAUTH_NO_IMPERSONATION = 20,
    NEGAUTH_LOGON_DENIED = 21,
    NEGAUTH_UNKNOWN_CREDENTIALS = 22,
    NEGAUTH_NO_CREDENTIALS = 23,
    NEGAUTH_MESSAGE_ALTERED = 24,
    NEGAUTH_OUT_OF_SEQUENCE = 25,
    NEGAUTH_NO_AUTHENTICATING_AUTHORITY = 26,
    NEGAUTH_CONTEXT_EXPIRED = 27,
    NEGAUTH_INCOMPLETE_MESSAGE = 28,
    NEGAUTH_BUFFER_TOO_SMALL = 29,
    NEGAUTH_WRONG_PRINCIPAL = 30,
    NEGAUTH_TIME_SKEW = 31,
    NEGAUTH_DECRYPT_FAILURE = 32,
    NEGAUTH_ALGORITHM_MISMATCH = 33,
    NEGAUTH_BAD_BINDINGS = 34,
    NEGAUTH_NO_KERBEROS_KEY = 35,
    NEGAUTH_INVALID_PARAMETER = 36,
    NEGAUTH_MUTUAL_AUTH_FAILED = 37,
    NEGAUTH_OUT_OF_MEMORY = 38,
    NEGAUTH_LOGON_REFUSED = 39,
    NEGAUTH_EMPTY_PASSWORD = 40,
    NEGAUTH_ABANDONED = 41,
    NEGAUTH_UNKNOWN = 42,
    NEGAUTH_CREDENTIALS_EXPIRED = 43,
    NEGAUTH_EXCHANGE_COMPLETE = 44,
    NEGAUTH_DELEGATION_REFUSED = 45
};

/* negauth::StatusCategory: what a host can do about an outcome. */
enum {
    NEGAUTH_CATEGORY_NONE = 0,
    NEGAUTH_CATEGORY_MALFORMED_TOKEN = 1,
    NEGAUTH_CATEGORY_LOGON_DENIED = 2,
    NEGAUTH_CATEGORY_CLOCK_SKEW = 3,
    NEGAUTH_CATEGORY_REPLAY = 4,
    NEGAUTH_CATEGORY_NO_CREDENTIALS = 5,
    NEGAUTH_CATEGORY_NO_AUTHORITY_REACHABLE = 6,
    NEGAUTH_CATEGORY_TARGET_UNKNOWN = 7,
    NEGAUTH_CATEGORY_UNSUPPORTED = 8,
    NEGAUTH_CATEGORY_OUT_OF_MEMORY = 9,
    NEGAUTH_CATEGORY_INTERNAL = 10,
    NEGAUTH_CATEGORY_CREDENTIALS_EXPIRED = 11
};

/* negauth::Mechanism: what Negotiate settled on. */
enum {
    NEGAUTH_MECHANISM_NONE = 0,
    NEGAUTH_MECHANISM_KERBEROS = 1,
    NEGAUTH_MECHANISM_NTLM = 2,
    NEGAUTH_MECHANISM_OTHER = 3
};

/* negauth::AllowedMechanisms. */
enum { NEGAUTH_ALLOW_NEGOTIATE = 0, NEGAUTH_ALLOW_KERBEROS_ONLY = 1, NEGAUTH_ALLOW_NTLM_ONLY = 2 };

/* negauth::ChannelBindingPolicy. */
enum {
    NEGAUTH_BINDINGS_OFF = 0,
    NEGAUTH_BINDINGS_WHEN_SUPPORTED = 1,
    NEGAUTH_BINDINGS_REQUIRED = 2
};

/* One step's outcome, as negauth::Result. Every string is UTF-8, NUL-terminated, never NULL
   (empty for none), owned by the handle that answered it. */
typedef struct negauth_result {
    int32_t status;          /* NEGAUTH_OK, NEGAUTH_CONTINUE_NEEDED, ... */
    int32_t category;        /* NEGAUTH_CATEGORY_* */
    int32_t native_status;   /* the class's own number: a security status, Basic's last error */
    int32_t mechanism;       /* NEGAUTH_MECHANISM_* */
    const char* reply_token; /* base64 text for the peer; empty when there is none to send */
    size_t reply_token_length;
    const char* user; /* the authenticated client, once an acceptor's exchange is Ok */
    size_t user_length;
    const char* domain;
    size_t domain_length;
    /* The whole outcome as one line for a log (negauth::Describe). */
    const char* detail;
    size_t detail_length;
    /* The platform's codes and its own text for them (negauth::FailureDetail). */
    int32_t native_source; /* 0 none, 1 backend, 2 SSPI, 3 Win32, 4 GSS-API, 5 PAM */
    int32_t sspi_status;
    int32_t win32_error;
    uint32_t gss_major;
    uint32_t gss_minor;
    int32_t pam_result;
    const char* message;
    size_t message_length;
} negauth_result;

/* negauth::AcceptorOptions. Texts may be NULL with length 0 for none. */
typedef struct negauth_acceptor_options {
    uint32_t abi_version; /* NEGAUTH_ABI_VERSION: NEGAUTH_ACCEPTOR_OPTIONS_INIT sets it */
    const char* keytab;   /* POSIX: the keytab's path; empty: the default keytab */
    size_t keytab_length;
    const char* service_principal; /* e.g. "HTTP/www.example.com@EXAMPLE.COM"; empty: any key */
    size_t service_principal_length;
    int32_t mechanisms;       /* NEGAUTH_ALLOW_* */
    int32_t channel_bindings; /* NEGAUTH_BINDINGS_* */
} negauth_acceptor_options;

/* negauth::InitiatorOptions and the identity. An empty user means the calling thread's own
   identity (its ticket cache or logon session); domain and password are then not used. */
typedef struct negauth_initiator_options {
    uint32_t abi_version; /* NEGAUTH_ABI_VERSION: NEGAUTH_INITIATOR_OPTIONS_INIT sets it */
    const char* target;   /* "HTTP@host" or "HTTP/host"; with one, Ok proves the server */
    size_t target_length;
    int32_t mechanisms;              /* NEGAUTH_ALLOW_* */
    const uint8_t* channel_bindings; /* the application data, e.g. tls-server-end-point */
    size_t channel_bindings_length;
    const char* domain;
    size_t domain_length;
    const char* user;
    size_t user_length;
    const char* password;
    size_t password_length;
} negauth_initiator_options;

#define NEGAUTH_ACCEPTOR_OPTIONS_INIT \
    { NEGAUTH_ABI_VERSION, NULL, 0, NULL, 0, 0, 0 }
#define NEGAUTH_INITIATOR_OPTIONS_INIT \
    { NEGAUTH_ABI_VERSION, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, NULL, 0 }

typedef struct negauth_acceptor_config negauth_acceptor_config;
typedef struct negauth_acceptor negauth_acceptor;
typedef struct negauth_initiator negauth_initiator;
typedef struct negauth_basic_logon negauth_basic_logon;

/* The library's ABI version; a host compares it with NEGAUTH_ABI_VERSION before the first
   call (NEGAUTH_ABI_MATCHES()). */
NEGAUTH_C_API uint32_t NEGAUTH_CALL negauth_abi_version(void);
#define NEGAUTH_ABI_MATCHES() (negauth_abi_version() == NEGAUTH_ABI_VERSION)
/* The library's version, e.g. "0.1.0"; static text. */
NEGAUTH_C_API const char* NEGAUTH_CALL negauth_version(void);
/* A status's name ("Ok", "LogonDenied", ...) for logs; static text, "Unknown" for a number the
   library does not know. */
NEGAUTH_C_API const char* NEGAUTH_CALL negauth_status_name(int32_t status);

/* Acquires the acceptor's credential now (negauth::AcceptorConfig::Create). Returns the status
   and sets *config to a handle whose negauth_acceptor_config_result tells the outcome; the
   handle makes acceptors only when the status is NEGAUTH_OK, and is released either way. *config
   is NULL only when the arguments are (NEGAUTH_INVALID_PARAMETER) or memory ran out. */
NEGAUTH_C_API int32_t NEGAUTH_CALL negauth_acceptor_config_create(
    const negauth_acceptor_options* options, negauth_acceptor_config** config);
NEGAUTH_C_API const negauth_result* NEGAUTH_CALL
negauth_acceptor_config_result(const negauth_acceptor_config* config);
/* Acceptors made from it keep the credential; it goes with the last of them. */
NEGAUTH_C_API void NEGAUTH_CALL negauth_acceptor_config_release(negauth_acceptor_config* config);

/* One client's exchange. `channel_bindings` (may be NULL with length 0) is the connection's
   application data, used unless the configuration's policy is off. */
NEGAUTH_C_API int32_t NEGAUTH_CALL negauth_acceptor_create(negauth_acceptor_config* config,
                                                           const uint8_t* channel_bindings,
                                                           size_t channel_bindings_length,
                                                           negauth_acceptor** acceptor);
/* One leg with the text of "Authorization: Negotiate <token>". NEGAUTH_CONTINUE_NEEDED: send
   the reply token and pass the client's next one; NEGAUTH_OK: the client is user@domain. */
NEGAUTH_C_API int32_t NEGAUTH_CALL negauth_acceptor_step(negauth_acceptor* acceptor,
                                                         const char* token, size_t token_length,
                                                         const negauth_result** result);
/* Ends the exchange; the next step begins anew. */
NEGAUTH_C_API void NEGAUTH_CALL negauth_acceptor_reset(negauth_acceptor* acceptor);
/* The client's access token after an Ok step (Windows: for impersonation), owned by the
   acceptor; NULL for none. */
NEGAUTH_C_API void* NEGAUTH_CALL negauth_acceptor_access_token(const negauth_acceptor* acceptor);
NEGAUTH_C_API void NEGAUTH_CALL negauth_acceptor_release(negauth_acceptor* acceptor);

/* One exchange with an upstream server. */
NEGAUTH_C_API int32_t NEGAUTH_CALL
negauth_initiator_create(const negauth_initiator_options* options, negauth_initiator** initiator);
/* One leg: first with no token (NULL, 0), then with the text of each "WWW-Authenticate:
   Negotiate <token>" answer while NEGAUTH_CONTINUE_NEEDED. */
NEGAUTH_C_API int32_t NEGAUTH_CALL negauth_initiator_step(negauth_initiator* initiator,
                                                          const char* server_token,
                                                          size_t server_token_length,
                                                          const negauth_result** result);
/* Releases the credential and the context; wipes the password. */
NEGAUTH_C_API void NEGAUTH_CALL negauth_initiator_release(negauth_initiator* initiator);

/* Basic checks by the operating system's logon (PAM on Linux). */
NEGAUTH_C_API int32_t NEGAUTH_CALL negauth_basic_logon_create(negauth_basic_logon** logon);
NEGAUTH_C_API int32_t NEGAUTH_CALL negauth_basic_check(negauth_basic_logon* logon,
                                                       const char* domain, size_t domain_length,
                                                       const char* user, size_t user_length,
                                                       const char* password, size_t password_length,
                                                       const negauth_result** result);
/* The same with the text after "Basic " of an Authorization header: base64 of "user:password",
   "DOMAIN\user" naming the domain. Text that is not base64 or holds no ':' gives
   NEGAUTH_INVALID_TOKEN_TEXT, credentials that are not UTF-8 NEGAUTH_INVALID_TEXT. */
NEGAUTH_C_API int32_t NEGAUTH_CALL negauth_basic_check_header(negauth_basic_logon* logon,
                                                              const char* credentials,
                                                              size_t credentials_length,
                                                              const negauth_result** result);
/* The access token of the most recent accepted check, owned by the logon; NULL for none. */
NEGAUTH_C_API void* NEGAUTH_CALL negauth_basic_logon_token(const negauth_basic_logon* logon);
NEGAUTH_C_API void NEGAUTH_CALL negauth_basic_logon_release(negauth_basic_logon* logon);

#ifdef __cplusplus
}
#endif

#endif /* NEGAUTH_NEGAUTH_H */
