// The backend's objects (credentials, security contexts, access tokens) live in tables and are
// named to the caller by numbers, never by addresses: a handle that was never issued, or was
// released, finds nothing and is refused instead of being dereferenced. Numbers are never
// reused within a process, so a stale handle cannot reach a newer object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/NativeTypes.h"

namespace negauth::platform::posix {

// The second word of a SecHandle tells which table its first word belongs to.
enum class HandleKind : ULONG_PTR {
    Credential = 0x4E414352,  // "NACR"
    Context = 0x4E414358,     // "NACX"
};

// One process-wide sequence for every table, so that no two live objects share a number.
inline ULONG_PTR NextHandleNumber() {
    // Starts far from small integers so that a made-up handle such as {1, 2} names nothing.
    static std::atomic<ULONG_PTR> next{0x10000};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// A table of shared objects of one type. An object stays alive while a call still uses it even
// when another thread releases its handle; it is destroyed with its last user.
template <typename Object>
class HandleTable {
public:
    ULONG_PTR Add(std::shared_ptr<Object> object) {
        const ULONG_PTR number = NextHandleNumber();
        std::lock_guard<std::mutex> lock(mutex_);
        objects_.emplace(number, std::move(object));
        return number;
    }

    std::shared_ptr<Object> Find(ULONG_PTR number) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = objects_.find(number);
        return found == objects_.end() ? nullptr : found->second;
    }

    // Takes the object out of the table; the caller's reference, when dropped outside the
    // lock, destroys it unless another call still holds it.
    std::shared_ptr<Object> Remove(ULONG_PTR number) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = objects_.find(number);
        if (found == objects_.end()) {
            return nullptr;
        }
        std::shared_ptr<Object> object = std::move(found->second);
        objects_.erase(found);
        return object;
    }

    std::size_t Size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return objects_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<ULONG_PTR, std::shared_ptr<Object>> objects_;
};

// Tables live until the process ends and are never destroyed: the acceptor credential is held
// for the whole life of the process, and releasing GSS-API objects while the process's own
// static objects are being torn down is not safe.
template <typename Object>
HandleTable<Object>& TableOf() {
    static auto* table = new HandleTable<Object>();
    return *table;
}

inline SecHandle MakeSecHandle(HandleKind kind, ULONG_PTR number) {
    return {number, static_cast<ULONG_PTR>(kind)};
}

inline bool IsEmptyHandle(const SecHandle* handle) {
    return handle == nullptr || (handle->dwLower == 0 && handle->dwUpper == 0);
}

// The object a SecHandle of `kind` names, or null for a null, empty, foreign or released one.
template <typename Object>
std::shared_ptr<Object> FindByHandle(const SecHandle* handle, HandleKind kind) {
    if (handle == nullptr || handle->dwUpper != static_cast<ULONG_PTR>(kind)) {
        return nullptr;
    }
    return TableOf<Object>().Find(handle->dwLower);
}

}  // namespace negauth::platform::posix
