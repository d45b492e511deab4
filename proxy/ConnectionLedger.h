// What the connections of one process hold that a client could pile up: connections per client
// address, and Negotiate exchanges left unfinished (an NTLM first leg costs the host its
// acceptor state, tens of KB, until the connection goes). Both are bounded per address and the
// exchanges in total; past a bound the oldest unfinished exchange is dropped, so a client that
// opens them by the thousand evicts its own, and a newcomer still gets its turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace negauth::proxy {

struct LedgerLimits {
    std::size_t connectionsPerAddress = 1024;
    std::size_t pendingExchanges = 2048;
    std::size_t pendingPerAddress = 64;
};

class ConnectionLedger {
public:
    explicit ConnectionLedger(LedgerLimits limits) : limits(limits) {}

    // A connection from `address`; false (and nothing counted) when that address has its share.
    bool Open(const std::string& address);
    void Close(const std::string& address);

    // The connection `id` from `address` holds an unfinished exchange; `drop` is called (from
    // any thread, outside the ledger's lock) when it must let it go. Calling again for the same
    // id refreshes nothing: the exchange keeps its age.
    void Pending(std::uint64_t id, const std::string& address, std::function<void()> drop);
    // The exchange ended (finished, refused, dropped, or its connection gone).
    void Settled(std::uint64_t id);

    std::size_t PendingCount();

private:
    struct Exchange {
        std::uint64_t id;
        std::string address;
        std::function<void()> drop;
    };
    using Order = std::list<Exchange>;
    // Unlinks one exchange, handing its drop back.
    std::function<void()> Remove(Order::iterator exchange);

    const LedgerLimits limits;
    std::mutex mutex;
    std::unordered_map<std::string, std::size_t> connections;
    Order oldestFirst;
    std::unordered_map<std::uint64_t, Order::iterator> byId;
    std::unordered_map<std::string, std::size_t> pendingByAddress;
};

}  // namespace negauth::proxy
