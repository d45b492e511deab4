#include "tests/double/ScriptedPlatform.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "harness/faults/AllocationFaults.h"
#include "platform/Platform.h"

namespace negauth::testing {
namespace {

constexpr ULONG_PTR kHandleTag = 0x5EC0DE;
constexpr std::uintptr_t kTokenBase = 0x10000;

std::mutex g_mutex;
thread_local DWORD t_lastError = 0;
// What GetLastStatusDetail describes: the calling thread's most recent deciding call. Plain data,
// so that nothing of it is destroyed when a thread or the process ends (mingw-w64's emulated
// thread-locals may be torn down before such a destructor runs).
thread_local NATIVE_STATUS_DETAIL t_lastDetail{NATIVE_SOURCE_NONE};

void Note(const DetailAction& detail) {
    t_lastDetail = {detail.source,   detail.securityStatus, detail.logonError, detail.gssMajor,
                    detail.gssMinor, detail.pamResult,      detail.mechanism};
    const std::size_t length =
        std::min<std::size_t>(detail.message.size(), NATIVE_DETAIL_MESSAGE_CAPACITY - 1);
    std::copy_n(detail.message.begin(), length, t_lastDetail.Message);
    t_lastDetail.Message[length] = u'\0';
}

void NoteSecurityDetail(const std::optional<DetailAction>& scripted, SECURITY_STATUS status) {
    DetailAction detail = scripted.value_or(DetailAction{});
    if (!scripted) {
        detail.securityStatus = status;
    }
    Note(detail);
}

void NoteLogonDetail(const std::optional<DetailAction>& scripted, BOOL result, DWORD lastError) {
    DetailAction detail = scripted.value_or(DetailAction{NATIVE_SOURCE_WIN32});
    if (!scripted) {
        detail.logonError = result != 0 ? 0 : lastError;
    }
    Note(detail);
}

// Every seam call takes the double's lock and keeps its own bookkeeping out of the counted
// allocations.
struct CallScope {
    std::lock_guard<std::mutex> lock{g_mutex};
    AllocationFaults::Suspend suspend;
};

template <typename Action>
Action Next(std::deque<Action>& script, Action fallback = {}) {
    if (script.empty()) {
        return fallback;
    }
    Action action = script.front();
    script.pop_front();
    return action;
}

DescriptorSeen See(const SecBufferDesc* descriptor, bool copyBytes) {
    DescriptorSeen seen;
    if (descriptor == nullptr) {
        return seen;
    }
    seen.present = true;
    seen.version = descriptor->ulVersion;
    seen.count = descriptor->cBuffers;
    if (descriptor->cBuffers >= 1 && descriptor->pBuffers != nullptr) {
        const SecBuffer& buffer = descriptor->pBuffers[0];
        seen.type = buffer.BufferType;
        seen.length = buffer.cbBuffer;
        seen.data = buffer.pvBuffer;
        if (copyBytes && buffer.pvBuffer != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer.pvBuffer);
            seen.bytes.assign(bytes, bytes + buffer.cbBuffer);
        }
    }
    for (ULONG i = 0; descriptor->pBuffers != nullptr && i < descriptor->cBuffers; ++i) {
        const SecBuffer& buffer = descriptor->pBuffers[i];
        if (buffer.BufferType == SECBUFFER_CHANNEL_BINDINGS && buffer.pvBuffer != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer.pvBuffer);
            seen.channelBindings = Bytes(bytes, bytes + buffer.cbBuffer);
        }
    }
    return seen;
}

std::u16string Counted(const WCHAR* text, ULONG length) {
    return text == nullptr ? std::u16string() : std::u16string(text, length);
}

SecHandle HandleFor(std::uint64_t id) {
    return {static_cast<ULONG_PTR>(id), kHandleTag};
}

bool IsEmpty(const SecHandle* handle) {
    return handle == nullptr || (handle->dwLower == 0 && handle->dwUpper == 0);
}

bool IsSuccessOrInformation(SECURITY_STATUS status) {
    return status >= 0;
}

bool Raises(bool raise, const char* function) {
    if (raise) {
        throw ScriptedFailure(std::string(function) + " raised as scripted");
    }
    return false;
}

// The double's SIDs are laid out as Windows lays them out: revision, sub-authority count,
// a 6-byte authority, then the sub-authorities.
std::size_t SidLength(const std::uint8_t* sid) {
    return 8 + 4 * static_cast<std::size_t>(sid[1]);
}

}  // namespace

