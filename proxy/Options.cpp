#include "proxy/Options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

#include <toml++/toml.h>

#include "proxy/RequestPath.h"
#include "proxy/SidNamesFile.h"
#include "proxy/Verifier.h"

namespace negauth::proxy {
namespace {

constexpr const char* kUsage =
    "usage: negauth-proxy [--config FILE] [FLAG VALUE]...\n"
    "  --config FILE                    TOML: NAME = VALUE per flag, without dashes; flags win\n"
    "  --check-config                   read settings, keytab, certificate; exit 0 if OK\n"
    "  --help, -h / --version           this text / the version\n"
    "  --address A                      IPv4 or IPv6 address or host name to listen on "
    "(127.0.0.1)\n"
    "  --port N                         port to listen on (0: a free one)\n"
    "  --listen HOST:PORT               one more listener, [ADDRESS]:PORT for IPv6; repeatable\n"
    "  --realm TEXT                     realm of the Basic challenge (negauth demo)\n"
    "  --access-log FILE                one line per request, appended (none)\n"
    "  --access-log-format F            negauth|common|combined|json (negauth)\n"
    "  --error-log FILE                 a line per refusal or failure (standard error)\n"
    "  --keytab FILE                    acceptor keytab (KRB5_KTNAME, else /etc/krb5.keytab)\n"
    "  --service PRINCIPAL              service name to accept for (any in the keytab)\n"
    "  --mechanisms M                   negotiate|kerberos|ntlm (negotiate)\n"
    "  --channel-binding P              off|when-supported|required (when-supported)\n"
    "  --connection-bound on|off        bind a connection after Kerberos (off)\n"
    "  --ntlm-connection-bound on|off   bind a connection after NTLM (on)\n"
    "  --replay-store S                 memory|file:PATH|HOST[:PORT]|redis://HOST[:PORT][/P]\n"
    "  --replay-store-policy P          closed|open: Kerberos refused while the store is down "
    "(closed)\n"
    "  --tls-cert FILE                  PEM certificate chain: HTTPS (plain HTTP)\n"
    "  --tls-key FILE                   PEM private key of the certificate\n"
    "  --allow-basic-over-http on|off   offer and take Basic over plain HTTP (off)\n"
    "  --io-threads N                   event loops (cores / workers)\n"
    "  --worker-threads N               threads for logons and upstream calls (16)\n"
    "  --work-queue N                   tasks waiting for a worker thread, then 503 (1024)\n"
    "  --logon-threads N                threads for Basic logons, apart from the others (8)\n"
    "  --logon-queue N                  logons waiting for one of them, then 503 (256)\n"
    "  --workers N                      processes on one port (1)\n"
    "  --accept-on-workers on|off       run Negotiate legs on the worker threads (off)\n"
    "  --max-authorization BYTES        largest Authorization header, then 431 (65536)\n"
    "  --header-budget BYTES            all request headers, then 431 (81920)\n"
    "  --max-body BYTES                 largest request body, then 413 (8388608)\n"
    "  --header-timeout MS              from a request's first byte to its last header (5000)\n"
    "  --idle-timeout MS                between requests on a connection (30000)\n"
    "  --body-timeout MS                to read a body or write a response (30000)\n"
    "  --kdc-deadline MS                for work that waits on a KDC or PAM, then 503 (5000)\n"
    "  --max-connections N              open connections, more are closed at once (10000)\n"
    "  --max-connections-per-address N  of them from one client address (1024)\n"
    "  --max-pending-exchanges N        unfinished Negotiate exchanges, the oldest dropped (2048)\n"
    "  --max-pending-per-address N      of them from one client address (64)\n"
    "  --backlog N                      listen backlog (4096)\n"
    "  --basic-free-failures N          Basic failures per (account, address) and per address\n"
    "                                   before a delay (3)\n"
    "  --basic-account-failures N       per account, from addresses it never signed in from (30)\n"
    "  --basic-delay MS                 first delay, doubled at every further failure (1000)\n"
    "  --basic-max-delay MS             longest delay (300000)\n"
    "  --basic-forget MS                without failures for this long a key starts over (900000)\n"
    "  --basic-table N                  keys kept per table (10000)\n"
    "  --upstream HOST:PORT             forward signed-in requests there (none: a page naming the "
    "user)\n"
    "  --upstream-negotiate on|off      sign in to the upstream with Negotiate (off)\n"
    "  --upstream-spn SPN               the upstream's service: Kerberos (none: NTLM)\n"
    "  --upstream-connect-timeout MS    (3000)\n"
    "  --upstream-read-timeout MS       (30000)\n"
    "  --upstream-pool N                idle keep-alive connections kept; 0: none (32)\n"
    "  --upstream-tls on|off            HTTPS to the upstream, its certificate verified (off)\n"
    "  --upstream-ca FILE               PEM CAs for it (the system's store)\n"
    "  --upstream-tls-name NAME         the name its certificate must have, and SNI (its host)\n"
    "  --identity-header NAME           tells the upstream user@REALM; empty: none "
    "(X-Remote-User)\n"
    "  --mechanism-header NAME          tells it Kerberos, NTLM or Basic (X-Remote-Mechanism)\n"
    "  --groups-header NAME             tells it the client's group SIDs and their names (none)\n"
    "  --allow-users USER               who may pass once signed in: user@REALM, user, a user "
    "SID\n"
    "                                   or *; repeatable (anyone signed in)\n"
    "  --allow-realms REALM             a realm or domain whose users may pass; repeatable\n"
    "  --allow-groups GROUP             a group SID, or a name in the SID map; repeatable\n"
    "  --group-names FILE               the SID map: one \"SID NAME\" a line (none)\n"
    "  --drain-timeout MS               SIGTERM: longest wait for requests in flight (10000)\n"
    "  --status-port N                  /health and /metrics, unauthenticated (none; 0: free)\n"
    "  --status-address A               where the status port listens (127.0.0.1)\n";

}  // namespace

void PrintUsage() {
    std::fputs(kUsage, stdout);
}

namespace {

[[noreturn]] void Usage(const std::string& why) {
    throw OptionsError(why);
}

long long Number(const std::string& flag, const std::string& value, long long min) {
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < min) {
        Usage(flag + " takes a number of at least " + std::to_string(min));
    }
    return n;
}

bool OnOff(const std::string& flag, const std::string& value) {
    if (value != "on" && value != "off") {
        Usage(flag + " takes on or off");
    }
    return value == "on";
}

// A header name is an RFC 9110 token: nothing that could end the field or start another.
std::string HeaderName(const std::string& flag, const std::string& value) {
    constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && kTokenSymbols.find(c) == std::string_view::npos) {
            Usage(flag + " takes a header name (letters, digits, -)");
        }
    }
    return value;
}

