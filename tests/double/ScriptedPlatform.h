// The scripted test double of the platform seam. A test queues what each call answers (statuses,
// reply tokens, last-error values, failures), runs the class under test, and reads back every
// call with its arguments. The double hands out credentials, contexts, access tokens, output
// blocks and heap blocks as tracked resources, so a test can prove each was released exactly
// once and through the right function.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/NativeTypes.h"

namespace negauth::testing {

using Bytes = std::vector<std::uint8_t>;
using namespace negauth::platform;

// Raised by a scripted call whose action says `raise`.
class ScriptedFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a token descriptor held when the double read it.
struct DescriptorSeen {
    bool present = false;
    ULONG version = 0;
    ULONG count = 0;
    ULONG type = 0;
    ULONG length = 0;
    const void* data = nullptr;
    Bytes bytes;  // the first `length` bytes at `data` (input descriptors only)
    // The whole SECBUFFER_CHANNEL_BINDINGS buffer, when the descriptor has one.
    std::optional<Bytes> channelBindings;
};

// An account the double can authenticate: its SID and the names a lookup resolves.
struct GroupOfAccount {
    Bytes sid;
    DWORD attributes = 0;
};

struct Account {
    Bytes sid;
    std::u16string name;
    std::u16string domain;
    // What TokenGroups answers; none models a token whose SIDs no domain vouched for (the POSIX
    // backend's without a PAC), which answers ERROR_INVALID_PARAMETER.
    std::optional<std::vector<GroupOfAccount>> groups;
};

// A SID S-1-5-21-...-rid made of `subAuthorities` sub-authorities.
Bytes MakeSid(std::uint32_t rid, int subAuthorities = 5);

// What the platform itself answers about a call (GetLastStatusDetail). Without one scripted, a
// call that fails is described as the SSPI status (or for a logon, the last-error code) it
// returned, with no mechanism and no message; a call that succeeds likewise, with code 0.
struct DetailAction {
    ULONG source = NATIVE_SOURCE_SSPI;
    SECURITY_STATUS securityStatus = 0;
    DWORD logonError = 0;
    ULONG gssMajor = 0;
    ULONG gssMinor = 0;
    LONG pamResult = 0;
    ULONG mechanism = NATIVE_MECHANISM_NONE;
    std::u16string message;
};

struct AcquireCall {
    bool principalGiven = false;
    std::u16string package;
    ULONG credentialUse = 0;
    bool logonIdGiven = false;
    bool authDataGiven = false;
    bool getKeyGiven = false;
    CredHandle* handle = nullptr;
    // The identity record, when one was passed.
    const WCHAR* userPointer = nullptr;
    const WCHAR* domainPointer = nullptr;
    const WCHAR* passwordPointer = nullptr;
    ULONG userLength = 0;
    ULONG domainLength = 0;
    ULONG passwordLength = 0;
    ULONG flags = 0;
    std::u16string user;  // the first userLength code units, and so on
    std::u16string domain;
    std::u16string password;
    // pAuthData began with NEGAUTH_AUTH_DATA_TAG: the library's record, of that Length; else a
    // plain record, whose first word is its User pointer.
    bool libraryRecord = false;
    ULONG libraryRecordLength = 0;
    // The Version of the extended record inside the library's, when there is one.
    ULONG authDataVersion = 0;
    ULONG extendedLength = 0;                   // the extended record's Length
    std::optional<std::u16string> packageList;  // the extended record's, when one was passed
    // pAuthData began with NEGAUTH_INITIATOR_AUTH_DATA_TAG: where the tickets come from.
    bool initiatorRecord = false;
    std::u16string ticketCache;
    std::u16string clientKeytab;
    std::optional<SecHandle> delegatedFrom;
    std::optional<std::u16string> keytab;  // the acceptor record's, when it names one
    ULONG acceptorFlags = 0;               // the acceptor record's NEGAUTH_ACCEPTOR_* flags
};
struct AcquireAction {
    SECURITY_STATUS status = SEC_E_OK;
    bool raise = false;
    std::optional<DetailAction> detail;
};

struct AcceptCall {
    SecHandle credential{};
    bool existingContextGiven = false;
    CtxtHandle* existingContext = nullptr;
    CtxtHandle* newContext = nullptr;
    DescriptorSeen input;
    DescriptorSeen output;
    ULONG contextRequirements = 0;
    ULONG dataRepresentation = 0;
};
struct AcceptAction {
    SECURITY_STATUS status = SEC_E_OK;
    Bytes reply;
    // A reply that does not fit the output capacity makes the call answer
    // SEC_E_INSUFFICIENT_MEMORY and keep this action for the next call, as a real package keeps
    // the reply it has already built.
    bool raise = false;
    std::optional<DetailAction> detail;
};

struct InitializeCall {
    SecHandle credential{};
    CredHandle* credentialPointer = nullptr;
    bool currentContextGiven = false;
    CtxtHandle* currentContext = nullptr;
    CtxtHandle* newContext = nullptr;
    std::optional<std::u16string> targetName;
    ULONG contextRequirements = 0;
    ULONG reserved1 = 0;
    ULONG reserved2 = 0;
    ULONG dataRepresentation = 0;
    DescriptorSeen input;
    DescriptorSeen output;
};
struct InitializeAction {
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    Bytes reply;
    // Whether the package allocates an output block (also for an empty reply, or on failure).
    bool allocateOutput = true;
    bool raise = false;
    // The context attributes reported; by default those requested.
    std::optional<ULONG> attributes;
    std::optional<DetailAction> detail;
};

struct CompleteCall {
    CtxtHandle* context = nullptr;
    DescriptorSeen token;
};
struct StatusAction {
    SECURITY_STATUS status = SEC_E_OK;
    bool raise = false;
    std::optional<DetailAction> detail;  // CompleteAuthToken only
};

struct QueryTokenCall {
    CtxtHandle* context = nullptr;
};
struct QueryTokenAction {
    SECURITY_STATUS status = SEC_E_OK;
    std::optional<Account> account;  // defaults to the double's default account
    std::optional<DetailAction> detail;
};

struct QueryAttributesCall {
    CtxtHandle* context = nullptr;
    ULONG attribute = 0;
    bool bufferGiven = false;
};
// QueryContextAttributesW(SECPKG_ATTR_NEGOTIATION_INFO) on a live context: the package named,
// in a block of the package's that FreeContextBuffer releases; no block when the name is absent.
struct QueryAttributesAction {
    SECURITY_STATUS status = SEC_E_OK;
    std::optional<std::u16string> package = u"Kerberos";
    ULONG negotiationState = SECPKG_NEGOTIATION_COMPLETE;
    bool raise = false;
    // NEGAUTH_ATTR_CHANNEL_BINDINGS_RESULT's answer.
    ULONG channelBindingsFlags = SEC_CHANNEL_BINDINGS_RESULT_VALID_MATCHED;
};

// What SECPKG_ATTR_LIFESPAN and NEGAUTH_ATTR_CONTEXT_NAMES answer on a live context: none of
// them (SEC_E_UNSUPPORTED_FUNCTION, as the Windows backend answers the names) unless set. They
// take no QueryAttributesAction.
struct ContextNamesAnswer {
    std::u16string principal;
    std::u16string localName;
};

struct LogonCall {
    bool userNull = false;
    bool domainNull = false;
    bool passwordNull = false;
    std::u16string user;
    std::u16string domain;
    std::u16string password;
    DWORD logonType = 0;
    DWORD logonProvider = 0;
    bool tokenWasNull = false;
};
struct LogonAction {
    BOOL result = 1;
    DWORD lastError = 0;
    bool raise = false;
    std::optional<DetailAction> detail;
};

struct TokenInformationCall {
    HANDLE token = nullptr;
    TOKEN_INFORMATION_CLASS informationClass{};
    bool bufferGiven = false;
    DWORD length = 0;
};
// Overrides one GetTokenInformation call; without one the call follows the Windows protocol.
struct TokenInformationAction {
    BOOL result = 0;
    DWORD lastError = 0;
    std::optional<DWORD> reportedLength;
};

struct LookupCall {
    std::optional<std::u16string> systemName;
    Bytes sid;
    DWORD nameCapacity = 0;
    DWORD domainCapacity = 0;
};
// Overrides one LookupAccountSidW call; without one the SID is resolved against the accounts.
struct LookupAction {
    BOOL result = 0;
    DWORD lastError = 0;
    DWORD reportedNameLength = 0;
    DWORD reportedDomainLength = 0;
    std::u16string name;
    std::u16string domain;
};

enum class ResourceKind { Credential, Context, Token, ContextBuffer, LocalBlock };

// A local block as LocalFree found it, so that a test can tell a secret was wiped before release.
struct LocalFreeSeen {
    const void* block = nullptr;
    UINT flags = 0;
    std::size_t size = 0;
    bool wiped = false;  // every byte zero
};

struct Resource {
    explicit Resource(ResourceKind k) : kind(k) {}
    ResourceKind kind;
    int releases = 0;
    std::size_t size = 0;            // blocks only
    UINT flags = 0;                  // local blocks only
    bool processWide = false;        // the acceptor credential, which lives until the process ends
    std::optional<Account> account;  // tokens only
};

class ScriptedPlatform {
public:
    // The double every test talks to.
    static ScriptedPlatform& Get();

