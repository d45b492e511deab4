/*
 * Runs a Redis Cluster as separate redis-server processes and steers it through redis-cli, whose
 * text replies tell it about slots, owners and replication. Construction starts the nodes, deals
 * out the slots, introduces the nodes to each other and waits for them to agree before it records
 * their IDs. nodes_ and ids_ share one index, by which callers name a node; OwnerOf() turns an ID
 * back into it. A slot moves in two calls, BeginMove() and then FinishMove(), so a test can work
 * in the state between them.
 */
#include "harness/RedisCluster.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harness/Loopback.h"

namespace negauth::harness {
namespace {

constexpr int kSlots = 16384;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// From a master's INFO replication: its own offset, or the one its first replica acknowledged
// (-1 when it has none).
long long ReplicationOffset(const std::string& info, bool replica) {
    const std::string field = replica ? "slave0:" : "master_repl_offset:";
    std::size_t at = info.find(field);
    if (at != std::string::npos && replica) {
        const std::size_t end = info.find('\n', at);
        at = info.find("offset=", at);
        at = at < end ? at + 7 : std::string::npos;
    } else if (at != std::string::npos) {
        at += field.size();
    }
    return at == std::string::npos ? -1 : std::stoll(info.substr(at));
}

}  // namespace

RedisCluster::RedisCluster(const std::string& folder, int masters,
                           std::vector<std::string> arguments, std::string password)
    : RedisCluster(folder, masters, std::move(arguments), std::move(password),
                   RedisServer::Transport::Plain, {}) {}

RedisCluster::RedisCluster(const std::string& folder, int masters,
                           std::vector<std::string> arguments, std::string password,
                           RedisServer::Transport transport, std::vector<std::string> cliArguments)
    : password_(std::move(password)),
      cliArguments_(std::move(cliArguments)),
      folder_(folder),
      arguments_(std::move(arguments)),
      transport_(transport) {
    std::vector<int> busPorts;
    for (int i = 0; i < masters; ++i) {
        busPorts.push_back(StartNode({}));
    }
    for (int i = 0; i < masters; ++i) {
        // Multiplying before dividing leaves no gap and no overlap: 3 masters get 0-5460,
        // 5461-10921 and 10922-16383.
        const int first = kSlots * i / masters;
        const int last = kSlots * (i + 1) / masters - 1;
        const std::string answer =
            Cli(static_cast<std::size_t>(i),
                {"cluster", "addslotsrange", std::to_string(first), std::to_string(last)});
        if (Trimmed(answer) != "OK") {
            throw std::runtime_error("CLUSTER ADDSLOTSRANGE: " + answer);
        }
    }
    // Node 0 meets the others, and gossip then makes them known to one another. The bus port is
    // passed because MEET would otherwise assume the port + 10000.
    for (int i = 1; i < masters; ++i) {
        Cli(0, {"cluster", "meet", "127.0.0.1", std::to_string(nodes_[i]->Port()),
                std::to_string(busPorts[i])});
    }
    WaitUntilServed();
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        ids_.push_back(Trimmed(Cli(i, {"cluster", "myid"})));
    }
}

int RedisCluster::StartNode(const std::vector<std::string>& arguments) {
    // A folder each: the node's nodes.conf is written where --dir says.
    const std::string own = folder_ + "/cluster-node-" + std::to_string(nodes_.size());
    std::filesystem::create_directories(own);
    // The bus port of its own: the default (the port + 10000) may be taken, or beyond 65535.
    const int bus = FreeLoopbackPort();
    std::vector<std::string> argv{
        "--cluster-enabled",      "yes",  "--cluster-config-file", "nodes.conf",
        "--cluster-node-timeout", "1000", "--cluster-port",        std::to_string(bus)};
    // Redis lets a later option replace an earlier one, so the shared arguments can override the
    // harness's, and this node's own can override both.
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    nodes_.push_back(std::make_unique<RedisServer>(own, argv, transport_));
    return bus;
}

