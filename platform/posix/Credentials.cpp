// AcquireCredentialsHandleW and FreeCredentialsHandle.
#include "platform/posix/Credentials.h"

#include <gssapi/gssapi_krb5.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>

#include "platform/Platform.h"
#include "platform/posix/CallGuard.h"
#include "platform/posix/NtHash.h"
#include "platform/posix/SecurityContext.h"
#include "platform/posix/StatusMapping.h"
#include "platform/posix/StatusRecord.h"
#include "platform/posix/ThreadLocale.h"
#include "platform/posix/Utf.h"

namespace negauth::platform {
namespace posix {
namespace {

constexpr std::u16string_view kNegotiate = u"Negotiate";

// Package names compare as Windows compares them, without regard to ASCII case.
bool IsNegotiate(const WCHAR* package) {
    const auto name = NulTerminated(package);
    return name && SameIgnoringAsciiCase(*name, kNegotiate);
}

// The mechanisms that the acceptor half serves: SPNEGO, and Kerberos and NTLM on their own,
// which some clients send under the Negotiate scheme without SPNEGO's wrapping (Windows accepts
// them too). Only those installed are asked for.
void AcceptorMechanisms(GssOidSet& wanted, bool kerberos, bool ntlm) {
    OM_uint32 minor = 0;
    GssOidSet installed;
    gss_indicate_mechs(&minor, installed.out());
    gss_create_empty_oid_set(&minor, wanted.out());
    for (const gss_OID_desc* mechanism :
         {&kSpnegoMechanism, kerberos ? &kKerberosMechanism : nullptr,
          ntlm ? &kNtlmMechanism : nullptr}) {
        if (mechanism != nullptr && installed.Contains(mechanism)) {
            gss_add_oid_set_member(&minor, const_cast<gss_OID>(mechanism), wanted.inout());
        }
    }
}

gss_OID_set_desc SpnegoOnly() {
    return {1, const_cast<gss_OID>(&kSpnegoMechanism)};
}

// Why the default credentials `acquired` hold no Kerberos element: the same acquisition made
// for Kerberos alone, from the ticket cache, whose failure is kept. Nothing when they hold one.
std::optional<NativeStatus> KerberosFailureOf(const GssCredential& acquired, gss_name_t name) {
    OM_uint32 minor = 0;
    GssOidSet held;
    if (!GSS_ERROR(
            gss_inquire_cred(&minor, acquired.get(), nullptr, nullptr, nullptr, held.out())) &&
        held.Contains(&kKerberosMechanism)) {
        return std::nullopt;
    }
    gss_OID_set_desc kerberos = {1, const_cast<gss_OID>(&kKerberosMechanism)};
    GssCredential alone;
    const OM_uint32 major = gss_acquire_cred(&minor, name, GSS_C_INDEFINITE, &kerberos,
                                             GSS_C_INITIATE, alone.out(), nullptr, nullptr);
    if (!GSS_ERROR(major)) {
        return std::nullopt;
    }
    return DescribeGssFailure(GssCall::Acquire, major, minor, false);
}

// The identity record's texts, counted in UTF-16 units.
struct Identity {
    std::u16string_view user;
    std::u16string_view domain;
    std::u16string_view password;
};

std::optional<std::u16string_view> Counted(const WCHAR* text, ULONG length) {
    if (length == 0) {
        return std::u16string_view();
    }
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::u16string_view(text, length);
}

std::optional<Identity> ReadIdentity(const SEC_WINNT_AUTH_IDENTITY_W& record) {
    if ((record.Flags & SEC_WINNT_AUTH_IDENTITY_UNICODE) == 0) {
        return std::nullopt;
    }
    const auto user = Counted(record.User, record.UserLength);
    const auto domain = Counted(record.Domain, record.DomainLength);
    const auto password = Counted(record.Password, record.PasswordLength);
    if (!user || !domain || !password) {
        return std::nullopt;
    }
    return Identity{*user, *domain, *password};
}

// "user@DOMAIN", the domain in upper case (Kerberos realms are); the user name alone when the
// domain is empty. One name serves both mechanisms inside SPNEGO: gss-ntlmssp reads it as
// DOMAIN\user, Kerberos as the principal user@DOMAIN.
std::u16string InitiatorName(const Identity& identity) {
    std::u16string name(identity.user);
    if (!identity.domain.empty()) {
        name += u'@';
        for (char16_t c : identity.domain) {
            name += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
        }
    }
    return name;
}

SECURITY_STATUS ImportName(const std::u16string& text, gss_const_OID type, GssName& name) {
    const auto utf8 = ToUtf8(text);
    if (!utf8) {
        ReportOwnFailure(SEC_E_UNKNOWN_CREDENTIALS, "a name holds a lone UTF-16 surrogate");
        return SEC_E_UNKNOWN_CREDENTIALS;
    }
    gss_buffer_desc buffer = BufferOver(utf8->data(), utf8->size());
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_import_name(&minor, &buffer, const_cast<gss_OID>(type), name.out());
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Acquire, major, minor, false);
    }
    return SEC_E_OK;
}

// What pAuthData asks of a credential besides its identity: the mechanisms of an extended
// record's package list, which hold for both halves, and the acceptor's keytab.
struct CredentialRequest {
    AllowedPackages packages;
    // Given by a record with a package list: such an acceptor is held to what the list names.
    bool restricted = false;
    std::string keytab;
    // The library guards replays itself (NEGAUTH_ACCEPTOR_REPLAY_GUARDED).
    bool replayGuarded = false;
    bool constrainedDelegation = false;  // NEGAUTH_ACCEPTOR_CONSTRAINED_DELEGATION
    // Where an initiator's tickets come from (NEGAUTH_INITIATOR_AUTH_DATA).
    std::string ticketCache;
    std::string clientKeytab;
    CtxtHandle* delegatedFrom = nullptr;
    bool initiatorRecord = false;
};

SECURITY_STATUS AcquireAcceptor(const WCHAR* principal, const CredentialRequest& request,
                                Credential& credential, OM_uint32& lifetime) {
    GssName name;
    if (const auto text = NulTerminated(principal); text && !text->empty()) {
        if (const SECURITY_STATUS status =
                ImportName(std::u16string(*text), GSS_KRB5_NT_PRINCIPAL_NAME, name);
            status != SEC_E_OK) {
            return status;
        }
    }
    GssOidSet mechanisms;
    AcceptorMechanisms(mechanisms, request.packages.kerberos, request.packages.ntlm);
    AcceptorStore store;
    if (const auto text = NulTerminated(principal); text && !text->empty()) {
        // ImportName above has refused a text that is not UTF-16.
        store.principal = ToUtf8(std::u16string(*text)).value_or(std::string());
    }
    store.keytab = request.keytab;
    store.requireKerberos = request.restricted && request.packages.kerberos;
    store.replayGuarded = request.replayGuarded;
    if (request.constrainedDelegation) {
        if (store.principal.empty() || request.packages.ntlm || !request.packages.kerberos) {
            ReportOwnFailure(SEC_E_INVALID_PARAMETER,
                             "constrained delegation needs a service principal and Kerberos alone");
            return SEC_E_INVALID_PARAMETER;
        }
        if (!credential.serviceTickets.Create()) {
            ReportOwnFailure(SEC_E_INSUFFICIENT_MEMORY, "no ticket cache could be made");
            return SEC_E_INSUFFICIENT_MEMORY;
        }
        store.constrainedDelegation = true;
        store.ticketCache = credential.serviceTickets.Name();
    }
    if (request.restricted) {
        // SPNEGO offers and takes only what the list allows; the raw mechanisms acquired beside
        // it are limited by the acquisition above.
        OM_uint32 minor = 0;
        gss_create_empty_oid_set(&minor, store.negotiable.out());
        if (request.packages.kerberos) {
            gss_add_oid_set_member(&minor, const_cast<gss_OID>(&kKerberosMechanism),
                                   store.negotiable.inout());
        }
        if (request.packages.ntlm) {
            gss_add_oid_set_member(&minor, const_cast<gss_OID>(&kNtlmMechanism),
                                   store.negotiable.inout());
        }
    }
    return AcceptorPool::Create(std::move(name), std::move(mechanisms), std::move(store), lifetime,
                                credential.acceptor);
}

SECURITY_STATUS Refuse(SECURITY_STATUS status, const char* why) {
    ReportOwnFailure(status, why);
    return status;
}

// The extended identity record: an identity when it names a user, and its package list.
SECURITY_STATUS ReadExtendedIdentity(const SEC_WINNT_AUTH_IDENTITY_EXW& record,
                                     std::optional<Identity>& identity,
                                     CredentialRequest& request) {
    if (record.Length < sizeof record) {
        return Refuse(SEC_E_INVALID_PARAMETER, "the extended identity record is too short");
    }
    const SEC_WINNT_AUTH_IDENTITY_W texts{
        record.User,     record.UserLength,     record.Domain, record.DomainLength,
        record.Password, record.PasswordLength, record.Flags};
    const auto read = ReadIdentity(texts);
    if (!read) {
        return Refuse(SEC_E_UNKNOWN_CREDENTIALS, "the identity record is not a UTF-16 record");
    }
    if (!read->user.empty()) {
        identity = read;
    }
    if (record.PackageListLength > 0) {
        const auto list = Counted(record.PackageList, record.PackageListLength);
        const auto allowed = list ? ReadPackageList(*list) : std::nullopt;
        if (!allowed) {
            return Refuse(SEC_E_SECPKG_NOT_FOUND,
                          "the package list names a package other than Kerberos and NTLM");
        }
        if (!allowed->kerberos && !allowed->ntlm) {
            return Refuse(SEC_E_SECPKG_NOT_FOUND, "the package list leaves no package");
        }
        request.packages = *allowed;
        request.restricted = true;
    }
    return SEC_E_OK;
}

// pAuthData: the library's record (around an extended identity record), told by its tag, or
// else the plain identity record, which needs a user. A plain record starts with a pointer, which
// may equal any two words (the extended record's version and length among them: that is why an
// extended record comes only inside the library's) but never the tag. Nothing past the first
// pointer-sized word, which every record has, is read before the kind is known.
SECURITY_STATUS ReadAuthData(const void* authData, std::optional<Identity>& identity,
                             CredentialRequest& request) {
    std::uintptr_t tag = 0;
    std::memcpy(&tag, authData, sizeof tag);
    if (tag == NEGAUTH_AUTH_DATA_TAG) {
        const auto& record = *static_cast<const NEGAUTH_AUTH_DATA*>(authData);
        if (record.Length != sizeof record) {
            return Refuse(SEC_E_INVALID_PARAMETER, "the library's record has another length");
        }
        if (record.KeytabLength > 0) {
            const auto keytab = Counted(record.Keytab, record.KeytabLength);
            const auto path = keytab ? ToUtf8(*keytab) : std::nullopt;
            if (!path || path->find('\0') != std::string::npos) {
                return Refuse(SEC_E_INVALID_PARAMETER, "the keytab path is not a UTF-16 path");
            }
            request.keytab = *path;
        }
        request.replayGuarded = (record.Flags & NEGAUTH_ACCEPTOR_REPLAY_GUARDED) != 0;
        request.constrainedDelegation =
            (record.Flags & NEGAUTH_ACCEPTOR_CONSTRAINED_DELEGATION) != 0;
        return record.Identity == nullptr
                   ? SEC_E_OK
                   : ReadExtendedIdentity(*record.Identity, identity, request);
    }
    if (tag == NEGAUTH_INITIATOR_AUTH_DATA_TAG) {
        const auto& record = *static_cast<const NEGAUTH_INITIATOR_AUTH_DATA*>(authData);
        if (record.Length != sizeof record) {
            return Refuse(SEC_E_INVALID_PARAMETER, "the library's record has another length");
        }
        request.initiatorRecord = true;
        for (auto [text, length, out] :
             {std::tuple{record.TicketCache, record.TicketCacheLength, &request.ticketCache},
              std::tuple{record.ClientKeytab, record.ClientKeytabLength, &request.clientKeytab}}) {
            if (length == 0) {
                continue;
            }
            const auto counted = Counted(text, length);
            const auto utf8 = counted ? ToUtf8(*counted) : std::nullopt;
            if (!utf8 || utf8->find('\0') != std::string::npos) {
                return Refuse(SEC_E_INVALID_PARAMETER,
                              "the ticket cache or client keytab is not a UTF-16 name");
            }
            *out = *utf8;
        }
        request.delegatedFrom = record.DelegatedFrom;
        if (request.delegatedFrom != nullptr &&
            (!request.ticketCache.empty() || !request.clientKeytab.empty())) {
            return Refuse(SEC_E_INVALID_PARAMETER,
                          "a delegated credential comes with no ticket cache or keytab");
        }
        if (record.Identity == nullptr) {
            return SEC_E_OK;
        }
        const SECURITY_STATUS status = ReadExtendedIdentity(*record.Identity, identity, request);
        if (status == SEC_E_OK && identity) {
            return Refuse(SEC_E_INVALID_PARAMETER,
                          "an initiator record names its tickets' source, not a user");
        }
        return status;
    }
    identity = ReadIdentity(*static_cast<const SEC_WINNT_AUTH_IDENTITY_W*>(authData));
    if (!identity || identity->user.empty()) {
        return Refuse(SEC_E_UNKNOWN_CREDENTIALS,
                      "the identity record is not a UTF-16 record with a user name");
    }
    return SEC_E_OK;
}

SECURITY_STATUS AcquireDefaultInitiator(const WCHAR* principal, Credential& credential,
                                        OM_uint32& lifetime) {
    GssName name;
    if (const auto text = NulTerminated(principal); text && !text->empty()) {
        if (const SECURITY_STATUS status =
                ImportName(std::u16string(*text), GSS_C_NT_USER_NAME, name);
            status != SEC_E_OK) {
            return status;
        }
    }
    gss_OID_set_desc mechanisms = SpnegoOnly();
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_acquire_cred(&minor, name.get(), GSS_C_INDEFINITE, &mechanisms, GSS_C_INITIATE,
                         credential.initiator.out(), nullptr, &lifetime);
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Acquire, major, minor, false);
    }
    credential.kerberosQuestion = Credential::KerberosQuestion{std::move(name)};
    return SEC_E_OK;
}

