// A counting layer between this executable and the system: while a SystemLedger lives, the
// executable's imports of the security calls that hand out a credential, a context, a context
// buffer or an access token, and of the calls that release them, go through it to the system.
// It books each resource the system handed out and each release that reached the system for it,
// so a backend forwarder that forwards nothing leaves its resource outstanding. Releases of
// resources it never saw handed out (the C++ runtime's own handles) are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace negauth::wine {

enum class Resource { Credential, Context, ContextBuffer, AccessToken };

class SystemLedger {
public:
    // Patches this executable's import table; only one ledger at a time.
    SystemLedger();
    // Puts the system's own functions back.
    ~SystemLedger();
    SystemLedger(const SystemLedger&) = delete;
    SystemLedger& operator=(const SystemLedger&) = delete;

    // The imports that could not be patched: none the executable makes means that nothing in it
    // calls that function of the system any more.
    const std::vector<std::string>& Unpatched() const noexcept { return unpatched_; }
    // How many of the kind the system handed out, and how many of those came back to it.
    int HandedOut(Resource kind) const;
    int Released(Resource kind) const;
    // One line per resource still outstanding, e.g. "context 0x001a2b3c:0x6d4a0000".
    std::vector<std::string> Outstanding() const;

private:
    std::vector<std::string> unpatched_;
};

const char* NameOf(Resource kind);

}  // namespace negauth::wine
