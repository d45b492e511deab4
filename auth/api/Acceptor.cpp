#include <negauth/Acceptor.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <negauth/Base64.h>
#include <negauth/NegotiateAuthenticator.h>
#include "auth/api/AcceptorConfigImpl.h"
#include "auth/api/ChannelBindingsRecord.h"
#include "auth/api/ContextNames.h"
#include "auth/api/OfferedMechanisms.h"
#include "auth/api/Refusal.h"
#include "auth/api/StatusOf.h"
#include "auth/api/TokenSids.h"
#include "auth/classes/AcceptorBinding.h"
#include "auth/classes/Base64Utf8.h"
#include "auth/classes/StatusCategories.h"
#include "common/Utf8Codec.h"
#include "platform/Platform.h"

namespace negauth {

using namespace platform;

namespace {

// The mechanism the completed exchange used: as the platform described the leg, or else as the
// context names its package.
Mechanism MechanismOf(const NegotiateAuthenticator& exchange, Mechanism described) {
    if (described != Mechanism::None) {
        return described;
    }
    const Text package = exchange.NegotiatedPackage();
    if (package == u"Kerberos") {
        return Mechanism::Kerberos;
    }
    if (package == u"NTLM") {
        return Mechanism::Ntlm;
    }
    return package ? Mechanism::Other : Mechanism::None;
}

bool Allowed(AllowedMechanisms allowed, Mechanism used) {
    switch (allowed) {
        case AllowedMechanisms::KerberosOnly:
            return used == Mechanism::Kerberos;
        case AllowedMechanisms::NtlmOnly:
            return used == Mechanism::Ntlm;
        case AllowedMechanisms::Negotiate:
            break;
    }
    return true;
}

// A token that offers only mechanisms the configuration forbids is refused before the services
// see it: left to them, a KerberosOnly acceptor answers an NTLM client as a malformed token or a
// missing credential, which tells a browser that cannot do Kerberos nothing it can act on. An
// offer the services could still settle on an allowed mechanism goes on.
bool OffersNothingAllowed(AllowedMechanisms allowed, const MechanismOffer& offer) {
    if (!offer.readable || offer.other) {
        return false;
    }
    switch (allowed) {
        case AllowedMechanisms::KerberosOnly:
            return !offer.kerberos;
        case AllowedMechanisms::NtlmOnly:
            return !offer.ntlm;
        case AllowedMechanisms::Negotiate:
            break;
    }
    return false;
}

}  // namespace

struct Acceptor::Impl {
    Impl(std::shared_ptr<const AcceptorConfig> usedConfig, std::vector<std::uint8_t> bindings)
        : config(std::move(usedConfig)) {
        if (config == nullptr) {
            return;
        }
        binding.credential = &config->impl_->credential;
        binding.replyUtf8 = &replyText;
        if (config->Options().channelBindings != ChannelBindingPolicy::Off && !bindings.empty()) {
            bindingsBlock = ChannelBindingsRecord(bindings);
            binding.channelBindings = bindingsBlock;
        }
        detail::AcceptorBinding::Attach(exchange, &binding);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // One leg up to the replay check: its Result, final unless `replay` comes back true, when
    // the exchange completed and `token` (the client's) is for the replay guard to see.
    Result Step(std::string_view tokenText, std::vector<std::uint8_t>& token, bool& replay);
    // What the configuration says of an exchange that the security services completed; Ok when
    // it may stand, as far as the replay check.
    Result Judge(Result completed);
    // The completed exchange under the replay guard's word; a refusal for want of memory when
    // the Result cannot be built.
    Result Finish(Result completed, replay::ReplayCheck checked) noexcept;
    Result Judged(Result completed, replay::ReplayCheck checked);
    // The security services accepted a client the configuration refuses: nothing of it is
    // handed out, and the context and the client's token go now.
    Result Refuse(const Result& completed, Status status, std::string why, StatusCategory category);

    std::shared_ptr<const AcceptorConfig> config;
    // An exchange answered Ok: its identity and token stay until Reset().
    bool exchangeComplete = false;
    std::vector<std::uint8_t> bindingsBlock;
    detail::AcceptorBinding binding;
    // Each leg's reply token, encoded by the class straight into the UTF-8 the host sends.
    std::string replyText;
    NegotiateAuthenticator exchange;
};

Result Acceptor::Impl::Step(std::string_view tokenText, std::vector<std::uint8_t>& token,
                            bool& replay) {
    replay = false;
    if (config == nullptr) {
        return Refusal(Status::InvalidParameter, "the acceptor has no configuration");
    }
    if (exchangeComplete) {
        // A token after Ok is a new sign-in (or a confused host), not a replay; the class would
        // refuse it as out of sequence and the completed client would be lost with it.
        return Refusal(Status::ExchangeComplete,
                       "the exchange has already completed; Reset() begins a new one");
    }
    if (config->Options().channelBindings == ChannelBindingPolicy::Required &&
        binding.channelBindings.empty()) {
        return Refusal(Status::InvalidParameter,
                       "channel bindings are required and the host gave none");
    }
    // Base64 is ASCII, and is decoded from the UTF-8 text as it stands; other text is refused,
    // as ill-formed UTF-8 when it is, else as not base64.
    if (AsciiPrefix(tokenText) != tokenText.size()) {
        std::u16string text;
        if (const UtfFault fault = ConvertUtf8ToUtf16(tokenText, text)) {
            return Refusal(Status::InvalidText,
                           std::string("the token text is not well-formed UTF-8: ") + fault.fault +
                               " at byte " + std::to_string(fault.offset));
        }
    }

    try {
        token = DecodeBase64(tokenText);
    } catch (...) {
        // The class was not asked, so its detail still describes an earlier leg, if any.
        const std::exception_ptr error = std::current_exception();
        Result refused = Refusal(StatusOfError(error), "the token text is not base64");
        refused.detail.category = CategoryOfError(error);
        return refused;
    }
    if (const MechanismOffer offer = OfferOf(token);
        OffersNothingAllowed(config->Options().mechanisms, offer)) {
        Result refused = Refusal(Status::MechanismNotAllowed,
                                 "the client offers no mechanism this acceptor allows");
        refused.detail.category = StatusCategory::LogonDenied;
        refused.mechanism = offer.kerberos ? Mechanism::Kerberos : Mechanism::Ntlm;
        return refused;
    }

    Result result;
    replyText.clear();
    Text reply;  // stays empty: the reply goes to replyText
    Text user;
    Text domain;
    try {
        result.nativeStatus = exchange.ProcessAuthInfo(
            std::span<const std::uint8_t>(token.data(), token.size()), reply, user, domain);
        result.status =
            StatusOfSecurityStatus(result.nativeStatus, exchange.LastStatusDetail().category);
    } catch (...) {
        // A leg that raised cannot be continued, and the client's token it may already have
        // queried must not outlive a step that did not succeed.
        exchange.UnInit();
        result.status = StatusOfError(std::current_exception());
    }
    const StatusDetail detail = exchange.LastStatusDetail();
    result.detail = ToFailureDetail(detail);
    if (result.status != Status::Ok && result.status != Status::ContinueNeeded) {
        // A completed context whose identity step failed (E_FAIL) keeps its token in the class;
        // a step that did not succeed hands none out.
        if (exchange.hToken != nullptr) {
            exchange.UnInit();
        }
        return result;
    }
    result.replyToken = std::move(replyText);
    if (result.status == Status::ContinueNeeded) {
        return result;
    }
    // Names come from the platform and may hold what UTF-8 cannot carry.
    std::string message;
    for (auto [name, out] : {std::pair{&user, &result.user}, std::pair{&domain, &result.domain}}) {
        if (const UtfFault fault = ConvertUtf16ToUtf8(name->value_or(u""), *out)) {
            exchange.UnInit();
            return Refusal(Status::InvalidText,
                           std::string("the client's name is not well-formed UTF-16: ") +
                               fault.fault + " at code unit " + std::to_string(fault.offset));
        }
    }
    result.mechanism = MechanismOf(exchange, detail.mechanism);
    Result judged = Judge(std::move(result));
    if (judged.status == Status::Ok) {
        // What else the platform knows of the client; a refusal tells none of it.
        ReadTokenSids(exchange.hToken, judged);
        ReadContextNames(detail::AcceptorBinding::ContextOf(exchange), judged);
    }
    // Only a completed Kerberos exchange has an authenticator, and only one the mechanism has
    // verified reaches the store: a forged token never gets this far.
    replay = judged.status == Status::Ok && judged.mechanism == Mechanism::Kerberos &&
             config->impl_->replayGuard != nullptr;
    exchangeComplete = judged.status == Status::Ok && !replay;
    return judged;
}

Result Acceptor::Impl::Finish(Result completed, replay::ReplayCheck checked) noexcept {
    try {
        return Judged(std::move(completed), std::move(checked));
    } catch (...) {
        // Memory ran out while the result's texts were built: nothing of it is handed out.
        exchange.UnInit();
        exchangeComplete = false;
        Result refused;
        refused.status = Status::OutOfMemory;
        refused.nativeStatus = NativeStatusOf(Status::OutOfMemory);
        refused.detail.category = StatusCategory::OutOfMemory;
        return refused;
    }
}

Result Acceptor::Impl::Judged(Result completed, replay::ReplayCheck checked) {
    if (checked.status == Status::Ok) {
        if (!checked.message.empty()) {
            completed.detail.message = std::move(checked.message);
        }
        exchangeComplete = true;
        return completed;
    }
    // A replay the store caught answers SEC_E_OUT_OF_SEQUENCE, as the platform reports one its
    // own cache caught (Refusal: the status's number).
    return Refuse(completed, checked.status, std::move(checked.message), checked.category);
}

Result Acceptor::Impl::Judge(Result completed) {
    const AcceptorOptions& options = config->Options();
    if (!Allowed(options.mechanisms, completed.mechanism)) {
        return Refuse(completed, Status::MechanismNotAllowed,
                      "the client used a mechanism this acceptor does not allow",
                      StatusCategory::LogonDenied);
    }
    if (options.channelBindings == ChannelBindingPolicy::Required) {
        SEC_CHANNEL_BINDINGS_RESULT bound{};
        const SECURITY_STATUS asked =
            QueryContextAttributesW(detail::AcceptorBinding::ContextOf(exchange),
                                    NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT, &bound);
        if (asked != SEC_E_OK) {
            return Refuse(completed, Status::ChannelBindingsMissing,
                          "the platform cannot tell whether the client bound the channel",
                          StatusCategory::LogonDenied);
        }
        if ((bound.flags & SEC_CHANNEL_BINDINGS_RESULT_ABSENT) != 0 ||
            (bound.flags & SEC_CHANNEL_BINDINGS_RESULT_VALID_MATCHED) == 0) {
            return Refuse(completed, Status::ChannelBindingsMissing,
                          "channel bindings are required and the client bound none",
                          StatusCategory::LogonDenied);
        }
    }
    return completed;
}

Result Acceptor::Impl::Refuse(const Result& completed, Status status, std::string why,
                              StatusCategory category) {
    exchange.UnInit();
    // Not the services' success: the number the class would have answered for this refusal.
    Result refused = Refusal(status, std::move(why));
    refused.mechanism = completed.mechanism;
    refused.detail.category = category;
    refused.detail.mechanism = completed.detail.mechanism;
    return refused;
}

Acceptor::Acceptor(std::shared_ptr<const AcceptorConfig> config,
                   std::vector<std::uint8_t> channelBindings)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(channelBindings))) {}

