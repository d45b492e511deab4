// A TCP forwarder on a free loopback port that delays every byte by a fixed time each way: a
// store "far away" on one machine, for the tests and the farm benchmark where network
// namespaces with a delay are not to be had. Its delay can change while it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "common/FileDescriptor.h"

namespace negauth::harness {

class DelayedForwarder {
public:
    // Forwards to 127.0.0.1:targetPort. Throws when it cannot listen.
    DelayedForwarder(int targetPort, std::chrono::milliseconds oneWay);
    ~DelayedForwarder();
    DelayedForwarder(const DelayedForwarder&) = delete;
    DelayedForwarder& operator=(const DelayedForwarder&) = delete;

    int Port() const { return port_; }
    void SetDelay(std::chrono::milliseconds oneWay) { delay_ = oneWay.count(); }

private:
    void Run();

    int targetPort_;
    int port_ = 0;
    std::atomic<long long> delay_;
    std::atomic<bool> stopping_{false};
    FileDescriptor listener_;
    std::thread thread_;
};

}  // namespace negauth::harness
