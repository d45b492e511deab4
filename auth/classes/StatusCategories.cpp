#include "auth/classes/StatusCategories.h"

#include <new>
#include <string_view>

#include <negauth/Errors.h>
#include <negauth/SecurityStatus.h>

namespace negauth {
namespace {

struct StatusCategoryEntry {
    std::uint32_t status;
    bool returned;  // a class returns the number (else the library reports it for a decision)
    StatusCategory category;
};

// The numbers of the one list of statuses, each with its category.
constexpr StatusCategoryEntry kSecurityStatuses[] = {
#define NEGAUTH_STATUS(name, number, kind, category) \
    {number, std::string_view(#kind) == "Returned", StatusCategory::category},
#include <negauth/detail/StatusList.h>
#undef NEGAUTH_STATUS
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
    for (const StatusCategoryEntry& entry : kSecurityStatuses) {
        if (entry.returned && entry.status == static_cast<std::uint32_t>(status)) {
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
