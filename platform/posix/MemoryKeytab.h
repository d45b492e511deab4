// A copy in memory of a keytab file, renewed when the file changes, so that accepting reads no
// file and yet follows key rotation: a key version added to the file is used by the credentials
// acquired a second later at most, and a removed one is no longer held by any of them.
#pragma once

#include <krb5/krb5.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/NativeTypes.h"

namespace negauth::platform::posix {

// One copy: a MEMORY: keytab that lives while this object or a credential acquired from it
// holds it (MIT counts the handles of a MEMORY keytab and frees its keys, wiped, with the last).
class KeytabCopy {
public:
    ~KeytabCopy();
    KeytabCopy(const KeytabCopy&) = delete;
    KeytabCopy& operator=(const KeytabCopy&) = delete;

    // "MEMORY:...", as Kerberos names it.
    const std::string& Name() const { return name_; }
    std::uint64_t Generation() const { return generation_; }

private:
    friend class MemoryKeytab;
    KeytabCopy() = default;
    krb5_context context_ = nullptr;
    krb5_keytab keytab_ = nullptr;
    std::string name_;
    std::uint64_t generation_ = 0;
};

class MemoryKeytab {
public:
    // `source`: the keytab's name or path; empty for the default keytab. Nothing when it is not a
    // file (another kind of keytab is used as it is).
    static std::unique_ptr<MemoryKeytab> ForSource(const std::string& source);
    // The file a keytab's name or path names (empty: the default keytab's); nothing when it
    // names another kind of keytab or none can be found.
    static std::optional<std::string> FileOfSource(const std::string& source);

    // The copy as the file stood at most kLookInterval ago, made anew when the file changed
    // since it was last looked at (or was never read); a copy without keys when the file cannot
    // be read. SEC_E_OK with `copy` set, or the failure to make a keytab in memory, reported.
    SECURITY_STATUS Current(std::shared_ptr<const KeytabCopy>& copy);

    // How long the file is not looked at again once it was: looking is a system call, which
    // would otherwise come with every exchange; Kerberos, too, looks whether its own
    // configuration file changed once a second at most.
    static constexpr std::chrono::seconds kLookInterval{1};

private:
    explicit MemoryKeytab(std::string path) : path_(std::move(path)) {}

    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedSeconds = 0;
        long modifiedNanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };

    SECURITY_STATUS Load(std::shared_ptr<const KeytabCopy>& copy);

    const std::string path_;
    std::mutex lock_;
    Stamp stamp_{};
    std::chrono::steady_clock::time_point nextLook_{};
    std::shared_ptr<const KeytabCopy> current_;
    std::uint64_t generations_ = 0;
};

}  // namespace negauth::platform::posix
