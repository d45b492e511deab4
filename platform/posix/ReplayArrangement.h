// Which replay guard a process's Kerberos acceptors use. MIT's replay cache serves only the
// credentials that keep it: one the library guards itself (NEGAUTH_ACCEPTOR_REPLAY_GUARDED) has
// none, so an acceptor of each kind would accept a token the other had already accepted. While
// an acceptor credential of one kind lives, one of the other kind is therefore refused.
#pragma once

#include <optional>

namespace negauth::platform::posix {

class ReplayArrangement {
public:
    ReplayArrangement() = default;
    ~ReplayArrangement();  // leaves the arrangement it joined
    ReplayArrangement(const ReplayArrangement&) = delete;
    ReplayArrangement& operator=(const ReplayArrangement&) = delete;

    // Counts a live Kerberos acceptor of this kind; false, and nothing counted, while one of the
    // other kind lives. Once per object.
    bool Join(bool guarded);

private:
    std::optional<bool> joined_;
};

}  // namespace negauth::platform::posix
