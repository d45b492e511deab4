/*
 * Brings up a Samba domain controller from a provisioned template and points the test process's
 * Kerberos and NTLM settings at it. The constructor copies the template, reads the account SIDs,
 * calls Start() and then fetches alice's ticket, because kinit needs the running KDC and the
 * settings Start() makes. Start() adapts the copy to its folder and to newly picked ports,
 * launches samba and waits for the KDC and then for winbindd. It can run again on the same copy.
 */
#include "harness/SambaDomain.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harness/Loopback.h"

namespace negauth::harness {
namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Sets `name = value` in the [global] section of smb.conf's text, in place of the line
// provisioning wrote, or as a line of its own where it wrote none (it leaves out what it
// thinks needless).
std::string SetOption(const std::string& conf, const std::string& name, const std::string& value) {
    std::istringstream lines(conf);
    std::string out;
    bool set = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        // The 3 is the length of " = ": for "krb5 port" 12 characters are compared, from the first
        // non-blank on. The rewritten line keeps its indentation.
        if (start != std::string::npos && line.compare(start, name.size() + 3, name + " = ") == 0) {
            line = line.substr(0, start) + name + " = " + value;
            set = true;
        }
        out += line + "\n";
    }
    if (!set) {
        const std::size_t global = out.find("[global]\n");
        if (global == std::string::npos) {
            throw std::runtime_error("the template's smb.conf has no [global] section");
        }
        out.insert(global + 9, "\t" + name + " = " + value + "\n");
    }
    return out;
}

}  // namespace

