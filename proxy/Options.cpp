#include "proxy/Options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

namespace negauth::proxy {
namespace {

constexpr const char* kUsage =
    "usage: negauth-proxy [FLAG VALUE]...\n"
    "  --address A (127.0.0.1)  --port N (0: a free one)  --realm TEXT  --access-log FILE\n"
    "  --keytab FILE  --service PRINCIPAL  --mechanisms negotiate|kerberos|ntlm\n"
    "  --channel-binding off|when-supported|required (when-supported)\n"
    "  --connection-bound on|off (Kerberos; off)  --ntlm-connection-bound on|off (on)\n"
    "  --replay-store memory|file:PATH|HOST[:PORT]|redis://HOST[:PORT][/PREFIX]\n"
    "      (none: MIT's file cache; file:PATH is shared by the workers of one machine)\n"
    "  --replay-store-policy closed|open (closed: Kerberos refused while the store is down)\n"
    "  --tls-cert FILE --tls-key FILE  --allow-basic-over-http on|off (off)\n"
    "  --io-threads N (cores / workers)  --worker-threads N (16)  --work-queue N (1024)\n"
    "  --workers N (1 process)  --accept-on-workers on|off (off)\n"
    "  --max-authorization BYTES (65536)  --header-budget BYTES (81920)  --max-body BYTES\n"
    "  --header-timeout MS (5000)  --idle-timeout MS (30000)  --body-timeout MS (30000)\n"
    "  --kdc-deadline MS (5000)  --max-connections N (10000)  --backlog N (4096)\n"
    "  --max-connections-per-address N (1024)  --max-pending-exchanges N (2048)\n"
    "  --max-pending-per-address N (64)\n"
    "  --basic-free-failures N (3)  --basic-account-failures N (30)  --basic-delay MS (1000)\n"
    "  --basic-max-delay MS (300000)  --basic-forget MS (900000)  --basic-table N (10000)\n"
    "  --upstream HOST:PORT  --upstream-spn SPN  --upstream-connect-timeout MS (3000)\n"
    "  --upstream-read-timeout MS (30000)  --upstream-negotiate on|off (off)\n"
    "  --identity-header NAME (X-Remote-User)  --mechanism-header NAME (X-Remote-Mechanism)\n"
    "  --drain-timeout MS (10000)\n";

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

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    using Setter = std::function<void(const std::string&, const std::string&)>;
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
    const std::map<std::string, Setter> setters = {
        {"--address", text(o.address)},
        {"--port", count(o.port, 0)},
        {"--realm", text(o.realm)},
        {"--access-log", text(o.accessLog)},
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
        {"--identity-header",
         [&](const std::string& f, const std::string& v) { o.identityHeader = HeaderName(f, v); }},
        {"--mechanism-header",
         [&](const std::string& f, const std::string& v) { o.mechanismHeader = HeaderName(f, v); }},
        {"--drain-timeout", ms(o.drainTimeout)},
    };
    for (int i = 1; i < argc; i += 2) {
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
    if (o.upstreamNegotiate && !o.upstream) {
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
    // Worker processes share the cores: by default each gets its part of them.
    if (o.ioThreads == 0) {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        o.ioThreads = std::max(1, cores / o.workers);
    }
    if (o.headerBudget < o.maxAuthorization + 1024) {
        o.headerBudget = o.maxAuthorization + 1024;
    }
    return o;
}

}  // namespace negauth::proxy
