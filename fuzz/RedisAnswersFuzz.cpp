// Redis's answers as the replay store reads them, from any bytes: hiredis' reader, fed in two
// pieces split where the input's first byte says, and each reply it gives read as a SET's answer,
// as a sentinel's, as a cluster's slot map and, for an error, as a MOVED or ASK. An address is
// handed out only from an answer of two strings; a map read names a master for some slot, each
// with a host and a port; a redirection names a slot of the cluster's and a port.
#include <hiredis/hiredis.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "replay/RedisAnswers.h"
#include "replay/RedisClusterMap.h"
#include "replay/RedisRedirect.h"
#include "replay/RedisSlot.h"

namespace {

struct ReaderDeleter {
    void operator()(redisReader* reader) const { redisReaderFree(reader); }
};
struct ReplyDeleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t split = data[0] % size;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    std::unique_ptr<redisReader, ReaderDeleter> reader(redisReaderCreate());
    if (!reader) {
        return 0;
    }
    const std::size_t first = split < length ? split : length;
    for (const auto& [from, count] :
         {std::pair{bytes, first}, std::pair{bytes + first, length - first}}) {
        if (redisReaderFeed(reader.get(), from, count) != REDIS_OK) {
            return 0;
        }
        for (;;) {
            void* parsed = nullptr;
            if (redisReaderGetReply(reader.get(), &parsed) != REDIS_OK || parsed == nullptr) {
                break;
            }
            const std::unique_ptr<redisReply, ReplyDeleter> reply(static_cast<redisReply*>(parsed));
            std::string why;
            const negauth::replay::Recorded answer = negauth::replay::AnswerOf(*reply, why);
            if (answer != negauth::replay::Recorded::Fresh &&
                answer != negauth::replay::Recorded::Replayed && why.empty()) {
                std::abort();
            }
            std::string host;
            std::string port;
            why.clear();
            const bool named = negauth::replay::MasterAddressOf(*reply, "replay", host, port, why);
            const bool twoStrings = reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 &&
                                    reply->element[0]->type == REDIS_REPLY_STRING &&
                                    reply->element[1]->type == REDIS_REPLY_STRING;
            if (named != twoStrings || (!named && why.empty())) {
                std::abort();
            }
            negauth::replay::RedisClusterMap map;
            why.clear();
            if (map.Read(*reply, "10.0.0.9", why)) {
                bool served = false;
                for (std::uint32_t slot = 0; slot < negauth::replay::kClusterSlots; ++slot) {
                    const auto* owner = map.Owner(static_cast<std::uint16_t>(slot));
                    if (owner != nullptr && (owner->host.empty() || owner->port.empty())) {
                        std::abort();
                    }
                    served = served || owner != nullptr;
                }
                if (!served || map.Masters().empty()) {
                    std::abort();
                }
            } else if (why.empty() || !map.Masters().empty()) {
                std::abort();
            }
            if (reply->type == REDIS_REPLY_ERROR || reply->type == REDIS_REPLY_STATUS ||
                reply->type == REDIS_REPLY_STRING) {
                const std::string_view text(reply->str, reply->len);
                if (negauth::replay::SlotOfKey(text) >= negauth::replay::kClusterSlots) {
                    std::abort();
                }
                const auto redirect = negauth::replay::RedisRedirect::Parse(text, "10.0.0.9");
                if (redirect && (redirect->slot >= negauth::replay::kClusterSlots ||
                                 redirect->node.host.empty() || redirect->node.port.empty() ||
                                 redirect->node.port == "0")) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