using Setter = std::function<void(const std::string&, const std::string&)>;

// An allow list's entry, its fault told as the flag's.
template <typename Add>
void AddAllowed(const std::string& flag, Add add) {
    try {
        add();
    } catch (const std::invalid_argument& error) {
        Usage(flag + ": " + error.what());
    }
}

bool IsAllowList(const std::string& name) {
    return name == "allow-users" || name == "allow-realms" || name == "allow-groups";
}

// A group allowed by name, looked up in the SID map once every setting is read (the map may be
// named after the list, or on the command line).
void ResolveGroups(AllowRules& rules, const Options& o) {
    for (AllowedGroup& group : rules.groups) {
        if (!group.sid.empty()) {
            continue;
        }
        if (!o.groupNames) {
            Usage(group.where + "the group " + group.name +
                  " is given by name: name the SID map with group-names");
        }
        const std::string* sid = o.groupNames->SidOf(group.name);
        if (sid == nullptr) {
            Usage(group.where + "no group " + group.name + " in the SID map " + o.groupNamesFile);
        }
        group.sid = *sid;
    }
}

// One row per setting, for the command line (--NAME) and the config file (NAME) alike.
std::map<std::string, Setter> SettersOf(Options& o) {
    const auto count = [](auto& field, long long min) {
        return [&field, min](const std::string& f, const std::string& v) {
            field = static_cast<std::remove_reference_t<decltype(field)>>(Number(f, v, min));
        };
    };
    const auto ms = [](Milliseconds& field) {
        return [&field](const std::string& f, const std::string& v) {
            field = Milliseconds(Number(f, v, 1));
        };
    };
    const auto text = [](std::string& field) {
        return [&field](const std::string&, const std::string& v) { field = v; };
    };
    const auto flag = [](bool& field) {
        return [&field](const std::string& f, const std::string& v) { field = OnOff(f, v); };
    };
    std::map<std::string, Setter> setters = {
        {"--address", text(o.address)},
        {"--port", count(o.port, 0)},
        {"--listen",
         [&](const std::string& f, const std::string& v) {
             // HOST:PORT, an IPv6 literal in brackets.
             const auto colon = v.rfind(':');
             std::string host = colon == std::string::npos ? "" : v.substr(0, colon);
             if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
                 host = host.substr(1, host.size() - 2);
             }
             if (host.empty() || colon + 1 >= v.size()) {
                 Usage(f + " takes HOST:PORT ([ADDRESS]:PORT for IPv6)");
             }
             const long long port = Number(f, v.substr(colon + 1), 0);
             if (port > 65535) {
                 Usage(f + " takes a port up to 65535");
             }
             ListenerOptions listener;
             listener.address = host;
             listener.port = static_cast<int>(port);
             o.moreListeners.push_back(std::move(listener));
         }},
        {"--realm", text(o.realm)},
        {"--access-log", text(o.accessLog)},
        {"--access-log-format",
         [&](const std::string& f, const std::string& v) {
             if (v == "negauth") {
                 o.accessLogFormat = AccessLogFormat::Negauth;
             } else if (v == "common") {
                 o.accessLogFormat = AccessLogFormat::Common;
             } else if (v == "combined") {
                 o.accessLogFormat = AccessLogFormat::Combined;
             } else if (v == "json") {
                 o.accessLogFormat = AccessLogFormat::Json;
             } else {
                 Usage(f + " takes negauth, common, combined or json");
             }
         }},
        {"--error-log", text(o.errorLog)},
        {"--keytab", text(o.keytab)},
        {"--service", text(o.servicePrincipal)},
        {"--mechanisms",
         [&](const std::string& f, const std::string& v) {
             if (v == "negotiate") {
                 o.mechanisms = AllowedMechanisms::Negotiate;
             } else if (v == "kerberos") {
                 o.mechanisms = AllowedMechanisms::KerberosOnly;
             } else if (v == "ntlm") {
                 o.mechanisms = AllowedMechanisms::NtlmOnly;
             } else {
                 Usage(f + " takes negotiate, kerberos or ntlm");
             }
         }},
        {"--channel-binding",
         [&](const std::string& f, const std::string& v) {
             if (v == "off") {
                 o.channelBinding = ChannelBindingPolicy::Off;
             } else if (v == "when-supported") {
                 o.channelBinding = ChannelBindingPolicy::WhenSupported;
             } else if (v == "required") {
                 o.channelBinding = ChannelBindingPolicy::Required;
             } else {
                 Usage(f + " takes off, when-supported or required");
             }
         }},
        {"--connection-bound", flag(o.boundKerberos)},
        {"--ntlm-connection-bound", flag(o.boundNtlm)},
        {"--replay-store",
         [&](const std::string& f, const std::string& v) {
             if (v.empty() || v == "file:") {
                 Usage(f + " takes memory, file:PATH or a Redis address");
             }
             o.replayStore.address.clear();
             o.replayStore.path.clear();
             if (v == "memory") {
                 o.replayStore.kind = ReplayStoreKind::InProcess;
             } else if (v.starts_with("file:")) {
                 o.replayStore.kind = ReplayStoreKind::SharedFile;
                 o.replayStore.path = v.substr(5);
             } else {
                 o.replayStore.kind = ReplayStoreKind::Redis;
                 o.replayStore.address = v;
             }
         }},
        {"--replay-store-policy",
         [&](const std::string& f, const std::string& v) {
             if (v == "closed") {
                 o.replayStore.whenUnavailable = ReplayStoreUnavailablePolicy::FailClosed;
             } else if (v == "open") {
                 o.replayStore.whenUnavailable = ReplayStoreUnavailablePolicy::FailOpen;
             } else {
                 Usage(f + " takes closed or open");
             }
         }},
        {"--tls-cert", text(o.tlsCert)},
        {"--tls-key", text(o.tlsKey)},
        {"--allow-basic-over-http", flag(o.allowBasicOverHttp)},
        {"--io-threads", count(o.ioThreads, 1)},
        {"--worker-threads", count(o.workerThreads, 1)},
        {"--work-queue", count(o.workQueue, 1)},
        {"--logon-threads", count(o.logonThreads, 1)},
        {"--logon-queue", count(o.logonQueue, 1)},
        {"--workers", count(o.workers, 1)},
        {"--accept-on-workers", flag(o.acceptOnWorkers)},
        {"--max-authorization", count(o.maxAuthorization, 64)},
        {"--header-budget", count(o.headerBudget, 1024)},
        {"--max-body", count(o.maxBody, 0)},
        {"--header-timeout", ms(o.headerTimeout)},
        {"--idle-timeout", ms(o.idleTimeout)},
        {"--body-timeout", ms(o.bodyTimeout)},
        {"--kdc-deadline", ms(o.kdcDeadline)},
        {"--max-connections", count(o.maxConnections, 1)},
        {"--max-connections-per-address", count(o.maxConnectionsPerAddress, 1)},
        {"--max-pending-exchanges", count(o.maxPendingExchanges, 1)},
        {"--max-pending-per-address", count(o.maxPendingPerAddress, 1)},
        {"--backlog", count(o.backlog, 1)},
        {"--basic-free-failures", count(o.basicLimit.freeFailures, 0)},
        {"--basic-account-failures", count(o.basicLimit.accountFreeFailures, 0)},
        {"--basic-delay", ms(o.basicLimit.firstDelay)},
        {"--basic-max-delay", ms(o.basicLimit.maxDelay)},
        {"--basic-forget", ms(o.basicLimit.forgetAfter)},
        {"--basic-table", count(o.basicLimit.tableSize, 1)},
        {"--upstream",
         [&](const std::string& f, const std::string& v) {
             const auto colon = v.rfind(':');
             if (colon == std::string::npos || colon == 0 || colon + 1 == v.size()) {
                 Usage(f + " takes HOST:PORT");
             }
             o.upstream.emplace(v.substr(0, colon), v.substr(colon + 1));
         }},
        {"--upstream-spn", text(o.upstreamSpn)},
        {"--upstream-connect-timeout", ms(o.upstreamConnectTimeout)},
        {"--upstream-read-timeout", ms(o.upstreamReadTimeout)},
        {"--upstream-negotiate", flag(o.upstreamNegotiate)},
        {"--upstream-pool", count(o.upstreamPool, 0)},
        {"--upstream-tls", flag(o.upstreamTls)},
        {"--upstream-ca", text(o.upstreamCa)},
        {"--upstream-tls-name", text(o.upstreamTlsName)},
        {"--identity-header",
         [&](const std::string& f, const std::string& v) { o.identityHeader = HeaderName(f, v); }},
        {"--mechanism-header",
         [&](const std::string& f, const std::string& v) { o.mechanismHeader = HeaderName(f, v); }},
        {"--groups-header",
         [&](const std::string& f, const std::string& v) { o.groupsHeader = HeaderName(f, v); }},
        {"--allow-users",
         [&](const std::string& f, const std::string& v) {
             AddAllowed(f, [&] { o.allow.AddUser(v); });
         }},
        {"--allow-realms",
         [&](const std::string& f, const std::string& v) {
             AddAllowed(f, [&] { o.allow.AddRealm(v); });
         }},
        {"--allow-groups",
         [&](const std::string& f, const std::string& v) {
             AddAllowed(f, [&] { o.allow.AddGroup(v, f + ": "); });
         }},
        {"--group-names", text(o.groupNamesFile)},
        {"--drain-timeout", ms(o.drainTimeout)},
        {"--status-address", text(o.statusAddress)},
        {"--status-port", count(o.statusPort, 0)},
    };
    return setters;
}

