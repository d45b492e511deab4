// A throwaway Redis Cluster of masters (replicas added on demand) on free loopback ports, each
// node's files (its nodes.conf among them) in a folder of its own under the caller's, the 16384
// slots split evenly. Quick to judge: a node is failing after 1 s without an answer. Stopped (every
// node) when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness/RedisServer.h"

namespace negauth::harness {

class RedisCluster {
public:
    // Starts `masters` nodes (each with `arguments` after the harness's own), gives each its
    // slots, joins them and waits until every node serves the whole map. `password`: the nodes'
    // requirepass, for the harness's own commands. Throws when the cluster does not form in time.
    RedisCluster(const std::string& folder, int masters, std::vector<std::string> arguments = {},
                 std::string password = "");
    // The same over TLS only (the certificates and "--tls-cluster", "yes" among `arguments`),
    // the harness's redis-cli given `cliArguments` ("--tls", "--cacert", ...).
    RedisCluster(const std::string& folder, int masters, std::vector<std::string> arguments,
                 std::string password, RedisServer::Transport transport,
                 std::vector<std::string> cliArguments);

    std::size_t Size() const { return nodes_.size(); }
    RedisServer& Node(std::size_t index) { return *nodes_.at(index); }
    // "127.0.0.1:PORT" of every node.
    std::vector<std::string> Addresses() const;
    // redis-cli `arguments` against node `index` (with the password); its output.
    std::string Cli(std::size_t index, const std::vector<std::string>& arguments) const;
    // The keys node `index` holds (DBSIZE).
    long Keys(std::size_t index) const;
    // The node that serves `slot`, by index, as node 0 sees it (node 0 must be up).
    std::size_t OwnerOf(int slot) const;
    // CLUSTER KEYSLOT, as the cluster computes it.
    int SlotOf(const std::string& key) const;

    // Starts one more node, as a replica of master `master` (with `arguments` after the
    // harness's own), and waits until the master streams its writes to it; its index.
    std::size_t AddReplica(std::size_t master, const std::vector<std::string>& arguments = {});

    // Starts moving `slot` to node `to`: IMPORTING there, MIGRATING at its owner, which then
    // answers ASK for a key it does not hold.
    void BeginMove(int slot, std::size_t to);
    // Moves the slot's keys (MIGRATE) and gives the slot to `to` on every node; its old owner
    // then answers MOVED.
    void FinishMove(int slot, std::size_t to);

private:
    std::string Id(std::size_t index) const;
    void WaitUntilServed();
    // Starts node number nodes_.size() with `arguments`; its bus port.
    int StartNode(const std::vector<std::string>& arguments);

    std::string password_;
    std::vector<std::string> cliArguments_;
    std::string folder_;
    std::vector<std::string> arguments_;
    RedisServer::Transport transport_;
    std::vector<std::unique_ptr<RedisServer>> nodes_;
    std::vector<std::string> ids_;  // CLUSTER MYID of each node
};

}  // namespace negauth::harness
