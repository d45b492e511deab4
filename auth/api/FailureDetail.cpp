#include <negauth/FailureDetail.h>

#include <string>

#include <negauth/Result.h>
#include "auth/classes/DescribeDetail.h"
#include "common/Utf8Codec.h"

namespace negauth {

std::string Describe(const Result& result) {
    StatusDetail detail;
    static_cast<NativeCodes&>(detail) = result.detail;
    detail.status = result.nativeStatus;
    detail.category = result.detail.category;
    detail.mechanism = result.detail.mechanism;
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
