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

    Result Step(std::string_view tokenText);
    // What the configuration says of an exchange that the security services completed with
    // the client's `token`; Ok when it may stand.
    Result Judge(Result completed, std::span<const std::uint8_t> token);
    // The replay store's word on a completed Kerberos exchange; Ok when it may stand.
    Status CheckReplay(std::span<const std::uint8_t> token, Result& completed, std::string& why,
                       StatusCategory& category);

    std::shared_ptr<const AcceptorConfig> config;
    std::vector<std::uint8_t> bindingsBlock;
    detail::AcceptorBinding binding;
    // Each leg's reply token, encoded by the class straight into the UTF-8 the host sends.
    std::string replyText;
    NegotiateAuthenticator exchange;
};

Result Acceptor::Impl::Step(std::string_view tokenText) {
    if (config == nullptr) {
        return Refusal(Status::InvalidParameter, "the acceptor has no configuration");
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

    std::vector<std::uint8_t> token;
    try {
        token = DecodeBase64(tokenText);
    } catch (...) {
        // The class was not asked, so its detail still describes an earlier leg, if any.
        const std::exception_ptr error = std::current_exception();
        Result refused = Refusal(StatusOfError(error), "the token text is not base64");
        refused.detail.category = CategoryOfError(error);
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
    ReadTokenSids(exchange.hToken, result);
    Result judged = Judge(std::move(result), token);
    if (judged.Succeeded()) {
        ReadContextNames(detail::AcceptorBinding::ContextOf(exchange), judged);
    }
    return judged;
}

Status Acceptor::Impl::CheckReplay(std::span<const std::uint8_t> token, Result& completed,
                                   std::string& why, StatusCategory& category) {
    replay::ReplayGuard* guard = config->impl_->replayGuard.get();
    // Only a completed Kerberos exchange has an authenticator, and only one the mechanism has
    // verified reaches the store: a forged token never gets this far.
    if (guard == nullptr || completed.mechanism != Mechanism::Kerberos) {
        return Status::Ok;
    }
    replay::ReplayVerdict verdict;
    try {
        verdict = guard->Check(token);
    } catch (...) {
        // Memory ran out while the tag was made or the store asked: nothing is known of it.
        why = "no memory to check the token against the replay store";
        category = StatusCategory::OutOfMemory;
        return Status::OutOfMemory;
    }
    why = std::move(verdict.message);
    switch (verdict.kind) {
        case replay::ReplayVerdict::Kind::Fresh:
            return Status::Ok;
        case replay::ReplayVerdict::Kind::FreshLocally:
            completed.detail.message = why;
            return Status::Ok;
        case replay::ReplayVerdict::Kind::Replayed:
            // As the platform reports a replay its own cache caught.
            completed.nativeStatus = SEC_E_OUT_OF_SEQUENCE;
            category = StatusCategory::Replay;
            return Status::OutOfSequence;
        case replay::ReplayVerdict::Kind::Unavailable:
            category = StatusCategory::NoAuthorityReachable;
            return Status::ReplayStoreUnavailable;
        case replay::ReplayVerdict::Kind::NoAuthenticator:
            break;
    }
    category = StatusCategory::MalformedToken;
    return Status::InvalidToken;
}

Result Acceptor::Impl::Judge(Result completed, std::span<const std::uint8_t> token) {
    const AcceptorOptions& options = config->Options();
    const char* why = nullptr;
    std::string replayWhy;
    StatusCategory category = StatusCategory::LogonDenied;
    Status status = Status::Ok;
    if (!Allowed(options.mechanisms, completed.mechanism)) {
        status = Status::MechanismNotAllowed;
        why = "the client used a mechanism this acceptor does not allow";
    } else if (options.channelBindings == ChannelBindingPolicy::Required) {
        SEC_CHANNEL_BINDINGS_RESULT bound{};
        const SECURITY_STATUS asked =
            QueryContextAttributesW(detail::AcceptorBinding::ContextOf(exchange),
                                    NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT, &bound);
        if (asked != SEC_E_OK) {
            status = Status::ChannelBindingsMissing;
            why = "the platform cannot tell whether the client bound the channel";
        } else if ((bound.flags & SEC_CHANNEL_BINDINGS_RESULT_ABSENT) != 0 ||
                   (bound.flags & SEC_CHANNEL_BINDINGS_RESULT_VALID_MATCHED) == 0) {
            status = Status::ChannelBindingsMissing;
            why = "channel bindings are required and the client bound none";
        }
    }
    if (status == Status::Ok) {
        status = CheckReplay(token, completed, replayWhy, category);
        why = replayWhy.c_str();
    }
    if (status == Status::Ok) {
        return completed;
    }
    // The security services accepted a client the configuration refuses: nothing of it is
    // handed out, and the context and the client's token go now.
    exchange.UnInit();
    Result refused = Refusal(status, why);
    refused.nativeStatus = completed.nativeStatus;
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
    try {
        return impl_->Step(tokenText);
    } catch (...) {
        // Only memory can run out here, while the result's texts are built: a completed
        // exchange whose result cannot be handed out keeps neither its context nor its token.
        impl_->exchange.UnInit();
        return Refusal(StatusOfError(std::current_exception()), "");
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
    }
}

}  // namespace negauth