// The initiator half from a ticket cache or a client keytab, as a credential store names them.
// SPNEGO acquires from a store only for a name, which Kerberos's own acquisition from the same
// store tells; the SPNEGO credential is what the exchange's package list restricts.
SECURITY_STATUS AcquireFromStore(const std::string& ticketCache, const std::string& clientKeytab,
                                 Credential& credential, OM_uint32& lifetime) {
    gss_key_value_element_desc elements[2];
    OM_uint32 count = 0;
    if (!ticketCache.empty()) {
        elements[count++] = {"ccache", ticketCache.c_str()};
    }
    if (!clientKeytab.empty()) {
        elements[count++] = {"client_keytab", clientKeytab.c_str()};
    }
    const gss_key_value_set_desc store = {count, elements};
    gss_OID_set_desc kerberos = {1, const_cast<gss_OID>(&kKerberosMechanism)};
    OM_uint32 minor = 0;
    GssCredential own;
    OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &kerberos,
                                            GSS_C_INITIATE, &store, own.out(), nullptr, nullptr);
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Acquire, major, minor, false);
    }
    GssName name;
    major = gss_inquire_cred(&minor, own.get(), name.out(), nullptr, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Acquire, major, minor, false);
    }
    gss_OID_set_desc mechanisms = SpnegoOnly();
    major = gss_acquire_cred_from(&minor, name.get(), GSS_C_INDEFINITE, &mechanisms, GSS_C_INITIATE,
                                  &store, credential.initiator.out(), nullptr, &lifetime);
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Acquire, major, minor, false);
    }
    return SEC_E_OK;
}

