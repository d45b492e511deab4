/*
 * Records replay tags in a Redis Cluster by sending each as a SET NX PX command to the master that
 * serves its key's slot. A caller formats its check and queues it in asked_ under lock_; the one
 * thread in Serve takes the queue, routes each check by the slot map and writes it to that node's
 * connection. A node's `sent` queue follows the order of the commands on its connection, so a
 * reply belongs to the front entry. A check ends when its `done` callback is called, with the
 * answer or with the reason there is none; until then a redirect may send it on to another node.
 */
#include "replay/RedisClusterReplayStore.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <new>

#include "replay/RedisAnswers.h"
#include "replay/RedisConnection.h"
#include "replay/RedisRedirect.h"
#include "replay/RedisSlot.h"
#include "replay/RedisWire.h"

namespace negauth::replay {
namespace {

// As for one Redis: beyond, a check is Unavailable at once.
constexpr std::size_t kAskedLimit = 65536;
// A check follows at most this many MOVED or ASK answers (a MOVED then an ASK, while a slot
// migrates and the map is behind); more is a cluster that does not agree with itself.
constexpr int kRedirectLimit = 2;
// The slot map is asked for again this often while all is well, and at most this often when a
// MOVED or a failure asks for it.
constexpr auto kMapPeriod = std::chrono::seconds(5);
// A burst of MOVED answers sets mapWanted_ many times over, yet the next CLUSTER SLOTS leaves no
// sooner than 100 ms after the last.
constexpr auto kMapGap = std::chrono::milliseconds(100);

using Clock = RedisClusterReplayStore::Clock;
using Check = RedisClusterReplayStore::Check;
using Sent = RedisClusterReplayStore::Sent;
using Node = RedisClusterReplayStore::Node;

std::string NodeText(const RedisNodeName& name) {
    return name.host.find(':') != std::string::npos ? "[" + name.host + "]:" + name.port
                                                    : name.host + ":" + name.port;
}

// Ends a check without an answer from Redis. The callback is moved out first, so the check no
// longer holds it while the caller's code runs; a check must not be failed twice.
void Fail(Check& check, const std::string& why) {
    ReplayStore::RecordDone done = std::move(check.done);
    done(Recorded::Unavailable, why);
}

}  // namespace

// The deleter is a function pointer, so tls_ must be given one even while it holds no context.
// Left null by Create, it makes each connection plain TCP.
RedisClusterReplayStore::RedisClusterReplayStore() : tls_(nullptr, SSL_CTX_free) {}

// Builds the store aside and moves it into `store` only when every step has succeeded, so a
// failure leaves `store` untouched. The thread starts last because it reads the nodes, the login
// and the timeouts without a lock.
bool RedisClusterReplayStore::Create(const std::vector<std::string>& seeds, RedisEndpoint login,
                                     std::string keyPrefix, RedisTimeouts timeouts,
                                     std::unique_ptr<RedisClusterReplayStore>& store,
                                     std::string& why) {
    if (seeds.empty()) {
        why = "a Redis Cluster replay store needs one node of the cluster at least";
        return false;
    }
    std::unique_ptr<RedisClusterReplayStore> created(new RedisClusterReplayStore());
    bool tls = false;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        RedisEndpoint seed;
        if (!RedisEndpoint::Parse(seeds[i], seed, why)) {
            why = "the cluster node " + seeds[i] + ": " + why;
            return false;
        }
        // Each connection uses the store's one login and one key prefix, so those written in a
        // seed would have no effect; the seed is refused instead.
        if (!seed.user.empty() || !seed.password.empty() || seed.hasPrefix) {
            why = "the cluster node " + seeds[i] +
                  " is given a login or a prefix: those come from the store's options";
            return false;
        }
        // The first seed decides on TLS and the later ones must agree: the store has one tls_, and
        // the nodes named later by the cluster come without a scheme.
        if (i > 0 && seed.tls != tls) {
            why = "the cluster's nodes must all be rediss:// or none";
            return false;
        }
        tls = seed.tls;
        auto node = std::make_unique<Node>();
        node->name = {seed.host, seed.port};
        // A seed that does not resolve stops Create, whereas a node that the cluster names later
        // is kept with the reason in `unresolved`.
        if (!Resolve(seed.host, seed.port, node->address, why)) {
            why = "the cluster node " + seeds[i] + " cannot be resolved: " + why;
            return false;
        }
        created->nodes_.push_back(std::move(node));
    }
    if (tls) {
        if (!MakeTlsContext(login, created->tls_, why)) {
            return false;
        }
    } else if (!login.caFile.empty() || !login.certificateFile.empty()) {
        why = "the replay store is given TLS files but its cluster's nodes are not rediss://";
        return false;
    }
    // Moved out only after the TLS context has been made from `login`.
    created->user_ = std::move(login.user);
    created->password_ = std::move(login.password);
    created->keyPrefix_ = std::move(keyPrefix);
    created->timeouts_ = timeouts;
    // Non-blocking, because Serve reads the counter on each turn, also when nobody has written to
    // it; a blocking read would hang the thread there.
    created->wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!created->wake_) {
        why = ErrorText("the replay store's thread cannot be woken", errno);
        return false;
    }
    // From here nodes_, the map and the connections belong to the thread. The raw pointer stays
    // good: moving the unique_ptr does not move the store, and the destructor joins the thread
    // before any member goes.
    created->thread_ = std::thread([store = created.get()] { store->Serve(); });
    store = std::move(created);
    return true;
}

