// The calling thread's own Kerberos: one krb5_context, made once and made anew only when a
// configuration file changed, and in-memory copies of the keytab files it reads keys from, made
// anew when the file changed. MIT takes a process-wide lock on its parsed configuration for every
// context it makes, and GSS-API makes five per accept; a thread that keeps its own makes none.
// Nothing here is shared between threads.
#pragma once

#include <krb5/krb5.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace negauth::platform::posix::krb5direct {

// What stat says of a file, to tell that it changed; all zero for a file that is not there.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

class ThreadKerberos {
public:
    // The calling thread's.
    static ThreadKerberos& Current();

    ThreadKerberos() = default;
    ~ThreadKerberos();
    ThreadKerberos(const ThreadKerberos&) = delete;
    ThreadKerberos& operator=(const ThreadKerberos&) = delete;

    // The thread's context as krb5.conf stood at most kLookInterval ago; null when none can be
    // made. Keytabs and principals handed out before are closed when it is made anew.
    krb5_context Context();
    // The keys of `server` in the keytab file at `path`, as the file stood at most
    // kLookInterval ago: a key table of that principal's entries alone, in the file's order, so
    // that Kerberos' lookup by principal, key version and type reads no other service's. One
    // without keys when the file holds none for it or cannot be read; null when no copy can be
    // made. Call after Context().
    krb5_keytab Keytab(const std::string& path, krb5_const_principal server);
    // `text` parsed, kept while the context lives; null when it is not a principal name.
    krb5_const_principal Principal(const std::string& text);
    // The configuration's clock skew, which GSS-API adds to a context's lifetime.
    krb5_deltat ClockSkew() const { return clockSkew_; }

    // As for MemoryKeytab: looking is a system call, Kerberos itself looks at its configuration
    // file once a second at most.
    static constexpr std::chrono::seconds kLookInterval{1};

private:
    // One keytab file's copy: a MEMORY keytab per principal it names, and an empty one.
    struct KeytabCopy {
        std::string path;
        std::unordered_map<std::string, krb5_keytab> byPrincipal;
        krb5_keytab none = nullptr;
        FileStamp stamp;
        std::chrono::steady_clock::time_point nextLook;
    };
    struct ParsedName {
        std::string text;
        krb5_principal principal = nullptr;
    };
    struct ConfigFile {
        std::string path;
        FileStamp stamp;
    };

    void Release();
    bool ConfigurationChanged() const;
    // False when no copy could be made; a file that cannot be read gives a copy without keys.
    bool Load(const std::string& path, KeytabCopy& copy);
    void Close(KeytabCopy& copy);
    krb5_keytab NewMemoryKeytab();

    krb5_context context_ = nullptr;
    krb5_deltat clockSkew_ = 300;
    std::string configVariable_;
    std::vector<ConfigFile> configFiles_;
    std::chrono::steady_clock::time_point nextConfigLook_;
    std::vector<KeytabCopy> keytabs_;
    std::vector<ParsedName> names_;
};

}  // namespace negauth::platform::posix::krb5direct
