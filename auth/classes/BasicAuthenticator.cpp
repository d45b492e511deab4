#include <negauth/BasicAuthenticator.h>

#include <memory>
#include <string_view>

#include <negauth/SecurityStatus.h>
#include "auth/classes/NativeText.h"
#include "auth/classes/StatusCategories.h"
#include "platform/Platform.h"

namespace negauth {

using namespace platform;

namespace {

constexpr std::int32_t kAccepted = 1;
constexpr std::int32_t kNotAccepted = 0;

struct NativeStringRelease {
    void operator()(WCHAR* copy) const { ReleaseNativeString(copy); }
};
// A native copy that is wiped and freed when it goes out of scope, on every path.
using NativeString = std::unique_ptr<WCHAR, NativeStringRelease>;

// The text as the logon reads it; an absent text becomes an empty string, never a null pointer.
NativeString NativeCopyOf(const Text& text) {
    return NativeString(CopyToNativeString(text ? std::u16string_view(*text) : u""));
}

bool HoldsNul(const Text& text) {
    return text && text->find(u'\0') != std::u16string::npos;
}

}  // namespace

BasicAuthenticator::BasicAuthenticator() : hToken(nullptr) {}

BasicAuthenticator::~BasicAuthenticator() {
    UnInit();
}

std::int32_t BasicAuthenticator::ProcessAuthInfo(const Text& strDomainName, const Text& strUserName,
                                                 const Text& strPassword,
                                                 std::int32_t& pnLastError) {
    statusDetail.Begin();
    // Every way out records its outcome: a refusal of the credentials' form reads as a malformed
    // token, a logon's answer by its error code.
    const auto finish = [&](std::int32_t result, StatusCategory category) {
        statusDetail.Returned(result, category);
        return result;
    };
    try {
        pnLastError = NEGAUTH_BASIC_NO_ERROR;
        // The user name decides whether the password is looked at: an empty user name goes to
        // the logon whatever the password, and the system answers.
        if (!strUserName || (!strUserName->empty() && !strPassword)) {
            pnLastError = NEGAUTH_BASIC_ABANDONED;
            return finish(kNotAccepted, StatusCategory::MalformedToken);
        }
        if (!strUserName->empty() && strPassword->empty()) {
            return finish(kNotAccepted, CategoryOfLogonError(pnLastError));
        }
        // The logon reads each string only up to its first NUL: "alice\0admin" would be checked
        // as alice while the host records the longer name. Such a text is refused instead.
        if (HoldsNul(strUserName) || HoldsNul(strDomainName) || HoldsNul(strPassword)) {
            pnLastError = NEGAUTH_BASIC_ABANDONED;
            return finish(kNotAccepted, StatusCategory::MalformedToken);
        }

        const NativeString user = NativeCopyOf(strUserName);
        const NativeString domain = NativeCopyOf(strDomainName);
        const NativeString password = NativeCopyOf(strPassword);
        HANDLE token = nullptr;
        if (!statusDetail.Call(LogonUserW, user.get(), domain.get(), password.get(),
                               LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token)) {
            // Read before the copies are released, which may change the thread's last error.
            pnLastError = static_cast<std::int32_t>(GetLastError());
            return finish(kNotAccepted, CategoryOfLogonError(pnLastError));
        }
        // A reused object would otherwise leak the token of each earlier accepted check.
        if (hToken != nullptr) {
            CloseHandle(hToken);
        }
        hToken = token;
        return finish(kAccepted, StatusCategory::None);
    } catch (...) {
        // The copies made so far were released while the error unwound.
        pnLastError = NEGAUTH_BASIC_ABANDONED;
        return finish(kNotAccepted, CategoryOfError(std::current_exception()));
    }
}

StatusDetail BasicAuthenticator::LastStatusDetail() const {
    return statusDetail.Detail();
}

void BasicAuthenticator::UnInit() {
    if (hToken != nullptr) {
        CloseHandle(hToken);
        hToken = nullptr;
    }
}

void BasicAuthenticator::Dispose() {
    Dispose(true);
}

void BasicAuthenticator::Dispose(bool disposing) {
    if (disposing) {
        UnInit();
    }
}

}  // namespace negauth
