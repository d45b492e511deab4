// negauth-demo-services DIR: the services a demo or an interop test of the HTTP host needs, for
// as long as this program runs: the throwaway Kerberos realm of the tests (KDC on
// 127.0.0.1, a keytab for HTTP/localhost, a ticket cache for alice, gss-ntlmssp's user file) and
// a PAM service "negauth" that pam_wrapper serves with pam_matrix, knowing the realm's users with
// the same passwords.
//
// It writes DIR/env, one NAME=value line per variable that a process needs to use them, then
// prints "ready" and waits until its standard input closes or it receives SIGTERM or SIGINT.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "harness/StopSignals.h"
#include "harness/TemporaryDirectory.h"
#include "harness/TestRealm.h"

namespace {

using negauth::harness::TestRealm;

// The PAM service, in DIR/pam: Basic checks of the realm's users with their realm passwords.
std::string WritePamService(const std::filesystem::path& dir) {
    const std::filesystem::path pam = dir / "pam";
    std::filesystem::create_directories(pam / "services");
    std::string users;
    for (const auto* user : {&TestRealm::kAlice, &TestRealm::kBob}) {
        users += user->name + ":" + user->password + ":negauth\n";
    }
    negauth::harness::WriteFile(pam / "passdb", users);
    const std::string matrix =
        std::string(NEGAUTH_PAM_MATRIX) + " passdb=" + (pam / "passdb").string();
    negauth::harness::WriteFile(
        pam / "services" / "negauth",
        "auth     required " + matrix + "\naccount  required " + matrix + "\n");
    return (pam / "services").string();
}

// The same service with a 2 s wait after each failed password, as Debian's login stack has:
// in DIR/pam-slow, for a host started with PAM_WRAPPER_SERVICE_DIR pointing there.
std::string WriteSlowPamService(const std::filesystem::path& dir) {
    const std::filesystem::path services = dir / "pam-slow" / "services";
    std::filesystem::create_directories(services);
    const std::string matrix =
        std::string(NEGAUTH_PAM_MATRIX) + " passdb=" + (dir / "pam" / "passdb").string();
    negauth::harness::WriteFile(services / "negauth",
                                "auth     optional " + std::string(NEGAUTH_PAM_SCRIPTED_MODULE) +
                                    " fail_delay=2000000\nauth     required " + matrix +
                                    "\naccount  required " + matrix + "\n");
    return services.string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: negauth-demo-services DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    try {
        std::filesystem::create_directories(dir);
        TestRealm realm;
        // Blocked only now: the KDC must not inherit a mask that would keep it from stopping.
        const sigset_t stop = negauth::harness::BlockStopSignals();
        std::string env;
        for (const auto& [name, value] : realm.Variables()) {
            env += name + "=" + value + "\n";
        }
        env += "PAM_WRAPPER=1\nPAM_WRAPPER_SERVICE_DIR=" + WritePamService(dir) + "\n";
        env += "NEGAUTH_PAM_SLOW_SERVICE_DIR=" + WriteSlowPamService(dir) + "\n";
        env += "NEGAUTH_PAM_WRAPPER_LIBRARY=" + std::string(NEGAUTH_PAM_WRAPPER) + "\n";
        negauth::harness::WriteFile(dir / "env", env);
        std::cout << "ready" << std::endl;

        negauth::harness::WaitToBeStopped(stop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "negauth-demo-services: %s\n", e.what());
        return 1;
    }
    return 0;
}