// Checks what an explicit identity needs and keeps it; the GSS-API credential is acquired by
// the first exchange (EnsureInitiator).
SECURITY_STATUS AcquireWithPassword(const Identity& identity, Credential& credential) {
    GssName name;
    if (const SECURITY_STATUS status =
            ImportName(InitiatorName(identity), GSS_C_NT_USER_NAME, name);
        status != SEC_E_OK) {
        return status;
    }
    auto password = SecretToUtf8(identity.password);
    if (!password) {
        ReportOwnFailure(SEC_E_UNKNOWN_CREDENTIALS, "the password holds a lone UTF-16 surrogate");
        return SEC_E_UNKNOWN_CREDENTIALS;
    }
    auto ntHash = NtHashHex(identity.password);
    if (!ntHash) {
        // gss-ntlmssp given the password instead would derive the key with the same provider,
        // keeping memory for each derivation.
        ReportOwnFailure(SEC_E_SECPKG_NOT_FOUND,
                         "NTLM's key needs MD4, and OpenSSL's legacy provider, which holds it, "
                         "could not be loaded");
        return SEC_E_SECPKG_NOT_FOUND;
    }
    credential.passwordIdentity =
        Credential::PasswordIdentity{std::move(name), std::move(*password), std::move(*ntHash)};
    return SEC_E_OK;
}

