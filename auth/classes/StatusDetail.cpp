#include <negauth/StatusDetail.h>

#include <cstdio>

#include "auth/classes/DescribeDetail.h"

namespace negauth {
namespace {

void AppendAscii(std::u16string& text, std::string_view ascii) {
    text.append(ascii.begin(), ascii.end());
}

void AppendHex(std::u16string& text, std::uint32_t value) {
    char digits[11];
    std::snprintf(digits, sizeof digits, "0x%08X", static_cast<unsigned>(value));
    AppendAscii(text, digits);
}

void AppendDecimal(std::u16string& text, std::int32_t value) {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    AppendAscii(text, digits);
}

}  // namespace

std::string_view ToString(StatusCategory category) noexcept {
    switch (category) {
        case StatusCategory::None:
            return "none";
        case StatusCategory::MalformedToken:
            return "malformed token";
        case StatusCategory::LogonDenied:
            return "logon denied";
        case StatusCategory::ClockSkew:
            return "clock skew";
        case StatusCategory::Replay:
            return "replay";
        case StatusCategory::NoCredentials:
            return "no credentials";
        case StatusCategory::NoAuthorityReachable:
            return "no authority reachable";
        case StatusCategory::TargetUnknown:
            return "target unknown";
        case StatusCategory::Unsupported:
            return "unsupported";
        case StatusCategory::OutOfMemory:
            return "out of memory";
        case StatusCategory::Internal:
            return "internal";
        case StatusCategory::CredentialsExpired:
            return "credentials expired";
    }
    return "internal";
}

std::string_view ToString(Mechanism mechanism) noexcept {
    switch (mechanism) {
        case Mechanism::None:
            return "none";
        case Mechanism::Kerberos:
            return "Kerberos";
        case Mechanism::Ntlm:
            return "NTLM";
        case Mechanism::Other:
            return "other";
    }
    return "none";
}

std::u16string Describe(const StatusDetail& detail) {
    return DescribeDetail(detail, false);
}

std::u16string DescribeDetail(const StatusDetail& detail, bool refusedWithoutNative) {
    std::u16string line;
    AppendAscii(line, ToString(detail.category));
    AppendAscii(line, ": ");
    if (refusedWithoutNative) {
        // A 0 would read as success on Windows.
        AppendAscii(line, "no native status");
    } else if (detail.status) {
        AppendAscii(line, "status ");
        AppendHex(line, static_cast<std::uint32_t>(*detail.status));
    } else {
        AppendAscii(line, "raised");
    }
    if (detail.mechanism != Mechanism::None) {
        AppendAscii(line, ", ");
        AppendAscii(line, ToString(detail.mechanism));
    }
    switch (detail.source) {
        case NativeSource::None:
            break;
        case NativeSource::Backend:
            AppendAscii(line, ", backend");
            break;
        case NativeSource::Sspi:
            AppendAscii(line, ", SSPI ");
            AppendHex(line, static_cast<std::uint32_t>(detail.sspiStatus));
            break;
        case NativeSource::Win32:
            AppendAscii(line, ", Win32 error ");
            AppendDecimal(line, detail.win32Error);
            break;
        case NativeSource::GssApi:
            AppendAscii(line, ", GSS-API major ");
            AppendHex(line, detail.gssMajor);
            AppendAscii(line, " minor ");
            AppendHex(line, detail.gssMinor);
            break;
        case NativeSource::Pam:
            AppendAscii(line, ", PAM result ");
            AppendDecimal(line, detail.pamResult);
            break;
    }
    if (!detail.message.empty()) {
        AppendAscii(line, ": ");
        line += detail.message;
    }
    return line;
}

}  // namespace negauth
