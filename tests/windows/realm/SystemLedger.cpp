/*
 * Records which credentials, contexts, context buffers and access tokens the system gives this
 * executable and which of them come back. Constructing a ledger empties the shared books, saves
 * the system's addresses in g_system and points the executable's import slots at the Counted
 * functions; destroying it writes the saved addresses back. A Counted function forwards its
 * arguments unchanged and either books what a successful call produced or marks a resource
 * released just before forwarding. The counts and the list of outstanding resources are read from
 * the same books under one mutex. Books and g_system are shared by the whole process, so ledgers
 * must not overlap: a second one would save the Counted functions as the originals, and they would
 * then call themselves.
 */
#include "SystemLedger.h"

#define SECURITY_WIN32
#include <windows.h>
// windows.h first: the security headers use its types.
#include <security.h>
#include <sspi.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace negauth::wine {

namespace {

using Key = std::pair<Resource, std::pair<std::uintptr_t, std::uintptr_t>>;

// The lock guards handedOut. A key joins the kind to two words: SSPI handles fill both, pointers
// and tokens leave the second 0. With the kind in the key, a buffer and a token of equal numeric
// value stay separate entries.
struct Books {
    std::mutex lock;
    std::map<Key, bool> handedOut;  // true once released
};

Books& TheBooks() {
    static Books books;
    return books;
}

Key KeyOf(Resource kind, std::uintptr_t first, std::uintptr_t second = 0) {
    return {kind, {first, second}};
}

// Assigns instead of inserting, so a value the system reuses after its release becomes outstanding
// again. Entries are therefore distinct values, not calls: token 0x54 handed out, closed and
// handed out again is one entry, counted as 1 handed out and 0 released.
void HandOut(Resource kind, std::uintptr_t first, std::uintptr_t second = 0) {
    std::lock_guard<std::mutex> guard(TheBooks().lock);
    TheBooks().handedOut[KeyOf(kind, first, second)] = false;
}

// Values that were never booked are ignored, which matters for CloseHandle because it also closes
// files, events and the like. A released entry stays in the map, so it still counts as handed out.
void Release(Resource kind, std::uintptr_t first, std::uintptr_t second = 0) {
    std::lock_guard<std::mutex> guard(TheBooks().lock);
    const auto found = TheBooks().handedOut.find(KeyOf(kind, first, second));
    if (found != TheBooks().handedOut.end()) {
        found->second = true;
    }
}

// The system's own functions, as the import table held them before the ledger.
struct Originals {
    // Null until the constructor saves the slot's address; the destructor takes null to mean there
    // is nothing to restore.
    decltype(&::AcquireCredentialsHandleW) acquire = nullptr;
    decltype(&::AcceptSecurityContext) accept = nullptr;
    decltype(&::InitializeSecurityContextW) initialize = nullptr;
    decltype(&::QueryContextAttributesW) query = nullptr;
    decltype(&::QuerySecurityContextToken) queryToken = nullptr;
    decltype(&::LogonUserW) logon = nullptr;
    decltype(&::FreeCredentialsHandle) freeCredentials = nullptr;
    decltype(&::DeleteSecurityContext) deleteContext = nullptr;
    decltype(&::FreeContextBuffer) freeBuffer = nullptr;
    decltype(&::CloseHandle) closeHandle = nullptr;
} g_system;

// A context exists from the first leg on, so success codes such as SEC_I_CONTINUE_NEEDED
// (0x00090312) count as well as SEC_E_OK; errors such as 0x80090308 are negative in the signed
// status and book nothing. A later leg that returns the same handle only rewrites its entry, so an
// exchange of several legs counts as one context.
void BookNewContext(SECURITY_STATUS status, PCtxtHandle created) {
    if (status >= 0 && created != nullptr && (created->dwLower != 0 || created->dwUpper != 0)) {
        HandOut(Resource::Context, created->dwLower, created->dwUpper);
    }
}

SECURITY_STATUS WINAPI CountedAcquire(SEC_WCHAR* principal, SEC_WCHAR* package, ULONG use,
                                      void* logonId, void* authData, SEC_GET_KEY_FN getKey,
                                      void* getKeyArgument, PCredHandle credential,
                                      PTimeStamp expiry) {
    const SECURITY_STATUS status = g_system.acquire(principal, package, use, logonId, authData,
                                                    getKey, getKeyArgument, credential, expiry);
    // The handle can be read only after the system call, which fills it in.
    if (status == SEC_E_OK && credential != nullptr) {
        HandOut(Resource::Credential, credential->dwLower, credential->dwUpper);
    }
    return status;
}

SECURITY_STATUS WINAPI CountedAccept(PCredHandle credential, PCtxtHandle context,
                                     PSecBufferDesc input, ULONG request, ULONG representation,
                                     PCtxtHandle created, PSecBufferDesc output, PULONG attributes,
                                     PTimeStamp expiry) {
    const SECURITY_STATUS status = g_system.accept(
        credential, context, input, request, representation, created, output, attributes, expiry);
    BookNewContext(status, created);
    return status;
}

SECURITY_STATUS WINAPI CountedInitialize(PCredHandle credential, PCtxtHandle context,
                                         SEC_WCHAR* target, ULONG request, ULONG reserved1,
                                         ULONG representation, PSecBufferDesc input,
                                         ULONG reserved2, PCtxtHandle created,
                                         PSecBufferDesc output, PULONG attributes,
                                         PTimeStamp expiry) {
    const SECURITY_STATUS status =
        g_system.initialize(credential, context, target, request, reserved1, representation, input,
                            reserved2, created, output, attributes, expiry);
    BookNewContext(status, created);
    return status;
}

SECURITY_STATUS WINAPI CountedQuery(PCtxtHandle context, ULONG attribute, void* buffer) {
    const SECURITY_STATUS status = g_system.query(context, attribute, buffer);
    // Of the attributes, only this one is booked: its PackageInfo is memory the caller must give
    // back through FreeContextBuffer. Other queries pass through unrecorded.
    if (status == SEC_E_OK && attribute == SECPKG_ATTR_NEGOTIATION_INFO && buffer != nullptr) {
        const auto* info = static_cast<const SecPkgContext_NegotiationInfoW*>(buffer);
        if (info->PackageInfo != nullptr) {
            HandOut(Resource::ContextBuffer, reinterpret_cast<std::uintptr_t>(info->PackageInfo));
        }
    }
    return status;
}

SECURITY_STATUS WINAPI CountedQueryToken(PCtxtHandle context, void** token) {
    const SECURITY_STATUS status = g_system.queryToken(context, token);
    if (status == SEC_E_OK && token != nullptr && *token != nullptr) {
        HandOut(Resource::AccessToken, reinterpret_cast<std::uintptr_t>(*token));
    }
    return status;
}

// Logon tokens are booked under the same kind as those from QuerySecurityContextToken, because
// both are given back through CloseHandle.
BOOL WINAPI CountedLogon(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD type, DWORD provider,
                         PHANDLE token) {
    const BOOL accepted = g_system.logon(user, domain, password, type, provider, token);
    if (accepted && token != nullptr && *token != nullptr) {
        HandOut(Resource::AccessToken, reinterpret_cast<std::uintptr_t>(*token));
    }
    return accepted;
}

// The release is marked before the system call, here and in the other three releasing functions.
// Once the system has freed the value, another thread may be handed the same one, and marking it
// afterwards would close the new entry. The mark does not depend on the status the system then
// returns.
SECURITY_STATUS WINAPI CountedFreeCredentials(PCredHandle credential) {
    if (credential != nullptr) {
        Release(Resource::Credential, credential->dwLower, credential->dwUpper);
    }
    return g_system.freeCredentials(credential);
}

SECURITY_STATUS WINAPI CountedDeleteContext(PCtxtHandle context) {
    if (context != nullptr) {
        Release(Resource::Context, context->dwLower, context->dwUpper);
    }
    return g_system.deleteContext(context);
}

// A null buffer matches no entry, since only non-null pointers are booked.
SECURITY_STATUS WINAPI CountedFreeBuffer(void* buffer) {
    Release(Resource::ContextBuffer, reinterpret_cast<std::uintptr_t>(buffer));
    return g_system.freeBuffer(buffer);
}

BOOL WINAPI CountedCloseHandle(HANDLE handle) {
    Release(Resource::AccessToken, reinterpret_cast<std::uintptr_t>(handle));
    return g_system.closeHandle(handle);
}

// One import of this executable: where its address lies in the import table, and what to put
// there.
struct Patch {
    const char* dll;
    const char* name;
    void** original;
    void* counted;
};

// Both parameters share one Function type, so a counted function whose signature or calling
// convention differs from the system's does not compile. After this the types are erased to void
// pointers and nothing checks them again.
template <typename Function>
Patch PatchOf(const char* dll, const char* name, Function& original, Function counted) {
    return {dll, name, reinterpret_cast<void**>(&original), reinterpret_cast<void*>(counted)};
}

// The constructor and the destructor both walk this table, so whatever is patched is also looked
// up for restoring. A function added to Originals takes effect only with an entry here.
std::vector<Patch> Patches() {
    return {
        PatchOf("secur32.dll", "AcquireCredentialsHandleW", g_system.acquire, &CountedAcquire),
        PatchOf("secur32.dll", "AcceptSecurityContext", g_system.accept, &CountedAccept),
        PatchOf("secur32.dll", "InitializeSecurityContextW", g_system.initialize,
                &CountedInitialize),
        PatchOf("secur32.dll", "QueryContextAttributesW", g_system.query, &CountedQuery),
        PatchOf("secur32.dll", "QuerySecurityContextToken", g_system.queryToken,
                &CountedQueryToken),
        PatchOf("advapi32.dll", "LogonUserW", g_system.logon, &CountedLogon),
        PatchOf("secur32.dll", "FreeCredentialsHandle", g_system.freeCredentials,
                &CountedFreeCredentials),
        PatchOf("secur32.dll", "DeleteSecurityContext", g_system.deleteContext,
                &CountedDeleteContext),
        PatchOf("secur32.dll", "FreeContextBuffer", g_system.freeBuffer, &CountedFreeBuffer),
        PatchOf("kernel32.dll", "CloseHandle", g_system.closeHandle, &CountedCloseHandle),
    };
}

// The import table's slot of `dll`!`name` in this executable; null when it imports no such.
void** ImportSlot(const char* dll, const char* name) {
    // A null name gives the base of the process's own executable. Calls made from inside other
    // DLLs go through their own import tables and are not counted.
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The offsets in the headers are relative to the load address, hence base is added to each
    // one.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return nullptr;
    }
    // The descriptor array carries no length; an entry whose Name is 0 ends it.
    for (auto* import =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        // DLL names compare without case, so SECUR32.dll matches secur32.dll; the function names
        // below must match exactly.
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0) {
            continue;
        }
        // Two parallel arrays: the loader overwrites the FirstThunk one with function addresses,
        // while the OriginalFirstThunk one keeps the names. The name is found in the first walk
        // and the slot taken at the same index, so both pointers must advance together.
        const auto* names =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name, and its value must not be followed as an address.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

// The import table may be read-only once loaded, so the page is made writable for the store and
// then given its earlier protection. False means the slot was left unchanged.
bool Write(void** slot, void* value) {
    DWORD previous = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) {
        return false;
    }
    *slot = value;
    VirtualProtect(slot, sizeof *slot, previous, &previous);
    return true;
}

}  // namespace