// Kerberos alone, with the password: the one request the KDC gets for this credential. The
// ticket goes into the credential's own cache, which SPNEGO's acquisition then reads (MIT takes
// a password or a cache, not both); a refusal is kept as kerberosFailure. Only a cache that
// cannot be made or filled fails the call.
SECURITY_STATUS AskKdcWithPassword(Credential& credential) {
    Credential::PasswordIdentity& identity = *credential.passwordIdentity;
    credential.kerberosAsked = true;
    gss_buffer_desc secret = BufferOver(identity.password.c_str(), identity.password.size());
    gss_OID_set_desc kerberos = {1, const_cast<gss_OID>(&kKerberosMechanism)};
    OM_uint32 minor = 0;
    GssCredential ticket;
    OM_uint32 major =
        gss_acquire_cred_with_password(&minor, identity.name.get(), &secret, GSS_C_INDEFINITE,
                                       &kerberos, GSS_C_INITIATE, ticket.out(), nullptr, nullptr);
    if (GSS_ERROR(major)) {
        credential.kerberosFailure = DescribeGssFailure(GssCall::Acquire, major, minor, false);
        return SEC_E_OK;
    }
    if (!credential.passwordTicket.Create()) {
        ReportOwnFailure(SEC_E_INSUFFICIENT_MEMORY, "no ticket cache could be made");
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    gss_key_value_element_desc element = {"ccache", credential.passwordTicket.Name().c_str()};
    const gss_key_value_set_desc store = {1, const_cast<gss_key_value_element_desc*>(&element)};
    major = gss_store_cred_into(&minor, ticket.get(), GSS_C_INITIATE,
                                const_cast<gss_OID>(&kKerberosMechanism), 1, 0, &store, nullptr,
                                nullptr);
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Acquire, major, minor, false);
    }
    return SEC_E_OK;
}

