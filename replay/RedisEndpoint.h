// Where a Redis replay store is and who the library is to it: read from "host", "host:port",
// "[v6]:port" or "redis://[user[:password]@]host[:port][/prefix]", with a password that may come
// from a file instead. The password is never part of a message.
#pragma once

#include <string>

#include "common/SecretBytes.h"

namespace negauth::replay {

struct RedisEndpoint {
    std::string host;
    std::string port = "6379";
    // The URL's path, if it has one.
    std::string prefix;
    bool hasPrefix = false;
    // The ACL user (empty: "default") and its password (empty: no AUTH), percent-decoded.
    std::string user;
    SecretBytes password;

    // False (with `why`) when the text is none of the forms above.
    static bool Parse(const std::string& text, RedisEndpoint& endpoint, std::string& why);

    // Reads the password from `path`: its whole content, without a final line break. False (with
    // `why`) unless it is a regular file of the effective user (not a symbolic link) that others
    // may not read and the group may not write, of at most 4 KiB.
    bool ReadPasswordFile(const std::string& path, std::string& why);
};

}  // namespace negauth::replay
