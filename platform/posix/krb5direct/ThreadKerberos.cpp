#include "platform/posix/krb5direct/ThreadKerberos.h"

#include <profile.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace negauth::platform::posix::krb5direct {
namespace {

// The files krb5_init_context reads: KRB5_CONFIG's list, else the system's krb5.conf.
std::vector<std::string> ConfigPaths(const std::string& variable) {
    std::vector<std::string> paths;
    const std::string list = variable.empty() ? std::string("/etc/krb5.conf") : variable;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t colon = list.find(':', start);
        const std::size_t end = colon == std::string::npos ? list.size() : colon;
        if (end > start) {
            paths.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return paths;
}

std::string ConfigVariable() {
    const char* value = std::getenv("KRB5_CONFIG");
    return value != nullptr ? value : "";
}

}  // namespace

FileStamp StampOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return {};
    }
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec};
}

ThreadKerberos& ThreadKerberos::Current() {
    thread_local ThreadKerberos kerberos;
    return kerberos;
}

ThreadKerberos::~ThreadKerberos() {
    Release();
}

void ThreadKerberos::Close(KeytabCopy& copy) {
    // The last handle of a MEMORY keytab frees its keys, wiped.
    for (auto& [name, keytab] : copy.byPrincipal) {
        krb5_kt_close(context_, keytab);
    }
    copy.byPrincipal.clear();
    if (copy.none != nullptr) {
        krb5_kt_close(context_, copy.none);
        copy.none = nullptr;
    }
}

void ThreadKerberos::Release() {
    for (KeytabCopy& copy : keytabs_) {
        Close(copy);
    }
    keytabs_.clear();
    for (ParsedName& name : names_) {
        krb5_free_principal(context_, name.principal);
    }
    names_.clear();
    if (context_ != nullptr) {
        krb5_free_context(context_);
        context_ = nullptr;
    }
}

bool ThreadKerberos::ConfigurationChanged() const {
    if (ConfigVariable() != configVariable_) {
        return true;
    }
    for (const ConfigFile& file : configFiles_) {
        if (!(StampOf(file.path) == file.stamp)) {
            return true;
        }
    }
    return false;
}

krb5_context ThreadKerberos::Context() {
    const auto now = std::chrono::steady_clock::now();
    if (context_ != nullptr && now < nextConfigLook_) {
        return context_;
    }
    nextConfigLook_ = now + kLookInterval;
    if (context_ != nullptr && !ConfigurationChanged()) {
        return context_;
    }
    Release();
    // Stamped before the context reads them: a change in between is seen at the next look.
    configVariable_ = ConfigVariable();
    configFiles_.clear();
    for (std::string& path : ConfigPaths(configVariable_)) {
        FileStamp stamp = StampOf(path);
        configFiles_.push_back({std::move(path), stamp});
    }
    if (krb5_init_context(&context_) != 0) {
        context_ = nullptr;
        return nullptr;
    }
    clockSkew_ = 300;
    profile_t profile = nullptr;
    if (krb5_get_profile(context_, &profile) == 0) {
        int skew = 300;
        if (profile_get_integer(profile, "libdefaults", "clockskew", nullptr, 300, &skew) == 0) {
            clockSkew_ = skew;
        }
        profile_release(profile);
    }
    return context_;
}

krb5_keytab ThreadKerberos::Keytab(const std::string& path, krb5_const_principal server) {
    const auto now = std::chrono::steady_clock::now();
    KeytabCopy* copy = nullptr;
    for (KeytabCopy& each : keytabs_) {
        if (each.path == path) {
            copy = &each;
            break;
        }
    }
    if (copy == nullptr) {
        KeytabCopy loaded;
        loaded.stamp = StampOf(path);
        if (!Load(path, loaded)) {
            Close(loaded);
            return nullptr;
        }
        loaded.nextLook = now + kLookInterval;
        keytabs_.push_back(std::move(loaded));
        copy = &keytabs_.back();
    } else if (now >= copy->nextLook) {
        copy->nextLook = now + kLookInterval;
        const FileStamp stamp = StampOf(path);
        if (!(stamp == copy->stamp)) {
            KeytabCopy loaded;
            loaded.path = path;
            if (!Load(path, loaded)) {
                Close(loaded);
                return nullptr;
            }
            Close(*copy);
            copy->byPrincipal = std::move(loaded.byPrincipal);
            copy->none = loaded.none;
            copy->stamp = stamp;
        }
    }
    char* name = nullptr;
    if (krb5_unparse_name(context_, server, &name) != 0) {
        return nullptr;
    }
    // The lookup's key is a copy, which may run out of memory; the name is freed either way.
    decltype(copy->byPrincipal.find(name)) found;
    try {
        found = copy->byPrincipal.find(name);
    } catch (...) {
        krb5_free_unparsed_name(context_, name);
        throw;
    }
    krb5_free_unparsed_name(context_, name);
    return found != copy->byPrincipal.end() ? found->second : copy->none;
}

