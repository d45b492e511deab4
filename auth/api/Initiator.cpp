#include <negauth/Initiator.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include <negauth/ChainedNegotiateAuthenticatorWrapper.h>
#include <negauth/SecurityStatus.h>
#include <negauth/Text.h>
#include <negauth/Utf8.h>
#include "auth/api/ChannelBindingsRecord.h"
#include "auth/api/PackageList.h"
#include "auth/api/Refusal.h"
#include "auth/api/StatusOf.h"
#include "auth/classes/InitiatorBinding.h"
#include "common/Utf8Codec.h"

namespace negauth {
namespace {

// A UTF-16 text for the class, wiped when it goes: the class keeps its own copy.
struct WipedText {
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() {
        if (text) {
            Wipe(*text);
        }
    }

    Text text;
};

// `out` becomes the class's UTF-16 text, absent when it is empty; false when it is not UTF-8.
bool ToText(std::string_view utf8, Text& out) {
    if (utf8.empty()) {
        return true;
    }
    out.emplace();
    return !ConvertUtf8ToUtf16(utf8, *out);
}

bool HoldsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

std::string Narrow(const std::u16string& ascii) {
    return {ascii.begin(), ascii.end()};
}

}  // namespace

struct Initiator::Impl {
    // The binding is declared first so that it outlives the exchange that points to it.
    std::u16string packageList;
    std::vector<std::uint8_t> channelBindings;
    // Where the tickets come from, when not from the thread's defaults: the records the
    // binding's authData points to, and their texts.
    std::u16string ticketCache;
    std::u16string clientKeytab;
    platform::CtxtHandle delegatedFrom{};
    platform::SEC_WINNT_AUTH_IDENTITY_EXW packages{};
    platform::NEGAUTH_INITIATOR_AUTH_DATA source{};
    detail::InitiatorBinding binding;
    std::optional<ChainedNegotiateAuthenticatorWrapper> exchange;
    // Why no exchange could be made: the answer of every step.
    std::optional<Result> refusal;
    // A step answered Ok: the exchange is over, and the object does not begin another.
    bool exchangeComplete = false;

    Impl(std::string_view domain, std::string_view user, std::string_view password,
         bool explicitIdentity, const InitiatorOptions& options,
         const platform::CtxtHandle* delegated = nullptr)
        // Negotiate goes without a list, so that such an exchange is the class's own.
        : packageList(options.mechanisms == AllowedMechanisms::Negotiate
                          ? std::u16string()
                          : PackageListOf(options.mechanisms)),
          channelBindings(ChannelBindingsRecord(options.channelBindings)) {
        WipedText wideDomain;
        WipedText wideUser;
        WipedText widePassword;
        WipedText target;
        // The password's offset is not told: it would say something about the password.
        if (!ToText(domain, wideDomain.text) || !ToText(user, wideUser.text) ||
            !ToText(password, widePassword.text)) {
            refusal = Refusal(Status::InvalidText, "the identity is not well-formed UTF-8");
            return;
        }
        if (!ToText(options.target, target.text)) {
            refusal = Refusal(Status::InvalidText, "the target is not well-formed UTF-8");
            return;
        }
        // The security services read each text up to its first NUL: "alice\0admin" would sign
        // in as alice while the host believes it signed in as the whole text.
        if (HoldsNul(domain) || HoldsNul(user) || HoldsNul(password)) {
            refusal = Refusal(Status::InvalidText, "the identity holds a NUL");
            return;
        }
        if (HoldsNul(options.target)) {
            refusal = Refusal(Status::InvalidText, "the target holds a NUL");
            return;
        }
        if (explicitIdentity) {
            exchange.emplace(wideDomain.text, wideUser.text, widePassword.text, target.text);
        } else {
            exchange.emplace(std::intptr_t{0}, target.text);
        }
        binding.packageList = packageList.empty() ? nullptr : packageList.data();
        binding.channelBindings = channelBindings;
        binding.contextRequirements = options.delegate ? platform::ISC_REQ_DELEGATE : 0;
        if (const char* why = Source(explicitIdentity, options, delegated)) {
            exchange.reset();
            refusal = Refusal(Status::InvalidParameter, why);
            return;
        }
        detail::InitiatorBinding::Attach(*exchange, &binding);
    }

