#include <negauth/StatusCode.h>

#include <iterator>
#include <new>

#include <negauth/Errors.h>
#include <negauth/SecurityStatus.h>
#include "auth/api/StatusOf.h"
#include "common/Utf8Codec.h"

namespace negauth {
namespace {

enum class NumberKind { Returned, Reported, None };

struct StatusEntry {
    Status status;
    std::string_view name;
    std::uint32_t number;
    NumberKind kind;
};

// The list, in the enumerators' order.
constexpr StatusEntry kStatuses[] = {
#define NEGAUTH_STATUS(name, number, kind, category) \
    {Status::name, #name, number, NumberKind::kind},
#include <negauth/detail/StatusList.h>
#undef NEGAUTH_STATUS
};

}  // namespace

std::string_view ToString(Status status) noexcept {
    const auto index = static_cast<std::size_t>(status);
    return index < std::size(kStatuses) ? kStatuses[index].name
                                        : kStatuses[static_cast<std::size_t>(Status::Unknown)].name;
}

Status StatusOfSecurityStatus(std::int32_t status, StatusCategory category) noexcept {
    if (category == StatusCategory::CredentialsExpired) {
        return Status::CredentialsExpired;
    }
    for (const StatusEntry& entry : kStatuses) {
        if (entry.kind == NumberKind::Returned &&
            entry.number == static_cast<std::uint32_t>(status)) {
            return entry.status;
        }
    }
    return Status::Unknown;
}

std::int32_t NativeStatusOf(Status status) noexcept {
    const auto index = static_cast<std::size_t>(status);
    if (index >= std::size(kStatuses) || kStatuses[index].kind == NumberKind::None) {
        return 0;
    }
    return static_cast<std::int32_t>(kStatuses[index].number);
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
    static_cast<NativeCodes&>(converted) = detail;
    converted.category = detail.category;
    converted.mechanism = detail.mechanism;
    converted.message = Utf16ToUtf8Lenient(detail.message);
    return converted;
}

}  // namespace negauth