const char* NameOf(Resource kind) {
    switch (kind) {
        case Resource::Credential:
            return "credential";
        case Resource::Context:
            return "context";
        case Resource::ContextBuffer:
            return "context buffer";
        case Resource::AccessToken:
            return "access token";
    }
    // Reached only by a value outside the enumerators handled above.
    return "?";
}

SystemLedger::SystemLedger() {
    {
        // Entries left by an earlier ledger would otherwise appear in this one's counts. The inner
        // scope frees the lock before patching begins.
        std::lock_guard<std::mutex> guard(TheBooks().lock);
        TheBooks().handedOut.clear();
    }
    for (const Patch& patch : Patches()) {
        void** slot = ImportSlot(patch.dll, patch.name);
        // A missing import is noted in unpatched_ and the remaining functions are still patched.
        if (slot == nullptr) {
            unpatched_.push_back(std::string(patch.dll) + "!" + patch.name + " is not imported");
            continue;
        }
        *patch.original = *slot;
        // The system's address must already be saved here, because a call may come through the new
        // slot at once and forwards through g_system.
        if (!Write(slot, patch.counted)) {
            unpatched_.push_back(std::string(patch.dll) + "!" + patch.name + " is read-only");
        }
    }
}

// Only the slots are restored; the books keep their entries until the next ledger is constructed.
SystemLedger::~SystemLedger() {
    for (const Patch& patch : Patches()) {
        if (void** slot = ImportSlot(patch.dll, patch.name); slot != nullptr && *patch.original) {
            Write(slot, *patch.original);
        }
    }
}

