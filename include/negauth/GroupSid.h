// One group of an authenticated client, as its domain vouched for it.
#pragma once

#include <cstdint>
#include <string>

namespace negauth {

struct GroupSid {
    std::string sid;               // its text, e.g. "S-1-5-21-1004336348-1177238915-682003330-513"
    std::uint32_t attributes = 0;  // SE_GROUP_*: 0x1 mandatory, 0x2 enabled by default, 0x4 enabled
};

}  // namespace negauth