    // Forgets every script, call and resource; a fresh start for the next test.
    void Reset();

    // Scripts, consumed front to back; an empty queue gives the default answer.
    std::deque<AcquireAction> acquire;
    std::deque<AcceptAction> accept;
    std::deque<InitializeAction> initialize;
    std::deque<StatusAction> complete;
    std::deque<QueryTokenAction> queryToken;
    std::deque<QueryAttributesAction> queryAttributes;
    std::deque<LogonAction> logon;
    std::deque<TokenInformationAction> tokenInformation;
    std::optional<TimeStamp> lifespanExpiry;
    std::optional<ContextNamesAnswer> contextNames;
    std::deque<LookupAction> lookup;
    std::deque<StatusAction> deleteContext;
    std::deque<StatusAction> freeCredentials;
    // Heap calls, numbered from 1 after Reset, that answer null.
    std::vector<int> failLocalAllocAt;

    // SID checks answer as scripted here while set.
    std::optional<BOOL> isValidSid;
    std::optional<DWORD> lengthSid;
    std::optional<BOOL> copySid;

    // Known to LookupAccountSidW; the default account is what a token names by default.
    std::vector<Account> accounts;
    Account defaultAccount;

    // Every call, in order.
    std::vector<std::string> trace;
    std::vector<AcquireCall> acquireCalls;
    std::vector<AcceptCall> acceptCalls;
    std::vector<InitializeCall> initializeCalls;
    std::vector<CompleteCall> completeCalls;
    std::vector<QueryTokenCall> queryTokenCalls;
    std::vector<QueryAttributesCall> queryAttributesCalls;
    // GetLastStatusDetail is not in the trace, which shows what the library asks of the system.
    int detailQueries = 0;
    std::vector<LogonCall> logonCalls;
    std::vector<TokenInformationCall> tokenInformationCalls;
    std::vector<LookupCall> lookupCalls;
    std::vector<SecHandle> deletedContexts;
    std::vector<SecHandle> freedCredentials;
    std::vector<HANDLE> closedHandles;
    std::vector<UINT> localAllocFlags;
    std::vector<LocalFreeSeen> localFrees;
    int localAllocCount = 0;

    // Misuse seen: a release of something never handed out, released twice, or released
    // through the wrong function.
    std::vector<std::string> misuse;

    // Resources handed out and not yet released, the process-wide credential excepted.
    std::vector<std::string> Outstanding() const;
    // Tokens handed out by QuerySecurityContextToken or LogonUserW so far.
    std::vector<HANDLE> TokensHandedOut() const;
    bool IsLive(HANDLE token) const;
    bool IsLiveContext(const SecHandle& handle) const;
    bool IsLiveCredential(const SecHandle& handle) const;

    // Implementation of the seam; the seam's free functions forward here.
    std::uint64_t NewResource(Resource resource);
    void Release(std::uint64_t id, ResourceKind kind, const char* function);
    std::map<std::uint64_t, Resource> resources;
    std::map<const void*, std::uint64_t> blocks;
    std::uint64_t nextId = 1;

private:
    ScriptedPlatform();
};

// Decoding a handle the double wrote into a SecHandle or a HANDLE.
std::uint64_t IdOf(const SecHandle& handle);
std::uint64_t IdOf(HANDLE handle);

}  // namespace negauth::testing
