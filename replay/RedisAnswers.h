// What the Redis replay store makes of Redis's answers, parsed by hiredis' reader from bytes of
// the network: the answer to a SET NX, an error's meaning for the host, a sentinel's master.
// Every field is checked against its type and count before it is read.
#pragma once

#include <hiredis/hiredis.h>

#include <string>
#include <string_view>

#include "replay/ReplayStore.h"

namespace negauth::replay {

// An error reply in Redis's words, with what it means for the host (never a password: Redis
// echoes none).
std::string Explained(std::string_view error);

// The answer to one SET NX: Fresh (OK), Replayed (nil), Full (OOM), else Unavailable with `why`.
Recorded AnswerOf(const redisReply& reply, std::string& why);

// The master's host and port from a "SENTINEL get-master-addr-by-name" answer; false (with `why`)
// for any other answer.
bool MasterAddressOf(const redisReply& reply, const std::string& master, std::string& host,
                     std::string& port, std::string& why);

}  // namespace negauth::replay
