#include "auth/classes/StatusCategories.h"

#include <new>

#include <negauth/Errors.h>
#include <negauth/Status.h>

namespace negauth {
namespace {

struct StatusCategoryEntry {
    std::uint32_t status;
    StatusCategory category;
};

// Statuses are listed by value: several are not among the seam's constants.
constexpr StatusCategoryEntry kSecurityStatuses[] = {
    {0x80090308, StatusCategory::MalformedToken},        // SEC_E_INVALID_TOKEN
    {0x80090318, StatusCategory::MalformedToken},        // SEC_E_INCOMPLETE_MESSAGE
    {0x8009030F, StatusCategory::MalformedToken},        // SEC_E_MESSAGE_ALTERED
    {0x80090330, StatusCategory::MalformedToken},        // SEC_E_DECRYPT_FAILURE
    {0x80090346, StatusCategory::MalformedToken},        // SEC_E_BAD_BINDINGS
    {0xFFFFFFFF, StatusCategory::MalformedToken},        // NEGAUTH_E_NO_SERVER_TOKEN
    {0x8009030C, StatusCategory::LogonDenied},           // SEC_E_LOGON_DENIED
    {0x8009030D, StatusCategory::LogonDenied},           // SEC_E_UNKNOWN_CREDENTIALS
    {0x80090317, StatusCategory::LogonDenied},           // SEC_E_CONTEXT_EXPIRED
    {0x80090363, StatusCategory::LogonDenied},           // SEC_E_MUTUAL_AUTH_FAILED
    {0x80090324, StatusCategory::ClockSkew},             // SEC_E_TIME_SKEW
    {0x80090310, StatusCategory::Replay},                // SEC_E_OUT_OF_SEQUENCE
    {0x8009030E, StatusCategory::NoCredentials},         // SEC_E_NO_CREDENTIALS
    {0x80090348, StatusCategory::NoCredentials},         // SEC_E_NO_KERB_KEY
    {0x00000006, StatusCategory::NoCredentials},         // NEGAUTH_E_NO_CREDENTIAL
    {0x80090311, StatusCategory::NoAuthorityReachable},  // SEC_E_NO_AUTHENTICATING_AUTHORITY
    {0x80090303, StatusCategory::TargetUnknown},         // SEC_E_TARGET_UNKNOWN
    {0x80090322, StatusCategory::TargetUnknown},         // SEC_E_WRONG_PRINCIPAL
    {0x80090302, StatusCategory::Unsupported},           // SEC_E_UNSUPPORTED_FUNCTION
    {0x80090305, StatusCategory::Unsupported},           // SEC_E_SECPKG_NOT_FOUND
    {0x8009030A, StatusCategory::Unsupported},           // SEC_E_QOP_NOT_SUPPORTED
    {0x80090331, StatusCategory::Unsupported},           // SEC_E_ALGORITHM_MISMATCH
    {0x80090300, StatusCategory::OutOfMemory},           // SEC_E_INSUFFICIENT_MEMORY
    {0x8007000E, StatusCategory::OutOfMemory},           // E_OUTOFMEMORY
};

struct LogonErrorEntry {
    std::int32_t error;
    StatusCategory category;
};

constexpr LogonErrorEntry kLogonErrors[] = {
    {NEGAUTH_BASIC_NO_ERROR, StatusCategory::LogonDenied},  // a user name with an empty password
    {1326, StatusCategory::LogonDenied},                    // ERROR_LOGON_FAILURE
    {1327, StatusCategory::LogonDenied},                    // ERROR_ACCOUNT_RESTRICTION
    {1328, StatusCategory::LogonDenied},                    // ERROR_INVALID_LOGON_HOURS
    {1329, StatusCategory::LogonDenied},                    // ERROR_INVALID_WORKSTATION
    {1330, StatusCategory::LogonDenied},                    // ERROR_PASSWORD_EXPIRED
    {1331, StatusCategory::LogonDenied},                    // ERROR_ACCOUNT_DISABLED
    {1385, StatusCategory::LogonDenied},                    // ERROR_LOGON_TYPE_NOT_GRANTED
    {1793, StatusCategory::LogonDenied},                    // ERROR_ACCOUNT_EXPIRED
    {1907, StatusCategory::LogonDenied},                    // ERROR_PASSWORD_MUST_CHANGE
    {1909, StatusCategory::LogonDenied},                    // ERROR_ACCOUNT_LOCKED_OUT
    {1398, StatusCategory::ClockSkew},                      // ERROR_TIME_SKEW
    {1311, StatusCategory::NoAuthorityReachable},           // ERROR_NO_LOGON_SERVERS
    {1355, StatusCategory::NoAuthorityReachable},           // ERROR_NO_SUCH_DOMAIN
    {1722, StatusCategory::NoAuthorityReachable},           // RPC_S_SERVER_UNAVAILABLE
    {50, StatusCategory::Unsupported},                      // ERROR_NOT_SUPPORTED
    {8, StatusCategory::OutOfMemory},                       // ERROR_NOT_ENOUGH_MEMORY
    {14, StatusCategory::OutOfMemory},                      // ERROR_OUTOFMEMORY
};

}  // namespace

StatusCategory CategoryOfSecurityStatus(std::int32_t status) {
    switch (status) {
        case SEC_E_OK:
        case SEC_I_CONTINUE_NEEDED:
        case SEC_I_COMPLETE_NEEDED:
        case SEC_I_COMPLETE_AND_CONTINUE:
            return StatusCategory::None;
        default:
            break;
    }
    for (const StatusCategoryEntry& entry : kSecurityStatuses) {
        if (entry.status == static_cast<std::uint32_t>(status)) {
            return entry.category;
        }
    }
    // An information status the library does not act on asks for a step it does not take.
    return status > 0 ? StatusCategory::Unsupported : StatusCategory::Internal;
}

StatusCategory CategoryWithPlatformCodes(StatusCategory category, bool credentialsExpired) {
    return category == StatusCategory::NoCredentials && credentialsExpired
               ? StatusCategory::CredentialsExpired
               : category;
}

StatusCategory CategoryOfLogonError(std::int32_t error) {
    for (const LogonErrorEntry& entry : kLogonErrors) {
        if (entry.error == error) {
            return entry.category;
        }
    }
    return StatusCategory::Internal;
}

StatusCategory CategoryOfError(const std::exception_ptr& error) noexcept {
    if (!error) {
        return StatusCategory::Internal;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return StatusCategory::OutOfMemory;
    } catch (const FormatError&) {
        return StatusCategory::MalformedToken;
    } catch (const NullReferenceError&) {
        return StatusCategory::MalformedToken;
    } catch (...) {
        return StatusCategory::Internal;
    }
}

}  // namespace negauth
