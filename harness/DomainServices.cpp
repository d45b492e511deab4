// negauth-domain-services DIR: the tests' Active Directory domain (harness/SambaDomain.h) for
// as long as this program runs, for the shell tests of the HTTP host against it: its KDC and
// winbindd on loopback, the front service's keytab, ticket caches for alice and bob, and the
// SIDs of the domain's users and groups.
//
// It writes DIR/env, one NAME=value line per variable, then prints "ready" and waits until its
// standard input closes or it receives SIGTERM or SIGINT:
//   KRB5_CONFIG, KRB5_KTNAME, KRB5RCACHEDIR, KRB5CCNAME (alice's cache)  for GSS-API
//   NTLM_USER_FILE, SELFTEST_WINBINDD_SOCKET_DIR       for gss-ntlmssp against the domain, in a
//   NSS_WRAPPER_PASSWD, NSS_WRAPPER_GROUP,             process with NEGAUTH_NSS_WRAPPER_LIBRARY
//   NEGAUTH_NSS_WRAPPER_LIBRARY                        preloaded
//   NEGAUTH_DOMAIN_REALM, NEGAUTH_DOMAIN_NETBIOS       AD.TEST and ADTEST
//   NEGAUTH_DOMAIN_KEYTAB, NEGAUTH_DOMAIN_BACKEND_KEYTAB  HTTP/localhost's and HTTP/backend's
//   NEGAUTH_ALICE_CCACHE, NEGAUTH_BOB_CCACHE           FILE: ticket caches, forwardable
//   NEGAUTH_ALICE_NTLM_FILE                            gss-ntlmssp's user file with alice's
//                                                      domain password, for an NTLM client
//   NEGAUTH_SID_ALICE, NEGAUTH_SID_BOB, NEGAUTH_SID_STAFF, NEGAUTH_SID_ENGINEERS,
//   NEGAUTH_SID_DOMAIN_USERS
// The domain starts from the template NEGAUTH_SAMBA_TEMPLATE names (CTest's samba_domain_template
// fixture), else from one it provisions first (about 10 s).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "harness/SambaDomain.h"
#include "harness/StopSignals.h"
#include "harness/TemporaryDirectory.h"

namespace {

using negauth::harness::SambaDomain;

std::string Line(const std::string& name, const std::string& value) {
    return name + "=" + value + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: negauth-domain-services DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    try {
        std::filesystem::create_directories(dir);
        SambaDomain domain;
        domain.Kinit(SambaDomain::kBob, SambaDomain::kBobPassword, domain.Path("bob.ccache"));
        // Blocked only now: the domain controller must not inherit a mask that would keep it
        // from stopping.
        const sigset_t stop = negauth::harness::BlockStopSignals();

        std::string env;
        // What the domain set for this process, for the processes of the test.
        for (const char* name : {"KRB5_CONFIG", "KRB5_KTNAME", "KRB5RCACHEDIR", "KRB5CCNAME",
                                 "NTLM_USER_FILE", "SELFTEST_WINBINDD_SOCKET_DIR"}) {
            const char* value = std::getenv(name);
            if (value == nullptr) {
                throw std::runtime_error(std::string("the domain set no ") + name);
            }
            env += Line(name, value);
        }
        env += Line("NSS_WRAPPER_PASSWD", std::string(NEGAUTH_SAMBA_FILES) + "/passwd");
        env += Line("NSS_WRAPPER_GROUP", std::string(NEGAUTH_SAMBA_FILES) + "/group");
        env += Line("NEGAUTH_NSS_WRAPPER_LIBRARY", NEGAUTH_NSS_WRAPPER);
        env += Line("NEGAUTH_DOMAIN_REALM", SambaDomain::kRealm);
        env += Line("NEGAUTH_DOMAIN_NETBIOS", SambaDomain::kNetbiosDomain);
        env += Line("NEGAUTH_DOMAIN_KEYTAB", domain.Path("domain/http.keytab"));
        env += Line("NEGAUTH_DOMAIN_BACKEND_KEYTAB", domain.Path("domain/backend.keytab"));
        env += Line("NEGAUTH_ALICE_CCACHE", "FILE:" + domain.Path("alice.ccache"));
        env += Line("NEGAUTH_BOB_CCACHE", "FILE:" + domain.Path("bob.ccache"));
        // A client's NTLM_USER_FILE: with no Kerberos ticket, SPNEGO signs alice in by NTLM.
        const std::filesystem::path ntlm = dir / "alice.ntlm";
        negauth::harness::WriteFile(ntlm, std::string(SambaDomain::kNetbiosDomain) + ":" +
                                              SambaDomain::kAlice + ":" +
                                              SambaDomain::kAlicePassword + "\n");
        std::filesystem::permissions(
            ntlm, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        env += Line("NEGAUTH_ALICE_NTLM_FILE", ntlm.string());
        for (const auto& [variable, name] : {std::pair{"NEGAUTH_SID_ALICE", "alice"},
                                             {"NEGAUTH_SID_BOB", "bob"},
                                             {"NEGAUTH_SID_STAFF", "staff"},
                                             {"NEGAUTH_SID_ENGINEERS", "engineers"},
                                             {"NEGAUTH_SID_DOMAIN_USERS", "Domain-Users"}}) {
            env += Line(variable, domain.SidOf(name));
        }
        negauth::harness::WriteFile(dir / "env", env);
        std::cout << "ready" << std::endl;

        negauth::harness::WaitToBeStopped(stop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "negauth-domain-services: %s\n", e.what());
        return 1;
    }
    return 0;
}
