#include "proxy/AllowRules.h"

#include <algorithm>
#include <stdexcept>

#include "proxy/SidNames.h"

namespace negauth::proxy {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// An entry that reads as a SID but is none is a typo, never a name: refused rather than kept
// as a name that matches nothing.
bool LooksLikeSid(std::string_view text) {
    return text.size() > 2 && (text[0] == 'S' || text[0] == 's') && text[1] == '-' &&
           text[2] >= '0' && text[2] <= '9';
}

void CheckText(std::string_view entry, const char* what) {
    if (entry.empty()) {
        throw std::invalid_argument(std::string("an empty ") + what);
    }
    if (std::any_of(entry.begin(), entry.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        })) {
        throw std::invalid_argument(std::string("a ") + what + " with a control character");
    }
}

// The identity as the upstream is told it, "user@DOMAIN" or the name alone, split at its last
// '@' (an enterprise name, "a@b.example@REALM", keeps its own): a Basic client that typed
// "alice@AD.TEST" as its name, which PAM checked as such, is the same user@DOMAIN.
struct Spelled {
    std::string_view user;
    std::string_view domain;  // empty for none
};

Spelled Split(std::string_view who) {
    const std::size_t at = who.rfind('@');
    if (at == std::string_view::npos) {
        return {who, {}};
    }
    return {who.substr(0, at), who.substr(at + 1)};
}

bool MatchesUser(std::string_view entry, const Identity& identity, const Spelled& who) {
    if (entry == "*") {
        return true;
    }
    if (LooksLikeSid(entry)) {
        return !identity.userSid.empty() && identity.userSid == entry;
    }
    const Spelled wanted = Split(entry);
    return wanted.user == who.user && EqualsIgnoringCase(wanted.domain, who.domain);
}

}  // namespace

void AllowRules::AddUser(std::string_view entry) {
    CheckText(entry, "user");
    if (LooksLikeSid(entry)) {
        const std::optional<std::string> sid = CanonicalSid(entry);
        if (!sid) {
            throw std::invalid_argument("not a SID: " + std::string(entry));
        }
        users.push_back(*sid);
        return;
    }
    const std::size_t at = entry.rfind('@');
    if (at != std::string_view::npos && (at == 0 || at + 1 == entry.size())) {
        throw std::invalid_argument("a user is user@DOMAIN, a user SID, a name alone or *");
    }
    users.emplace_back(entry);
}

void AllowRules::AddRealm(std::string_view entry) {
    CheckText(entry, "realm");
    if (entry.find('@') != std::string_view::npos) {
        throw std::invalid_argument("a realm is a domain alone, without '@'");
    }
    realms.emplace_back(entry);
}

void AllowRules::AddGroup(std::string_view entry, std::string where) {
    CheckText(entry, "group");
    AllowedGroup group;
    group.where = std::move(where);
    if (LooksLikeSid(entry)) {
        const std::optional<std::string> sid = CanonicalSid(entry);
        if (!sid) {
            throw std::invalid_argument("not a SID: " + std::string(entry));
        }
        group.sid = *sid;
    } else {
        group.name = entry;
    }
    groups.push_back(std::move(group));
}

bool Allows(const AllowRules& rules, const Identity& identity) {
    if (rules.Empty()) {
        return true;
    }
    const std::string told =
        identity.domain.empty() ? identity.user : identity.user + "@" + identity.domain;
    const Spelled who = Split(told);
    const bool user = std::any_of(rules.users.begin(), rules.users.end(), [&](const auto& entry) {
        return MatchesUser(entry, identity, who);
    });
    const bool realm =
        !who.domain.empty() &&
        std::any_of(rules.realms.begin(), rules.realms.end(),
                    [&](const auto& entry) { return EqualsIgnoringCase(entry, who.domain); });
    const bool group =
        std::any_of(rules.groups.begin(), rules.groups.end(), [&](const AllowedGroup& entry) {
            return !entry.sid.empty() && std::find(identity.groups.begin(), identity.groups.end(),
                                                   entry.sid) != identity.groups.end();
        });
    return user || realm || group;
}

}  // namespace negauth::proxy
