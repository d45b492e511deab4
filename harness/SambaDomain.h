// A throwaway Active Directory domain for one test process: Samba's domain controller (its KDC
// issues tickets with a PAC, and its winbindd checks NTLM) run from a copy of a template that
// harness/samba/provision-domain.py provisioned once per test run, on free loopback ports, in
// a temporary directory. Only the KDC and winbindd run, so domains of several processes run side
// by side. The environment variables that point GSS-API at it are set in the test process only;
// the machine's own Samba and Kerberos configuration is never read or written.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/Process.h"
#include "harness/TemporaryDirectory.h"

namespace negauth::harness {

class SambaDomain {
public:
    static constexpr const char* kRealm = "AD.TEST";
    static constexpr const char* kNetbiosDomain = "ADTEST";
    // alice is in engineers, which is in staff; bob is in neither.
    static constexpr const char* kAlice = "alice";
    static constexpr const char* kAlicePassword = "Al1ce-Passw0rd!";
    static constexpr const char* kBob = "bob";
    static constexpr const char* kBobPassword = "B0b-Passw0rd!";
    // The front service, in Path("domain/http.keytab"), allowed to delegate to the back one
    // (S4U2Proxy), whose keys are in Path("domain/backend.keytab").
    static constexpr const char* kFrontService = "HTTP/localhost";
    static constexpr const char* kBackService = "HTTP/backend";

    // From the template the environment's NEGAUTH_SAMBA_TEMPLATE names (CTest provisions it
    // once per run); without one, a template of its own is provisioned first (about 10 s).
    SambaDomain();
    ~SambaDomain();
    SambaDomain(const SambaDomain&) = delete;
    SambaDomain& operator=(const SambaDomain&) = delete;

    std::string Path(const std::string& name) const { return directory_ / name; }
    // The SID of "alice", "bob", "staff", "engineers" or "Domain-Users", as text.
    std::string SidOf(const std::string& name) const;
    // A ticket cache for `user` at `cache`, its tickets forwardable unless told otherwise.
    void Kinit(const std::string& user, const std::string& password, const std::string& cache,
               bool forwardable = true);
    // The domain controller's log, for a failure message.
    std::string Log() const;

private:
    void Start();

    TemporaryDirectory directory_;
    std::unique_ptr<TemporaryDirectory> ownTemplate_;
    std::map<std::string, std::string> sids_;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
    std::unique_ptr<BackgroundProcess> samba_;
    std::string toolLog_;
};

}  // namespace negauth::harness
