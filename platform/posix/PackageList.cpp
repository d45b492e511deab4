#include "platform/posix/PackageList.h"

#include "platform/posix/Utf.h"

namespace negauth::platform::posix {
namespace {

std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && text.front() == u' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == u' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<AllowedPackages> ReadPackageList(std::u16string_view list) {
    AllowedPackages named{false, false};
    AllowedPackages excluded{false, false};
    bool anyNamed = false;
    while (!list.empty()) {
        const std::size_t comma = list.find(u',');
        std::u16string_view entry = Trimmed(list.substr(0, comma));
        list = comma == std::u16string_view::npos ? std::u16string_view() : list.substr(comma + 1);
        if (entry.empty()) {
            continue;
        }
        const bool exclude = entry.front() == u'!';
        if (exclude) {
            entry = Trimmed(entry.substr(1));
        }
        AllowedPackages& mark = exclude ? excluded : named;
        if (SameIgnoringAsciiCase(entry, u"Kerberos")) {
            mark.kerberos = true;
        } else if (SameIgnoringAsciiCase(entry, u"NTLM")) {
            mark.ntlm = true;
        } else {
            return std::nullopt;
        }
        anyNamed = anyNamed || !exclude;
    }
    if (!anyNamed) {
        named = {true, true};
    }
    return AllowedPackages{named.kerberos && !excluded.kerberos, named.ntlm && !excluded.ntlm};
}

}  // namespace negauth::platform::posix