Bytes MakeSid(std::uint32_t rid, int subAuthorities) {
    Bytes sid = {1, static_cast<std::uint8_t>(subAuthorities), 0, 0, 0, 0, 0, 5};
    for (int i = 0; i < subAuthorities; ++i) {
        const std::uint32_t value = i == subAuthorities - 1 ? rid : 21u + static_cast<unsigned>(i);
        for (int b = 0; b < 4; ++b) {
            sid.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
        }
    }
    return sid;
}

std::uint64_t IdOf(const SecHandle& handle) {
    return handle.dwUpper == kHandleTag ? handle.dwLower : 0;
}

std::uint64_t IdOf(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return value > kTokenBase && (value - kTokenBase) % 16 == 0 ? (value - kTokenBase) / 16 : 0;
}

ScriptedPlatform::ScriptedPlatform() : defaultAccount{MakeSid(1001), u"alice", u"TEST"} {
    accounts.push_back(defaultAccount);
}

ScriptedPlatform& ScriptedPlatform::Get() {
    static ScriptedPlatform instance;
    return instance;
}

void ScriptedPlatform::Reset() {
    AllocationFaults::Suspend suspend;
    t_lastDetail = {NATIVE_SOURCE_NONE};
    for (auto& [pointer, id] : blocks) {
        std::free(const_cast<void*>(pointer));
    }
    *this = ScriptedPlatform();
}

std::uint64_t ScriptedPlatform::NewResource(Resource resource) {
    const std::uint64_t id = nextId++;
    resources.emplace(id, std::move(resource));
    return id;
}

void ScriptedPlatform::Release(std::uint64_t id, ResourceKind kind, const char* function) {
    auto found = resources.find(id);
    if (found == resources.end()) {
        misuse.push_back(std::string(function) + " of something never handed out");
        return;
    }
    if (found->second.kind != kind) {
        misuse.push_back(std::string(function) + " of a resource of another kind");
        return;
    }
    if (++found->second.releases > 1) {
        misuse.push_back(std::string(function) + " of a resource released before");
    }
}

std::vector<std::string> ScriptedPlatform::Outstanding() const {
    static const char* const kNames[] = {"credential", "context", "token", "context buffer",
                                         "local block"};
    std::vector<std::string> live;
    for (const auto& [id, resource] : resources) {
        if (resource.releases == 0 && !resource.processWide) {
            live.push_back(std::string(kNames[static_cast<int>(resource.kind)]) + " #" +
                           std::to_string(id));
        }
    }
    return live;
}

std::vector<HANDLE> ScriptedPlatform::TokensHandedOut() const {
    std::vector<HANDLE> tokens;
    for (const auto& [id, resource] : resources) {
        if (resource.kind == ResourceKind::Token) {
            tokens.push_back(reinterpret_cast<HANDLE>(kTokenBase + id * 16));
        }
    }
    return tokens;
}

bool ScriptedPlatform::IsLive(HANDLE token) const {
    auto found = resources.find(IdOf(token));
    return found != resources.end() && found->second.kind == ResourceKind::Token &&
           found->second.releases == 0;
}

bool ScriptedPlatform::IsLiveContext(const SecHandle& handle) const {
    auto found = resources.find(IdOf(handle));
    return found != resources.end() && found->second.kind == ResourceKind::Context &&
           found->second.releases == 0;
}

bool ScriptedPlatform::IsLiveCredential(const SecHandle& handle) const {
    auto found = resources.find(IdOf(handle));
    return found != resources.end() && found->second.kind == ResourceKind::Credential &&
           found->second.releases == 0;
}

}  // namespace negauth::testing

