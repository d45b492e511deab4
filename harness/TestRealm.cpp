#include "harness/TestRealm.h"

#include <unistd.h>
#include "harness/Loopback.h"
#include "harness/Tokens.h"
#include "platform/posix/NtHash.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace negauth::harness {
const RealmUser TestRealm::kAlice{"alice", "alice-Passw0rd"};
const RealmUser TestRealm::kBob{"bob", "bob-Passw0rd"};
const RealmUser TestRealm::kLongName{"a-user-whose-name-is-longer-than-31-characters",
                                     "long-Passw0rd"};
const RealmUser TestRealm::kNonBmp{"clef-\xF0\x9D\x84\x9E", "p\xC3\xA4sswort-\xF0\x9D\x84\x9E"};
const RealmUser TestRealm::kDisabled{"mallory", "mallory-Passw0rd"};

TestRealm::TestRealm() : directory_("negauth-realm") {
    WriteConfiguration();
    for (const auto& [name, value] : variables_) {
        environment_.push_back(std::make_unique<ScopedEnvironment>(name, value));
    }
    CreateDatabase();
    // The free port may be taken by someone else before the KDC binds it: try another.
    for (int attempt = 1;; ++attempt) {
        try {
            StartKdc();
            break;
        } catch (const std::runtime_error&) {
            if (attempt == 3) {
                throw;
            }
            WriteConfiguration();
        }
    }
    const ProcessResult kinit =
        RunProcess({FindProgram("kinit"), kAlice.name + "@" + kRealm}, kAlice.password + "\n");
    toolLog_ += kinit.output;
    if (kinit.exitCode != 0) {
        throw std::runtime_error("kinit failed:\n" + Log());
    }
}

TestRealm::~TestRealm() {
    kdc_.reset();
    environment_.clear();
}

std::string TestRealm::KdcProfile(int port, const std::string& logFile) const {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    return "[kdcdefaults]\n"
           "  kdc_listen = " +
           address +
           "\n"
           "  kdc_tcp_listen = " +
           address +
           "\n"
           "[realms]\n"
           "  " +
           std::string(kRealm) +
           " = {\n"
           "    database_name = " +
           Path("principal") +
           "\n"
           "    key_stash_file = " +
           Path("stash") +
           "\n"
           "    acl_file = " +
           Path("kadm5.acl") +
           "\n"
           "  }\n"
           "[logging]\n"
           "  kdc = FILE:" +
           logFile + "\n";
}

void TestRealm::WriteConfiguration() {
    port_ = FreeLoopbackPort();
    const std::string port = std::to_string(port_);
    WriteFile(Path("krb5.conf"),
              "[libdefaults]\n"
              "  default_realm = " +
                  std::string(kRealm) +
                  "\n"
                  "  dns_lookup_kdc = false\n"
                  "  dns_lookup_realm = false\n"
                  "  dns_canonicalize_hostname = false\n"
                  "  rdns = false\n"
                  "  udp_preference_limit = 1\n"
                  "[realms]\n"
                  "  " +
                  std::string(kRealm) +
                  " = {\n"
                  "    kdc = 127.0.0.1:" +
                  port +
                  "\n"
                  "  }\n");
    WriteFile(Path("kdc.conf"), KdcProfile(port_, Path("kdc.log")));
    std::string users;
    for (const RealmUser* user : {&kAlice, &kBob, &kLongName, &kNonBmp}) {
        users += NtlmHashLine(*user);
    }
    WriteFile(Path("ntlm-users"), users);
    std::filesystem::create_directory(Path("rcache"));
    variables_ = {
        {"KRB5_CONFIG", Path("krb5.conf")},
        {"KRB5_KDC_PROFILE", Path("kdc.conf")},
        {"KRB5CCNAME", "FILE:" + Path("ccache")},
        {"KRB5_KTNAME", "FILE:" + Path("keytab")},
        {"KRB5RCACHEDIR", Path("rcache")},
        {"NTLM_USER_FILE", Path("ntlm-users")},
        // gss-ntlmssp's default initiator: this user, with the password from the user file.
        {"NTLMUSER", kAlice.name},
    };
}

std::string TestRealm::NtlmHashLine(const RealmUser& user) {
    const auto hash = platform::posix::NtHashHex(Utf16(user.password));
    if (!hash) {
        throw std::runtime_error("no MD4: OpenSSL's legacy provider could not be loaded");
    }
    return std::string(kNtlmDomain) + "\\" + user.name + ":0:" + std::string(32, '0') + ":" +
           std::string(hash->view()) + ":[U          ]:LCT-00000000:\n";
}

std::string TestRealm::NtlmPasswordLine(const RealmUser& user) {
    return std::string(kNtlmDomain) + ":" + user.name + ":" + user.password + "\n";
}

ProcessResult TestRealm::Kadmin(const std::string& commands) const {
    return RunProcess({FindProgram("kadmin.local"), "-r", kRealm}, commands);
}

void TestRealm::CreateDatabase() {
    const ProcessResult created = RunProcess(
        {FindProgram("kdb5_util"), "create", "-s", "-r", kRealm, "-P", "master-Passw0rd"});
    toolLog_ += created.output;
    if (created.exitCode != 0) {
        throw std::runtime_error("kdb5_util create failed:\n" + Log());
    }
    std::string commands;
    for (const RealmUser* user : {&kAlice, &kBob, &kLongName, &kNonBmp, &kDisabled}) {
        commands += "addprinc -pw " + user->password + " " + user->name + "\n";
    }
    commands += "modprinc -allow_tix " + kDisabled.name + "\n";
    commands += "addprinc -randkey HTTP/" + std::string(kServiceHost) + "\n";
    commands += "addprinc -randkey HTTP/" + std::string(kForeignServiceHost) + "\n";
    commands += "ktadd -k " + Path("keytab") + " HTTP/" + kServiceHost + "\n";
    const ProcessResult kadmin = Kadmin(commands);
    toolLog_ += kadmin.output;
    if (kadmin.exitCode != 0 || kadmin.output.find("added to keytab") == std::string::npos) {
        throw std::runtime_error("kadmin.local failed:\n" + Log());
    }
}

void TestRealm::StartKdc() {
    kdc_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{FindProgram("krb5kdc"), "-n"}, Path("kdc.stdout"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!AcceptsOnLoopback(port_)) {
        if (!kdc_->Running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the KDC did not start:\n" + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string TestRealm::Log() const {
    return toolLog_ + ReadFile(Path("kdc.stdout")) + ReadFile(Path("kdc.log"));
}

}  // namespace negauth::harness
