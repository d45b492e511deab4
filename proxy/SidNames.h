// The names an administrator gives group SIDs, read from a file of one "SID NAME" a line, so
// that a location may allow a group by name and the upstream may be told the names of a
// client's groups. A name is matched in any ASCII case; a SID and a name appear once each.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace negauth::proxy {

// "S-1-5-21-1-2-3-513" as one spelling: an 's' made 'S', each number in decimal without
// leading zeros. None for a text that is not a SID (a revision other than 1, a number out of
// range, more than 15 sub-authorities, anything else in between).
std::optional<std::string> CanonicalSid(std::string_view text);

// A line of the file that cannot be read: the message begins with "SOURCE:LINE: ".
class SidNamesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SidNames {
public:
    // The largest file taken, and the longest name.
    static constexpr std::size_t kMaxBytes = 1 << 20;
    static constexpr std::size_t kMaxName = 256;

    // Reads the file's text; `source` names it in the errors. Raises SidNamesError.
    static SidNames Parse(std::string_view text, const std::string& source);

    // The name of `sid` (in its canonical spelling), or null.
    const std::string* NameOf(std::string_view sid) const;
    // The SID named `name`, in any ASCII case, or null.
    const std::string* SidOf(std::string_view name) const;
    std::size_t Size() const noexcept { return names.size(); }

private:
    std::map<std::string, std::string, std::less<>> names;  // SID to name
    std::map<std::string, std::string, std::less<>> sids;   // name, ASCII lower case, to SID
};

}  // namespace negauth::proxy
