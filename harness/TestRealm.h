// A throwaway Kerberos realm and NTLM user file for one test process, in the manner of MIT's
// k5test K5Realm: its own krb5.conf and kdc.conf in a temporary directory, a database, the
// principals the tests use, a KDC on 127.0.0.1 at a free port, a keytab for the service and a
// ticket cache for alice. The environment variables that point GSS-API at it are set in the
// test process only, and everything is stopped and removed at the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness/Process.h"
#include "harness/TemporaryDirectory.h"

namespace negauth::harness {

struct RealmUser {
    std::string name;      // UTF-8, without realm or domain
    std::string password;  // UTF-8
};

class TestRealm {
public:
    static constexpr const char* kRealm = "TEST.LOCAL";
    // The NTLM domain of the user file.
    static constexpr const char* kNtlmDomain = "TEST";
    // The acceptor's service, "HTTP/localhost", in the keytab.
    static constexpr const char* kServiceHost = "localhost";
    // A service the KDC knows but whose key the keytab lacks.
    static constexpr const char* kForeignServiceHost = "other";

    static const RealmUser kAlice;
    static const RealmUser kBob;
    // A name longer than the 31 characters of the acceptor's first account lookup.
    static const RealmUser kLongName;
    // Names and passwords with a character outside the Basic Multilingual Plane (U+1D11E).
    static const RealmUser kNonBmp;
    // A principal whose tickets the KDC refuses (disabled).
    static const RealmUser kDisabled;

    TestRealm();
    ~TestRealm();
    TestRealm(const TestRealm&) = delete;
    TestRealm& operator=(const TestRealm&) = delete;

    std::string Path(const std::string& name) const { return directory_ / name; }
    // The environment a child process needs to use this realm, as NAME=value lines.
    const std::vector<std::pair<std::string, std::string>>& Variables() const { return variables_; }
    // The KDC's log and the tools' output, for a failure message.
    std::string Log() const;

    // A KDC profile (kdc.conf) for this realm's database, listening on 127.0.0.1 at `port` and
    // logging to `logFile`.
    std::string KdcProfile(int port, const std::string& logFile) const;

    // A line of gss-ntlmssp's user file for `user` in the domain kNtlmDomain: with the NT hash of
    // the password (Samba's smbpasswd format), which is how the realm's file holds its users, or
    // with the password itself. From a password gss-ntlmssp 1.2 derives the hash anew at every
    // exchange, and keeps about 7.7 KB of memory each time (platform/posix/NtHash.h).
    static std::string NtlmHashLine(const RealmUser& user);
    static std::string NtlmPasswordLine(const RealmUser& user);

    // Runs kadmin.local commands, one a line.
    ProcessResult Kadmin(const std::string& commands) const;

private:
    void WriteConfiguration();
    void CreateDatabase();
    void StartKdc();

    TemporaryDirectory directory_;
    int port_ = 0;
    std::vector<std::pair<std::string, std::string>> variables_;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
    std::unique_ptr<BackgroundProcess> kdc_;
    std::string toolLog_;
};

}  // namespace negauth::harness