Acceptor::~Acceptor() = default;
Acceptor::Acceptor(Acceptor&& other) noexcept = default;
Acceptor& Acceptor::operator=(Acceptor&& other) noexcept = default;

Result Acceptor::Step(std::string_view tokenText) {
    if (impl_ == nullptr) {
        return Refusal(Status::InvalidParameter, "the acceptor was moved from");
    }
    std::vector<std::uint8_t> token;
    bool replay = false;
    Result result;
    try {
        result = impl_->Step(tokenText, token, replay);
    } catch (...) {
        // Only memory can run out here, while the result's texts are built: a completed
        // exchange whose result cannot be handed out keeps neither its context nor its token.
        impl_->exchange.UnInit();
        return Refusal(StatusOfError(std::current_exception()), "");
    }
    if (!replay) {
        return result;
    }
    return impl_->Finish(std::move(result), impl_->config->impl_->replayGuard->Check(token));
}

void Acceptor::StepAsync(std::string_view tokenText, std::function<void(Result)> done) {
    if (impl_ == nullptr) {
        done(Refusal(Status::InvalidParameter, "the acceptor was moved from"));
        return;
    }
    Impl* const impl = impl_.get();
    std::vector<std::uint8_t> token;
    bool replay = false;
    Result result;
    // Held apart, so that `done` is still there to call if memory runs out on the way.
    std::shared_ptr<std::function<void(Result)>> answer;
    try {
        answer = std::make_shared<std::function<void(Result)>>();
        *answer = std::move(done);
        result = impl->Step(tokenText, token, replay);
        if (replay) {
            std::function<void(replay::ReplayCheck)> judged =
                [impl, answer, completed = std::move(result)](replay::ReplayCheck checked) mutable {
                    (*answer)(impl->Finish(std::move(completed), std::move(checked)));
                };
            impl->config->impl_->replayGuard->CheckAsync(token, std::move(judged));
            return;
        }
    } catch (...) {
        impl->exchange.UnInit();
        result = Refusal(StatusOfError(std::current_exception()), "");
    }
    if (answer != nullptr && *answer) {
        (*answer)(std::move(result));
    } else {
        done(std::move(result));
    }
}

void* Acceptor::AccessToken() const noexcept {
    return impl_ == nullptr ? nullptr : impl_->exchange.hToken;
}

void* Acceptor::ContextHandle() const noexcept {
    return impl_ == nullptr ? nullptr : detail::AcceptorBinding::ContextOf(impl_->exchange);
}

void Acceptor::Reset() noexcept {
    if (impl_ != nullptr) {
        impl_->exchange.UnInit();
        impl_->exchangeComplete = false;
    }
}

}  // namespace negauth
