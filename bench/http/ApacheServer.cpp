#include "bench/http/ApacheServer.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "bench/http/Requests.h"
#include "harness/Loopback.h"
#include "harness/Process.h"
#include "harness/TemporaryDirectory.h"

namespace negauth::bench::http {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModules = "/usr/lib/apache2/modules";
// Apache refuses to serve as root; its children then run as this user, who must be able to
// read the keytab and write the replay cache.
constexpr const char* kUnprivilegedUser = "nobody";

std::string Configuration(const std::string& folder, int port, const std::string& keytab,
                          bool connectionBound, bool asRoot) {
    const std::string modules = kModules;
    std::string text = "ServerRoot " + folder +
                       "\n"
                       "ServerName localhost\n"
                       "Listen 127.0.0.1:" +
                       std::to_string(port) +
                       "\n"
                       "PidFile " +
                       folder +
                       "/httpd.pid\n"
                       "ErrorLog " +
                       folder +
                       "/error.log\n"
                       "LogLevel info\n"
                       "DefaultRuntimeDir " +
                       folder +
                       "\n"
                       "Mutex file:" +
                       folder +
                       " default\n"
                       "LoadModule mpm_event_module " +
                       modules +
                       "/mod_mpm_event.so\n"
                       "LoadModule authn_core_module " +
                       modules +
                       "/mod_authn_core.so\n"
                       "LoadModule authz_core_module " +
                       modules +
                       "/mod_authz_core.so\n"
                       "LoadModule authz_user_module " +
                       modules +
                       "/mod_authz_user.so\n"
                       "LoadModule auth_gssapi_module " +
                       modules + "/mod_auth_gssapi.so\n";
    if (asRoot) {
        text += std::string("User ") + kUnprivilegedUser + "\nGroup nogroup\n";
    }
    // Enough threads in every process for all 64 connections from the start: no measurement
    // waits for Apache to spawn more, and the event MPM never closes a keep-alive connection
    // for want of a worker (it does when the process that accepted it has none free).
    // Keep-alive without a request limit, as the host has.
    text +=
        "StartServers 4\n"
        "ServerLimit 16\n"
        "ThreadLimit 64\n"
        "ThreadsPerChild 64\n"
        "MinSpareThreads 256\n"
        "MaxSpareThreads 1024\n"
        "MaxRequestWorkers 1024\n"
        "KeepAlive On\n"
        "MaxKeepAliveRequests 0\n"
        "KeepAliveTimeout 30\n"
        "<Directory />\n"
        "  AllowOverride None\n"
        "</Directory>\n"
        "DocumentRoot " +
        folder +
        "/www\n"
        "<Directory " +
        folder +
        "/www>\n"
        "  AuthType GSSAPI\n"
        "  AuthName \"negauth bench\"\n"
        "  GssapiCredStore keytab:" +
        keytab +
        "\n"
        "  GssapiAllowedMech krb5\n"
        "  GssapiConnectionBound " +
        (connectionBound ? "On" : "Off") +
        "\n"
        "  Require valid-user\n"
        "</Directory>\n";
    return text;
}

void GiveTo(const fs::path& path, const passwd* user) {
    if (user != nullptr && chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
        throw std::runtime_error("cannot hand " + path.string() + " to " + user->pw_name);
    }
}

}  // namespace

bool ApacheServer::Available() {
    try {
        harness::FindProgram("apache2");
    } catch (const std::runtime_error&) {
        return false;
    }
    return fs::exists(fs::path(kModules) / "mod_auth_gssapi.so");
}

ApacheServer::ApacheServer(const std::string& keytab, const std::string& krb5Config,
                           bool connectionBound, const std::string& body)
    : folder_("negauth-apache") {
    const bool asRoot = geteuid() == 0;
    const passwd* user = asRoot ? getpwnam(kUnprivilegedUser) : nullptr;
    if (asRoot && user == nullptr) {
        throw std::runtime_error(std::string("Apache needs the user ") + kUnprivilegedUser);
    }
    const fs::path& root = folder_.path();
    const std::string folder = root.string();
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(root / "www");
    fs::permissions(root / "www", fs::perms::owner_all | fs::perms::group_exec |
                                      fs::perms::others_exec | fs::perms::others_read);
    harness::WriteFile(root / "www" / (kPath + 1), body);
    fs::permissions(root / "www" / (kPath + 1),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // The realm's files sit in a folder only its owner can enter: Apache gets copies.
    fs::copy_file(keytab, root / "keytab");
    GiveTo(root / "keytab", user);
    fs::copy_file(krb5Config, root / "krb5.conf");
    fs::permissions(root / "krb5.conf", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(root / "rcache");
    GiveTo(root / "rcache", user);

    port_ = harness::FreeLoopbackPort();
    harness::WriteFile(root / "httpd.conf",
                       Configuration(folder, port_, root / "keytab", connectionBound, asRoot));
    process_ = std::make_unique<harness::BackgroundProcess>(
        std::vector<std::string>{harness::FindProgram("apache2"), "-d", folder, "-f",
                                 root / "httpd.conf", "-DFOREGROUND"},
        root / "apache.out",
        harness::Environment{{"KRB5_CONFIG", root / "krb5.conf"},
                             {"KRB5RCACHEDIR", root / "rcache"},
                             {"KRB5_KTNAME", "FILE:" + (root / "keytab").string()}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!harness::AcceptsOnLoopback(port_)) {
        if (!process_->Running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("Apache did not start:\n" +
                                     harness::ReadFile(root / "apache.out") +
                                     harness::ReadFile(root / "error.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace negauth::bench::http