// A TOML value as the command line would spell it: text as it is, a number in decimal, a
// boolean as on or off.
std::optional<std::string> Spelled(const toml::node& node) {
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
    if (node.is_array()) {
        Usage(Where(path, node.source()) + name + " takes one value here");
    }
    return SpellingsOf(path, name, node).front().second;
}

const toml::table& SectionTable(const std::string& path, const std::string& name,
                                const toml::node& node) {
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
    const toml::array* array = node.as_array();
    if (array == nullptr) {
        Usage(Where(path, node.source()) + "listener is a list of tables: [[listener]]");
    }
    for (const toml::node& element : *array) {
        const toml::table& table = SectionTable(path, "listener", element);
        Options scratch;
        const std::map<std::string, Setter> scratchSetters = SettersOf(scratch);
        std::string address;
        std::string port;
        ListenerOptions own;
        for (const auto& [key, value] : table) {
            const std::string name(key.str());
            const std::string text = [&] {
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
        Options scratch;
        const std::map<std::string, Setter> setters = SettersOf(scratch);
        LocationOptions location;
        bool hasPath = false;
        bool isVerifier = false;
        VerifierOptions verifier;
        for (const auto& [key, value] : table) {
            const std::string name(key.str());
            const std::string where = Where(path, key.source());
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
                                                   "front-servers"};
            if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
                Usage(where + "unknown setting " + name +
                      " in a location (path, authentication, mechanisms, basic, upstream, "
                      "identity-header, mechanism-header, groups-header, allow-users, "
                      "allow-realms, allow-groups, verifier, original-uri-header, "
                      "client-address-header, front-servers)");
            }
            if (name == "front-servers") {
                ReadFrontServers(path, value, verifier);
                continue;
            }
            if (IsAllowList(name)) {
                const Spellings entries = SpellingsOf(path, name, value);
                if (entries.empty()) {
                    Usage(where + name + " takes at least one entry");
                }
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
                if (location.path.size() > 1 && location.path.back() == '/') {
                    location.path.pop_back();
                }
                hasPath = true;
            } else if (name == "authentication") {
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
            } else if (name == "identity-header") {
                apply("--identity-header");
                location.identityHeader = scratch.identityHeader;
            } else if (name == "groups-header") {
                apply("--groups-header");
                location.groupsHeader = scratch.groupsHeader;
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
            if (const toml::node* upstream = table["upstream"].node()) {
                Usage(Where(path, upstream->source()) + "a verifier location has no upstream");
            }
            location.verifier = std::move(verifier);
        } else {
            for (const char* own :
                 {"original-uri-header", "client-address-header", "front-servers"}) {
                if (const toml::node* given = table[own].node()) {
                    Usage(Where(path, given->source()) + own + " needs verifier = true");
                }
            }
        }
        for (const LocationOptions& other : o.locations) {
            if (other.path == location.path) {
                Usage(Where(path, table["path"].node()->source()) + "a second location for " +
                      location.path);
            }
        }
        o.locations.push_back(std::move(location));
    }
}

// Settings from the file; each error names the file and the line.
void ReadConfig(const std::string& path, const std::map<std::string, Setter>& setters, Options& o) {
    toml::table file;
    try {
        file = toml::parse_file(path);
    } catch (const toml::parse_error& error) {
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
        if (name == "config" || setter == setters.end()) {
            Usage(Where(path, key.source()) + "unknown setting " + name);
        }
        const Spellings values = SpellingsOf(path, name, node);
        if (IsAllowList(name) && values.empty()) {
            Usage(Where(path, key.source()) + name + " takes at least one entry");
        }
        for (const auto& [element, value] : values) {
            try {
                setter->second("--" + name, value);
            } catch (const OptionsError& error) {
                Usage(Where(path, element->source()) + error.what());
            }
            if (name == "allow-groups") {
                o.allow.groups.back().where = Where(path, element->source());
            }
        }
    }
}

}  // namespace