// Stops the thread and waits for it. Checks still queued or in flight are answered Unavailable on
// that thread first, so callbacks can run while the destructor waits.
RedisClusterReplayStore::~RedisClusterReplayStore() {
    // A store refused by Create has no thread yet.
    if (!thread_.joinable()) {
        return;
    }
    {
        // With the flag set under lock_, no check is left behind: one queued earlier is taken by
        // the thread in the same locked step that reads stopping_, and a later one is refused by
        // RecordAsync.
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

// Formats the check on the caller's thread and leaves the network to Serve. `done` runs on the
// store's thread, or on the caller's before this returns when the check is refused, so it should
// be quick: while it runs on the store's thread, no other check moves on.
void RedisClusterReplayStore::RecordAsync(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                                          RecordDone done) {
    Check check;
    const std::string key = keyPrefix_ + HexOf(tag);
    // Taken from the whole key, prefix included, since that is the key the cluster itself hashes.
    check.slot = SlotOfKey(key);
    // An array of six: SET, the key, the value 1, NX, PX and the milliseconds. NX makes the test
    // and the write one step, so that of two hosts sending the same tag only one finds it new.
    check.command = "*6\r\n$3\r\nSET\r\n";
    AppendBulk(check.command, key);
    check.command += "$1\r\n1\r\n$2\r\nNX\r\n$2\r\nPX\r\n";
    // Redis refuses a PX of zero or less, so a lifetime already used up is recorded as 1 ms.
    AppendBulk(check.command, std::to_string(lifetime.count() > 0 ? lifetime.count() : 1));
    if (timeouts_.replica.count() > 0) {
        // WAIT travels in the same bytes as its SET, so no other command comes between them on the
        // connection. A replica wait of 100 ms gives WAIT 1 100: one replica, within 100 ms.
        check.command += "*3\r\n$4\r\nWAIT\r\n$1\r\n1\r\n";
        AppendBulk(check.command, std::to_string(timeouts_.replica.count()));
    }
    check.done = std::move(done);
    bool first = false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!stopping_ && asked_.size() < kAskedLimit) {
            // Only the check that finds the queue empty has to wake the thread. Serve takes the
            // whole queue at once, so the checks that come behind it are taken along.
            first = asked_.empty();
            asked_.push_back(std::move(check));
            queued = true;
        }
    }
    if (!queued) {
        // Called with lock_ released, so a callback that records another tag does not deadlock.
        // `check` is still whole here, as it is moved only when it is queued.
        Fail(check, "the replay store has too many checks waiting for it (or is closing)");
        return;
    }
    if (first) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }
}

