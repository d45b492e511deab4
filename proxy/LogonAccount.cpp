/*
 * Reduces a domain and user to one lower-case key, so that spellings of the same account compare
 * equal.
 */
#include "proxy/LogonAccount.h"

#include <algorithm>

namespace negauth::proxy {
namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

std::string LogonAccount(std::string_view domain, std::string_view user, std::string_view machine) {
    // With machine "PC1", domain "pc1" and user "Alice" give "alice", while domain "CORP" gives
    // "alice@corp".
    const bool local = domain.empty() || domain == "." || SameIgnoringAsciiCase(domain, machine);
    std::string account(user);
    if (!local) {
        account += '@';
        account += domain;
    }
    // Folding comes after the join so that it covers the domain too; non-ASCII letters keep their
    // case.
    std::transform(account.begin(), account.end(), account.begin(), Lower);
    return account;
}

}  // namespace negauth::proxy