// SPNEGO over what the identity can use: gss-ntlmssp's part from the password's NT hash, so
// that gss-ntlmssp derives nothing, Kerberos's from the ticket the KDC gave it, if it was asked
// and gave one. No request reaches the KDC here.
SECURITY_STATUS AcquirePasswordInitiator(Credential& credential) {
    Credential::PasswordIdentity& identity = *credential.passwordIdentity;
    gss_key_value_element_desc elements[2] = {{"ntlmssp_nthash", identity.ntHash.c_str()}};
    OM_uint32 count = 1;
    if (!credential.passwordTicket.empty()) {
        elements[count++] = {"ccache", credential.passwordTicket.Name().c_str()};
    }
    const gss_key_value_set_desc store = {count, elements};
    gss_OID_set_desc mechanisms = SpnegoOnly();
    OM_uint32 minor = 0;
    GssCredential initiator;
    const OM_uint32 major =
        gss_acquire_cred_from(&minor, identity.name.get(), GSS_C_INDEFINITE, &mechanisms,
                              GSS_C_INITIATE, &store, initiator.out(), nullptr, nullptr);
    if (GSS_ERROR(major)) {
        return ReportGssFailure(GssCall::Acquire, major, minor, false);
    }
    credential.initiator = std::move(initiator);
    return SEC_E_OK;
}

}  // namespace

MemoryTicketCache::~MemoryTicketCache() {
    if (cache_ != nullptr) {
        krb5_cc_destroy(context_, cache_);
    }
    if (context_ != nullptr) {
        krb5_free_context(context_);
    }
}

