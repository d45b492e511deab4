#include <negauth/FailureDetail.h>

#include <array>
#include <string>

#include <negauth/Result.h>
#include "auth/classes/DescribeDetail.h"
#include "common/Utf8Codec.h"

namespace negauth {
namespace {

// NameOf's texts in UTF-8, converted once so that there is one list of names.
template <typename Enum, std::size_t Count>
std::string_view Utf8NameOf(Enum value) noexcept {
    static const std::array<std::string, Count> names = [] {
        std::array<std::string, Count> converted;
        for (std::size_t i = 0; i < Count; ++i) {
            converted[i] = Utf16ToUtf8Lenient(NameOf(static_cast<Enum>(i)));
        }
        return converted;
    }();
    const auto index = static_cast<std::size_t>(value);
    return index < Count ? std::string_view(names[index]) : std::string_view();
}

}  // namespace

std::string_view ToString(StatusCategory category) noexcept {
    return Utf8NameOf<StatusCategory,
                      static_cast<std::size_t>(StatusCategory::CredentialsExpired) + 1>(category);
}

std::string_view ToString(Mechanism mechanism) noexcept {
    return Utf8NameOf<Mechanism, static_cast<std::size_t>(Mechanism::Other) + 1>(mechanism);
}

std::string Describe(const Result& result) {
    StatusDetail detail;
    detail.status = result.nativeStatus;
    detail.category = result.detail.category;
    detail.mechanism = result.detail.mechanism;
    detail.source = result.detail.source;
    detail.sspiStatus = result.detail.sspiStatus;
    detail.win32Error = result.detail.win32Error;
    detail.gssMajor = result.detail.gssMajor;
    detail.gssMinor = result.detail.gssMinor;
    detail.pamResult = result.detail.pamResult;
    // The message is the library's own UTF-8; should a host have put something else there, the
    // line goes without it rather than fail.
    ConvertUtf8ToUtf16(result.detail.message, detail.message);
    std::string line(ToString(result.status));
    line += ": ";
    const bool success = result.status == Status::Ok || result.status == Status::ContinueNeeded ||
                         result.status == Status::CompleteNeeded ||
                         result.status == Status::CompleteAndContinue;
    line += Utf16ToUtf8Lenient(DescribeDetail(detail, !success && result.nativeStatus == 0));
    return line;
}

}  // namespace negauth