SambaDomain::SambaDomain() : directory_("negauth-domain") {
    std::string source;
    if (const char* given = std::getenv("NEGAUTH_SAMBA_TEMPLATE"); given != nullptr && *given) {
        source = given;
    } else {
        ownTemplate_ = std::make_unique<TemporaryDirectory>("negauth-domain-template");
        source = *ownTemplate_ / "domain";
        const ProcessResult provisioned =
            RunProcess({"/usr/bin/python3", NEGAUTH_SAMBA_PROVISION, source, "0"});
        if (provisioned.exitCode != 0) {
            throw std::runtime_error("provisioning the domain failed:\n" + provisioned.output);
        }
    }
    std::filesystem::copy(
        source, Path("domain"),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::istringstream identities(ReadFile(Path("domain/identities")));
    for (std::string name, sid; identities >> name >> sid;) {
        sids_[name] = sid;
    }
    // The free port may be taken by someone else before the KDC binds it: try another.
    for (int attempt = 1;; ++attempt) {
        try {
            Start();
            break;
        } catch (const std::runtime_error&) {
            // The first two failures lead to another try with newly picked ports; the third is
            // passed on to the caller.
            if (attempt == 3) {
                throw;
            }
        }
    }
    Kinit(kAlice, kAlicePassword, Path("alice.ccache"));
}

SambaDomain::~SambaDomain() {
    // Samba is stopped while its folder still exists, as the members are destroyed after this
    // body.
    samba_.reset();
    environment_.clear();
}

void SambaDomain::Start() {
    samba_.reset();
    environment_.clear();
    const int kdcPort = FreeLoopbackPort();
    int kpasswdPort = FreeLoopbackPort();
    // The two services need different ports, and FreeLoopbackPort() may give the same one twice
    // while nothing listens on it.
    while (kpasswdPort == kdcPort) {
        kpasswdPort = FreeLoopbackPort();
    }
    const std::string conf = Path("domain/etc/smb.conf");
    std::string text = ReadFile(conf);
    // The template's own folder, as provisioning wrote it into every path.
    const std::string privateLine = "private dir = ";
    const std::size_t at = text.find(privateLine);
    if (at == std::string::npos) {
        throw std::runtime_error("the template's smb.conf names no private dir");
    }
    const std::size_t end = text.find('\n', at);
    std::string templateFolder =
        text.substr(at + privateLine.size(), end - at - privateLine.size());
    // With "private dir = /t/domain/private" this leaves /t/domain. On a later Start() the copy
    // already names its own folder, so the two replacements change nothing.
    templateFolder = templateFolder.substr(0, templateFolder.rfind("/private"));
    // The " = " before and the slash or line end after keep a longer name that merely begins the
    // same, such as /t/domain2, from matching.
    text = Replace(text, " = " + templateFolder + "/", " = " + Path("domain") + "/");
    text = Replace(text, " = " + templateFolder + "\n", " = " + Path("domain") + "\n");
    text = SetOption(text, "krb5 port", std::to_string(kdcPort));
    text = SetOption(text, "kpasswd port", std::to_string(kpasswdPort));
    WriteFile(conf, text);
    WriteFile(Path("krb5.conf"),
              std::string("[libdefaults]\n"
                          "  default_realm = ") +
                  kRealm +
                  "\n"
                  "  dns_lookup_kdc = false\n"
                  "  dns_lookup_realm = false\n"
                  "  rdns = false\n"
                  "  dns_canonicalize_hostname = false\n"
                  "  forwardable = true\n"
                  "[realms]\n  " +
                  kRealm + " = {\n    kdc = 127.0.0.1:" + std::to_string(kdcPort) + "\n  }\n");
    // Children started with RunProcess() inherit these, which is how kinit finds the KDC.
    // KRB5CCNAME names the cache that the constructor's Kinit() fills after Start().
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"KRB5_CONFIG", Path("krb5.conf")},
             {"KRB5CCNAME", "FILE:" + Path("alice.ccache")},
             {"KRB5_KTNAME", "FILE:" + Path("domain/http.keytab")},
             {"KRB5RCACHEDIR", directory_.path().string()},
             // gss-ntlmssp checks users it does not find in its file with winbindd, the
             // domain controller's own; libwbclient finds its socket there.
             {"NTLM_USER_FILE", Path("no-ntlm-users")},
             {"SELFTEST_WINBINDD_SOCKET_DIR", Path("domain/run/winbindd")}}) {
        environment_.push_back(std::make_unique<ScopedEnvironment>(name, value));
    }
    WriteFile(Path("no-ntlm-users"), "");
    // -i keeps samba in the foreground and "-M single" in one process, so the child that Running()
    // watches and reset() ends is the server itself.
    samba_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{FindProgram("samba"), "-i", "-M", "single", "-s", conf},
        Path("samba.log"));
    // One deadline of 20 s covers both waits below. Checking Running() as well ends the wait early
    // when samba exits, for instance because a port was taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!AcceptsOnLoopback(kdcPort)) {
        if (!samba_->Running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the domain controller did not start:\n" + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // winbindd comes up after the KDC; NTLM is checked through it, as soon as it answers for
    // the domain. libwbclient talks to it only with nss_wrapper preloaded.
    const std::vector<std::string> ping = {
        FindProgram("env"),
        std::string("LD_PRELOAD=") + NEGAUTH_NSS_WRAPPER,
        std::string("NSS_WRAPPER_PASSWD=") + NEGAUTH_SAMBA_FILES + "/passwd",
        std::string("NSS_WRAPPER_GROUP=") + NEGAUTH_SAMBA_FILES + "/group",
        FindProgram("wbinfo"),
        "--ping-dc"};
    // RunProcess() removes LD_PRELOAD from the child's environment, so the command goes through
    // env, which sets it again for wbinfo.
    for (;;) {
        const ProcessResult answer = RunProcess(ping);
        if (answer.exitCode == 0) {
            break;
        }
        if (!samba_->Running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the domain controller's winbindd did not answer:\n" +
                                     answer.output + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string SambaDomain::SidOf(const std::string& name) const {
    const auto found = sids_.find(name);
    if (found == sids_.end()) {
        throw std::runtime_error("the domain has no " + name);
    }
    return found->second;
}

void SambaDomain::Kinit(const std::string& user, const std::string& password,
                        const std::string& cache, bool forwardable) {
    // -f or -F is given outright because krb5.conf asks for forwardable tickets by default. The
    // password goes in on stdin, ended by a newline.
    const ProcessResult kinit = RunProcess({FindProgram("kinit"), forwardable ? "-f" : "-F", "-c",
                                            "FILE:" + cache, user + "@" + kRealm},
                                           password + "\n");
    // Added before the check, so that the Log() in the error includes kinit's own message.
    toolLog_ += kinit.output;
    if (kinit.exitCode != 0) {
        throw std::runtime_error("kinit " + user + " failed:\n" + Log());
    }
}

std::string SambaDomain::Log() const {
    std::string log = toolLog_;
    // Log() serves to build error texts, so a samba.log that cannot be read is left out instead of
    // hiding the first error.
    try {
        log += ReadFile(Path("samba.log"));
    } catch (...) {
    }
    return log;
}

}  // namespace negauth::harness