bool MemoryTicketCache::Create() {
    if (cache_ != nullptr) {
        return true;
    }
    if (context_ == nullptr && krb5_init_context(&context_) != 0) {
        context_ = nullptr;
        return false;
    }
    if (krb5_cc_new_unique(context_, "MEMORY", nullptr, &cache_) != 0) {
        cache_ = nullptr;
        return false;
    }
    name_ = std::string("MEMORY:") + krb5_cc_get_name(context_, cache_);
    return true;
}

SECURITY_STATUS EnsureInitiator(Credential& credential, bool kerberos) {
    if (credential.passwordIdentity) {
        if (!credential.initiator.empty() && (!kerberos || credential.kerberosAsked)) {
            return SEC_E_OK;
        }
        if (kerberos && !credential.kerberosAsked) {
            if (const SECURITY_STATUS status = AskKdcWithPassword(credential); status != SEC_E_OK) {
                return status;
            }
        }
        return AcquirePasswordInitiator(credential);
    }
    if (!credential.initiatorPending) {
        return credential.initiator.empty() ? SEC_E_NO_CREDENTIALS : SEC_E_OK;
    }
    OM_uint32 lifetime = 0;
    const SECURITY_STATUS status = AcquireDefaultInitiator(nullptr, credential, lifetime);
    if (status == SEC_E_OK) {
        credential.initiatorPending = false;
    }
    return status;
}

const std::optional<NativeStatus>& KerberosFailure(Credential& credential) {
    if (credential.kerberosQuestion) {
        credential.kerberosFailure =
            KerberosFailureOf(credential.initiator, credential.kerberosQuestion->name.get());
        credential.kerberosQuestion.reset();
    }
    return credential.kerberosFailure;
}

std::shared_ptr<Credential> AdoptDelegated(GssCredential delegated) {
    auto credential = std::make_shared<Credential>();
    credential->use = SECPKG_CRED_OUTBOUND;
    if (!credential->passwordTicket.Create()) {
        return nullptr;
    }
    gss_key_value_element_desc element = {"ccache", credential->passwordTicket.Name().c_str()};
    const gss_key_value_set_desc store = {1, &element};
    OM_uint32 minor = 0;
    if (GSS_ERROR(gss_store_cred_into(&minor, delegated.get(), GSS_C_INITIATE,
                                      const_cast<gss_OID>(&kKerberosMechanism), 1, 0, &store,
                                      nullptr, nullptr))) {
        return nullptr;
    }
    OM_uint32 lifetime = 0;
    if (AcquireFromStore(credential->passwordTicket.Name(), {}, *credential, lifetime) !=
        SEC_E_OK) {
        return nullptr;
    }
    return credential;
}

TimeStamp ExpiryAfter(OM_uint32 seconds) {
    if (seconds == GSS_C_INDEFINITE) {
        return {0xFFFFFFFFu, 0x7FFFFFFF};
    }
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ull;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(std::time(nullptr)) + kSecondsFrom1601To1970 + seconds) *
        10000000ull;
    return {static_cast<ULONG>(ticks & 0xFFFFFFFFu), static_cast<LONG>(ticks >> 32)};
}

}  // namespace posix

using namespace posix;

namespace {

// A new handle to the credential a client delegated to a complete inbound context.
SECURITY_STATUS ShareDelegated(CtxtHandle* from, CredHandle* phCredential, TimeStamp* ptsExpiry) {
    const auto context = FindContext(from);
    if (context == nullptr) {
        ReportOwnFailure(SEC_E_INVALID_HANDLE, "the context handle names no live context");
        return SEC_E_INVALID_HANDLE;
    }
    std::shared_ptr<Credential> delegated;
    {
        // Made on first use: most contexts of a constrained-delegation acceptor never use the
        // proxy credential they hold.
        std::lock_guard<std::mutex> lock(context->lock);
        if (context->delegated == nullptr && !context->delegatedTickets.empty()) {
            context->delegated = AdoptDelegated(std::move(context->delegatedTickets));
            if (context->delegated == nullptr) {
                ReportOwnFailure(SEC_E_NO_CREDENTIALS,
                                 "the credential the client delegated could not be copied into "
                                 "a ticket cache");
                return SEC_E_NO_CREDENTIALS;
            }
        }
        delegated = context->delegated;
    }
    if (delegated == nullptr) {
        ReportOwnFailure(SEC_E_NO_CREDENTIALS,
                         "the context's client delegated no credential to this service");
        return SEC_E_NO_CREDENTIALS;
    }
    const ULONG_PTR number = TableOf<Credential>().Add(std::move(delegated));
    *phCredential = MakeSecHandle(HandleKind::Credential, number);
    if (ptsExpiry != nullptr) {
        *ptsExpiry = ExpiryAfter(GSS_C_INDEFINITE);
    }
    return SEC_E_OK;
}

}  // namespace