// The blocking form of RecordAsync. It must not be called on the store's own thread, for instance
// from a `done` callback: that thread would wait for an answer only it can give.
Recorded RedisClusterReplayStore::Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                                         std::string& why) {
    struct Answer {
        std::mutex lock;
        std::condition_variable given;
        bool done = false;
        Recorded answer = Recorded::Unavailable;
        std::string why;
    };
    // Shared with the callback, because the waiting thread may return and drop its share while the
    // callback is still letting go of the lock.
    const auto answer = std::make_shared<Answer>();
    RecordAsync(tag, lifetime, [answer](Recorded recorded, std::string reason) {
        std::lock_guard<std::mutex> lock(answer->lock);
        answer->answer = recorded;
        answer->why = std::move(reason);
        answer->done = true;
        answer->given.notify_one();
    });
    // The store's thread answers every check by a deadline, so this wait is bounded.
    std::unique_lock<std::mutex> lock(answer->lock);
    // The condition also covers a callback that ran before the wait began, as it does when the
    // check was refused.
    answer->given.wait(lock, [&] { return answer->done; });
    why = std::move(answer->why);
    return answer->answer;
}

// With a retry of 100 ms and a ceiling of 1000 ms, the first failure gives 50 to 100 ms, the
// second 100 to 200 and the fifth 500 to 1000. It also counts the failure; Answered sets the count
// back to zero.
std::chrono::milliseconds RedisClusterReplayStore::NextRetry(unsigned& failures) {
    // As for one Redis: doubling up to the ceiling, a random point in the span's second half.
    const std::int64_t first = timeouts_.retry.count();
    const std::int64_t ceiling = std::max(first, timeouts_.retryCeiling.count());
    std::int64_t wait = first;
    // The doubling stops once the ceiling is reached, so a long row of failures does not keep
    // multiplying.
    for (unsigned doubled = 0; doubled < failures && wait < ceiling; ++doubled) {
        wait *= 2;
    }
    wait = std::min(wait, ceiling);
    if (failures < 64) {
        ++failures;
    }
    if (wait <= 1) {
        return std::chrono::milliseconds(wait);
    }
    // For an odd wait the lower bound rounds up: 5 ms gives 3 to 5.
    std::uniform_int_distribution<std::int64_t> half(wait - wait / 2, wait);
    return std::chrono::milliseconds(half(jitter_));
}

// Finds a node by the exact text of its host and port, or adds it. A name and an address for the
// same server are therefore two nodes with a connection each. A node that does not resolve is
// added too, so that SendTo can fail its checks with the stored reason instead of looking it up
// each time.
Node& RedisClusterReplayStore::NodeNamed(const RedisNodeName& name) {
    for (const std::unique_ptr<Node>& node : nodes_) {
        if (node->name == name) {
            return *node;
        }
    }
    auto node = std::make_unique<Node>();
    node->name = name;
    if (!Resolve(name.host, name.port, node->address, node->unresolved)) {
        node->unresolved =
            "the cluster node " + NodeText(name) + " cannot be resolved: " + node->unresolved;
    }
    // Growing nodes_ leaves each Node in place, so references to nodes live on, but iterators over
    // nodes_ do not. Serve therefore walks `polled`, not nodes_, while answers may add nodes.
    nodes_.push_back(std::move(node));
    return *nodes_.back();
}

