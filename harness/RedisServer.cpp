#include "harness/RedisServer.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "harness/Loopback.h"

namespace negauth::harness {

RedisServer::RedisServer(const std::string& folder) : folder_(folder), port_(FreeLoopbackPort()) {
    Start();
}

void RedisServer::Start() {
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{FindProgram("redis-server"), "--port", std::to_string(port_),
                                 "--bind", "127.0.0.1", "--save", "", "--appendonly", "no", "--dir",
                                 folder_},
        folder_ + "/redis.log");
    for (int i = 0; i < 200 && !AcceptsOnLoopback(port_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!AcceptsOnLoopback(port_)) {
        throw std::runtime_error("redis-server did not start; see " + folder_ + "/redis.log");
    }
}

std::string RedisServer::Address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string RedisServer::Url(const std::string& prefix) const {
    return "redis://" + Address() + "/" + prefix;
}

}  // namespace negauth::harness
