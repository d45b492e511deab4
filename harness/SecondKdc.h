// A second KDC for the realm of the running test program, started and stopped by the test: it
// serves the realm's database on a loopback port of its own, and Config() names a krb5.conf
// that sends clients to it alone. Stopping it is what a host meets when its KDC goes down.
#pragma once

#include <memory>
#include <string>

#include "harness/Process.h"
#include "harness/TemporaryDirectory.h"
#include "harness/TestRealm.h"

namespace negauth::harness {

class SecondKdc {
public:
    explicit SecondKdc(const TestRealm& realm);
    SecondKdc(const SecondKdc&) = delete;
    SecondKdc& operator=(const SecondKdc&) = delete;

    // The krb5.conf to point KRB5_CONFIG at.
    std::string Config() const { return directory_ / "krb5.conf"; }
    // Ends the KDC and waits until its port refuses connections.
    void Stop();
    // The KDC's log, for a failure message.
    std::string Log() const;

private:
    TemporaryDirectory directory_;
    int port_ = 0;
    std::unique_ptr<BackgroundProcess> kdc_;
};

}  // namespace negauth::harness