ListenerOptions EffectiveListener(const Options& options, std::size_t index) {
    ListenerOptions listener;
    if (index == 0) {
        listener.address = options.address;
        listener.port = options.port;
    } else {
        listener = options.moreListeners.at(index - 1);
    }
    if (!listener.tlsCert) {
        listener.tlsCert = options.tlsCert;
        listener.tlsKey = options.tlsKey;
    }
    if (listener.tlsCert->empty()) {
        listener.tlsKey = "";
    }
    if (!listener.channelBinding) {
        listener.channelBinding = options.channelBinding;
    }
    return listener;
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    const std::map<std::string, Setter> setters = SettersOf(o);
    // The file first, wherever --config stands: flags override what it says.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string_view(argv[i]) == "--config") {
            o.configFile = argv[i + 1];
        }
    }
    if (!o.configFile.empty()) {
        ReadConfig(o.configFile, setters, o);
    }
    for (int i = 1; i < argc; i += 2) {
        if (std::string_view(argv[i]) == "--config" && i + 1 < argc) {
            continue;
        }
        const auto setter = setters.find(argv[i]);
        if (setter == setters.end()) {
            Usage(std::string("unknown flag ") + argv[i]);
        }
        if (i + 1 >= argc) {
            Usage(std::string(argv[i]) + " needs a value");
        }
        setter->second(argv[i], argv[i + 1]);
    }
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
        Usage("--tls-cert and --tls-key go together");
    }
    if (!o.upstreamSpn.empty() && !o.upstreamNegotiate) {
        Usage("--upstream-spn needs --upstream-negotiate on");
    }
    const bool anyUpstream =
        o.upstream || std::any_of(o.locations.begin(), o.locations.end(),
                                  [](const LocationOptions& l) { return l.upstream.has_value(); });
    if (o.upstreamNegotiate && !anyUpstream) {
        Usage("--upstream-negotiate needs --upstream");
    }
    // A store in one process's memory is no guard for the others: each would accept a token
    // another worker already took.
    if (o.workers > 1 && o.replayStore.kind == ReplayStoreKind::InProcess) {
        Usage(
            "--replay-store memory keeps the tags in one process: with --workers above 1 use "
            "file:PATH or a Redis store, or none (the workers then share MIT's file replay "
            "cache)");
    }
    // Each worker would count its own: a scrape would see one of them.
    if (o.statusPort >= 0 && o.workers > 1) {
        Usage("--status-port needs --workers 1");
    }
    // Worker processes share the cores: by default each gets its part of them.
    if (o.ioThreads == 0) {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        o.ioThreads = std::max(1, cores / o.workers);
    }
    if (!o.groupNamesFile.empty()) {
        try {
            o.groupNames = std::make_shared<const SidNames>(ReadSidNames(o.groupNamesFile));
        } catch (const SidNamesError& error) {
            Usage(error.what());
        }
    }
    ResolveGroups(o.allow, o);
    for (LocationOptions& location : o.locations) {
        if (location.allow) {
            ResolveGroups(*location.allow, o);
        }
    }
    if (o.headerBudget < o.maxAuthorization + 1024) {
        o.headerBudget = o.maxAuthorization + 1024;
    }
    return o;
}

}  // namespace negauth::proxy
