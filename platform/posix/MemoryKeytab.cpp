#include "platform/posix/MemoryKeytab.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/posix/StatusMapping.h"

namespace negauth::platform::posix {
namespace {

// A keytab name's file, when it names one: "FILE:path", "WRFILE:path" or a path alone.
bool FileOf(const std::string& name, std::string& path) {
    for (const char* prefix : {"FILE:", "WRFILE:"}) {
        if (name.starts_with(prefix)) {
            path = name.substr(std::strlen(prefix));
            return !path.empty();
        }
    }
    // A kind of keytab names itself before a colon; a path names none (or starts with '/').
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos && name.front() != '/') {
        return false;
    }
    path = name;
    return !path.empty();
}

SECURITY_STATUS Failed(krb5_context context, krb5_error_code code, const char* what) {
    const char* message = context != nullptr ? krb5_get_error_message(context, code) : nullptr;
    ReportOwnFailure(
        SEC_E_NO_CREDENTIALS,
        (std::string(what) + (message != nullptr ? std::string(": ") + message : "")).c_str());
    if (message != nullptr) {
        krb5_free_error_message(context, message);
    }
    return SEC_E_NO_CREDENTIALS;
}

}  // namespace

KeytabCopy::~KeytabCopy() {
    if (keytab_ != nullptr) {
        krb5_kt_close(context_, keytab_);
    }
    if (context_ != nullptr) {
        krb5_free_context(context_);
    }
}

std::optional<std::string> MemoryKeytab::FileOfSource(const std::string& source) {
    std::string name = source;
    if (name.empty()) {
        krb5_context context = nullptr;
        if (krb5_init_context(&context) != 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const bool found = krb5_kt_default_name(context, buffer, sizeof buffer) == 0;
        krb5_free_context(context);
        if (!found) {
            return std::nullopt;
        }
        name = buffer;
    }
    std::string path;
    if (!FileOf(name, path)) {
        return std::nullopt;
    }
    return path;
}

std::unique_ptr<MemoryKeytab> MemoryKeytab::ForSource(const std::string& source) {
    std::optional<std::string> path = FileOfSource(source);
    if (!path) {
        return nullptr;
    }
    return std::unique_ptr<MemoryKeytab>(new MemoryKeytab(std::move(*path)));
}

SECURITY_STATUS MemoryKeytab::Current(std::shared_ptr<const KeytabCopy>& copy) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (current_ != nullptr && now < nextLook_) {
            copy = current_;
            return SEC_E_OK;
        }
    }
    struct stat status {};
    Stamp stamp;
    if (stat(path_.c_str(), &status) == 0) {
        stamp = {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                 status.st_mtim.tv_nsec};
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (current_ != nullptr && stamp == stamp_) {
        nextLook_ = now + kLookInterval;
        copy = current_;
        return SEC_E_OK;
    }
    std::shared_ptr<const KeytabCopy> loaded;
    if (const SECURITY_STATUS result = Load(loaded); result != SEC_E_OK) {
        return result;
    }
    stamp_ = stamp;
    nextLook_ = now + kLookInterval;
    current_ = loaded;
    copy = std::move(loaded);
    return SEC_E_OK;
}

SECURITY_STATUS MemoryKeytab::Load(std::shared_ptr<const KeytabCopy>& copy) {
    static std::atomic<std::uint64_t> copies{0};
    std::shared_ptr<KeytabCopy> made(new KeytabCopy());
    krb5_error_code code = krb5_init_context(&made->context_);
    if (code != 0) {
        made->context_ = nullptr;
        return Failed(nullptr, code, "no Kerberos context for the keytab's copy");
    }
    made->generation_ = ++generations_;
    made->name_ = "MEMORY:negauth-keytab-" + std::to_string(++copies);
    code = krb5_kt_resolve(made->context_, made->name_.c_str(), &made->keytab_);
    if (code != 0) {
        made->keytab_ = nullptr;
        return Failed(made->context_, code, "no keytab in memory");
    }
    // A file that cannot be read, or is read only in part, leaves the copy without keys: Kerberos
    // then fails as it would on the file itself, and NTLM goes on.
    krb5_keytab file = nullptr;
    if (krb5_kt_resolve(made->context_, ("FILE:" + path_).c_str(), &file) != 0) {
        copy = std::move(made);
        return SEC_E_OK;
    }
    // MIT's MEMORY keytab puts each entry it is given first, so the file's entries are added
    // last to first: the copy lists them in the file's order, which is the order GSS-API tries
    // them in when no service is named.
    std::vector<krb5_keytab_entry> entries;
    krb5_kt_cursor cursor{};
    code = krb5_kt_start_seq_get(made->context_, file, &cursor);
    if (code == 0) {
        krb5_keytab_entry entry{};
        while ((code = krb5_kt_next_entry(made->context_, file, &entry, &cursor)) == 0) {
            entries.push_back(entry);
        }
        krb5_kt_end_seq_get(made->context_, file, &cursor);
    }
    bool complete = code == KRB5_KT_END;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (complete && krb5_kt_add_entry(made->context_, made->keytab_, &*entry) != 0) {
            complete = false;
        }
        // Frees the entry's copy of the key, wiped.
        krb5_free_keytab_entry_contents(made->context_, &*entry);
    }
    if (!complete) {
        krb5_kt_close(made->context_, made->keytab_);
        made->keytab_ = nullptr;
        made->name_ = "MEMORY:negauth-keytab-" + std::to_string(++copies);
        code = krb5_kt_resolve(made->context_, made->name_.c_str(), &made->keytab_);
        if (code != 0) {
            made->keytab_ = nullptr;
            krb5_kt_close(made->context_, file);
            return Failed(made->context_, code, "no keytab in memory");
        }
    }
    krb5_kt_close(made->context_, file);
    copy = std::move(made);
    return SEC_E_OK;
}

}  // namespace negauth::platform::posix