    // The record that names where the tickets come from, when they do not come from the
    // thread's defaults; the reason the options cannot be met, or null.
    const char* Source(bool explicitIdentity, const InitiatorOptions& options,
                       const platform::CtxtHandle* delegated) {
        using namespace platform;
        const bool stored = !options.ticketCache.empty() || !options.clientKeytab.empty();
        if (!stored && delegated == nullptr) {
            return nullptr;
        }
        if (explicitIdentity && stored) {
            return "a ticket cache or client keytab is not used with an explicit identity";
        }
        if (delegated != nullptr) {
            delegatedFrom = *delegated;
            source.DelegatedFrom = &delegatedFrom;
        } else {
            if (ConvertUtf8ToUtf16(options.ticketCache, ticketCache) ||
                ConvertUtf8ToUtf16(options.clientKeytab, clientKeytab)) {
                return "the ticket cache or client keytab is not well-formed UTF-8";
            }
            source.TicketCache = ticketCache.empty() ? nullptr : ticketCache.data();
            source.TicketCacheLength = static_cast<ULONG>(ticketCache.size());
            source.ClientKeytab = clientKeytab.empty() ? nullptr : clientKeytab.data();
            source.ClientKeytabLength = static_cast<ULONG>(clientKeytab.size());
        }
        source.Tag = NEGAUTH_INITIATOR_AUTH_DATA_TAG;
        source.Length = sizeof(NEGAUTH_INITIATOR_AUTH_DATA);
        if (!packageList.empty()) {
            packages.Version = SEC_WINNT_AUTH_IDENTITY_VERSION;
            packages.Length = sizeof(SEC_WINNT_AUTH_IDENTITY_EXW);
            packages.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
            packages.PackageList = packageList.data();
            packages.PackageListLength = static_cast<ULONG>(packageList.size());
            source.Identity = &packages;
        }
        binding.authData = &source;
        return nullptr;
    }
};

Initiator::Initiator(const InitiatorOptions& options)
    : impl(std::make_unique<Impl>("", "", "", false, options)) {}

Initiator::Initiator(std::string_view domain, std::string_view user, std::string_view password,
                     const InitiatorOptions& options)
    : impl(std::make_unique<Impl>(domain, user, password, true, options)) {}

Initiator::Initiator(const Acceptor& delegatedFrom, const InitiatorOptions& options) {
    const auto* context = static_cast<const platform::CtxtHandle*>(delegatedFrom.ContextHandle());
    const platform::CtxtHandle none{};
    // An acceptor with no exchange names a context that cannot exist, so the first step answers
    // as the platform does for a context without a delegated credential.
    impl = std::make_unique<Impl>("", "", "", false, options, context != nullptr ? context : &none);
}

Initiator::~Initiator() = default;
Initiator::Initiator(Initiator&& other) noexcept = default;
Initiator& Initiator::operator=(Initiator&& other) noexcept = default;

Result Initiator::Step(std::string_view serverToken) {
    if (!impl) {
        return Refusal(Status::InvalidHandle, "the initiator has been moved from");
    }
    if (impl->refusal) {
        return *impl->refusal;
    }
    if (impl->exchangeComplete) {
        // Not a replay: the server spoke after the exchange ended (the class would answer it
        // as out of sequence).
        return Refusal(Status::ExchangeComplete, "the exchange has already completed");
    }
    ChainedNegotiateAuthenticator& exchange = *impl->exchange;
    Result result;
    try {
        // Well-formed text beyond ASCII is the class's to refuse as text that is not base64.
        Text token;
        if (!ToText(serverToken, token)) {
            return Refusal(Status::InvalidText, "the server's token text is not well-formed UTF-8");
        }
        Text reply;
        result.nativeStatus = exchange.ProcessToken(token, reply);
        result.detail = ToFailureDetail(exchange.LastStatusDetail());
        result.status = StatusOfSecurityStatus(result.nativeStatus, result.detail.category);
        if (result.status == Status::Ok && !reply) {
            // The class answers a server token before any leg with 0 and no reply: nothing has
            // been authenticated, which must not read as success.
            result.status = Status::OutOfSequence;
            result.nativeStatus = NativeStatusOf(Status::OutOfSequence);
            result.detail.category = StatusCategory::MalformedToken;
            result.detail.message = "a server token before the first step";
            return result;
        }
        if (reply) {
            result.replyToken = Narrow(*reply);
        }
        impl->exchangeComplete = result.status == Status::Ok;
    } catch (...) {
        result.status = StatusOfError(std::current_exception());
        result.nativeStatus = 0;
        result.replyToken.clear();
        try {
            result.detail = ToFailureDetail(exchange.LastStatusDetail());
        } catch (const std::bad_alloc&) {
            result.detail = {};
        }
        // The class's last call may have succeeded before the step ran out of memory: its
        // detail's category would say nothing of that.
        if (result.status == Status::OutOfMemory) {
            result.detail.category = StatusCategory::OutOfMemory;
        }
    }
    result.mechanism = result.detail.mechanism;
    return result;
}

}  // namespace negauth
