// The host's command line: every limit has a flag and a default a deployment can keep.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <negauth/AcceptorOptions.h>
#include "proxy/AccessLog.h"
#include "proxy/ListenerOptions.h"
#include "proxy/LocationOptions.h"
#include "proxy/SidNames.h"

namespace negauth::proxy {

using Milliseconds = std::chrono::milliseconds;

struct BasicLimitOptions {
    int freeFailures = 3;           // failures before any delay, per (account, address) and address
    int accountFreeFailures = 30;   // per account, from every address that never signed it in
    Milliseconds firstDelay{1000};  // then doubled at every further failure
    Milliseconds maxDelay{300'000};
    Milliseconds forgetAfter{900'000};  // a key without a failure for this long starts over
    std::size_t tableSize = 10'000;     // keys tracked per table (user names, addresses)
};

struct Options {
    std::string configFile;  // read before the flags, which override it
    std::string address = "127.0.0.1";
    int port = 0;  // 0: a free one
    // More listeners: --listen HOST:PORT, once each, serving as the first does; a
    // [[listener]] table may give one a certificate and channel-binding policy of its own.
    std::vector<ListenerOptions> moreListeners;
    std::string realm = "negauth demo";
    std::string accessLog;
    AccessLogFormat accessLogFormat = AccessLogFormat::Negauth;
    std::string errorLog;  // empty: standard error
    // The status listener (/health, /metrics): none unless a port is given (0: a free one).
    std::string statusAddress = "127.0.0.1";
    int statusPort = -1;
    // SIGTERM: stop accepting, let the requests in flight finish for this long, then exit.
    Milliseconds drainTimeout{10'000};

    // Acceptor.
    std::string keytab;
    std::string servicePrincipal;
    AllowedMechanisms mechanisms = AllowedMechanisms::Negotiate;
    ChannelBindingPolicy channelBinding = ChannelBindingPolicy::WhenSupported;
    bool boundKerberos = false;      // connection-bound identity after a Kerberos exchange
    bool boundNtlm = true;           // after an NTLM exchange (clients rely on it)
    ReplayStoreOptions replayStore;  // kind None: MIT's file replay cache

    // TLS.
    std::string tlsCert;
    std::string tlsKey;
    bool allowBasicOverHttp = false;

    // Threads and processes.
    int ioThreads = 0;       // 0: the cores, shared among the worker processes
    int workerThreads = 16;  // for calls that may wait on a KDC or an upstream
    std::size_t workQueue = 1024;
    // Basic logons (PAM, which may delay each failure by seconds) have threads of their own, so
    // that a guesser's backlog never holds up the requests that need no logon.
    int logonThreads = 8;
    std::size_t logonQueue = 256;
    int workers = 1;               // processes on one port
    bool acceptOnWorkers = false;  // run Negotiate accepts on the worker pool

    // Limits.
    std::size_t maxAuthorization = 64 * 1024;
    std::size_t headerBudget = 80 * 1024;
    std::size_t maxBody = 8 * 1024 * 1024;
    Milliseconds headerTimeout{5000};
    Milliseconds idleTimeout{30'000};
    Milliseconds bodyTimeout{30'000};
    Milliseconds kdcDeadline{5000};
    std::size_t maxConnections = 10'000;
    std::size_t maxConnectionsPerAddress = 1024;
    std::size_t maxPendingExchanges = 2048;  // Negotiate exchanges left unfinished, in all
    std::size_t maxPendingPerAddress = 64;
    int backlog = 4096;
    BasicLimitOptions basicLimit;

    // Upstream.
    std::optional<std::pair<std::string, std::string>> upstream;  // host, port
    std::string upstreamSpn;
    // The host's own Negotiate to the upstream (the client's Basic credentials chained, else the
    // host's default identity). Off: the upstream trusts the identity headers instead.
    bool upstreamNegotiate = false;
    // Who signed in, as the upstream reads it: "alice@REALM" (the name alone without a domain)
    // and "Kerberos", "NTLM" or "Basic". Every copy a client sent is removed first. Empty: not
    // sent.
    std::string identityHeader = "X-Remote-User";
    std::string mechanismHeader = "X-Remote-Mechanism";
    // The client's group SIDs, with their names from the SID map (GroupsHeader.h). Empty: not
    // sent.
    std::string groupsHeader;
    Milliseconds upstreamConnectTimeout{3000};
    Milliseconds upstreamReadTimeout{30'000};
    std::size_t upstreamPool = 32;  // idle keep-alive connections kept; 0: one per request
    bool upstreamTls = false;
    std::string upstreamCa;       // empty: the system's store
    std::string upstreamTlsName;  // empty: the upstream's host

    // The config file's [[location]] tables, in the file's order; a request takes the one with
    // the longest prefix of its normalised path, the settings above for what it leaves unset.
    std::vector<LocationOptions> locations;

    // Who may pass once signed in, where a location names no allow list of its own; a group
    // given by name is looked up in the SID map file, read once the settings are.
    AllowRules allow;
    std::string groupNamesFile;
    std::shared_ptr<const SidNames> groupNames;  // null without a file
};

// Listener `index` (0: --address and --port, then moreListeners) with the top level's values
// filled in where it leaves them unset; an empty certificate is plain HTTP.
ListenerOptions EffectiveListener(const Options& options, std::size_t index);

// A flag it does not know, a value it cannot read, or flags that do not go together.
class OptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The config file named by --config, then the flags. Raises OptionsError; an error in the file
// begins with FILE:LINE.
Options ParseOptions(int argc, char** argv);
void PrintUsage();

}  // namespace negauth::proxy