std::size_t RedisCluster::AddReplica(std::size_t master,
                                     const std::vector<std::string>& arguments) {
    // Taken before StartNode() appends the node, so this is its place in nodes_ and, after the
    // push below, in ids_.
    const std::size_t index = nodes_.size();
    const int bus = StartNode(arguments);
    Cli(0, {"cluster", "meet", "127.0.0.1", std::to_string(nodes_[index]->Port()),
            std::to_string(bus)});
    WaitUntilServed();
    ids_.push_back(Trimmed(Cli(index, {"cluster", "myid"})));
    // It must know the master before it can follow it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // REPLICATE is refused while the node does not know the master's ID, so it is repeated until
    // the answer is OK. The same 20 seconds also cover the wait for the acknowledgement below.
    while (Trimmed(Cli(index, {"cluster", "replicate", Id(master)})) != "OK") {
        if (std::chrono::steady_clock::now() >= until) {
            throw std::runtime_error("the replica did not take its master in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After its first sync a replica acknowledges the master's writes only from its first
    // acknowledgement on, up to a second later, and WAIT counts only those: a write of the
    // master's own slots (taken back at once) must be acknowledged first.
    std::string probe;
    // Keys are tried until one falls in a slot of this master, which would answer MOVED for
    // another's; the master must therefore serve slots already.
    for (int n = 0; probe.empty(); ++n) {
        const std::string key = "sync-probe-" + std::to_string(n);
        if (OwnerOf(SlotOf(key)) == master) {
            probe = key;
        }
    }
    while (std::chrono::steady_clock::now() < until) {
        Cli(master, {"set", probe, "1"});
        Cli(master, {"del", probe});
        // Read after both writes, so that it covers them; the replica has caught up once its
        // acknowledged offset reaches this one. After 40 polls of 50 ms (about 2 s) without that,
        // a fresh write is made, until the deadline.
        const long long written = ReplicationOffset(Cli(master, {"info", "replication"}), false);
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (ReplicationOffset(Cli(master, {"info", "replication"}), true) >= written) {
                return index;
            }
        }
    }
    throw std::runtime_error("the replica did not acknowledge its master's writes in time");
}

std::vector<std::string> RedisCluster::Addresses() const {
    std::vector<std::string> addresses;
    for (const std::unique_ptr<RedisServer>& node : nodes_) {
        addresses.push_back(node->Address());
    }
    return addresses;
}

std::string RedisCluster::Cli(std::size_t index, const std::vector<std::string>& arguments) const {
    // redis-cli's own options must stand before the command, or they would be sent as part of it.
    std::vector<std::string> all = cliArguments_;
    all.insert(all.end(), arguments.begin(), arguments.end());
    return nodes_.at(index)->Cli(all, password_);
}

long RedisCluster::Keys(std::size_t index) const {
    return std::stol(Cli(index, {"dbsize"}));
}

std::string RedisCluster::Id(std::size_t index) const {
    return ids_.at(index);
}

int RedisCluster::SlotOf(const std::string& key) const {
    return std::stoi(Cli(0, {"cluster", "keyslot", key}));
}

std::size_t RedisCluster::OwnerOf(int slot) const {
    // CLUSTER NODES: a line a node, its id first and its slots from the ninth field on, each
    // "N" or "FIRST-LAST" (and "[N->-ID]" while one migrates, not counted here).
    const std::vector<std::string>& ids = ids_;
    std::istringstream lines(Cli(0, {"cluster", "nodes"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> field;
        for (std::string word; fields >> word;) {
            field.push_back(word);
        }
        // A line without slots, such as a replica's, has no ninth field and skips this loop.
        // "0-5460" is split at its dash into 0 and 5460; "5461" has no dash and is both first and
        // last.
        for (std::size_t i = 8; i < field.size(); ++i) {
            if (field[i].starts_with('[')) {
                continue;
            }
            const std::size_t dash = field[i].find('-');
            const int first = std::stoi(field[i].substr(0, dash));
            const int last =
                dash == std::string::npos ? first : std::stoi(field[i].substr(dash + 1));
            if (first <= slot && slot <= last) {
                for (std::size_t node = 0; node < ids.size(); ++node) {
                    if (ids[node] == field[0]) {
                        return node;
                    }
                }
            }
        }
    }
    throw std::runtime_error("no node serves slot " + std::to_string(slot));
}

void RedisCluster::BeginMove(int slot, std::size_t to) {
    const std::size_t from = OwnerOf(slot);
    const std::string text = std::to_string(slot);
    // The target is told first: once the owner is migrating it sends clients there with ASK, and a
    // target not yet importing would send them back with MOVED.
    Cli(to, {"cluster", "setslot", text, "importing", Id(from)});
    Cli(from, {"cluster", "setslot", text, "migrating", Id(to)});
}

void RedisCluster::FinishMove(int slot, std::size_t to) {
    const std::size_t from = OwnerOf(slot);
    const std::string text = std::to_string(slot);
    // One batch is fetched, a key a line, so the slot may hold at most 1000 keys, whose names
    // contain no newline and end in no space.
    std::istringstream keys(Cli(from, {"cluster", "getkeysinslot", text, "1000"}));
    std::vector<std::string> migrate{"migrate", "127.0.0.1", std::to_string(nodes_[to]->Port()),
                                     "",        "0",         "5000"};
    // The password is for the target node. AUTH must come before KEYS, since MIGRATE reads what
    // follows KEYS as key names.
    if (!password_.empty()) {
        migrate.insert(migrate.end(), {"auth", password_});
    }
    migrate.push_back("keys");
    bool any = false;
    for (std::string key; std::getline(keys, key);) {
        if (!Trimmed(key).empty()) {
            migrate.push_back(Trimmed(key));
            any = true;
        }
    }
    // MIGRATE needs at least one key, so an empty slot goes straight to the handover. Keys must be
    // gone before the old owner gets SETSLOT NODE, which it refuses while it still holds some of
    // the slot.
    if (any) {
        const std::string answer = Cli(from, migrate);
        if (Trimmed(answer) != "OK") {
            throw std::runtime_error("MIGRATE: " + answer);
        }
    }
    const std::string id = Id(to);
    // The new owner first, then the old, then the rest: as the cluster's own tools do.
    Cli(to, {"cluster", "setslot", text, "node", id});
    Cli(from, {"cluster", "setslot", text, "node", id});
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (i != to && i != from) {
            Cli(i, {"cluster", "setslot", text, "node", id});
        }
    }
}

void RedisCluster::WaitUntilServed() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        bool served = true;
        for (std::size_t i = 0; i < nodes_.size() && served; ++i) {
            const std::string info = Cli(i, {"cluster", "info"});
            // Both signs are needed: in AddReplica() the old nodes can report an ok state before
            // they have heard of the new one, and the node count shows that they have.
            served = info.find("cluster_state:ok") != std::string::npos &&
                     info.find("cluster_known_nodes:" + std::to_string(nodes_.size())) !=
                         std::string::npos;
        }
        if (served) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the Redis Cluster did not form in time");
}

}  // namespace negauth::harness
