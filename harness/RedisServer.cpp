#include "harness/RedisServer.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "harness/Loopback.h"

namespace negauth::harness {

RedisServer::RedisServer(const std::string& folder, std::vector<std::string> arguments)
    : folder_(folder), arguments_(std::move(arguments)), port_(FreeLoopbackPort()) {
    Start();
}

void RedisServer::Start() {
    // Files of its own, so that several servers can share the folder.
    const std::string name = "redis-" + std::to_string(port_);
    std::vector<std::string> argv{FindProgram("redis-server"),
                                  "--port",
                                  std::to_string(port_),
                                  "--bind",
                                  "127.0.0.1",
                                  "--save",
                                  "",
                                  "--appendonly",
                                  "no",
                                  "--dir",
                                  folder_,
                                  "--dbfilename",
                                  name + ".rdb"};
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    server_ = std::make_unique<BackgroundProcess>(argv, folder_ + "/" + name + ".log");
    for (int i = 0; i < 200 && !AcceptsOnLoopback(port_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!AcceptsOnLoopback(port_)) {
        throw std::runtime_error("redis-server did not start; see " + folder_ + "/" + name +
                                 ".log");
    }
}

std::string RedisServer::Cli(const std::vector<std::string>& arguments,
                             const std::string& password) const {
    std::vector<std::string> argv{FindProgram("redis-cli"), "-h", "127.0.0.1", "-p",
                                  std::to_string(port_)};
    if (!password.empty()) {
        argv.insert(argv.end(), {"--no-auth-warning", "-a", password});
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProcess(argv).output;
}

std::string RedisServer::Address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string RedisServer::Url(const std::string& prefix) const {
    return "redis://" + Address() + "/" + prefix;
}

}  // namespace negauth::harness
