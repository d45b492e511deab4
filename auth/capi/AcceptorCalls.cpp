// The acceptor's entry points of the C interface.
#include <negauth/negauth.h>

#include <cstdint>
#include <new>
#include <vector>

#include "Handles.h"

using negauth::Status;
using negauth::capi::Answer;
using negauth::capi::FixedResult;
using negauth::capi::Run;
using negauth::capi::StatusOfCurrentException;
using negauth::capi::ViewOf;

namespace {

std::int32_t Code(Status status) noexcept {
    return static_cast<std::int32_t>(status);
}

// The options as the UTF-8 API takes them; false when they do not describe any.
bool OptionsOf(const negauth_acceptor_options& given, negauth::AcceptorOptions& options) {
    std::string_view keytab;
    std::string_view principal;
    if (given.abi_version != NEGAUTH_ABI_VERSION ||
        !ViewOf(given.keytab, given.keytab_length, keytab) ||
        !ViewOf(given.service_principal, given.service_principal_length, principal) ||
        given.mechanisms < NEGAUTH_ALLOW_NEGOTIATE || given.mechanisms > NEGAUTH_ALLOW_NTLM_ONLY ||
        given.channel_bindings < NEGAUTH_BINDINGS_OFF ||
        given.channel_bindings > NEGAUTH_BINDINGS_REQUIRED) {
        return false;
    }
    options.keytab = keytab;
    options.servicePrincipal = principal;
    options.mechanisms = static_cast<negauth::AllowedMechanisms>(given.mechanisms);
    options.channelBindings = static_cast<negauth::ChannelBindingPolicy>(given.channel_bindings);
    return true;
}

}  // namespace

extern "C" {

std::int32_t NEGAUTH_CALL negauth_acceptor_config_create(const negauth_acceptor_options* options,
                                                         negauth_acceptor_config** config) {
    if (config == nullptr) {
        return Code(Status::InvalidParameter);
    }
    *config = nullptr;
    try {
        negauth::AcceptorOptions native;
        if (options == nullptr || !OptionsOf(*options, native)) {
            return Code(Status::InvalidParameter);
        }
        auto made = std::make_unique<negauth_acceptor_config>();
        negauth::AcceptorConfig::Created created = negauth::AcceptorConfig::Create(native);
        made->config = std::move(created.config);
        const std::int32_t status = made->created.Keep(std::move(created.result))->status;
        *config = made.release();
        return status;
    } catch (...) {
        return Code(StatusOfCurrentException());
    }
}

const negauth_result* NEGAUTH_CALL
negauth_acceptor_config_result(const negauth_acceptor_config* config) {
    return config != nullptr ? config->created.View() : FixedResult(Status::InvalidHandle);
}

void NEGAUTH_CALL negauth_acceptor_config_release(negauth_acceptor_config* config) {
    delete config;
}

std::int32_t NEGAUTH_CALL negauth_acceptor_create(negauth_acceptor_config* config,
                                                  const std::uint8_t* channel_bindings,
                                                  std::size_t channel_bindings_length,
                                                  negauth_acceptor** acceptor) {
    if (acceptor == nullptr) {
        return Code(Status::InvalidParameter);
    }
    *acceptor = nullptr;
    if (config == nullptr) {
        return Code(Status::InvalidHandle);
    }
    if (config->config == nullptr) {
        return Code(Status::NoAcceptorCredential);
    }
    if (channel_bindings == nullptr && channel_bindings_length != 0) {
        return Code(Status::InvalidParameter);
    }
    try {
        std::vector<std::uint8_t> bindings;
        if (channel_bindings != nullptr) {
            bindings.assign(channel_bindings, channel_bindings + channel_bindings_length);
        }
        *acceptor = new negauth_acceptor(negauth::Acceptor(config->config, std::move(bindings)));
        return Code(Status::Ok);
    } catch (...) {
        return Code(StatusOfCurrentException());
    }
}

std::int32_t NEGAUTH_CALL negauth_acceptor_step(negauth_acceptor* acceptor, const char* token,
                                                std::size_t token_length,
                                                const negauth_result** result) {
    if (acceptor == nullptr) {
        return Answer(FixedResult(Status::InvalidHandle), result);
    }
    std::string_view text;
    if (!ViewOf(token, token_length, text)) {
        return Answer(acceptor->last.Fail(Status::InvalidParameter), result);
    }
    return Run(acceptor->last, result, [&] { return acceptor->acceptor.Step(text); });
}

void NEGAUTH_CALL negauth_acceptor_reset(negauth_acceptor* acceptor) {
    if (acceptor != nullptr) {
        acceptor->acceptor.Reset();
    }
}

void* NEGAUTH_CALL negauth_acceptor_access_token(const negauth_acceptor* acceptor) {
    return acceptor != nullptr ? acceptor->acceptor.AccessToken() : nullptr;
}

void NEGAUTH_CALL negauth_acceptor_release(negauth_acceptor* acceptor) {
    delete acceptor;
}

}  // extern "C"
