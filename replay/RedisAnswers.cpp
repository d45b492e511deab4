/*
 * Turns replies already parsed by hiredis into results the store can act on and sentences the host
 * can read. AnswerOf sorts the reply to a SET NX, borrowing Explained to add a hint to an error,
 * while MasterAddressOf takes an address out of a sentinel's reply. No state is kept between
 * calls, and why is written only for Full, Unavailable or a false return.
 */
#include "replay/RedisAnswers.h"

namespace negauth::replay {

std::string Explained(std::string_view error) {
    std::string text(error);
    // The word must end at a space or at the end of the text: ASK matches "ASK 3999 host:port" but
    // not "ASKING".
    const auto starts = [&](std::string_view word) {
        return error.starts_with(word) &&
               (error.size() == word.size() || error[word.size()] == ' ');
    };
    if (starts("NOAUTH")) {
        text += " (the server wants a password: give one in the address or a password file)";
    } else if (starts("WRONGPASS")) {
        text += " (the user or password is wrong)";
    } else if (starts("NOPERM")) {
        text += " (the ACL user may not SET these keys)";
    } else if (starts("READONLY")) {
        text += " (the server is a replica: the tags must go to the master)";
    } else if (starts("MOVED") || starts("ASK")) {
        text += " (the server is one node of a Redis Cluster: name it among the cluster nodes)";
    } else if (starts("CLUSTERDOWN")) {
        text += " (the cluster does not serve every slot: a master is down, no replica took over)";
    } else if (starts("TRYAGAIN")) {
        text += " (the cluster is moving the key's slot to another master)";
    }
    // An error with no known first word comes back unchanged.
    return text;
}

Recorded AnswerOf(const redisReply& reply, std::string& why) {
    if (reply.type == REDIS_REPLY_STATUS && std::string_view(reply.str, reply.len) == "OK") {
        return Recorded::Fresh;
    }
    // With NX, Redis answers nil when the key already exists, so the tag was recorded earlier.
    if (reply.type == REDIS_REPLY_NIL) {
        return Recorded::Replayed;
    }
    // Redis at its maxmemory refuses writes: a store without room, as the others' Full.
    if (reply.type == REDIS_REPLY_ERROR &&
        std::string_view(reply.str, reply.len).starts_with("OOM ")) {
        why = "replay store full: " + std::string(reply.str, reply.len);
        return Recorded::Full;
    }
    // Only an error has text worth quoting here; other types, such as an integer, get a fixed
    // sentence.
    why = reply.type == REDIS_REPLY_ERROR
              ? "the replay store refused the command: " +
                    Explained(std::string_view(reply.str, reply.len))
              : std::string("the replay store answered something other than OK or nil");
    // An answer that is not understood must not count as Fresh, since nothing shows that the tag
    // was stored.
    return Recorded::Unavailable;
}

bool MasterAddressOf(const redisReply& reply, const std::string& master, std::string& host,
                     std::string& port, std::string& why) {
    // The count is tested before the elements are indexed. On failure host and port keep their
    // former values.
    if (reply.type == REDIS_REPLY_ARRAY && reply.elements == 2 &&
        reply.element[0]->type == REDIS_REPLY_STRING &&
        reply.element[1]->type == REDIS_REPLY_STRING) {
        host.assign(reply.element[0]->str, reply.element[0]->len);
        port.assign(reply.element[1]->str, reply.element[1]->len);
        return true;
    }
    why = reply.type == REDIS_REPLY_NIL ? "a sentinel knows no master named " + master
          : reply.type == REDIS_REPLY_ERROR
              ? "a sentinel refused: " + std::string(reply.str, reply.len)
              : std::string("a sentinel answered something other than an address");
    return false;
}

}  // namespace negauth::replay
