// What the C interface's opaque handles are: a UTF-8 API object with the result of its latest
// call beside it.
#pragma once

#include <memory>
#include <string_view>

#include <negauth/Acceptor.h>
#include <negauth/AcceptorConfig.h>
#include <negauth/BasicLogon.h>
#include <negauth/Initiator.h>
#include <negauth/negauth.h>

#include "StoredResult.h"

struct negauth_acceptor_config {
    // Null when the credential could not be acquired; `created` says why.
    std::shared_ptr<const negauth::AcceptorConfig> config;
    negauth::capi::StoredResult created;
};

struct negauth_acceptor {
    explicit negauth_acceptor(negauth::Acceptor made) : acceptor(std::move(made)) {}
    negauth::Acceptor acceptor;
    negauth::capi::StoredResult last;
};

struct negauth_initiator {
    explicit negauth_initiator(negauth::Initiator made) : initiator(std::move(made)) {}
    negauth::Initiator initiator;
    negauth::capi::StoredResult last;
};

struct negauth_basic_logon {
    negauth::BasicLogon logon;
    negauth::capi::StoredResult last;
};

namespace negauth::capi {

// A caller's (pointer, length) as a view; false for a NULL pointer with a length, which names
// no text at all. NULL with length 0 is the empty text.
inline bool ViewOf(const char* text, std::size_t length, std::string_view& view) noexcept {
    if (text == nullptr) {
        view = {};
        return length == 0;
    }
    view = std::string_view(text, length);
    return true;
}

// Answers `view` through `result` (when given) and returns its status.
inline std::int32_t Answer(const negauth_result* view, const negauth_result** result) noexcept {
    if (result != nullptr) {
        *result = view;
    }
    return view->status;
}

// Runs `step`, which makes a Result, and keeps it in `stored`; any exception becomes a status.
template <typename Step>
std::int32_t Run(StoredResult& stored, const negauth_result** result, Step&& step) noexcept {
    const negauth_result* view = nullptr;
    try {
        view = stored.Keep(step());
    } catch (...) {
        view = stored.Fail(StatusOfCurrentException());
    }
    return Answer(view, result);
}

}  // namespace negauth::capi