// Includes resources already released, so the number still outstanding is HandedOut minus Released
// for the same kind.
int SystemLedger::HandedOut(Resource kind) const {
    std::lock_guard<std::mutex> guard(TheBooks().lock);
    int count = 0;
    for (const auto& [key, released] : TheBooks().handedOut) {
        count += key.first == kind ? 1 : 0;
    }
    return count;
}

int SystemLedger::Released(Resource kind) const {
    std::lock_guard<std::mutex> guard(TheBooks().lock);
    int count = 0;
    for (const auto& [key, released] : TheBooks().handedOut) {
        count += key.first == kind && released ? 1 : 0;
    }
    return count;
}

// Lines come in the map's key order, by kind and then by handle value, not in the order of the
// calls.
std::vector<std::string> SystemLedger::Outstanding() const {
    std::lock_guard<std::mutex> guard(TheBooks().lock);
    std::vector<std::string> lines;
    for (const auto& [key, released] : TheBooks().handedOut) {
        if (!released) {
            // The longest line is a context buffer's: 14 characters of name, a space, and two
            // 10-character numbers joined by a colon make 36. Windows' unsigned long has 32 bits,
            // so a 64-bit word shows only its low half.
            char line[80];
            std::snprintf(line, sizeof line, "%s 0x%08lx:0x%08lx", NameOf(key.first),
                          static_cast<unsigned long>(key.second.first),
                          static_cast<unsigned long>(key.second.second));
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace negauth::wine