krb5_keytab ThreadKerberos::NewMemoryKeytab() {
    static std::atomic<std::uint64_t> copies{0};
    const std::string name = "MEMORY:negauth-direct-" + std::to_string(++copies);
    krb5_keytab memory = nullptr;
    if (krb5_kt_resolve(context_, name.c_str(), &memory) != 0) {
        return nullptr;
    }
    return memory;
}

// MIT's MEMORY keytab puts each entry it is given first, so each principal's entries are added
// last to first: its table then lists them in the file's order.
bool ThreadKerberos::Load(const std::string& path, KeytabCopy& copy) {
    copy.path = path;
    if ((copy.none = NewMemoryKeytab()) == nullptr) {
        return false;
    }
    krb5_keytab file = nullptr;
    if (krb5_kt_resolve(context_, ("FILE:" + path).c_str(), &file) != 0) {
        return true;
    }
    std::vector<std::pair<std::string, krb5_keytab_entry>> entries;
    krb5_kt_cursor cursor{};
    krb5_error_code code = krb5_kt_start_seq_get(context_, file, &cursor);
    if (code == 0) {
        krb5_keytab_entry entry{};
        while ((code = krb5_kt_next_entry(context_, file, &entry, &cursor)) == 0) {
            char* name = nullptr;
            if (krb5_unparse_name(context_, entry.principal, &name) != 0) {
                krb5_free_keytab_entry_contents(context_, &entry);
                code = ENOMEM;
                break;
            }
            try {
                entries.emplace_back(name, entry);
            } catch (...) {
                krb5_free_unparsed_name(context_, name);
                krb5_free_keytab_entry_contents(context_, &entry);
                krb5_kt_end_seq_get(context_, file, &cursor);
                krb5_kt_close(context_, file);
                for (auto& kept : entries) {
                    krb5_free_keytab_entry_contents(context_, &kept.second);
                }
                throw;
            }
            krb5_free_unparsed_name(context_, name);
        }
        krb5_kt_end_seq_get(context_, file, &cursor);
    }
    krb5_kt_close(context_, file);
    // A file read only in part gives a copy without keys, as the pool's own copy does: Kerberos
    // then refuses, and GSS-API, which reads the file itself, answers.
    bool complete = code == KRB5_KT_END;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (complete) {
            krb5_keytab& table = copy.byPrincipal[entry->first];
            if (table == nullptr && (table = NewMemoryKeytab()) == nullptr) {
                complete = false;
            } else if (krb5_kt_add_entry(context_, table, &entry->second) != 0) {
                complete = false;
            }
        }
        krb5_free_keytab_entry_contents(context_, &entry->second);
    }
    if (!complete) {
        for (auto& [name, keytab] : copy.byPrincipal) {
            if (keytab != nullptr) {
                krb5_kt_close(context_, keytab);
            }
        }
        copy.byPrincipal.clear();
    }
    return true;
}

krb5_const_principal ThreadKerberos::Principal(const std::string& text) {
    for (const ParsedName& name : names_) {
        if (name.text == text) {
            return name.principal;
        }
    }
    krb5_principal principal = nullptr;
    if (krb5_parse_name(context_, text.c_str(), &principal) != 0) {
        return nullptr;
    }
    names_.push_back({text, principal});
    return principal;
}

}  // namespace negauth::platform::posix::krb5direct
