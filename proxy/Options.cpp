#include "proxy/Options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

#include "proxy/ConfigFile.h"
#include "proxy/CookieHeader.h"
#include "proxy/OptionSetters.h"
#include "proxy/SidNamesFile.h"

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
    "  --replay-store S                 memory|file:PATH|HOST[:PORT]|redis[s]://HOST[:PORT][/P]\n"
    "                                   |cluster:NODE[,NODE...] (a Redis Cluster's nodes)\n"
    "  --replay-store-policy P          closed|open: Kerberos refused while the store is down "
    "(closed)\n"
    "  --replay-store-user NAME         Redis ACL user (the address's, else default)\n"
    "  --replay-store-password-file F   Redis password, read at the start (none)\n"
    "  --replay-store-prefix P          Redis key prefix, when the address has no path "
    "(negauth:replay:)\n"
    "  --replay-store-connect-timeout MS\n"
    "                                   Redis: connecting and logging in (1000)\n"
    "  --replay-store-timeout MS        Redis: from a check's sending to its answer (100)\n"
    "  --replay-store-replica-wait MS   Redis: WAIT 1 for a replica after each tag; 0: no (0)\n"
    "  --replay-store-tls-ca FILE       rediss://: PEM CAs of the server (the system's)\n"
    "  --replay-store-tls-cert FILE     rediss://: PEM client certificate, when asked (none)\n"
    "  --replay-store-tls-key FILE      rediss://: its private key\n"
    "  --replay-store-sentinel HOST:PORT\n"
    "                                   a Redis Sentinel naming the master; repeatable\n"
    "  --replay-store-sentinel-master N the master's name at the sentinels\n"
    "  --replay-store-capacity N        tags a file store holds; in memory at least (4194304)\n"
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
    "  --upstream-delegation off|required|fallback\n"
    "                                   sign in to it as the Kerberos user, with what the user\n"
    "                                   delegated; without it: refuse (403), or as this host "
    "(off)\n"
    "  --constrained-delegation on|off  keep each Kerberos user's ticket, so that the KDC may\n"
    "                                   let this host act as a user who delegated nothing\n"
    "                                   (S4U2Proxy; needs --service, --mechanisms kerberos) (off)\n"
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
    "  --session on|off                 a sealed session cookie after a sign-in (off)\n"
    "  --session-keys FILE              its keys, ID HEX a line, the first seals (none)\n"
    "  --session-cookie NAME            the cookie's name (negauth-session)\n"
    "  --session-lifetime SECONDS       longest it serves, never past the ticket (3600)\n"
    "  --negotiate-once on|off          a refused Negotiate token: 401 without Negotiate (off)\n"
    "  --negotiate-once-text TEXT       the page of that 401 (a short text)\n"
    "  --negotiate-once-file FILE       or a file's (HTML when it ends in .html or .htm)\n"
    "  --drain-timeout MS               SIGTERM: longest wait for requests in flight (10000)\n"
    "  --status-port N                  /health and /metrics, unauthenticated (none; 0: free)\n"
    "  --status-address A               where the status port listens (127.0.0.1)\n";

}  // namespace

void PrintUsage() {
    std::fputs(kUsage, stdout);
}

[[noreturn]] void Usage(const std::string& why) {
    throw OptionsError(why);
}

bool OnOff(const std::string& flag, const std::string& value) {
    if (value != "on" && value != "off") {
        Usage(flag + " takes on or off");
    }
    return value == "on";
}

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

bool IsAllowList(const std::string& name) {
    return name == "allow-users" || name == "allow-realms" || name == "allow-groups";
}

