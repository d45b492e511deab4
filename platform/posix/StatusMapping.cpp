#include "platform/posix/StatusMapping.h"

#include <krb5/krb5.h>
#include <security/pam_appl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/Gss.h"
#include "platform/posix/StatusRecord.h"

namespace negauth::platform::posix {
namespace {

// The GSS-API error table of MIT's Kerberos mechanism (gssapi_err_krb5), which krb5.h does not
// declare.
constexpr std::int32_t kKrb5GssErrorBase = -2045022976;
constexpr std::int32_t kGssWrongMechanism = kKrb5GssErrorBase + 11;
constexpr std::int32_t kGssBadTokenHeader = kKrb5GssErrorBase + 12;
constexpr std::int32_t kGssReflectedToken = kKrb5GssErrorBase + 15;
constexpr std::int32_t kGssTruncatedToken = kKrb5GssErrorBase + 14;
constexpr std::int32_t kGssWrongTokenId = kKrb5GssErrorBase + 16;

struct KerberosCause {
    std::int32_t code;
    SECURITY_STATUS status;
};

// Kerberos causes a host can act on. The same list tells RecoverMechanismCode which codes to
// look for.
constexpr KerberosCause kKerberosCauses[] = {
    {KRB5KRB_AP_ERR_SKEW, SEC_E_TIME_SKEW},
    {KRB5KRB_AP_ERR_TKT_NYV, SEC_E_TIME_SKEW},
    // A replayed token.
    {KRB5KRB_AP_ERR_REPEAT, SEC_E_OUT_OF_SEQUENCE},
    {kGssReflectedToken, SEC_E_OUT_OF_SEQUENCE},
    // Wrong key, bad ticket, wrong password, an unknown or disabled client.
    {KRB5KRB_AP_ERR_BAD_INTEGRITY, SEC_E_LOGON_DENIED},
    {KRB5KRB_AP_ERR_MODIFIED, SEC_E_LOGON_DENIED},
    {KRB5KRB_AP_ERR_BADMATCH, SEC_E_LOGON_DENIED},
    {KRB5KDC_ERR_PREAUTH_FAILED, SEC_E_LOGON_DENIED},
    {KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN, SEC_E_LOGON_DENIED},
    {KRB5KDC_ERR_CLIENT_REVOKED, SEC_E_LOGON_DENIED},
    {KRB5KDC_ERR_KEY_EXP, SEC_E_LOGON_DENIED},
    {KRB5KRB_AP_ERR_TKT_EXPIRED, SEC_E_CONTEXT_EXPIRED},  // accepting; see MapKerberosCode
    // A ticket for a key this acceptor does not hold.
    {KRB5KRB_AP_ERR_NOT_US, SEC_E_WRONG_PRINCIPAL},
    {KRB5KRB_AP_ERR_NOKEY, SEC_E_WRONG_PRINCIPAL},
    {KRB5KRB_AP_ERR_BADKEYVER, SEC_E_WRONG_PRINCIPAL},
    {KRB5KRB_AP_WRONG_PRINC, SEC_E_WRONG_PRINCIPAL},
    // Accepting: no key for the ticket. Acquiring: a keytab without keys (see MapKerberosCode).
    {KRB5_KT_NOTFOUND, SEC_E_WRONG_PRINCIPAL},
    {KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN, SEC_E_TARGET_UNKNOWN},
    // The KDC would not give a service a ticket in its client's name (S4U2Proxy).
    {KRB5KDC_ERR_BADOPTION, SEC_E_DELEGATION_POLICY},
    {KRB5_KDC_UNREACH, SEC_E_NO_AUTHENTICATING_AUTHORITY},
    {KRB5_REALM_UNKNOWN, SEC_E_NO_AUTHENTICATING_AUTHORITY},
    {KRB5_REALM_CANT_RESOLVE, SEC_E_NO_AUTHENTICATING_AUTHORITY},
    {KRB5_FCC_NOFILE, SEC_E_NO_CREDENTIALS},
    {KRB5_CC_NOTFOUND, SEC_E_NO_CREDENTIALS},
    {KRB5_CC_NOSUPP, SEC_E_NO_CREDENTIALS},
    // A token that is not a well-formed token of the mechanism.
    {kGssBadTokenHeader, SEC_E_INVALID_TOKEN},
    {kGssTruncatedToken, SEC_E_INVALID_TOKEN},
    {kGssWrongTokenId, SEC_E_INVALID_TOKEN},
    {kGssWrongMechanism, SEC_E_INVALID_TOKEN},
};

// SEC_E_OK: not a cause the table knows.
SECURITY_STATUS MapKerberosCode(GssCall call, std::int32_t code) {
    if (code == KRB5_KT_NOTFOUND && call != GssCall::Accept) {
        return SEC_E_NO_CREDENTIALS;
    }
    // The initiator's own ticket has expired: credentials to renew, as Windows reports a
    // package that holds none it can use, not a refusal. An acceptor meets the client's expired
    // ticket, which the client is to renew (the table's entry).
    if (code == KRB5KRB_AP_ERR_TKT_EXPIRED && call != GssCall::Accept) {
        return SEC_E_NO_CREDENTIALS;
    }
    for (const KerberosCause& cause : kKerberosCauses) {
        if (cause.code == code) {
            return cause.status;
        }
    }
    return SEC_E_OK;
}

// gss-ntlmssp reports a failed verification of the client's response with errno values: EINVAL
// for a response that does not match the password, EACCES for a user it does not know.
constexpr std::int32_t kNtlmLogonFailures[] = {EINVAL, EACCES};

SECURITY_STATUS MapNtlmCode(std::int32_t code) {
    for (const std::int32_t failure : kNtlmLogonFailures) {
        if (failure == code) {
            return SEC_E_LOGON_DENIED;
        }
    }
    return SEC_E_OK;
}

struct SpnegoCause {
    std::int32_t code;  // MIT's ERR_SPNEGO_* value
    const char* message;
    SECURITY_STATUS status;
};

// MIT's SPNEGO does not display its own codes once the glue has renumbered them, only their
// messages; they are recognised by those (untranslated) messages.
constexpr SpnegoCause kSpnegoCauses[] = {
    // No credential for any mechanism the exchange may use: for an initiator restricted to
    // NTLM, a credential without NTLM.
    {0x20000001, "SPNEGO cannot find mechanisms to negotiate", SEC_E_NO_CREDENTIALS},
    {0x20000002, "SPNEGO failed to acquire creds", SEC_E_NO_CREDENTIALS},
    {0x20000005, "SPNEGO acceptor did not return a valid token", SEC_E_INVALID_TOKEN},
};

SECURITY_STATUS MapSpnegoCode(std::int32_t code) {
    for (const SpnegoCause& cause : kSpnegoCauses) {
        if (cause.code == code) {
            return cause.status;
        }
    }
    return SEC_E_OK;
}

// The first message gss_display_status gives for a minor status; empty when it has none.
std::string DisplayMinor(OM_uint32 minor, gss_const_OID mechanism) {
    OM_uint32 displayMinor = 0;
    OM_uint32 context = 0;
    GssBuffer text;
    if (GSS_ERROR(gss_display_status(&displayMinor, minor, GSS_C_MECH_CODE,
                                     const_cast<gss_OID>(mechanism), &context, text.get()))) {
        return {};
    }
    return text.text();
}

// Every message of a status, as a host would log it.
std::string DescribeStatus(OM_uint32 major, OM_uint32 minor) {
    std::string description;
    OM_uint32 context = 0;
    do {
        OM_uint32 displayMinor = 0;
        GssBuffer text;
        if (GSS_ERROR(gss_display_status(&displayMinor, major, GSS_C_GSS_CODE, GSS_C_NO_OID,
                                         &context, text.get()))) {
            break;
        }
        description += description.empty() ? "" : "; ";
        description += text.text();
    } while (context != 0);
    if (minor != 0) {
        const std::string minorText = DisplayMinor(minor, GSS_C_NO_OID);
        if (!minorText.empty()) {
            description += ": " + minorText;
        }
    }
    return description;
}

}  // namespace

SECURITY_STATUS MapGssStatus(GssCall call, OM_uint32 major, MechanismCode cause) {
    if (cause.family == MechanismFamily::Kerberos) {
        if (const SECURITY_STATUS status = MapKerberosCode(call, cause.code); status != SEC_E_OK) {
            return status;
        }
    } else if (cause.family == MechanismFamily::Ntlm) {
        if (const SECURITY_STATUS status = MapNtlmCode(cause.code); status != SEC_E_OK) {
            return status;
        }
    } else if (cause.family == MechanismFamily::Spnego) {
        if (const SECURITY_STATUS status = MapSpnegoCode(cause.code); status != SEC_E_OK) {
            return status;
        }
    }
    if (GSS_CALLING_ERROR(major) != 0) {
        return SEC_E_INTERNAL_ERROR;  // the backend passed GSS-API something it cannot read
    }
    switch (GSS_ROUTINE_ERROR(major)) {
        case 0:
            break;
        case GSS_S_BAD_MECH:
            // An acceptor meets an unknown mechanism only in a token that names one.
            return call == GssCall::Accept ? SEC_E_INVALID_TOKEN : SEC_E_SECPKG_NOT_FOUND;
        case GSS_S_BAD_NAME:
        case GSS_S_BAD_NAMETYPE:
            return call == GssCall::Initiate ? SEC_E_TARGET_UNKNOWN : SEC_E_UNKNOWN_CREDENTIALS;
        case GSS_S_BAD_BINDINGS:
            return SEC_E_BAD_BINDINGS;
        case GSS_S_BAD_SIG:
            return SEC_E_MESSAGE_ALTERED;
        case GSS_S_NO_CRED:
        case GSS_S_CREDENTIALS_EXPIRED:
            return SEC_E_NO_CREDENTIALS;
        case GSS_S_NO_CONTEXT:
            return SEC_E_INVALID_HANDLE;
        case GSS_S_DEFECTIVE_TOKEN:
            return SEC_E_INVALID_TOKEN;
        case GSS_S_DEFECTIVE_CREDENTIAL:
        case GSS_S_UNAUTHORIZED:
            return SEC_E_LOGON_DENIED;
        case GSS_S_CONTEXT_EXPIRED:
            return SEC_E_CONTEXT_EXPIRED;
        case GSS_S_BAD_QOP:
            return SEC_E_QOP_NOT_SUPPORTED;
        case GSS_S_UNAVAILABLE:
            return SEC_E_UNSUPPORTED_FUNCTION;
        case GSS_S_FAILURE:
            // The mechanism refused the client's token for a reason it did not name.
            return call == GssCall::Accept ? SEC_E_LOGON_DENIED : SEC_E_INTERNAL_ERROR;
        default:
            return SEC_E_INTERNAL_ERROR;
    }
    if ((major & GSS_S_DUPLICATE_TOKEN) != 0 || (major & GSS_S_OLD_TOKEN) != 0 ||
        (major & GSS_S_UNSEQ_TOKEN) != 0 || (major & GSS_S_GAP_TOKEN) != 0) {
        return SEC_E_OUT_OF_SEQUENCE;
    }
    return SEC_E_INTERNAL_ERROR;
}

DWORD MapPamResult(int pamResult) {
    switch (pamResult) {
        case PAM_SUCCESS:
            return ERROR_SUCCESS;
        case PAM_AUTH_ERR:
        case PAM_USER_UNKNOWN:
        case PAM_CRED_INSUFFICIENT:
        case PAM_CONV_ERR:  // a prompt the logon does not answer: a password alone is not enough
        case PAM_IGNORE:
            return ERROR_LOGON_FAILURE;
        case PAM_MAXTRIES:
            return ERROR_ACCOUNT_LOCKED_OUT;
        case PAM_ACCT_EXPIRED:
            return ERROR_ACCOUNT_EXPIRED;
        case PAM_AUTHTOK_EXPIRED:
            return ERROR_PASSWORD_EXPIRED;
        case PAM_NEW_AUTHTOK_REQD:
            return ERROR_PASSWORD_MUST_CHANGE;
        case PAM_PERM_DENIED:
            return ERROR_ACCOUNT_RESTRICTION;
        case PAM_BUF_ERR:
            return ERROR_NOT_ENOUGH_MEMORY;
        case PAM_AUTHINFO_UNAVAIL:
        case PAM_OPEN_ERR:
        case PAM_SYMBOL_ERR:
        case PAM_SERVICE_ERR:
        case PAM_SYSTEM_ERR:
        case PAM_ABORT:
            return ERROR_NO_LOGON_SERVERS;  // the logon service itself failed
        default:
            return ERROR_LOGON_FAILURE;
    }
}

MechanismCode RecoverMechanismCode(OM_uint32 minor, bool ntlmExchange) {
    if (minor == 0) {
        return {};
    }
    const std::string text = DisplayMinor(minor, GSS_C_NO_OID);
    if (text.empty()) {
        return {};
    }
    // A candidate that this process has never seen has no text, so it cannot match; the code
    // that just failed has been seen, and its text includes the mechanism's extended message
    // for this thread's last error, which the candidate's display repeats.
    for (const KerberosCause& cause : kKerberosCauses) {
        if (DisplayMinor(static_cast<OM_uint32>(cause.code), &kKerberosMechanism) == text) {
            return {MechanismFamily::Kerberos, cause.code};
        }
    }
    for (const SpnegoCause& cause : kSpnegoCauses) {
        if (text == cause.message) {
            return {MechanismFamily::Spnego, cause.code};
        }
    }
    if (ntlmExchange) {
        for (const std::int32_t code : kNtlmLogonFailures) {
            char buffer[256];
            if (text == strerror_r(code, buffer, sizeof buffer)) {
                return {MechanismFamily::Ntlm, code};
            }
        }
    }
    return {};
}

SECURITY_STATUS ReportGssFailure(GssCall call, OM_uint32 major, OM_uint32 minor,
                                 bool ntlmExchange) {
    NativeStatus native = DescribeGssFailure(call, major, minor, ntlmExchange);
    const SECURITY_STATUS status = native.reported;
    RecordNativeStatus(std::move(native));
    return status;
}

SECURITY_STATUS ReportKeptFailure(const NativeStatus& kept) {
    RecordNativeStatus(kept);
    return kept.reported;
}

NativeStatus DescribeGssFailure(GssCall call, OM_uint32 major, OM_uint32 minor, bool ntlmExchange) {
    NativeStatus native;
    native.source = NATIVE_SOURCE_GSSAPI;
    native.major = major;
    native.minor = minor;
    const MechanismCode cause = RecoverMechanismCode(minor, ntlmExchange);
    native.family = cause.family;
    native.mechanismCode = cause.code;
    native.credentialsExpired =
        GSS_ROUTINE_ERROR(major) == GSS_S_CREDENTIALS_EXPIRED ||
        (cause.family == MechanismFamily::Kerberos && cause.code == KRB5KRB_AP_ERR_TKT_EXPIRED);
    const SECURITY_STATUS status = MapGssStatus(call, major, cause);
    native.reported = status;
    native.message = DescribeStatus(major, minor);
    return native;
}

DWORD ReportPamFailure(int pamResult, const char* message) {
    NativeStatus native;
    native.source = NATIVE_SOURCE_PAM;
    native.pamResult = pamResult;
    const DWORD error = MapPamResult(pamResult);
    native.reported = static_cast<std::int32_t>(error);
    native.message = message == nullptr ? "" : message;
    RecordNativeStatus(std::move(native));
    return error;
}

void ReportOwnFailure(std::int32_t reported, const char* message) {
    NativeStatus native;
    native.source = NATIVE_SOURCE_BACKEND;
    native.reported = reported;
    native.message = message;
    RecordNativeStatus(std::move(native));
}

}  // namespace negauth::platform::posix
