// A Redis Cluster's routing as the replay store reads it, without a server: the key's slot
// (CRC16 and hash tags), the slot map from CLUSTER SLOTS answers given as Redis's own bytes, the
// MOVED and ASK answers, and the cluster options a guard refuses.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <chrono>
#include <memory>
#include <string>

#include "replay/RedisClusterMap.h"
#include "replay/RedisRedirect.h"
#include "replay/RedisSlot.h"
#include "replay/RedisWire.h"
#include "replay/ReplayGuard.h"

namespace negauth::replay {
namespace {

using namespace std::chrono_literals;

// One reply from RESP bytes, as the store's reader makes it.
Reply Parsed(const std::string& bytes) {
    // An incomplete reply still gives REDIS_OK but leaves `parsed` null, so the null check is what
    // catches bytes cut short. The reader hands the finished object over to the caller, so the
    // returned Reply owns it and outlives the reader freed here.
    Reader reader(redisReaderCreate());
    EXPECT_EQ(redisReaderFeed(reader.get(), bytes.data(), bytes.size()), REDIS_OK);
    void* parsed = nullptr;
    EXPECT_EQ(redisReaderGetReply(reader.get(), &parsed), REDIS_OK);
    EXPECT_NE(parsed, nullptr) << bytes;
    return Reply(static_cast<redisReply*>(parsed));
}

// A range of CLUSTER SLOTS: its slots and its master's endpoint (RESP, `host` already encoded).
std::string Range(int first, int last, const std::string& host, int port) {
    // A range is an array of first slot, last slot and one node, itself an array of host, port and
    // id. `host` goes in raw so that a caller can pass something other than a string: ":5\r\n"
    // puts an integer where the host belongs and still parses as RESP.
    return "*3\r\n:" + std::to_string(first) + "\r\n:" + std::to_string(last) + "\r\n*3\r\n" +
           host + ":" + std::to_string(port) + "\r\n$4\r\nid-1\r\n";
}

// The length is taken from the text, so Bulk("h st") is "$4\r\nh st\r\n". A bad host thus reaches
// the map as a well-formed reply, and it is the map that has to refuse it.
std::string Bulk(const std::string& text) {
    return "$" + std::to_string(text.size()) + "\r\n" + text + "\r\n";
}

TEST(RedisClusterRoutingTest, SlotsAreCrc16OfTheKeyOrItsHashTag) {
    // 0x31C3 is the published check value of the CRC16 variant Redis Cluster uses. Empty input
    // leaves the register at its starting 0.
    EXPECT_EQ(Crc16("123456789"), 0x31C3);
    EXPECT_EQ(Crc16(""), 0);
    // A hash tag is the first {...} with something in it; anything else hashes whole.
    const struct {
        const char* key;
        // The part of `key` whose CRC decides the slot. The tag runs from the first '{' to the
        // first '}' after it: "foo{{bar}}zap" gives "{bar". In "foo{}{bar}" that first pair is
        // empty, so the whole key is hashed and the second pair is not tried.
        const char* hashed;
    } cases[] = {
        {"{user1000}.following", "user1000"},
        {"foo{}{bar}", "foo{}{bar}"},
        {"foo{{bar}}zap", "{bar"},
        {"foo{bar}{zap}", "bar"},
        {"{", "{"},
        {"}{", "}{"},
        {"negauth:replay:00ff", "negauth:replay:00ff"},
    };
    for (const auto& c : cases) {
        // The remainder brings a 16-bit CRC into the slots 0 to 16383. For "123456789" it would
        // change nothing, since 0x31C3 is 12739.
        EXPECT_EQ(SlotOfKey(c.key), Crc16(c.hashed) % 16384) << c.key;
    }
}

TEST(RedisClusterRoutingTest, ASlotMapIsReadFromClusterSlots) {
    RedisClusterMap map;
    // A map that has read nothing owns no slot and answers null, so a caller has to check before
    // dereferencing.
    EXPECT_EQ(map.Owner(0), nullptr);
    std::string why;
    const Reply reply = Parsed("*3\r\n" + Range(0, 5460, Bulk("10.0.0.1"), 7000) +
                               Range(5461, 10922, Bulk("10.0.0.2"), 7000) +
                               // A master whose endpoint the cluster does not know.
                               Range(10923, 16383, "$1\r\n?\r\n", 7002));
    ASSERT_TRUE(map.Read(*reply, "10.0.0.9", why)) << why;
    const struct {
        int slot;
        RedisNodeName owner;
    } owners[] = {{0, {"10.0.0.1", "7000"}},
                  {5460, {"10.0.0.1", "7000"}},
                  {5461, {"10.0.0.2", "7000"}},
                  {10923, {"10.0.0.9", "7002"}},
                  {16383, {"10.0.0.9", "7002"}}};
    // The slots chosen are mostly the edges of ranges, where an off-by-one would show: 5460 still
    // belongs to the first master and 5461 to the second.
    for (const auto& o : owners) {
        ASSERT_NE(map.Owner(static_cast<std::uint16_t>(o.slot)), nullptr) << o.slot;
        EXPECT_EQ(*map.Owner(static_cast<std::uint16_t>(o.slot)), o.owner) << o.slot;
    }
    EXPECT_EQ(map.Masters().size(), 3u);
    // 16384 fits the 16-bit parameter but is one past the last slot, so it must give null rather
    // than index beyond the table.
    EXPECT_EQ(map.Owner(16384), nullptr);

    // A MOVED corrects one slot, to a master known or new.
    map.Assign(5460, {"10.0.0.2", "7000"});
    map.Assign(0, {"10.0.0.4", "7000"});
    EXPECT_EQ(*map.Owner(5460), (RedisNodeName{"10.0.0.2", "7000"}));
    EXPECT_EQ(*map.Owner(0), (RedisNodeName{"10.0.0.4", "7000"}));
    EXPECT_EQ(*map.Owner(1), (RedisNodeName{"10.0.0.1", "7000"}));

    // Any other answer leaves the map as it was.
    const std::string bad[] = {
        "-ERR This instance has cluster support disabled\r\n",
        "*0\r\n",
        "+OK\r\n",
        "*1\r\n" + Range(10, 9, Bulk("h"), 1),
        "*1\r\n" + Range(0, 16384, Bulk("h"), 1),
        "*1\r\n" + Range(-1, 3, Bulk("h"), 1),
        "*1\r\n" + Range(0, 3, Bulk("h"), 0),
        "*1\r\n" + Range(0, 3, Bulk("h"), 65536),
        "*1\r\n" + Range(0, 3, Bulk("h st"), 1),
        "*1\r\n" + Range(0, 3, Bulk(std::string(256, 'h')), 1),
        "*1\r\n" + Range(0, 3, ":5\r\n", 1),
        "*1\r\n*2\r\n:0\r\n:3\r\n",
        "*1\r\n*3\r\n:0\r\n:3\r\n$1\r\nh\r\n",
        "*1\r\n*3\r\n:0\r\n:3\r\n*1\r\n$1\r\nh\r\n",
        "*1\r\n*3\r\n$1\r\n0\r\n:3\r\n*2\r\n$1\r\nh\r\n:1\r\n",
        "*1\r\n:7\r\n",
    };
    // Slot 1 lies inside the many bad ranges that start at 0 and end at 3, so a map that stored a
    // range before finishing its checks would show "h" as the owner. `why` is cleared each time so
    // that an earlier message cannot pass for this one.
    for (const std::string& bytes : bad) {
        why.clear();
        const Reply refused = Parsed(bytes);
        EXPECT_FALSE(map.Read(*refused, "10.0.0.9", why)) << bytes;
        EXPECT_FALSE(why.empty()) << bytes;
        EXPECT_EQ(*map.Owner(1), (RedisNodeName{"10.0.0.1", "7000"})) << bytes;
    }
}

TEST(RedisClusterRoutingTest, RedirectionsAreReadOrLeftAsErrors) {
    const struct {
        const char* error;
        bool redirect;
        bool ask;
        int slot;
        const char* host;
        const char* port;
    } cases[] = {
        {"MOVED 3999 127.0.0.1:6381", true, false, 3999, "127.0.0.1", "6381"},
        {"ASK 0 cache-2.example:7000", true, true, 0, "cache-2.example", "7000"},
        {"MOVED 16383 :7001", true, false, 16383, "10.0.0.9", "7001"},
        {"MOVED 12 ::1:7002", true, false, 12, "::1", "7002"},
        {"MOVED 16384 h:1", false, false, 0, "", ""},
        {"MOVED -1 h:1", false, false, 0, "", ""},
        {"MOVED x h:1", false, false, 0, "", ""},
        {"MOVED 1 h", false, false, 0, "", ""},
        {"MOVED 1 h:0", false, false, 0, "", ""},
        {"MOVED 1 h:65536", false, false, 0, "", ""},
        {"MOVED 1 h:", false, false, 0, "", ""},
        {"MOVED 1", false, false, 0, "", ""},
        {"MOVED 1 h h:1", false, false, 0, "", ""},
        {"MOVEDX 1 h:1", false, false, 0, "", ""},
        {"CLUSTERDOWN The cluster is down", false, false, 0, "", ""},
        {"TRYAGAIN Multiple keys request during rehashing of slot", false, false, 0, "", ""},
    };
    for (const auto& c : cases) {
        const std::optional<RedisRedirect> read = RedisRedirect::Parse(c.error, "10.0.0.9");
        ASSERT_EQ(read.has_value(), c.redirect) << c.error;
        // Rows that are no redirection stop here, and their slot, host and port are only fillers.
        if (read) {
            EXPECT_EQ(read->ask, c.ask) << c.error;
            EXPECT_EQ(read->slot, c.slot) << c.error;
            EXPECT_EQ(read->node, (RedisNodeName{c.host, c.port})) << c.error;
        }
    }
}

TEST(RedisClusterRoutingTest, AGuardIsRefusedForClusterOptionsItCannotServe) {
    // These options are accepted unchanged at the end of the test, so each refusal comes from the
    // one change made to them.
    ReplayStoreOptions base;
    base.kind = ReplayStoreKind::Redis;
    base.clusterNodes = {"127.0.0.1:7000", "127.0.0.1:7001"};
    // Each call starts from a fresh copy of `base`, so changes do not add up from one row to the
    // next.
    const auto with = [&](auto change) {
        ReplayStoreOptions options = base;
        change(options);
        return options;
    };
    const ReplayStoreOptions refused[] = {
        with([](ReplayStoreOptions& o) { o.address = "127.0.0.1:7000"; }),
        with([](ReplayStoreOptions& o) { o.sentinels = {"127.0.0.1:26379"}; }),
        with([](ReplayStoreOptions& o) { o.clusterNodes = {"redis://:pw@127.0.0.1:7000"}; }),
        with([](ReplayStoreOptions& o) { o.clusterNodes = {"redis://127.0.0.1:7000/p:"}; }),
        with([](ReplayStoreOptions& o) {
            o.clusterNodes = {"rediss://127.0.0.1:7000", "127.0.0.1:7001"};
        }),
        with([](ReplayStoreOptions& o) { o.tlsCaFile = "/nonexistent/ca.pem"; }),
        with([](ReplayStoreOptions& o) { o.clusterNodes = {"127.0.0.1:port"}; }),
        with([](ReplayStoreOptions& o) { o.clusterNodes = {"no-such-host.invalid:7000"}; }),
        // One Redis whose host cannot be resolved: refused, not the process ended.
        with([](ReplayStoreOptions& o) {
            // The nodes are cleared because an address beside cluster nodes is refused already, as
            // in the first row, and the host would then not be the reason.
            o.clusterNodes.clear();
            o.address = "redis://no-such-host.invalid/";
        }),
    };
    for (const ReplayStoreOptions& options : refused) {
        std::unique_ptr<ReplayGuard> guard;
        std::string why;
        EXPECT_EQ(ReplayGuard::Create(options, guard, why), Status::InvalidParameter)
            << options.address;
        EXPECT_EQ(guard, nullptr);
        EXPECT_FALSE(why.empty());
    }
    // Nothing needs to listen for the store to be made: it connects on its own thread.
    std::unique_ptr<ReplayGuard> guard;
    std::string why;
    EXPECT_EQ(ReplayGuard::Create(base, guard, why), Status::Ok) << why;
    EXPECT_NE(guard, nullptr);
}

}  // namespace
}  // namespace negauth::replay
