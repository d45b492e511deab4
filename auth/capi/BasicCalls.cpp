// The Basic logon's entry points of the C interface.
#include <negauth/negauth.h>

#include <cstdint>
#include <new>

#include <negauth/BasicCredentials.h>
#include <negauth/Errors.h>

#include "Handles.h"

using negauth::Result;
using negauth::Status;
using negauth::capi::Answer;
using negauth::capi::FixedResult;
using negauth::capi::Run;
using negauth::capi::StatusOfCurrentException;
using negauth::capi::ViewOf;

namespace {

// The header's text could not be read as credentials; the message names no byte of them.
Result Unreadable(Status status, const char* why) {
    Result result;
    result.status = status;
    result.detail.category = negauth::StatusCategory::MalformedToken;
    result.detail.message = why;
    return result;
}

}  // namespace

extern "C" {

std::int32_t NEGAUTH_CALL negauth_basic_logon_create(negauth_basic_logon** logon) {
    if (logon == nullptr) {
        return static_cast<std::int32_t>(Status::InvalidParameter);
    }
    *logon = nullptr;
    try {
        // The logon's constructor allocates too, so nothrow new alone would not do.
        *logon = new negauth_basic_logon();
        return static_cast<std::int32_t>(Status::Ok);
    } catch (...) {
        return static_cast<std::int32_t>(StatusOfCurrentException());
    }
}

std::int32_t NEGAUTH_CALL negauth_basic_check(negauth_basic_logon* logon, const char* domain,
                                              std::size_t domain_length, const char* user,
                                              std::size_t user_length, const char* password,
                                              std::size_t password_length,
                                              const negauth_result** result) {
    if (logon == nullptr) {
        return Answer(FixedResult(Status::InvalidHandle), result);
    }
    std::string_view domainText;
    std::string_view userText;
    std::string_view passwordText;
    if (!ViewOf(domain, domain_length, domainText) || !ViewOf(user, user_length, userText) ||
        !ViewOf(password, password_length, passwordText)) {
        return Answer(logon->last.Fail(Status::InvalidParameter), result);
    }
    return Run(logon->last, result,
               [&] { return logon->logon.Check(domainText, userText, passwordText); });
}

std::int32_t NEGAUTH_CALL negauth_basic_check_header(negauth_basic_logon* logon,
                                                     const char* credentials,
                                                     std::size_t credentials_length,
                                                     const negauth_result** result) {
    if (logon == nullptr) {
        return Answer(FixedResult(Status::InvalidHandle), result);
    }
    std::string_view text;
    if (!ViewOf(credentials, credentials_length, text)) {
        return Answer(logon->last.Fail(Status::InvalidParameter), result);
    }
    return Run(logon->last, result, [&] {
        try {
            // The credentials wipe every copy of the password they made when they go.
            const negauth::BasicCredentials parsed = negauth::BasicCredentials::FromHeader(text);
            return logon->logon.Check(parsed);
        } catch (const negauth::FormatError& error) {
            return Unreadable(Status::InvalidTokenText, error.what());
        } catch (const negauth::EncodingError& error) {
            return Unreadable(Status::InvalidText, error.what());
        }
    });
}

void* NEGAUTH_CALL negauth_basic_logon_token(const negauth_basic_logon* logon) {
    return logon != nullptr ? logon->logon.Token() : nullptr;
}

void NEGAUTH_CALL negauth_basic_logon_release(negauth_basic_logon* logon) {
    delete logon;
}

}  // extern "C"
