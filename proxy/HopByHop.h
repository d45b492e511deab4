// Which headers belong to one connection rather than to the message (RFC 9110, 7.6.1): a proxy
// neither forwards them nor those that the Connection header names.
#pragma once

#include <string_view>
#include <vector>

namespace negauth::proxy {

class HopByHop {
public:
    // `connectionHeaders`: the values of every Connection header of the message.
    explicit HopByHop(const std::vector<std::string_view>& connectionHeaders);

    bool Contains(std::string_view name) const;

private:
    std::vector<std::string_view> named;
};

}  // namespace negauth::proxy