// Closes the connection and ends what was in flight on it. The checks fail rather than go out
// again: the node may have taken the SET already, and a second one would find that tag and look
// like a replay. With `wait` false the node may be connected to again at once, and no failure is
// counted.
void RedisClusterReplayStore::NodeDown(Node& node, const std::string& why, bool wait,
                                       Clock::time_point now) {
    const std::string text = why + " (cluster node " + NodeText(node.name) + ")";
    node.connection.reset();
    node.lastFailure = text;
    node.retryAt = wait ? now + NextRetry(node.failures) : now;
    std::deque<Sent> sent;
    // The queue must empty together with the connection, or old entries would be matched with the
    // replies of the next one.
    sent.swap(node.sent);
    for (Sent& entry : sent) {
        if (entry.kind == Sent::Kind::Check) {
            Fail(entry.check, text);
        } else if (entry.kind == Sent::Kind::Slots) {
            // Without this AskForMap would wait for an answer that cannot come. Moving mapFrom_ on
            // lets the next request start at another node.
            mapAsked_ = false;
            mapFailure_ = text;
            ++mapFrom_;
        }
    }
    // A master that went may have a replica promoted in its place: the map tells.
    mapWanted_ = true;
}

// Connects if need be and hands the command to the connection's buffer; the bytes leave on a later
// flush. When there is no connection to be had, a check fails here at once with the reason.
void RedisClusterReplayStore::SendTo(Node& node, Sent sent, Clock::time_point now) {
    std::string why;
    if (!node.connection && !node.unresolved.empty()) {
        why = node.unresolved;
    } else if (!node.connection && now < node.retryAt) {
        why = "the replay store failed moments ago (" + node.lastFailure +
              "); it is asked again after the retry interval";
    } else if (!node.connection) {
        // Not ready yet: what is sent meanwhile gathers in the connection and goes out after the
        // login.
        node.connection = std::make_unique<RedisConnection>(node.address, node.name.host,
                                                            tls_.get(), user_, password_);
        if (!node.connection->Start(now + timeouts_.connect, why)) {
            // NodeDown drops the connection again, which leads to the refusal below.
            NodeDown(node, why, true, now);
            why = node.lastFailure;
        }
    }
    if (!node.connection) {
        if (sent.kind == Sent::Kind::Check) {
            Fail(sent.check, why);
        } else if (sent.kind == Sent::Kind::Slots) {
            mapAsked_ = false;
            mapFailure_ = why;
            ++mapFrom_;
        }
        return;
    }
    // A command sent while the connection is made waits for it, then for its own answer.
    sent.deadline = (node.connection->Ready() ? now : node.connection->Deadline()) +
                    timeouts_.command +
                    (sent.kind == Sent::Kind::Check ? timeouts_.replica : Clock::duration{});
    switch (sent.kind) {
        case Sent::Kind::Check:
            node.connection->Send(sent.check.command);
            break;
        case Sent::Kind::Asking:
            node.connection->Send("*1\r\n$6\r\nASKING\r\n");
            break;
        case Sent::Kind::Slots:
            node.connection->Send("*2\r\n$7\r\nCLUSTER\r\n$5\r\nSLOTS\r\n");
            break;
    }
    // One entry per command, in the order of sending, which Answered relies on. A check with a
    // WAIT is one entry for two replies.
    node.sent.push_back(std::move(sent));
}

// Sends a new check to its slot's master. Before the first map it is parked instead; each parked
// check gets the same allowance, so waiting_ stays in order of deadline and Serve need look only
// at its front.
void RedisClusterReplayStore::Route(Check check, Clock::time_point now) {
    if (!mapKnown_) {
        check.deadline = now + timeouts_.connect + timeouts_.command;
        waiting_.push_back(std::move(check));
        mapWanted_ = true;
        return;
    }
    const RedisNodeName* owner = map_.Owner(check.slot);
    if (owner == nullptr) {
        // The check fails at once, but a new map is asked for, so that later checks of this slot
        // may find a master.
        mapWanted_ = true;
        Fail(check, "no master of the replay store's cluster serves slot " +
                        std::to_string(check.slot) + " (the cluster's slot map has none for it)");
        return;
    }
    SendTo(NodeNamed(*owner), Sent{Sent::Kind::Check, std::move(check), {}}, now);
}