SECURITY_STATUS AcquireCredentialsHandleW(const WCHAR* pszPrincipal, const WCHAR* pszPackage,
                                          ULONG fCredentialUse, void* /*pvLogonId*/,
                                          void* pAuthData, void* /*pGetKeyFn*/,
                                          void* /*pvGetKeyArgument*/, CredHandle* phCredential,
                                          TimeStamp* ptsExpiry) {
    const DescribedCall call(NATIVE_SOURCE_GSSAPI);
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        if (!IsNegotiate(pszPackage)) {
            ReportOwnFailure(SEC_E_SECPKG_NOT_FOUND, "only the Negotiate package exists");
            return SEC_E_SECPKG_NOT_FOUND;
        }
        if (phCredential == nullptr || fCredentialUse < SECPKG_CRED_INBOUND ||
            fCredentialUse > SECPKG_CRED_BOTH) {
            ReportOwnFailure(SEC_E_INVALID_PARAMETER, "no credential record or unknown use");
            return SEC_E_INVALID_PARAMETER;
        }
        std::optional<Identity> identity;
        CredentialRequest request;
        if (pAuthData != nullptr) {
            if (const SECURITY_STATUS status = ReadAuthData(pAuthData, identity, request);
                status != SEC_E_OK) {
                return status;
            }
        }

        if (request.initiatorRecord && fCredentialUse != SECPKG_CRED_OUTBOUND) {
            return Refuse(SEC_E_INVALID_PARAMETER, "an initiator record is for outbound use");
        }
        if (request.delegatedFrom != nullptr) {
            return ShareDelegated(request.delegatedFrom, phCredential, ptsExpiry);
        }

        const Utf8ThreadLocale utf8;
        auto credential = std::make_shared<Credential>();
        credential->use = fCredentialUse;
        credential->packages = request.packages;
        OM_uint32 lifetime = GSS_C_INDEFINITE;
        if ((fCredentialUse & SECPKG_CRED_INBOUND) != 0) {
            // An identity names who initiates; the acceptor's keys always come from the keytab.
            if (const SECURITY_STATUS status =
                    AcquireAcceptor(pszPrincipal, request, *credential, lifetime);
                status != SEC_E_OK) {
                return status;
            }
        }
        if ((fCredentialUse & SECPKG_CRED_OUTBOUND) != 0) {
            SECURITY_STATUS status = SEC_E_OK;
            if (identity) {
                status = AcquireWithPassword(*identity, *credential);
            } else if (!request.ticketCache.empty() || !request.clientKeytab.empty()) {
                status = AcquireFromStore(request.ticketCache, request.clientKeytab, *credential,
                                          lifetime);
            } else if (fCredentialUse == SECPKG_CRED_OUTBOUND) {
                status = AcquireDefaultInitiator(pszPrincipal, *credential, lifetime);
            } else {
                credential->initiatorPending = true;
            }
            if (status != SEC_E_OK) {
                return status;
            }
        }

        const ULONG_PTR number = TableOf<Credential>().Add(std::move(credential));
        *phCredential = MakeSecHandle(HandleKind::Credential, number);
        if (ptsExpiry != nullptr) {
            *ptsExpiry = ExpiryAfter(lifetime);
        }
        return SEC_E_OK;
    });
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* phCredential) {
    return GuardSecurityCall([&]() -> SECURITY_STATUS {
        if (phCredential == nullptr ||
            phCredential->dwUpper != static_cast<ULONG_PTR>(HandleKind::Credential) ||
            TableOf<Credential>().Remove(phCredential->dwLower) == nullptr) {
            return SEC_E_INVALID_HANDLE;
        }
        return SEC_E_OK;
    });
}

}  // namespace negauth::platform