// The seam, answered from the script.
namespace negauth::platform {

using testing::Account;
using testing::AllocationFaults;
using testing::Bytes;
using testing::CallScope;
using testing::Resource;
using testing::ResourceKind;
using testing::ScriptedPlatform;

namespace {

// The process's script: what each call answers, and what the calls have done so far.
ScriptedPlatform& Script() {
    return ScriptedPlatform::Get();
}

HANDLE NewToken(Account account) {
    Resource token(ResourceKind::Token);
    token.account = std::move(account);
    const std::uint64_t id = Script().NewResource(std::move(token));
    return reinterpret_cast<HANDLE>(testing::kTokenBase + id * 16);
}

// Windows takes an existing context as a handle it issued: an all-zero record is none, and the
// call refuses it (measured under Wine) instead of starting a new context as with no record.
bool RefusesNeverFilledContext(const CtxtHandle* existing, const char* function) {
    if (existing == nullptr || !testing::IsEmpty(existing)) {
        return false;
    }
    Script().misuse.push_back(std::string(function) + " with a context record never filled");
    testing::NoteSecurityDetail(std::nullopt, SEC_E_INVALID_HANDLE);
    return true;
}

void NewContextInto(CtxtHandle* handle) {
    if (handle != nullptr) {
        *handle = testing::HandleFor(Script().NewResource(Resource(ResourceKind::Context)));
    }
}

}  // namespace

SECURITY_STATUS AcquireCredentialsHandleW(const WCHAR* pszPrincipal, const WCHAR* pszPackage,
                                          ULONG fCredentialUse, void* pvLogonId, void* pAuthData,
                                          void* pGetKeyFn, void* pvGetKeyArgument,
                                          CredHandle* phCredential, TimeStamp* ptsExpiry) {
    CallScope scope;
    Script().trace.push_back("AcquireCredentialsHandleW");
    testing::AcquireCall call;
    call.principalGiven = pszPrincipal != nullptr;
    call.package = pszPackage == nullptr ? u"" : pszPackage;
    call.credentialUse = fCredentialUse;
    call.logonIdGiven = pvLogonId != nullptr;
    call.authDataGiven = pAuthData != nullptr;
    call.getKeyGiven = pGetKeyFn != nullptr || pvGetKeyArgument != nullptr;
    call.handle = phCredential;
    std::uintptr_t tag = 0;
    if (pAuthData != nullptr) {
        std::memcpy(&tag, pAuthData, sizeof tag);
    }
    const SEC_WINNT_AUTH_IDENTITY_EXW* extended = nullptr;
    call.libraryRecord = tag == NEGAUTH_AUTH_DATA_TAG;
    if (call.libraryRecord) {
        const auto* record = static_cast<const NEGAUTH_AUTH_DATA*>(pAuthData);
        call.libraryRecordLength = record->Length;
        call.acceptorFlags = record->Flags;
        if (record->Keytab != nullptr) {
            call.keytab = testing::Counted(record->Keytab, record->KeytabLength);
        }
        extended = record->Identity;
    }
    call.initiatorRecord = tag == NEGAUTH_INITIATOR_AUTH_DATA_TAG;
    if (call.initiatorRecord) {
        const auto* record = static_cast<const NEGAUTH_INITIATOR_AUTH_DATA*>(pAuthData);
        call.libraryRecordLength = record->Length;
        call.ticketCache = testing::Counted(record->TicketCache, record->TicketCacheLength);
        call.clientKeytab = testing::Counted(record->ClientKeytab, record->ClientKeytabLength);
        if (record->DelegatedFrom != nullptr) {
            call.delegatedFrom = *record->DelegatedFrom;
        }
        extended = record->Identity;
    }
    if (extended != nullptr) {
        call.authDataVersion = extended->Version;
        call.extendedLength = extended->Length;
        call.userPointer = extended->User;
        call.domainPointer = extended->Domain;
        call.passwordPointer = extended->Password;
        call.userLength = extended->UserLength;
        call.domainLength = extended->DomainLength;
        call.passwordLength = extended->PasswordLength;
        call.flags = extended->Flags;
        call.user = testing::Counted(extended->User, extended->UserLength);
        call.domain = testing::Counted(extended->Domain, extended->DomainLength);
        call.password = testing::Counted(extended->Password, extended->PasswordLength);
        call.packageList = testing::Counted(extended->PackageList, extended->PackageListLength);
    } else if (pAuthData != nullptr && !call.libraryRecord && !call.initiatorRecord) {
        const auto* identity = static_cast<const SEC_WINNT_AUTH_IDENTITY_W*>(pAuthData);
        call.userPointer = identity->User;
        call.domainPointer = identity->Domain;
        call.passwordPointer = identity->Password;
        call.userLength = identity->UserLength;
        call.domainLength = identity->DomainLength;
        call.passwordLength = identity->PasswordLength;
        call.flags = identity->Flags;
        call.user = testing::Counted(identity->User, identity->UserLength);
        call.domain = testing::Counted(identity->Domain, identity->DomainLength);
        call.password = testing::Counted(identity->Password, identity->PasswordLength);
    }
    Script().acquireCalls.push_back(call);
    const auto action = testing::Next(Script().acquire);
    testing::Raises(action.raise, "AcquireCredentialsHandleW");
    testing::NoteSecurityDetail(action.detail, action.status);
    if (action.status == SEC_E_OK && phCredential != nullptr) {
        Resource credential(ResourceKind::Credential);
        credential.processWide = fCredentialUse != SECPKG_CRED_OUTBOUND;
        *phCredential = testing::HandleFor(Script().NewResource(credential));
        if (ptsExpiry != nullptr) {
            *ptsExpiry = {0xFFFFFFFF, 0x7FFFFFFF};
        }
    }
    return action.status;
}

SECURITY_STATUS AcceptSecurityContext(CredHandle* phCredential, CtxtHandle* phContext,
                                      SecBufferDesc* pInput, ULONG fContextReq, ULONG TargetDataRep,
                                      CtxtHandle* phNewContext, SecBufferDesc* pOutput,
                                      ULONG* pfContextAttr, TimeStamp* ptsExpiry) {
    CallScope scope;
    Script().trace.push_back("AcceptSecurityContext");
    testing::AcceptCall call;
    call.credential = phCredential == nullptr ? SecHandle{} : *phCredential;
    call.existingContextGiven = phContext != nullptr;
    call.existingContext = phContext;
    call.newContext = phNewContext;
    call.input = testing::See(pInput, true);
    call.output = testing::See(pOutput, false);
    call.contextRequirements = fContextReq;
    call.dataRepresentation = TargetDataRep;
    Script().acceptCalls.push_back(call);
    if (RefusesNeverFilledContext(phContext, "AcceptSecurityContext")) {
        return SEC_E_INVALID_HANDLE;
    }

    if (Script().accept.empty()) {
        Script().accept.push_back({});
    }
    const testing::AcceptAction action = Script().accept.front();
    testing::Raises(action.raise, "AcceptSecurityContext");
    SecBuffer* out = pOutput != nullptr && pOutput->cBuffers >= 1 ? pOutput->pBuffers : nullptr;
    const bool writesReply = action.status == SEC_E_OK || action.status == SEC_I_CONTINUE_NEEDED ||
                             action.status == SEC_I_COMPLETE_NEEDED ||
                             action.status == SEC_I_COMPLETE_AND_CONTINUE;
    if (writesReply && out != nullptr && action.reply.size() > out->cbBuffer) {
        testing::NoteSecurityDetail(std::nullopt, SEC_E_INSUFFICIENT_MEMORY);
        return SEC_E_INSUFFICIENT_MEMORY;  // the action stays queued for the retry
    }
    Script().accept.pop_front();
    testing::NoteSecurityDetail(action.detail, action.status);
    if (testing::IsSuccessOrInformation(action.status) && phContext == nullptr) {
        NewContextInto(phNewContext);
    }
    if (writesReply && out != nullptr) {
        if (!action.reply.empty()) {
            std::memcpy(out->pvBuffer, action.reply.data(), action.reply.size());
        }
        out->cbBuffer = static_cast<ULONG>(action.reply.size());
    }
    if (pfContextAttr != nullptr) {
        *pfContextAttr = 0;
    }
    if (ptsExpiry != nullptr) {
        *ptsExpiry = {};
    }
    return action.status;
}

SECURITY_STATUS InitializeSecurityContextW(CredHandle* phCredential, CtxtHandle* phContext,
                                           const WCHAR* pszTargetName, ULONG fContextReq,
                                           ULONG Reserved1, ULONG TargetDataRep,
                                           SecBufferDesc* pInput, ULONG Reserved2,
                                           CtxtHandle* phNewContext, SecBufferDesc* pOutput,
                                           ULONG* pfContextAttr, TimeStamp* ptsExpiry) {
    CallScope scope;
    Script().trace.push_back("InitializeSecurityContextW");
    testing::InitializeCall call;
    call.credential = phCredential == nullptr ? SecHandle{} : *phCredential;
    call.credentialPointer = phCredential;
    call.currentContextGiven = phContext != nullptr;
    call.currentContext = phContext;
    call.newContext = phNewContext;
    if (pszTargetName != nullptr) {
        call.targetName = std::u16string(pszTargetName);
    }
    call.contextRequirements = fContextReq;
    call.reserved1 = Reserved1;
    call.reserved2 = Reserved2;
    call.dataRepresentation = TargetDataRep;
    call.input = testing::See(pInput, true);
    call.output = testing::See(pOutput, false);
    Script().initializeCalls.push_back(call);
    if (RefusesNeverFilledContext(phContext, "InitializeSecurityContextW")) {
        return SEC_E_INVALID_HANDLE;
    }

    const auto action = testing::Next(Script().initialize);
    testing::Raises(action.raise, "InitializeSecurityContextW");
    testing::NoteSecurityDetail(action.detail, action.status);
    if (testing::IsSuccessOrInformation(action.status) && phContext == nullptr) {
        NewContextInto(phNewContext);
    }
    SecBuffer* out = pOutput != nullptr && pOutput->cBuffers >= 1 ? pOutput->pBuffers : nullptr;
    if (out != nullptr && action.allocateOutput) {
        void* block = std::malloc(action.reply.empty() ? 1 : action.reply.size());
        if (!action.reply.empty()) {
            std::memcpy(block, action.reply.data(), action.reply.size());
        }
        const std::uint64_t id = Script().NewResource(Resource(ResourceKind::ContextBuffer));
        Script().blocks.emplace(block, id);
        out->pvBuffer = block;
        out->cbBuffer = static_cast<ULONG>(action.reply.size());
    }
    if (pfContextAttr != nullptr) {
        *pfContextAttr = action.attributes.value_or(fContextReq);
    }
    if (ptsExpiry != nullptr) {
        *ptsExpiry = {};
    }
    return action.status;
}

SECURITY_STATUS CompleteAuthToken(CtxtHandle* phContext, SecBufferDesc* pToken) {
    CallScope scope;
    Script().trace.push_back("CompleteAuthToken");
    Script().completeCalls.push_back({phContext, testing::See(pToken, false)});
    const auto action = testing::Next(Script().complete);
    testing::Raises(action.raise, "CompleteAuthToken");
    testing::NoteSecurityDetail(action.detail, action.status);
    return action.status;
}

SECURITY_STATUS QuerySecurityContextToken(CtxtHandle* phContext, HANDLE* Token) {
    CallScope scope;
    Script().trace.push_back("QuerySecurityContextToken");
    Script().queryTokenCalls.push_back({phContext});
    const auto action = testing::Next(Script().queryToken);
    testing::NoteSecurityDetail(action.detail, action.status);
    if (action.status == SEC_E_OK) {
        *Token = NewToken(action.account.value_or(Script().defaultAccount));
    }
    return action.status;
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* phContext) {
    CallScope scope;
    Script().trace.push_back("DeleteSecurityContext");
    Script().deletedContexts.push_back(phContext == nullptr ? SecHandle{} : *phContext);
    if (!testing::IsEmpty(phContext)) {
        Script().Release(testing::IdOf(*phContext), ResourceKind::Context, "DeleteSecurityContext");
    }
    return testing::Next(Script().deleteContext).status;
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* phCredential) {
    CallScope scope;
    Script().trace.push_back("FreeCredentialsHandle");
    Script().freedCredentials.push_back(phCredential == nullptr ? SecHandle{} : *phCredential);
    if (!testing::IsEmpty(phCredential)) {
        Script().Release(testing::IdOf(*phCredential), ResourceKind::Credential,
                         "FreeCredentialsHandle");
    }
    return testing::Next(Script().freeCredentials).status;
}

SECURITY_STATUS FreeContextBuffer(void* pvContextBuffer) {
    CallScope scope;
    Script().trace.push_back("FreeContextBuffer");
    auto found = Script().blocks.find(pvContextBuffer);
    if (found == Script().blocks.end()) {
        Script().misuse.push_back("FreeContextBuffer of a block never handed out");
        return SEC_E_INVALID_HANDLE;
    }
    Script().Release(found->second, ResourceKind::ContextBuffer, "FreeContextBuffer");
    if (Script().resources.at(found->second).kind == ResourceKind::ContextBuffer) {
        std::free(pvContextBuffer);
        Script().blocks.erase(found);
    }
    return SEC_E_OK;
}

SECURITY_STATUS QueryContextAttributesW(CtxtHandle* phContext, ULONG ulAttribute, void* pBuffer) {
    CallScope scope;
    Script().trace.push_back("QueryContextAttributesW");
    Script().queryAttributesCalls.push_back({phContext, ulAttribute, pBuffer != nullptr});
    if (phContext == nullptr || !Script().IsLiveContext(*phContext)) {
        return SEC_E_INVALID_HANDLE;
    }
    if (ulAttribute == SECPKG_ATTR_LIFESPAN && pBuffer != nullptr && Script().lifespanExpiry) {
        *static_cast<SecPkgContext_Lifespan*>(pBuffer) = {{0, 0}, *Script().lifespanExpiry};
        return SEC_E_OK;
    }
    if (ulAttribute == NEGAUTH_ATTR_CONTEXT_NAMES && pBuffer != nullptr && Script().contextNames) {
        const testing::ContextNamesAnswer& answer = *Script().contextNames;
        const std::size_t units = answer.principal.size() + answer.localName.size() + 2;
        auto* text = static_cast<WCHAR*>(std::calloc(units, sizeof(WCHAR)));
        Script().blocks.emplace(text, Script().NewResource(Resource(ResourceKind::ContextBuffer)));
        auto* names = static_cast<NEGAUTH_CONTEXT_NAMES*>(pBuffer);
        names->Principal = text;
        names->LocalName = std::copy(answer.principal.begin(), answer.principal.end(), text) + 1;
        std::copy(answer.localName.begin(), answer.localName.end(), names->LocalName);
        return SEC_E_OK;
    }
    const bool bindings = ulAttribute == NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT;
    if ((ulAttribute != SECPKG_ATTR_NEGOTIATION_INFO && !bindings) || pBuffer == nullptr) {
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
    const auto action = testing::Next(Script().queryAttributes);
    testing::Raises(action.raise, "QueryContextAttributesW");
    if (action.status != SEC_E_OK) {
        return action.status;
    }
    if (bindings) {
        static_cast<SEC_CHANNEL_BINDINGS_RESULT*>(pBuffer)->flags = action.channelBindingsFlags;
        return SEC_E_OK;
    }
    auto* negotiation = static_cast<SecPkgContext_NegotiationInfoW*>(pBuffer);
    negotiation->PackageInfo = nullptr;
    negotiation->NegotiationState = action.negotiationState;
    if (action.package) {
        // One block, as a package allocates it: the record with its name behind it.
        const std::size_t bytes =
            sizeof(SecPkgInfoW) + (action.package->size() + 1) * sizeof(WCHAR);
        auto* package = static_cast<SecPkgInfoW*>(std::calloc(1, bytes));
        auto* name = reinterpret_cast<WCHAR*>(package + 1);
        std::copy(action.package->begin(), action.package->end(), name);
        package->Name = name;
        Script().blocks.emplace(package,
                                Script().NewResource(Resource(ResourceKind::ContextBuffer)));
        negotiation->PackageInfo = package;
    }
    return SEC_E_OK;
}

void GetLastStatusDetail(NATIVE_STATUS_DETAIL* pDetail) {
    CallScope scope;
    ++Script().detailQueries;
    *pDetail = testing::t_lastDetail;
}

BOOL LogonUserW(const WCHAR* lpszUsername, const WCHAR* lpszDomain, const WCHAR* lpszPassword,
                DWORD dwLogonType, DWORD dwLogonProvider, HANDLE* phToken) {
    CallScope scope;
    Script().trace.push_back("LogonUserW");
    testing::LogonCall call;
    call.userNull = lpszUsername == nullptr;
    call.domainNull = lpszDomain == nullptr;
    call.passwordNull = lpszPassword == nullptr;
    call.user = lpszUsername == nullptr ? u"" : lpszUsername;
    call.domain = lpszDomain == nullptr ? u"" : lpszDomain;
    call.password = lpszPassword == nullptr ? u"" : lpszPassword;
    call.logonType = dwLogonType;
    call.logonProvider = dwLogonProvider;
    call.tokenWasNull = phToken != nullptr && *phToken == nullptr;
    Script().logonCalls.push_back(call);
    const auto action = testing::Next(Script().logon);
    testing::Raises(action.raise, "LogonUserW");
    testing::NoteLogonDetail(action.detail, action.result, action.lastError);
    if (action.result == 0) {
        testing::t_lastError = action.lastError;
        return 0;
    }
    *phToken = NewToken({testing::MakeSid(1100), call.user, call.domain});
    return action.result;
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         void* TokenInformation, DWORD TokenInformationLength,
                         DWORD* ReturnLength) {
    CallScope scope;
    Script().trace.push_back("GetTokenInformation");
    Script().tokenInformationCalls.push_back(
        {TokenHandle, TokenInformationClass, TokenInformation != nullptr, TokenInformationLength});
    if (!Script().tokenInformation.empty()) {
        const auto action = testing::Next(Script().tokenInformation);
        if (action.reportedLength && ReturnLength != nullptr) {
            *ReturnLength = *action.reportedLength;
        }
        testing::t_lastError = action.lastError;
        return action.result;
    }
    auto found = Script().resources.find(testing::IdOf(TokenHandle));
    if (found == Script().resources.end() || found->second.kind != ResourceKind::Token ||
        found->second.releases > 0) {
        testing::t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    const Account& account = *found->second.account;
    if (TokenInformationClass == TokenGroups && account.groups) {
        const auto& groups = *account.groups;
        const std::size_t records =
            offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
        std::size_t needed = records;
        for (const auto& group : groups) {
            needed += group.sid.size();
        }
        *ReturnLength = static_cast<DWORD>(needed);
        if (TokenInformation == nullptr || TokenInformationLength < needed) {
            testing::t_lastError = ERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        auto* record = static_cast<TOKEN_GROUPS*>(TokenInformation);
        auto* sids = static_cast<std::uint8_t*>(TokenInformation) + records;
        record->GroupCount = static_cast<DWORD>(groups.size());
        SID_AND_ATTRIBUTES* entries = record->Groups;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            std::memcpy(sids, groups[i].sid.data(), groups[i].sid.size());
            entries[i] = {sids, groups[i].attributes};
            sids += groups[i].sid.size();
        }
        return 1;
    }
    if (TokenInformationClass != TokenUser) {
        testing::t_lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const Bytes& sid = account.sid;
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
    *ReturnLength = needed;
    if (TokenInformation == nullptr || TokenInformationLength < needed) {
        testing::t_lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    auto* user = static_cast<TOKEN_USER*>(TokenInformation);
    auto* sidCopy = static_cast<std::uint8_t*>(TokenInformation) + sizeof(TOKEN_USER);
    std::memcpy(sidCopy, sid.data(), sid.size());
    user->User.Sid = sidCopy;
    user->User.Attributes = 0;
    return 1;
}

BOOL IsValidSid(PSID pSid) {
    CallScope scope;
    Script().trace.push_back("IsValidSid");
    if (Script().isValidSid) {
        return *Script().isValidSid;
    }
    const auto* sid = static_cast<const std::uint8_t*>(pSid);
    return sid != nullptr && sid[0] == 1 && sid[1] <= 15;
}

DWORD GetLengthSid(PSID pSid) {
    CallScope scope;
    Script().trace.push_back("GetLengthSid");
    if (Script().lengthSid) {
        return *Script().lengthSid;
    }
    return static_cast<DWORD>(testing::SidLength(static_cast<const std::uint8_t*>(pSid)));
}

BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid) {
    CallScope scope;
    Script().trace.push_back("CopySid");
    if (Script().copySid) {
        return *Script().copySid;
    }
    const std::size_t length = testing::SidLength(static_cast<const std::uint8_t*>(pSourceSid));
    if (nDestinationSidLength < length) {
        testing::t_lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(pDestinationSid, pSourceSid, length);
    return 1;
}

BOOL LookupAccountSidW(const WCHAR* lpSystemName, PSID Sid, WCHAR* Name, DWORD* cchName,
                       WCHAR* ReferencedDomainName, DWORD* cchReferencedDomainName,
                       SID_NAME_USE* peUse) {
    CallScope scope;
    Script().trace.push_back("LookupAccountSidW");
    const auto* sidBytes = static_cast<const std::uint8_t*>(Sid);
    testing::LookupCall call;
    if (lpSystemName != nullptr) {
        call.systemName = std::u16string(lpSystemName);
    }
    call.sid.assign(sidBytes, sidBytes + testing::SidLength(sidBytes));
    call.nameCapacity = *cchName;
    call.domainCapacity = *cchReferencedDomainName;
    Script().lookupCalls.push_back(call);

    std::u16string name;
    std::u16string domain;
    if (!Script().lookup.empty()) {
        const auto action = testing::Next(Script().lookup);
        if (action.result == 0) {
            testing::t_lastError = action.lastError;
            if (action.lastError == ERROR_INSUFFICIENT_BUFFER) {
                *cchName = action.reportedNameLength;
                *cchReferencedDomainName = action.reportedDomainLength;
            }
            return 0;
        }
        name = action.name;
        domain = action.domain;
    } else {
        const auto known = std::find_if(Script().accounts.begin(), Script().accounts.end(),
                                        [&](const Account& a) { return a.sid == call.sid; });
        if (known == Script().accounts.end()) {
            testing::t_lastError = ERROR_NONE_MAPPED;
            return 0;
        }
        name = known->name;
        domain = known->domain;
    }
    if (name.size() + 1 > *cchName || domain.size() + 1 > *cchReferencedDomainName) {
        *cchName = static_cast<DWORD>(name.size() + 1);
        *cchReferencedDomainName = static_cast<DWORD>(domain.size() + 1);
        testing::t_lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::copy(name.begin(), name.end(), Name);
    Name[name.size()] = u'\0';
    std::copy(domain.begin(), domain.end(), ReferencedDomainName);
    ReferencedDomainName[domain.size()] = u'\0';
    *cchName = static_cast<DWORD>(name.size());
    *cchReferencedDomainName = static_cast<DWORD>(domain.size());
    if (peUse != nullptr) {
        *peUse = SidTypeUser;
    }
    return 1;
}

void* LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    const bool injected = AllocationFaults::NextShouldFail();
    CallScope scope;
    Script().trace.push_back("LocalAlloc");
    const int number = ++Script().localAllocCount;
    Script().localAllocFlags.push_back(uFlags);
    const auto& failing = Script().failLocalAllocAt;
    if (injected || std::find(failing.begin(), failing.end(), number) != failing.end()) {
        return nullptr;
    }
    void* block = std::malloc(uBytes == 0 ? 1 : uBytes);
    if (block == nullptr) {
        return nullptr;
    }
    // Unlike LPTR, a fixed block holds garbage: nothing may rely on it being zero.
    std::memset(block, (uFlags & LMEM_ZEROINIT) != 0 ? 0 : 0xCD, uBytes == 0 ? 1 : uBytes);
    Resource resource(ResourceKind::LocalBlock);
    resource.size = uBytes;
    resource.flags = uFlags;
    Script().blocks.emplace(block, Script().NewResource(resource));
    return block;
}

void* LocalFree(void* hMem) {
    CallScope scope;
    Script().trace.push_back("LocalFree");
    if (hMem == nullptr) {
        return nullptr;
    }
    auto found = Script().blocks.find(hMem);
    if (found == Script().blocks.end()) {
        Script().misuse.push_back("LocalFree of a block never handed out");
        return hMem;
    }
    Script().Release(found->second, ResourceKind::LocalBlock, "LocalFree");
    const Resource& resource = Script().resources.at(found->second);
    if (resource.kind == ResourceKind::LocalBlock) {
        const auto* bytes = static_cast<const std::uint8_t*>(hMem);
        const bool wiped =
            std::all_of(bytes, bytes + resource.size, [](std::uint8_t b) { return b == 0; });
        Script().localFrees.push_back({hMem, resource.flags, resource.size, wiped});
        std::free(hMem);
        Script().blocks.erase(found);
    }
    return nullptr;
}

SIZE_T LocalSize(void* hMem) {
    CallScope scope;
    auto found = Script().blocks.find(hMem);
    if (found == Script().blocks.end()) {
        Script().misuse.push_back("LocalSize of a block never handed out");
        return 0;
    }
    return Script().resources.at(found->second).size;
}

LONG InterlockedIncrement(volatile LONG* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(volatile LONG* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

BOOL CloseHandle(HANDLE hObject) {
    CallScope scope;
    Script().trace.push_back("CloseHandle");
    Script().closedHandles.push_back(hObject);
    const std::uint64_t id = testing::IdOf(hObject);
    if (id == 0 || Script().resources.count(id) == 0) {
        Script().misuse.push_back("CloseHandle of a handle never handed out");
        testing::t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    Script().Release(id, ResourceKind::Token, "CloseHandle");
    return 1;
}

DWORD GetLastError() {
    return testing::t_lastError;
}

void SetLastError(DWORD dwErrCode) {
    testing::t_lastError = dwErrCode;
}

}  // namespace negauth::platform
