/*
 * Reads a TOML file into Options by handing each top-level key to the setter of the flag of the
 * same name, so that file and command line share their checks. ReadConfig passes listener and
 * location to ReadListeners and ReadLocations, which build one struct per table and try flag-like
 * values on a scratch Options first. Values travel as text paired with their TOML node, which lets
 * a message name the line at fault. The code counts on Usage not returning: whatever follows a
 * call to it takes the check as passed.
 */
#include "proxy/ConfigFile.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "proxy/OptionSetters.h"
#include "proxy/RequestPath.h"
#include "proxy/Verifier.h"

namespace negauth::proxy {
namespace {

// A TOML value as the command line would spell it: text as it is, a number in decimal, a
// boolean as on or off.
std::optional<std::string> Spelled(const toml::node& node) {
    // A float, a date, a table or an array inside an array matches none of the three and gives
    // nullopt, which SpellingsOf turns into an error.
    if (const auto* text = node.as_string()) {
        return text->get();
    }
    if (const auto* number = node.as_integer()) {
        return std::to_string(number->get());
    }
    if (const auto* flag = node.as_boolean()) {
        return flag->get() ? "on" : "off";
    }
    return std::nullopt;
}

std::string Where(const std::string& path, const toml::source_region& region) {
    return path + ":" + std::to_string(region.begin.line) + ": ";
}

using Spellings = std::vector<std::pair<const toml::node*, std::string>>;

// A setting's values as the command line would spell them, an array giving one per element as
// a repeated flag does.
Spellings SpellingsOf(const std::string& path, const std::string& name, const toml::node& node) {
    // Each text keeps a pointer to its own node, so that an error in the third element of a long
    // array names that element's line. The pointers lead into the parsed file, which must outlive
    // the result. An empty array gives an empty result, and each caller decides what that means.
    std::vector<const toml::node*> values;
    if (const auto* array = node.as_array()) {
        for (const toml::node& element : *array) {
            values.push_back(&element);
        }
    } else {
        values.push_back(&node);
    }
    Spellings spelled;
    for (const toml::node* element : values) {
        const std::optional<std::string> value = Spelled(*element);
        if (!value) {
            Usage(Where(path, element->source()) + name + " takes text, a number or true/false");
        }
        spelled.emplace_back(element, *value);
    }
    return spelled;
}

// The one value of a setting of a section.
std::string OneValue(const std::string& path, const std::string& name, const toml::node& node) {
    // With arrays refused, SpellingsOf returns exactly one entry, so front() is valid; an empty
    // array would leave it nothing to read.
    if (node.is_array()) {
        Usage(Where(path, node.source()) + name + " takes one value here");
    }
    return SpellingsOf(path, name, node).front().second;
}

const toml::table& SectionTable(const std::string& path, const std::string& name,
                                const toml::node& node) {
    // Reached for an array whose elements are not tables, such as listener = [1, 2]. The reference
    // returned belongs to the parsed file.
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        Usage(Where(path, node.source()) + name + " is a table: [[" + name + "]]");
    }
    return *table;
}

// The [[listener]] tables: one more listener each, served as the others are, with its own
// certificate and channel-binding policy where it names them. A setting is checked as its flag
// would be, on a scratch copy.
void ReadListeners(const std::string& path, const toml::node& node,
                   const std::map<std::string, Setter>& setters, Options& o) {
    // A section written with single brackets, [listener], parses as one table and not as an array,
    // so it is refused here.
    const toml::array* array = node.as_array();
    if (array == nullptr) {
        Usage(Where(path, node.source()) + "listener is a list of tables: [[listener]]");
    }
    for (const toml::node& element : *array) {
        const toml::table& table = SectionTable(path, "listener", element);
        // A channel-binding tried through `setters` would change the policy in `o`, which is not
        // this listener's own. These setters write into `scratch` and must not be used after it is
        // gone.
        Options scratch;
        const std::map<std::string, Setter> scratchSetters = SettersOf(scratch);
        std::string address;
        std::string port;
        ListenerOptions own;
        for (const auto& [key, value] : table) {
            const std::string name(key.str());
            const std::string text = [&] {
                // The name is checked before the value is read, so a misspelt setting is reported
                // as unknown even when its value has a wrong type too.
                if (name != "address" && name != "port" && name != "tls-cert" &&
                    name != "tls-key" && name != "channel-binding") {
                    Usage(Where(path, key.source()) + "unknown setting " + name +
                          " in a listener (address, port, tls-cert, tls-key, channel-binding)");
                }
                return OneValue(path, name, value);
            }();
            if (name == "address") {
                address = text;
            } else if (name == "port") {
                port = text;
            } else if (name == "tls-cert") {
                own.tlsCert = text;
            } else if (name == "tls-key") {
                own.tlsKey = text;
            } else {
                try {
                    scratchSetters.at("--channel-binding")("channel-binding", text);
                } catch (const OptionsError& error) {
                    Usage(Where(path, key.source()) + error.what());
                }
                own.channelBinding = scratch.channelBinding;
            }
        }
        // An empty certificate alone is a plain listener; any other needs its key, and a key
        // its certificate.
        const bool certificate = own.tlsCert && !own.tlsCert->empty();
        const bool key = own.tlsKey && !own.tlsKey->empty();
        // A tls-cert of "a.pem" alone gives true against false and is refused, as is a key beside
        // an empty certificate. An empty tls-cert alone gives false on both sides and passes. The
        // setting named in the message is the one that is not empty, so its node is in the table.
        if (certificate != key) {
            const char* given = certificate ? "tls-cert" : "tls-key";
            Usage(Where(path, table[given].node()->source()) +
                  "a listener's tls-cert and tls-key go together");
        }
        if (port.empty()) {
            Usage(Where(path, element.source()) + "a listener without a port");
        }
        if (address.empty()) {
            address = "127.0.0.1";
        }
        const bool ipv6 = address.find(':') != std::string::npos;
        try {
            setters.at("--listen")("--listen", (ipv6 ? "[" + address + "]" : address) + ":" + port);
        } catch (const OptionsError& error) {
            Usage(Where(path, element.source()) + error.what());
        }
        // The --listen setter is counted on to have appended an entry with the parsed address and
        // port. Both are copied into `own` before `own` replaces that entry; in the other order
        // they would be lost.
        own.address = o.moreListeners.back().address;
        own.port = o.moreListeners.back().port;
        o.moreListeners.back() = std::move(own);
    }
}

// A verifier's front servers: addresses, one or a list, kept in the spelling the peer's
// address is compared in.
void ReadFrontServers(const std::string& path, const toml::node& node, VerifierOptions& verifier) {
    verifier.frontServers.clear();
    for (const auto& [element, value] : SpellingsOf(path, "front-servers", node)) {
        const std::optional<std::string> address = CanonicalAddress(value);
        if (!address) {
            Usage(Where(path, element->source()) + "front-servers takes IP addresses");
        }
        verifier.frontServers.push_back(*address);
    }
    // An empty array passes through the loop without an error, so it has to be caught here.
    if (verifier.frontServers.empty()) {
        Usage(Where(path, node.source()) + "front-servers names at least one address");
    }
}

// The [[location]] tables. A setting is checked as its flag would be, on a scratch copy.
void ReadLocations(const std::string& path, const toml::node& node, Options& o) {
    const toml::array* array = node.as_array();
    if (array == nullptr) {
        Usage(Where(path, node.source()) + "location is a list of tables: [[location]]");
    }
    for (const toml::node& element : *array) {
        const toml::table& table = SectionTable(path, "location", element);
        // New for every table, so nothing set for one location shows up in the next. Only the
        // fields a table names are copied out of it; the others keep the defaults of
        // LocationOptions.
        Options scratch;
        const std::map<std::string, Setter> setters = SettersOf(scratch);
        LocationOptions location;
        bool hasPath = false;
        // The verifier's settings are gathered apart from the location, because toml++ walks a
        // table's keys in sorted order: client-address-header comes before verifier, and whether
        // the location is a verifier is known for certain only after the loop.
        bool isVerifier = false;
        VerifierOptions verifier;
        for (const auto& [key, value] : table) {
            const std::string name(key.str());
            const std::string where = Where(path, key.source());
            // The chain of branches below ends in an else that takes the name for
            // mechanism-header. A name added here without a branch of its own would therefore be
            // set as that header; the message that lists the names needs it as well.
            constexpr std::string_view kKnown[] = {"path",
                                                   "authentication",
                                                   "mechanisms",
                                                   "basic",
                                                   "upstream",
                                                   "identity-header",
                                                   "mechanism-header",
                                                   "groups-header",
                                                   "allow-users",
                                                   "allow-realms",
                                                   "allow-groups",
                                                   "verifier",
                                                   "original-uri-header",
                                                   "client-address-header",
                                                   "front-servers",
                                                   "session",
                                                   "negotiate-once",
                                                   "negotiate-once-text",
                                                   "negotiate-once-file",
                                                   "upstream-delegation"};
            if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
                Usage(where + "unknown setting " + name +
                      " in a location (path, authentication, mechanisms, basic, upstream, "
                      "identity-header, mechanism-header, groups-header, allow-users, "
                      "allow-realms, allow-groups, verifier, original-uri-header, "
                      "client-address-header, front-servers, session, negotiate-once, "
                      "negotiate-once-text, negotiate-once-file, upstream-delegation)");
            }
            // This setting and the allow lists may be arrays, so they are dealt with before
            // OneValue, which refuses those.
            if (name == "front-servers") {
                ReadFrontServers(path, value, verifier);
                continue;
            }
            if (IsAllowList(name)) {
                const Spellings entries = SpellingsOf(path, name, value);
                if (entries.empty()) {
                    Usage(where + name + " takes at least one entry");
                }
                // The three lists share one AllowRules, made by whichever comes first. Without any
                // of them `allow` stays unset.
                AllowRules& rules = location.allow ? *location.allow : location.allow.emplace();
                for (const auto& [element, entry] : entries) {
                    const std::string at = Where(path, element->source());
                    try {
                        if (name == "allow-users") {
                            rules.AddUser(entry);
                        } else if (name == "allow-realms") {
                            rules.AddRealm(entry);
                        } else {
                            rules.AddGroup(entry, at);
                        }
                    } catch (const std::invalid_argument& error) {
                        Usage(at + name + ": " + error.what());
                    }
                }
                continue;
            }
            const std::string text = OneValue(path, name, value);
            // Runs the flag's setter on `scratch` and adds the place in the file to its error. The
            // branch that calls it then copies the checked field into the location.
            const auto apply = [&](const char* flag) {
                try {
                    setters.at(flag)(flag, text);
                } catch (const OptionsError& error) {
                    Usage(where + error.what());
                }
            };
            if (name == "path") {
                const std::optional<RequestPath> normal = NormaliseTarget(text);
                if (text.empty() || text.front() != '/') {
                    Usage(where + "a location's path begins with '/'");
                }
                if (!normal || normal->hasQuery) {
                    Usage(where +
                          "a location's path is a plain path: no escaped '/', '\\', "
                          "NUL, '?' or '#'");
                }
                location.path = normal->path;
                // One trailing slash is dropped, so "/app/" is kept as "/app" and the search for
                // duplicates below sees the two as the same. The root "/" is a single character
                // and keeps its slash.
                if (location.path.size() > 1 && location.path.back() == '/') {
                    location.path.pop_back();
                }
                hasPath = true;
            } else if (name == "authentication") {
                // A TOML boolean arrives here as "on" or "off" from Spelled, so false and "off"
                // mean the same in the file.
                location.authenticate = OnOff(name, text);
            } else if (name == "basic") {
                location.basic = OnOff(name, text);
            } else if (name == "verifier") {
                isVerifier = OnOff(name, text);
            } else if (name == "original-uri-header") {
                verifier.originalUriHeader = HeaderName(name, text);
            } else if (name == "client-address-header") {
                verifier.clientAddressHeader = HeaderName(name, text);
            } else if (name == "mechanisms") {
                apply("--mechanisms");
                location.mechanisms = scratch.mechanisms;
            } else if (name == "upstream") {
                apply("--upstream");
                location.upstream = scratch.upstream;
            } else if (name == "session") {
                location.session = OnOff(name, text);
            } else if (name == "negotiate-once") {
                location.negotiateOnce = OnOff(name, text);
            } else if (name == "negotiate-once-text") {
                location.negotiateOnceText = text;
            } else if (name == "negotiate-once-file") {
                location.negotiateOnceFile = text;
            } else if (name == "identity-header") {
                apply("--identity-header");
                location.identityHeader = scratch.identityHeader;
            } else if (name == "groups-header") {
                apply("--groups-header");
                location.groupsHeader = scratch.groupsHeader;
            } else if (name == "upstream-delegation") {
                apply("--upstream-delegation");
                location.upstreamDelegation = scratch.upstreamDelegation;
            } else {
                apply("--mechanism-header");
                location.mechanismHeader = scratch.mechanismHeader;
            }
        }
        if (!hasPath) {
            Usage(Where(path, element.source()) + "a location without a path");
        }
        // Nobody signs in there: a list would let everyone through while it seemed to guard.
        if (location.allow && location.authenticate == false) {
            Usage(Where(path, element.source()) +
                  "a location without authentication takes no allow list");
        }
        // A verifier answers and sends nothing on; its own settings mean nothing elsewhere.
        if (isVerifier) {
            // Looked up in the table again, and not in `location`, because the message needs the
            // line of the setting.
            if (const toml::node* upstream = table["upstream"].node()) {
                Usage(Where(path, upstream->source()) + "a verifier location has no upstream");
            }
            location.verifier = std::move(verifier);
        } else {
            // Being present is what counts, so these settings are refused beside verifier = false
            // just as they are without a verifier setting.
            for (const char* own :
                 {"original-uri-header", "client-address-header", "front-servers"}) {
                if (const toml::node* given = table[own].node()) {
                    Usage(Where(path, given->source()) + own + " needs verifier = true");
                }
            }
        }
        // Both paths are in their stored form, normalised and trimmed, so two spellings of one
        // path clash. The path's node exists, since a table without one was refused above.
        for (const LocationOptions& other : o.locations) {
            if (other.path == location.path) {
                Usage(Where(path, table["path"].node()->source()) + "a second location for " +
                      location.path);
            }
        }
        o.locations.push_back(std::move(location));
    }
}

}  // namespace

