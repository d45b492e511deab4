// Who may reach a location once signed in: lists of users, realms and groups, any entry of any
// list letting an identity through; with no entry at all, everyone who signed in. A location
// that names any list replaces the top level's lists as a whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "proxy/InboundAuth.h"

namespace negauth::proxy {

struct AllowedGroup {
    std::string sid;    // its SID; empty until a group given by name is looked up in the SID map
    std::string name;   // the name it was given by, if any
    std::string where;  // "FILE:LINE: " of the entry, for the error when the name is unknown
};

struct AllowRules {
    // "*" (whoever signed in), a user SID, or the identity as the identity header tells it:
    // "user@DOMAIN" (the user exactly as the mechanism names it, the domain in any case), or a
    // name alone for an identity without a domain.
    std::vector<std::string> users;
    std::vector<std::string> realms;  // the DOMAIN of that spelling, in any case
    std::vector<AllowedGroup> groups;

    bool Empty() const noexcept { return users.empty() && realms.empty() && groups.empty(); }

    // An entry as the config spells it. Raises std::invalid_argument saying why it is none.
    void AddUser(std::string_view entry);
    void AddRealm(std::string_view entry);
    void AddGroup(std::string_view entry, std::string where);
};

bool Allows(const AllowRules& rules, const Identity& identity);

}  // namespace negauth::proxy
