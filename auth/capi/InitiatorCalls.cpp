// The initiator's entry points of the C interface.
#include <negauth/negauth.h>

#include <cstdint>
#include <new>

#include "Handles.h"

using negauth::Status;
using negauth::capi::Answer;
using negauth::capi::FixedResult;
using negauth::capi::Run;
using negauth::capi::StatusOfCurrentException;
using negauth::capi::ViewOf;

extern "C" {

std::int32_t NEGAUTH_CALL negauth_initiator_create(const negauth_initiator_options* options,
                                                   negauth_initiator** initiator) {
    if (initiator == nullptr) {
        return static_cast<std::int32_t>(Status::InvalidParameter);
    }
    *initiator = nullptr;
    std::string_view target;
    std::string_view domain;
    std::string_view user;
    std::string_view password;
    if (options == nullptr || options->abi_version != NEGAUTH_ABI_VERSION ||
        !ViewOf(options->target, options->target_length, target) ||
        !ViewOf(options->domain, options->domain_length, domain) ||
        !ViewOf(options->user, options->user_length, user) ||
        !ViewOf(options->password, options->password_length, password) ||
        (options->channel_bindings == nullptr && options->channel_bindings_length != 0) ||
        options->mechanisms < NEGAUTH_ALLOW_NEGOTIATE ||
        options->mechanisms > NEGAUTH_ALLOW_NTLM_ONLY) {
        return static_cast<std::int32_t>(Status::InvalidParameter);
    }
    try {
        negauth::InitiatorOptions native;
        native.target = target;
        native.mechanisms = static_cast<negauth::AllowedMechanisms>(options->mechanisms);
        if (options->channel_bindings != nullptr) {
            native.channelBindings.assign(
                options->channel_bindings,
                options->channel_bindings + options->channel_bindings_length);
        }
        // The password is read where the caller keeps it; the Initiator wipes its own copies.
        *initiator =
            user.empty()
                ? new negauth_initiator(negauth::Initiator(native))
                : new negauth_initiator(negauth::Initiator(domain, user, password, native));
        return static_cast<std::int32_t>(Status::Ok);
    } catch (...) {
        return static_cast<std::int32_t>(StatusOfCurrentException());
    }
}

std::int32_t NEGAUTH_CALL negauth_initiator_step(negauth_initiator* initiator,
                                                 const char* server_token,
                                                 std::size_t server_token_length,
                                                 const negauth_result** result) {
    if (initiator == nullptr) {
        return Answer(FixedResult(Status::InvalidHandle), result);
    }
    std::string_view text;
    if (!ViewOf(server_token, server_token_length, text)) {
        return Answer(initiator->last.Fail(Status::InvalidParameter), result);
    }
    return Run(initiator->last, result, [&] { return initiator->initiator.Step(text); });
}

void NEGAUTH_CALL negauth_initiator_release(negauth_initiator* initiator) {
    delete initiator;
}

}  // extern "C"
