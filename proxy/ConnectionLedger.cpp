/*
 * Counts open connections by address, and keeps unfinished exchanges in a list in order of
 * arrival, with an index by id and a tally by address beside it. One mutex guards all of this, and
 * the three exchange containers change together. Pending evicts what the limits demand before it
 * adds, and Settled takes one exchange out; both unlink through Remove, which expects the mutex to
 * be held.
 */
#include "proxy/ConnectionLedger.h"

#include <vector>

namespace negauth::proxy {

bool ConnectionLedger::Open(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t& count = connections[address];
    if (count >= limits.connectionsPerAddress) {
        // A count of zero gets here only when the limit is zero; the entry operator[] just made is
        // taken out again.
        if (count == 0) {
            connections.erase(address);
        }
        return false;
    }
    ++count;
    return true;
}

void ConnectionLedger::Close(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = connections.find(address);
    if (found != connections.end() && --found->second == 0) {
        connections.erase(found);
    }
}

// The drop is moved out first and the list node erased last, since the node holds the address and
// id the other two erasures read.
std::function<void()> ConnectionLedger::Remove(Order::iterator exchange) {
    std::function<void()> drop = std::move(exchange->drop);
    const auto perAddress = pendingByAddress.find(exchange->address);
    if (perAddress != pendingByAddress.end() && --perAddress->second == 0) {
        pendingByAddress.erase(perAddress);
    }
    byId.erase(exchange->id);
    oldestFirst.erase(exchange);
    return drop;
}

void ConnectionLedger::Pending(std::uint64_t id, const std::string& address,
                               std::function<void()> drop) {
    // Filled under the lock and called after it: the mutex is not recursive, so a drop that called
    // Settled inside it would deadlock.
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (byId.count(id) > 0) {
            return;
        }
        // This address's oldest first, when it has its share; then the oldest of all.
        if (pendingByAddress[address] >= limits.pendingPerAddress) {
            for (auto it = oldestFirst.begin(); it != oldestFirst.end(); ++it) {
                if (it->address == address) {
                    dropped.push_back(Remove(it));
                    break;
                }
            }
        }
        // Stops one short of the limit to leave room for the newcomer: at 2048 of 2048 one goes,
        // and the push makes 2048 again.
        while (!oldestFirst.empty() && oldestFirst.size() >= limits.pendingExchanges) {
            dropped.push_back(Remove(oldestFirst.begin()));
        }
        oldestFirst.push_back(Exchange{id, address, std::move(drop)});
        byId.emplace(id, std::prev(oldestFirst.end()));
        // Looked up afresh, because Remove may have erased this address's entry on reaching zero.
        ++pendingByAddress[address];
    }
    for (auto& call : dropped) {
        if (call) {
            call();
        }
    }
}

void ConnectionLedger::Settled(std::uint64_t id) {
    // Declared before the lock, so whatever the drop captured is destroyed after the mutex is
    // released.
    std::function<void()> unused;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = byId.find(id);
    if (found != byId.end()) {
        unused = Remove(found->second);
    }
}

std::size_t ConnectionLedger::PendingCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return oldestFirst.size();
}

}  // namespace negauth::proxy