namespace {

// A Redis URL with a password in its user information ("redis://user:password@host").
bool HoldsPassword(std::string_view address) {
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = address.substr(scheme + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const auto at = authority.rfind('@');
    return at != std::string_view::npos &&
           authority.substr(0, at).find(':') != std::string_view::npos;
}

long long Number(const std::string& flag, const std::string& value, long long min) {
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < min) {
        Usage(flag + " takes a number of at least " + std::to_string(min));
    }
    return n;
}

// An allow list's entry, its fault told as the flag's.
template <typename Add>
void AddAllowed(const std::string& flag, Add add) {
    try {
        add();
    } catch (const std::invalid_argument& error) {
        Usage(flag + ": " + error.what());
    }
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

}  // namespace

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
             o.replayStore.clusterNodes.clear();
             if (v == "memory") {
                 o.replayStore.kind = ReplayStoreKind::InProcess;
             } else if (v.starts_with("file:")) {
                 o.replayStore.kind = ReplayStoreKind::SharedFile;
                 o.replayStore.path = v.substr(5);
             } else if (v.starts_with("cluster:")) {
                 o.replayStore.kind = ReplayStoreKind::Redis;
                 for (std::size_t at = 8; at <= v.size();) {
                     const std::size_t comma = std::min(v.find(',', at), v.size());
                     o.replayStore.clusterNodes.push_back(v.substr(at, comma - at));
                     at = comma + 1;
                 }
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
        {"--replay-store-user", text(o.replayStore.user)},
        {"--replay-store-password-file", text(o.replayStore.passwordFile)},
        {"--replay-store-prefix", text(o.replayStore.keyPrefix)},
        {"--replay-store-connect-timeout", ms(o.replayStore.connectTimeout)},
        {"--replay-store-timeout", ms(o.replayStore.timeout)},
        {"--replay-store-replica-wait",
         [&](const std::string& f, const std::string& v) {
             o.replayStore.replicaWait = Milliseconds(Number(f, v, 0));
         }},
        {"--replay-store-tls-ca", text(o.replayStore.tlsCaFile)},
        {"--replay-store-tls-cert", text(o.replayStore.tlsCertificateFile)},
        {"--replay-store-tls-key", text(o.replayStore.tlsKeyFile)},
        {"--replay-store-sentinel",
         [&](const std::string& f, const std::string& v) {
             if (v.empty()) {
                 Usage(f + " takes HOST:PORT");
             }
             o.replayStore.sentinels.push_back(v);
         }},
        {"--replay-store-sentinel-master", text(o.replayStore.sentinelMaster)},
        {"--replay-store-capacity", count(o.replayStore.capacity, 1)},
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
        {"--upstream-delegation",
         [&](const std::string& f, const std::string& v) {
             if (v == "off") {
                 o.upstreamDelegation = UpstreamDelegation::Off;
             } else if (v == "required") {
                 o.upstreamDelegation = UpstreamDelegation::Required;
             } else if (v == "fallback") {
                 o.upstreamDelegation = UpstreamDelegation::Fallback;
             } else {
                 Usage(f + " takes off, required or fallback");
             }
         }},
        {"--constrained-delegation", flag(o.constrainedDelegation)},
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
        {"--session", flag(o.session)},
        {"--session-keys", text(o.sessionKeys)},
        {"--session-cookie",
         [&](const std::string& f, const std::string& v) {
             if (!IsCookieName(v)) {
                 Usage(f + " takes a cookie name (letters, digits, -, _)");
             }
             o.sessionCookie = v;
         }},
        {"--session-lifetime",
         [&](const std::string& f,
             const std::string& v) { o.sessionLifetime = std::chrono::seconds(Number(f, v, 1)); }},
        {"--negotiate-once", flag(o.negotiateOnce)},
        {"--negotiate-once-text", text(o.negotiateOnceText)},
        {"--negotiate-once-file", text(o.negotiateOnceFile)},
        {"--drain-timeout", ms(o.drainTimeout)},
        {"--status-address", text(o.statusAddress)},
        {"--status-port", count(o.statusPort, 0)},
    };
    return setters;
}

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
        // Every user of the machine reads a process's command line.
        if (std::string_view(argv[i]) == "--replay-store" && HoldsPassword(argv[i + 1])) {
            Usage(
                "--replay-store: a password on the command line is seen by every user of the "
                "machine; give it in --replay-store-password-file (or the address in the "
                "config file)");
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
    const bool anySession = o.session || std::any_of(o.locations.begin(), o.locations.end(),
                                                     [](const LocationOptions& l) {
                                                         return l.session.value_or(false);
                                                     });
    if (anySession && o.sessionKeys.empty()) {
        Usage("--session needs --session-keys FILE");
    }
    const bool anyDelegation =
        o.upstreamDelegation != UpstreamDelegation::Off ||
        std::any_of(o.locations.begin(), o.locations.end(), [](const LocationOptions& l) {
            return l.upstreamDelegation.value_or(UpstreamDelegation::Off) !=
                   UpstreamDelegation::Off;
        });
    if (anyDelegation && !o.upstreamNegotiate) {
        Usage("upstream-delegation needs --upstream-negotiate on");
    }
    // A store in one process's memory is no guard for the others: each would accept a token
    // another worker already took.
    if (o.workers > 1 && o.replayStore.kind == ReplayStoreKind::InProcess) {
        Usage(
            "--replay-store memory keeps the tags in one process: with --workers above 1 use "
            "file:PATH or a Redis store, or none (the workers then share MIT's file replay "
            "cache)");
    }
    // Sentinels name the master: the store is Redis, found through them.
    if (!o.replayStore.sentinels.empty()) {
        if (o.replayStore.kind == ReplayStoreKind::None) {
            o.replayStore.kind = ReplayStoreKind::Redis;
        }
        if (o.replayStore.kind != ReplayStoreKind::Redis || !o.replayStore.address.empty()) {
            Usage("--replay-store-sentinel finds the Redis master itself: give no --replay-store");
        }
        if (o.replayStore.sentinelMaster.empty()) {
            Usage("--replay-store-sentinel needs --replay-store-sentinel-master");
        }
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