// Keeps at most one CLUSTER SLOTS in flight. If a MOVED comes 40 ms after the last request, the
// next leaves at 100 ms; if nothing asks for it, at 5 s.
void RedisClusterReplayStore::AskForMap(Clock::time_point now) {
    if (mapAsked_ || now < mapNotBefore_ || (!mapWanted_ && now < mapDue_)) {
        return;
    }
    // From the node that answered last, else the next one that may be asked now: the seeds,
    // then the masters the map named.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        // mapFrom_ may have run past the end, and the remainder brings it round: with three nodes
        // and mapFrom_ at 2, the order is 2, 0, 1.
        Node& node = *nodes_[(mapFrom_ + i) % nodes_.size()];
        if (!node.unresolved.empty() || (!node.connection && now < node.retryAt)) {
            continue;
        }
        mapFrom_ = (mapFrom_ + i) % nodes_.size();
        // These are set before SendTo, which undoes them when the connection fails at once: it
        // clears mapAsked_ and, through NodeDown, sets mapWanted_. Set afterwards, they would hide
        // that failure.
        mapAsked_ = true;
        mapWanted_ = false;
        mapNotBefore_ = now + kMapGap;
        mapDue_ = now + kMapPeriod;
        SendTo(node, Sent{Sent::Kind::Slots, {}, {}}, now);
        return;
    }
    // Every node failed moments ago: the checks that wait for a first map get the policy now
    // rather than at their deadline.
    std::deque<Check> waiting;
    waiting.swap(waiting_);
    for (Check& check : waiting) {
        Fail(check, "no node of the replay store's cluster gave its slot map: " + mapFailure_);
    }
    // The map is still wanted, so without this pause Serve would reckon a sleep of zero and spin
    // until some node's retry wait is over.
    mapNotBefore_ = now + kMapGap;
}

