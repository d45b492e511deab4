/*
 * Remembers which master serves each hash slot of a Redis Cluster, as a table of small indexes
 * into a list of distinct masters. Read builds a complete map from a CLUSTER SLOTS answer and
 * replaces the current one only when every range has passed its checks. Assign then corrects
 * single slots, and Owner looks them up. IndexOf joins the two halves: it reuses a listed master
 * or appends a new one, so indexes already stored stay right.
 */
#include "replay/RedisClusterMap.h"

#include <algorithm>
#include <string_view>

#include "replay/RedisSlot.h"

namespace negauth::replay {
namespace {

// A host name is at most 253 bytes; an IPv6 address far less.
constexpr std::size_t kHostLimit = 255;

// Both bounds are inclusive, and a null element simply fails the test.
bool IsInteger(const redisReply* reply, long long least, long long most) {
    return reply != nullptr && reply->type == REDIS_REPLY_INTEGER && reply->integer >= least &&
           reply->integer <= most;
}

// A host the store may ask for: printable, with no space or control byte.
bool IsHostText(std::string_view host) {
    if (host.size() > kHostLimit) {
        return false;
    }
    for (const char c : host) {
        // The cast makes bytes compare as 0 to 255 whether or not char is signed: 0xC3 counts as
        // 195 and is refused.
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

// An owner of -1 marks a slot with no known master.
RedisClusterMap::RedisClusterMap() : owner_(kClusterSlots, -1) {}

bool RedisClusterMap::Read(const redisReply& reply, const std::string& askedHost,
                           std::string& why) {
    if (reply.type == REDIS_REPLY_ERROR) {
        why = "the cluster refused CLUSTER SLOTS: " + std::string(reply.str, reply.len);
        return false;
    }
    // Each range holds one slot at least, so a longer answer is not the cluster's.
    if (reply.type != REDIS_REPLY_ARRAY || reply.elements == 0 || reply.elements > kClusterSlots) {
        why = reply.type == REDIS_REPLY_ARRAY && reply.elements == 0
                  ? "the cluster serves no slot yet"
                  : "the cluster's CLUSTER SLOTS answer is not a list of slot ranges";
        return false;
    }
    // Filled aside, so that a bad range halfway through leaves the map in use untouched.
    RedisClusterMap read;
    for (std::size_t i = 0; i < reply.elements; ++i) {
        const redisReply* range = reply.element[i];
        // The first slot is the lower bound for the last: 0 to 5460 passes, 5460 to 0 does not.
        // This also keeps the loop below within the table.
        if (range == nullptr || range->type != REDIS_REPLY_ARRAY || range->elements < 3 ||
            !IsInteger(range->element[0], 0, kClusterSlots - 1) ||
            !IsInteger(range->element[1], range->element[0]->integer, kClusterSlots - 1)) {
            why = "a range of the cluster's CLUSTER SLOTS answer is not two slots and a master";
            return false;
        }
        const redisReply* master = range->element[2];
        if (master == nullptr || master->type != REDIS_REPLY_ARRAY || master->elements < 2 ||
            master->element[0] == nullptr ||
            (master->element[0]->type != REDIS_REPLY_STRING &&
             master->element[0]->type != REDIS_REPLY_NIL) ||
            !IsInteger(master->element[1], 1, 65535)) {
            why = "a master of the cluster's CLUSTER SLOTS answer is not an endpoint and a port";
            return false;
        }
        RedisNodeName node;
        if (master->element[0]->type == REDIS_REPLY_STRING) {
            node.host.assign(master->element[0]->str, master->element[0]->len);
        }
        // A nil, empty or "?" endpoint stands for the host that was asked; the port still comes
        // from the answer. The host test follows, so it covers the substitute too.
        if (node.host.empty() || node.host == "?") {
            node.host = askedHost;
        }
        if (!IsHostText(node.host)) {
            why = "a master of the cluster's CLUSTER SLOTS answer has no usable host name";
            return false;
        }
        node.port = std::to_string(master->element[1]->integer);
        // Each range adds one master at most, so with a Redis Cluster's 16384 slots the highest
        // index is 16383, which fits an int16_t.
        const auto index = static_cast<std::int16_t>(read.IndexOf(node));
        // Where ranges overlap, the later one wins; slots that no range covers stay at -1.
        for (long long slot = range->element[0]->integer; slot <= range->element[1]->integer;
             ++slot) {
            read.owner_[static_cast<std::size_t>(slot)] = index;
        }
    }
    *this = std::move(read);
    return true;
}

const RedisNodeName* RedisClusterMap::Owner(std::uint16_t slot) const {
    if (slot >= kClusterSlots || owner_[slot] < 0) {
        return nullptr;
    }
    // This points into masters_, so copy the node before the next Read or Assign.
    return &masters_[static_cast<std::size_t>(owner_[slot])];
}

void RedisClusterMap::Assign(std::uint16_t slot, const RedisNodeName& node) {
    // No more masters than slots: the indexes stay small, whatever the MOVED answers name.
    const bool known = std::find(masters_.begin(), masters_.end(), node) != masters_.end();
    // A slot out of range is ignored. At the limit a known master can still be assigned. Masters
    // left without slots stay listed until the next successful Read.
    if (slot < kClusterSlots && (known || masters_.size() < kClusterSlots)) {
        owner_[slot] = static_cast<std::int16_t>(IndexOf(node));
    }
}

std::size_t RedisClusterMap::IndexOf(const RedisNodeName& node) {
    for (std::size_t i = 0; i < masters_.size(); ++i) {
        if (masters_[i] == node) {
            return i;
        }
    }
    masters_.push_back(node);
    return masters_.size() - 1;
}

}  // namespace negauth::replay