// The keys of `setters` carry their dashes, and the setters must write into this same `o`: the
// code for listeners and for allow-groups reads back from it what a setter has just appended. Keys
// are applied in toml++'s sorted order, not in the order of the file, and an error leaves the
// settings already applied in place.
void ReadConfig(const std::string& path, const std::map<std::string, Setter>& setters, Options& o) {
    toml::table file;
    try {
        file = toml::parse_file(path);
    } catch (const toml::parse_error& error) {
        // toml++ reports a file it cannot open with the same exception as bad syntax, but without
        // a position. Lines count from 1, so 0 means that there is no line to name.
        if (error.source().begin.line == 0) {
            Usage("cannot read the config file " + path);
        }
        Usage(Where(path, error.source()) + std::string(error.description()));
    }
    for (const auto& [key, node] : file) {
        const std::string name(key.str());
        if (name == "listener") {
            ReadListeners(path, node, setters, o);
            continue;
        }
        if (name == "location") {
            ReadLocations(path, node, o);
            continue;
        }
        const auto setter = setters.find("--" + name);
        // The config setting is refused even if it has a setter, so a config file cannot name
        // another one.
        if (name == "config" || setter == setters.end()) {
            Usage(Where(path, key.source()) + "unknown setting " + name);
        }
        const Spellings values = SpellingsOf(path, name, node);
        // An empty array calls no setter at all. For an allow list that would add no rule while
        // the file seems to set one, so it is an error; for other settings it changes nothing.
        if (IsAllowList(name) && values.empty()) {
            Usage(Where(path, key.source()) + name + " takes at least one entry");
        }
        for (const auto& [element, value] : values) {
            try {
                // Runs once per element, as a repeated flag would: an array of two addresses under
                // listen calls the --listen setter twice.
                setter->second("--" + name, value);
            } catch (const OptionsError& error) {
                Usage(Where(path, element->source()) + error.what());
            }
            // The setter is given only the text, so the place in the file is added afterwards, to
            // the group it has just put at the back. This must stay inside the loop, or only the
            // last group of an array would get its line.
            if (name == "allow-groups") {
                o.allow.groups.back().where = Where(path, element->source());
            }
        }
    }
}

}  // namespace negauth::proxy