// Matches one reply with the front of node.sent, as Redis answers a connection's commands in
// order. A check with a WAIT passes here twice: the SET's reply is put by, and the WAIT's brings
// the decision.
void RedisClusterReplayStore::Answered(Node& node, Reply reply, Clock::time_point now) {
    // Replies that no longer line up with commands could give one check another's answer, so the
    // connection is given up.
    if (node.sent.empty()) {
        NodeDown(node, "the replay store answered a command it was not sent", true, now);
        return;
    }
    Sent sent = std::move(node.sent.front());
    node.sent.pop_front();
    if (sent.kind == Sent::Kind::Asking) {
        // Its refusal, if any, shows in the answer to the command it goes before.
        return;
    }
    if (sent.kind == Sent::Kind::Slots) {
        mapAsked_ = false;
        std::string why;
        // After an answer that cannot be read the old map stays in use, and the next node is
        // asked.
        if (!map_.Read(*reply, node.name.host, why)) {
            mapFailure_ = why + " (cluster node " + NodeText(node.name) + ")";
            mapWanted_ = true;
            ++mapFrom_;
            return;
        }
        mapKnown_ = true;
        // The map names every master: the idle connections to nodes it no longer names close.
        for (const std::unique_ptr<Node>& other : nodes_) {
            if (other->connection && other->sent.empty() &&
                std::find(map_.Masters().begin(), map_.Masters().end(), other->name) ==
                    map_.Masters().end()) {
                // This may be the very node that gave the map, such as a seed that is a replica,
                // so Serve tests node.connection again after Answered.
                other->connection.reset();
            }
        }
        std::deque<Check> waiting;
        waiting.swap(waiting_);
        for (Check& check : waiting) {
            Route(std::move(check), now);
        }
        return;
    }
    // Any answer to a check, even an error, ends the row of failures; an answer to CLUSTER SLOTS
    // does not.
    node.failures = 0;
    Check& check = sent.check;
    const bool waits = timeouts_.replica.count() > 0;
    if (waits && !check.setAnswer) {
        check.setAnswer = std::move(reply);
        // Back to the front, since the WAIT's reply comes next on this connection. The deadline
        // set on sending already covers both.
        node.sent.push_front(std::move(sent));
        return;
    }
    // With WAIT: the SET's answer decides, the WAIT's only whether a new tag counts.
    Reply waited;
    if (waits) {
        waited = std::move(reply);
        // The move leaves setAnswer empty, so a check sent on to another node takes the next reply
        // as its SET's again.
        reply = std::move(check.setAnswer);
    }
    if (reply->type == REDIS_REPLY_ERROR) {
        const std::optional<RedisRedirect> redirect =
            RedisRedirect::Parse(std::string_view(reply->str, reply->len), node.name.host);
        // The first and the second redirect are followed; a third ends the check below.
        if (redirect && check.redirects < kRedirectLimit) {
            ++check.redirects;
            Node& target = NodeNamed(redirect->node);
            // MOVED is lasting, so the map is corrected for the checks that follow. ASK holds for
            // this one command while the slot migrates: the map stays, and ASKING must go just
            // before the check, as it admits only the next command.
            if (!redirect->ask) {
                map_.Assign(redirect->slot, redirect->node);
                mapWanted_ = true;
            } else {
                SendTo(target, Sent{Sent::Kind::Asking, {}, {}}, now);
            }
            // The whole command goes again, WAIT included, with a new deadline. The node that
            // redirected it did not carry out the SET, so the tag cannot meet itself.
            SendTo(target, Sent{Sent::Kind::Check, std::move(check), {}}, now);
            return;
        }
        if (redirect) {
            mapWanted_ = true;
            RecordDone done = std::move(check.done);
            done(Recorded::Unavailable,
                 "the replay store's cluster sent the check on once more after " +
                     std::to_string(kRedirectLimit) +
                     " times: " + std::string(reply->str, reply->len) + " (cluster node " +
                     NodeText(node.name) + ")");
            return;
        }
        if (std::string_view(reply->str, reply->len).starts_with("CLUSTERDOWN")) {
            mapWanted_ = true;
        }
    }
    std::string why;
    Recorded answer = AnswerOf(*reply, why);
    // Only a new tag needs a replica: one already there was refused either way.
    if (waits && answer == Recorded::Fresh &&
        (waited->type != REDIS_REPLY_INTEGER || waited->integer < 1)) {
        // The SET is not undone: the master still holds the tag until it expires.
        answer = Recorded::Unavailable;
        why = waited->type == REDIS_REPLY_INTEGER
                  ? "no replica of the replay store took the tag within " +
                        Milliseconds(timeouts_.replica) +
                        " (WAIT answered 0): a failover could lose it"
              : waited->type == REDIS_REPLY_ERROR
                  ? "the replay store refused WAIT: " +
                        Explained(std::string_view(waited->str, waited->len))
                  : std::string("the replay store answered WAIT with something else");
    }
    if (answer == Recorded::Unavailable || answer == Recorded::Full) {
        why += " (cluster node " + NodeText(node.name) + ")";
    }
    RecordDone done = std::move(check.done);
    done(answer, std::move(why));
}

