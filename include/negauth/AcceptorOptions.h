// What an AcceptorConfig is made from: where the service's keys are, which mechanisms a client
// may use, and how channel bindings are held to. Texts are UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <negauth/AllowedMechanisms.h>

namespace negauth {

enum class ChannelBindingPolicy : std::int32_t {
    Off,            // none are passed to the security services
    WhenSupported,  // a client that bound none is accepted; one that bound others is refused
    Required,       // a client must bind exactly the acceptor's bindings
};

enum class ReplayStoreKind : std::int32_t {
    None,       // the platform's own replay cache alone (MIT: a file per machine)
    InProcess,  // kept in this process: for a host that accepts in one process only
    Redis,      // shared by every host that names the same Redis
    // Kept in a file (`path`) that every process of one machine naming it shares: for several
    // worker processes on one machine; the tags also outlive a restart. POSIX only.
    SharedFile,
};

enum class ReplayStoreUnavailablePolicy : std::int32_t {
    FailClosed,  // a Kerberos client is refused with Status::ReplayStoreUnavailable
    FailOpen,    // accepted on this process's own replay check alone; the detail says so
};

// Where accepted Kerberos authenticators are remembered, so that one seen before is refused as
// a replay (Status::OutOfSequence) even when another host saw it. With a store, the platform's
// own file replay cache is not used: the store is the guard.
struct ReplayStoreOptions {
    ReplayStoreKind kind = ReplayStoreKind::None;
    // Redis: "host", "host:port", "[::1]:port" or
    // "redis[s]://[user[:password]@]host[:port][/prefix]" (user and password %-escaped); the URL's
    // path, when there is one, is the key prefix. Port 6379 when none is given. With a password the
    // library logs in (AUTH) on every connection; the address is wiped when the configuration goes,
    // and no message ever holds the password.
    std::string address;
    // Redis: the ACL user, when the address names none (empty: Redis's "default").
    std::string user;
    // Redis: a file that holds the password (its whole content, a final line break aside), read
    // once when the configuration is made, instead of a password in the address. It must be a
    // regular file of the effective user that others may not read nor the group write.
    std::string passwordFile;
    // Redis over TLS (a rediss:// address): the PEM file of the CAs that sign the server's
    // certificate (empty: the system's), which must name the address's host (or IP address);
    // and, for a server that asks for one, the client's certificate chain and private key (PEM).
    std::string tlsCaFile;
    std::string tlsCertificateFile;
    std::string tlsKeyFile;
    std::string keyPrefix = "negauth:replay:";
    // SharedFile: the file, on a local file system, created (mode 0600) when absent. A file that
    // is a symbolic link, not a regular file, not the effective user's, or open to the group or
    // others is refused, as is one that holds a table of another size.
    std::string path;
    // How many tags a store holds. SharedFile: the file's slots (24 bytes each, reserved on disk
    // when the file is made: 96 MiB by default; a multiple of 16), which every process must name
    // alike. In this process's memory (InProcess, and the first level of every other store):
    // the most tags kept, about 40 bytes each, grown into as needed; the process's store takes
    // the largest capacity any configuration names. A tag is never dropped before its lifetime:
    // a store at its capacity refuses the new tag (the detail says "replay store full"),
    // `whenFull` is told, and `whenUnavailable` decides. Keep it above the Kerberos accepts of
    // one lifetime and a quarter (see clockSkew): below 90 % full no tag is refused.
    std::uint64_t capacity = std::uint64_t{1} << 22;
    // Called, on the accepting thread, each time a store refuses a tag for want of room, with
    // the reason: the host's log line and metric. May be called from many threads at once; must
    // not throw.
    std::function<void(const std::string& reason)> whenFull;
    // Kerberos accepts an authenticator stamped up to the clock skew before or after its own
    // clock, so one may be replayed for up to twice the skew after it was first seen: a tag is
    // kept for 2 x clockSkew + margin. MIT's default skew is 5 minutes.
    std::chrono::milliseconds clockSkew = std::chrono::minutes(5);
    std::chrono::milliseconds margin = std::chrono::minutes(1);
    // Redis: the longest a check waits for its answer once sent. The process has one connection
    // to the store, shared by every thread (checks asked at once are pipelined).
    std::chrono::milliseconds timeout = std::chrono::milliseconds(100);
    // Redis: the longest connecting (with AUTH) may take; a check asked meanwhile waits for it,
    // then for its own answer.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(1);
    // After the store failed, how long checks get `whenUnavailable` at once, without asking it,
    // before the process connects again (on its own: no exchange waits for that).
    std::chrono::milliseconds retryInterval = std::chrono::seconds(1);
    // Each failure in a row doubles that wait, up to this ceiling, and each wait is a random
    // point in the second half of its span, so that the hosts of a farm do not all reconnect at
    // once; a store that answers a check starts again from `retryInterval`.
    std::chrono::milliseconds retryCeiling = std::chrono::seconds(10);
    // Redis: above zero, every SET is followed by "WAIT 1 <replicaWait>", and a tag counts as
    // recorded only once a replica holds it, so that a failover cannot lose it. An answer of no
    // replica in that time is the store's failure: `whenUnavailable` decides. The check's
    // deadline is `timeout` plus this.
    std::chrono::milliseconds replicaWait{0};
    // Redis behind Sentinel: the sentinels ("host:port" each), asked in turn for the address of
    // the master named `sentinelMaster` before every connection and after a READONLY answer, so
    // that a failover is followed without a restart. `address` is then empty: the login comes
    // from `user` and `passwordFile`, the prefix from `keyPrefix`.
    std::vector<std::string> sentinels;
    std::string sentinelMaster;
    // Redis Cluster: some of its nodes ("host:port", or "rediss://host:port" each, all alike),
    // asked for the cluster's slot map; each tag then goes to the master of its key's slot, so
    // that the tags spread over the masters. `address` is then empty: the login comes from
    // `user` and `passwordFile` (sent to every node), TLS from the nodes' scheme and the tls
    // files, the prefix from `keyPrefix`. A master that fails fails the checks of its slots
    // only: `whenUnavailable` decides for those.
    std::vector<std::string> clusterNodes;
    ReplayStoreUnavailablePolicy whenUnavailable = ReplayStoreUnavailablePolicy::FailClosed;
};

struct AcceptorOptions {
    // The keytab's path (POSIX); empty: the default keytab. No environment variable is read or
    // set; but Kerberos takes an acceptor's keytab from process-wide state, which the library
    // sets to this path for each acquisition and clears afterwards, so a keytab the host
    // registered itself (krb5_gss_register_acceptor_identity) is forgotten. Windows has no
    // keytab: a non-empty path fails creation there.
    std::string keytab;
    // The service's principal, e.g. "HTTP/www.example.com@EXAMPLE.COM"; empty: any key of the
    // keytab.
    std::string servicePrincipal;
    AllowedMechanisms mechanisms = AllowedMechanisms::Negotiate;
    ChannelBindingPolicy channelBindings = ChannelBindingPolicy::Off;
    ReplayStoreOptions replayStore;
    // Lets the service reach an upstream as a client that delegated nothing (Kerberos
    // constrained delegation, S4U2Proxy): the service's credential is acquired for both uses
    // from the keytab, with a ticket cache in memory of its own for the service's own tickets,
    // and every Kerberos exchange keeps the client's ticket to this service as evidence, from
    // which Initiator(acceptor, options) asks the KDC for a ticket to the upstream in the
    // client's name. A client that forwarded its ticket-granting ticket is reached through that
    // as before. The KDC decides, at the upstream's first step: the service's account must be
    // allowed to delegate to that upstream (Active Directory: msDS-AllowedToDelegateTo; MIT:
    // allowed_to_delegate_to, with an LDAP database), the keytab must hold the key of
    // `servicePrincipal` as a name the KDC knows as a client (Active Directory: the account's
    // user principal name equal to that service principal), and the client's ticket must be
    // forwardable (not "sensitive and cannot be delegated"). Needs `servicePrincipal` and
    // KerberosOnly mechanisms (NTLM has no delegation); every Kerberos exchange then goes through
    // GSS-API, and costs a ticket cache in memory more. POSIX only: Windows refuses it.
    bool constrainedDelegation = false;
};

}  // namespace negauth
