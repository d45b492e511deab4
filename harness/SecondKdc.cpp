#include "harness/SecondKdc.h"

#include <unistd.h>
#include "harness/Loopback.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace negauth::harness {
namespace {

// Waits up to 20 s for the port to be in the state wanted.
bool WaitUntil(int port, bool accepting) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (AcceptsOnLoopback(port) != accepting) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

SecondKdc::SecondKdc(const TestRealm& realm) : directory_("negauth-second-kdc") {
    port_ = FreeLoopbackPort();
    const std::string port = std::to_string(port_);
    // The realm's own client configuration with this KDC's address in place of the realm's.
    std::string config = ReadFile(realm.Path("krb5.conf"));
    const std::string address = "kdc = 127.0.0.1:";
    const std::size_t at = config.find(address);
    if (at == std::string::npos) {
        throw std::runtime_error("the realm's krb5.conf names no KDC on the loopback address");
    }
    const std::size_t end = config.find('\n', at);
    config.replace(at, end - at, address + port);
    WriteFile(Config(), config);
    WriteFile(directory_ / "kdc.conf", realm.KdcProfile(port_, directory_ / "kdc.log"));
    {
        const ScopedEnvironment profile("KRB5_KDC_PROFILE", directory_ / "kdc.conf");
        kdc_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{FindProgram("krb5kdc"), "-n"}, directory_ / "kdc.stdout");
    }
    if (!WaitUntil(port_, true)) {
        throw std::runtime_error("the second KDC did not start:\n" + Log());
    }
}

void SecondKdc::Stop() {
    kdc_->Stop();
    if (!WaitUntil(port_, false)) {
        throw std::runtime_error("the second KDC did not stop");
    }
}

std::string SecondKdc::Log() const {
    return ReadFile(directory_ / "kdc.stdout") + ReadFile(directory_ / "kdc.log");
}

}  // namespace negauth::harness
