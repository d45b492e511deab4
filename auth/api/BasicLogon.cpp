#include <negauth/BasicLogon.h>

#include <string>

#include <negauth/BasicAuthenticator.h>
#include <negauth/SecurityStatus.h>
#include <negauth/Text.h>
#include <negauth/Utf8.h>
#include "auth/api/StatusOf.h"
#include "common/Utf8Codec.h"

namespace negauth {

struct BasicLogon::Impl {
    BasicAuthenticator check;
};

namespace {

// A UTF-16 text for the class, wiped when it goes (the password's is the only other copy the
// check makes; the class wipes its own native copies).
struct WipedText {
    WipedText() : text(std::u16string()) {}
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { Wipe(*text); }

    Text text;
};

Result InvalidText(const char* what) {
    Result result;
    result.status = Status::InvalidText;
    result.detail.category = StatusCategory::MalformedToken;
    result.detail.message = std::string(what) + " is not well-formed UTF-8";
    return result;
}

}  // namespace

BasicLogon::BasicLogon() : impl(std::make_unique<Impl>()) {}
BasicLogon::~BasicLogon() = default;
BasicLogon::BasicLogon(BasicLogon&& other) noexcept = default;
BasicLogon& BasicLogon::operator=(BasicLogon&& other) noexcept = default;

Result BasicLogon::Check(const BasicCredentials& credentials) {
    return Check(credentials.Domain(), credentials.User(), credentials.Password());
}

Result BasicLogon::Check(std::string_view domain, std::string_view user,
                         std::string_view password) {
    try {
        if (!impl) {
            impl = std::make_unique<Impl>();
        }
        WipedText wideDomain;
        WipedText wideUser;
        WipedText widePassword;
        // The password's offset is not told: it would say something about the password.
        if (ConvertUtf8ToUtf16(domain, *wideDomain.text)) {
            return InvalidText("the domain");
        }
        if (ConvertUtf8ToUtf16(user, *wideUser.text)) {
            return InvalidText("the user name");
        }
        if (ConvertUtf8ToUtf16(password, *widePassword.text)) {
            return InvalidText("the password");
        }
        std::int32_t lastError = 0;
        const std::int32_t accepted = impl->check.ProcessAuthInfo(wideDomain.text, wideUser.text,
                                                                  widePassword.text, lastError);
        Result result;
        result.status = StatusOfBasic(accepted, lastError);
        result.nativeStatus = lastError;
        result.detail = ToFailureDetail(impl->check.LastStatusDetail());
        // Every text is present, so the class abandons a check only for a text that holds a NUL
        // (the logon would read it only up to there) or for exhausted memory.
        if (result.status == Status::Abandoned &&
            result.detail.category == StatusCategory::MalformedToken) {
            result.status = Status::InvalidText;
            result.detail.message = "a text holds a NUL character";
        }
        if (result.Succeeded()) {
            result.user = user;
            result.domain = domain;
        }
        return result;
    } catch (const std::bad_alloc&) {
        Result result;
        result.status = Status::OutOfMemory;
        result.detail.category = StatusCategory::OutOfMemory;
        return result;
    }
}

platform::HANDLE BasicLogon::Token() const noexcept {
    return impl ? impl->check.hToken : nullptr;
}

}  // namespace negauth
