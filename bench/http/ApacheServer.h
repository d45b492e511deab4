// Apache 2.4 with mod_auth_gssapi (Debian's apache2 and libapache2-mod-auth-gssapi), the peer
// the host is measured against: started from a configuration of its own in a temporary folder,
// on a free loopback port, in the benchmark's realm, never touching the machine's Apache.
#pragma once

#include <memory>
#include <string>

#include "harness/Process.h"
#include "harness/TemporaryDirectory.h"

namespace negauth::bench::http {

class ApacheServer {
public:
    // A temporary folder of its own holds the configuration, copies of the keytab and of
    // krb5.conf, the document served at kPath with `body`, the logs and the replay cache.
    // `connectionBound` is GssapiConnectionBound. Throws when Apache does not start.
    ApacheServer(const std::string& keytab, const std::string& krb5Config, bool connectionBound,
                 const std::string& body);

    int Port() const { return port_; }
    harness::BackgroundProcess& Process() { return *process_; }
    std::string Log() const { return folder_ / "error.log"; }

    // Whether apache2 and mod_auth_gssapi are installed.
    static bool Available();

private:
    harness::TemporaryDirectory folder_;
    std::unique_ptr<harness::BackgroundProcess> process_;
    int port_ = 0;
};

}  // namespace negauth::bench::http