// Each turn takes the new checks, routes them, asks for the map if it is due, flushes, and sleeps
// in poll. Answers are read before deadlines are judged, so one that has already arrived is not
// lost to a timeout.
void RedisClusterReplayStore::Serve() {
    std::vector<pollfd> entries;
    std::vector<Node*> polled;
    std::vector<Reply> replies;
    for (;;) {
        std::uint64_t wakes = 0;
        // Drained before the queue is taken. The other way round, a check queued in between would
        // lose its wake and lie there until poll ended for another reason.
        [[maybe_unused]] const ssize_t drained = ::read(wake_.get(), &wakes, sizeof wakes);
        std::deque<Check> taken;
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            taken.swap(asked_);
            stopping = stopping_;
        }
        Clock::time_point now = Clock::now();
        // A check can be in three places now: just taken, waiting for the map, or in flight on a
        // node. Each is emptied here, and RecordAsync lets no more in.
        if (stopping) {
            for (Check& check : taken) {
                Fail(check, "the replay store is closing");
            }
            for (Check& check : waiting_) {
                Fail(check, "the replay store is closing");
            }
            for (const std::unique_ptr<Node>& node : nodes_) {
                NodeDown(*node, "the replay store is closing", false, now);
            }
            return;
        }
        for (Check& check : taken) {
            Route(std::move(check), now);
        }
        AskForMap(now);
        // One flush after all the routing, so that the checks of many threads leave together. A
        // connection not yet ready keeps its bytes.
        for (const std::unique_ptr<Node>& node : nodes_) {
            std::string why;
            if (node->connection && !node->connection->Flush(why)) {
                NodeDown(*node, why, true, now);
            }
        }

        // Sleep until a socket or an asker needs the thread, or the next deadline.
        Clock::time_point until = now + std::chrono::seconds(1);
        if (!mapAsked_) {
            until = std::min(until, std::max(mapWanted_ ? mapNotBefore_ : mapDue_, now));
        }
        if (!waiting_.empty()) {
            until = std::min(until, waiting_.front().deadline);
        }
        entries.assign(1, pollfd{wake_.get(), POLLIN, 0});
        // Runs in step with `entries`; the first place is the wake descriptor's and has no node.
        polled.assign(1, nullptr);
        for (const std::unique_ptr<Node>& node : nodes_) {
            if (!node->connection) {
                continue;
            }
            if (!node->connection->Ready()) {
                until = std::min(until, node->connection->Deadline());
            }
            if (!node->sent.empty()) {
                until = std::min(until, node->sent.front().deadline);
            }
            entries.push_back(pollfd{node->connection->Socket(), node->connection->Events(), 0});
            polled.push_back(node.get());
        }
        // Rounded up, since 0.4 ms rounded down would be 0 and poll would return at once, again
        // and again, until the deadline came.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int woken = ::poll(entries.data(), entries.size(),
                                 left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000)));
        now = Clock::now();
        for (std::size_t i = 1; woken > 0 && i < entries.size(); ++i) {
            Node& node = *polled[i];
            // A map read for an earlier node in this same pass may have closed this connection
            // since poll returned.
            if (entries[i].revents == 0 || !node.connection) {
                continue;
            }
            replies.clear();
            std::string why;
            const bool alive = node.connection->Progress(entries[i].revents, replies, why);
            // Its answers first: they came before the failure.
            for (Reply& reply : replies) {
                Answered(node, std::move(reply), now);
            }
            if (!alive && node.connection) {
                // A server that closed a connection long in use (a restart, an idle timeout)
                // is tried again at once; one that closes every new one waits.
                const Clock::time_point since = node.connection->ReadySince();
                // With a retry of 100 ms, a connection ready for ten minutes that closes with
                // nothing in flight may be replaced at once. One that was never ready, closed
                // within 100 ms of being ready, or had commands in flight makes the node wait.
                const bool fresh = since == Clock::time_point{} || now - since < timeouts_.retry;
                NodeDown(node, why, fresh || !node.sent.empty(), now);
            }
        }
        for (const std::unique_ptr<Node>& node : nodes_) {
            if (!node->connection) {
                continue;
            }
            // SendTo counts a command's time from the end of this deadline, so a slow connect, TLS
            // handshake or login is reported as such and not as a late answer.
            if (!node->connection->Ready() && now >= node->connection->Deadline()) {
                NodeDown(*node,
                         "connecting to the replay store timed out (timeout: " +
                             Milliseconds(timeouts_.connect) + ")",
                         true, now);
            } else if (!node->sent.empty() && now >= node->sent.front().deadline) {
                // The late reply could still come, and closing the connection keeps it from being
                // matched with another check. The other checks in flight on the node fail with it.
                NodeDown(*node,
                         "the replay store did not answer in time (timeout: " +
                             Milliseconds(timeouts_.command) + ")",
                         true, now);
            }
        }
        while (!waiting_.empty() && now >= waiting_.front().deadline) {
            Check check = std::move(waiting_.front());
            waiting_.pop_front();
            Fail(check, "no node of the replay store's cluster gave its slot map in time" +
                            (mapFailure_.empty() ? std::string() : ": " + mapFailure_));
        }
    }
}

}  // namespace negauth::replay
