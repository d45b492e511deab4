#include <negauth/StatusCode.h>

#include <array>
#include <new>

#include <negauth/Errors.h>
#include <negauth/Status.h>
#include "auth/api/StatusOf.h"
#include "common/Utf8Codec.h"

namespace negauth {
namespace {

// The last enumerator: the statuses are appended.
constexpr std::size_t kStatusCount = static_cast<std::size_t>(Status::ExchangeComplete) + 1;

constexpr std::array<std::string_view, kStatusCount> kNames = {
    "Ok",
    "ContinueNeeded",
    "CompleteNeeded",
    "CompleteAndContinue",
    "NoAcceptorCredential",
    "IdentityUnreadable",
    "NoServerToken",
    "InvalidText",
    "InvalidTokenText",
    "ChannelBindingsMissing",
    "MechanismNotAllowed",
    "ReplayStoreUnavailable",
    "InsufficientMemory",
    "InvalidHandle",
    "UnsupportedFunction",
    "TargetUnknown",
    "InternalError",
    "PackageNotFound",
    "InvalidToken",
    "QopNotSupported",
    "NoImpersonation",
    "LogonDenied",
    "UnknownCredentials",
    "NoCredentials",
    "MessageAltered",
    "OutOfSequence",
    "NoAuthenticatingAuthority",
    "ContextExpired",
    "IncompleteMessage",
    "BufferTooSmall",
    "WrongPrincipal",
    "TimeSkew",
    "DecryptFailure",
    "AlgorithmMismatch",
    "BadBindings",
    "NoKerberosKey",
    "InvalidParameter",
    "MutualAuthFailed",
    "OutOfMemory",
    "LogonRefused",
    "EmptyPassword",
    "Abandoned",
    "Unknown",
    "CredentialsExpired",
    "ExchangeComplete",
};

struct SecurityStatusEntry {
    std::uint32_t native;
    Status status;
};

// By value: several are not among the seam's constants.
constexpr SecurityStatusEntry kSecurityStatuses[] = {
    {0x00000000, Status::Ok},
    {0x00090312, Status::ContinueNeeded},
    {0x00090313, Status::CompleteNeeded},
    {0x00090314, Status::CompleteAndContinue},
    {0x00000006, Status::NoAcceptorCredential},
    {0x80004005, Status::IdentityUnreadable},
    {0xFFFFFFFF, Status::NoServerToken},
    {0x80090300, Status::InsufficientMemory},
    {0x80090301, Status::InvalidHandle},
    {0x80090302, Status::UnsupportedFunction},
    {0x80090303, Status::TargetUnknown},
    {0x80090304, Status::InternalError},
    {0x80090305, Status::PackageNotFound},
    {0x80090308, Status::InvalidToken},
    {0x8009030A, Status::QopNotSupported},
    {0x8009030B, Status::NoImpersonation},
    {0x8009030C, Status::LogonDenied},
    {0x8009030D, Status::UnknownCredentials},
    {0x8009030E, Status::NoCredentials},
    {0x8009030F, Status::MessageAltered},
    {0x80090310, Status::OutOfSequence},
    {0x80090311, Status::NoAuthenticatingAuthority},
    {0x80090317, Status::ContextExpired},
    {0x80090318, Status::IncompleteMessage},
    {0x80090321, Status::BufferTooSmall},
    {0x80090322, Status::WrongPrincipal},
    {0x80090324, Status::TimeSkew},
    {0x80090330, Status::DecryptFailure},
    {0x80090331, Status::AlgorithmMismatch},
    {0x80090346, Status::BadBindings},
    {0x80090348, Status::NoKerberosKey},
    {0x8009035D, Status::InvalidParameter},
    {0x80090363, Status::MutualAuthFailed},
    {0x8007000E, Status::OutOfMemory},
    // The library's own refusals of an exchange, as the class would have answered them; found
    // only from the status (NativeStatusOf), after the statuses the numbers belong to.
    {0x80090346, Status::ChannelBindingsMissing},
    {0x8009030C, Status::MechanismNotAllowed},
    {0x80090304, Status::ReplayStoreUnavailable},
    {0x80090310, Status::ExchangeComplete},
    {0x8009030E, Status::CredentialsExpired},
};

}  // namespace

std::string_view ToString(Status status) noexcept {
    const auto index = static_cast<std::size_t>(status);
    return index < kNames.size() ? kNames[index]
                                 : kNames[static_cast<std::size_t>(Status::Unknown)];
}

Status StatusOfSecurityStatus(std::int32_t status, StatusCategory category) noexcept {
    if (category == StatusCategory::CredentialsExpired) {
        return Status::CredentialsExpired;
    }
    for (const SecurityStatusEntry& entry : kSecurityStatuses) {
        if (entry.native == static_cast<std::uint32_t>(status)) {
            return entry.status;
        }
    }
    return Status::Unknown;
}

std::int32_t NativeStatusOf(Status status) noexcept {
    for (const SecurityStatusEntry& entry : kSecurityStatuses) {
        if (entry.status == status) {
            return static_cast<std::int32_t>(entry.native);
        }
    }
    return 0;
}

Status StatusOfBasic(std::int32_t result, std::int32_t lastError) noexcept {
    if (result == 1) {
        return Status::Ok;
    }
    switch (lastError) {
        case NEGAUTH_BASIC_NO_ERROR:
            return Status::EmptyPassword;
        case NEGAUTH_BASIC_ABANDONED:
            return Status::Abandoned;
        default:
            return Status::LogonRefused;
    }
}

Status StatusOfError(const std::exception_ptr& error) noexcept {
    if (!error) {
        return Status::Unknown;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    } catch (const FormatError&) {
        return Status::InvalidTokenText;
    } catch (const EncodingError&) {
        return Status::InvalidText;
    } catch (const IdentityError&) {
        return Status::IdentityUnreadable;
    } catch (...) {
        return Status::InternalError;
    }
}

FailureDetail ToFailureDetail(const StatusDetail& detail) {
    FailureDetail converted;
    converted.category = detail.category;
    converted.mechanism = detail.mechanism;
    converted.source = detail.source;
    converted.sspiStatus = detail.sspiStatus;
    converted.win32Error = detail.win32Error;
    converted.gssMajor = detail.gssMajor;
    converted.gssMinor = detail.gssMinor;
    converted.pamResult = detail.pamResult;
    converted.message = Utf16ToUtf8Lenient(detail.message);
    return converted;
}

}  // namespace negauth
