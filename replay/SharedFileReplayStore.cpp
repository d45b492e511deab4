#include "replay/SharedFileReplayStore.h"

#include "replay/SharedFileLayout.h"

#include "common/FileDescriptor.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>

namespace negauth::replay {

namespace {

// flock's lock belongs to the open file, which a mapping keeps open: it is let go explicitly.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

class Mapping {
public:
    Mapping(void* address, std::size_t length) : address_(address), length_(length) {}
    ~Mapping() {
        if (address_ != nullptr) {
            ::munmap(address_, length_);
        }
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    void* get() const { return address_; }
    void* release() { return std::exchange(address_, nullptr); }

private:
    void* address_;
    std::size_t length_;
};

std::string Failure(const std::string& path, const char* what, int error) {
    return "the replay store file " + path + ": " + what +
           (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
}

// The kernel's id of this boot (a UUID's 36 characters), or nothing when it cannot be read.
std::optional<std::array<char, 40>> BootId() {
    std::array<char, 40> id{};
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    file.read(id.data(), static_cast<std::streamsize>(id.size() - 1));
    if (file.gcount() < 36) {
        return std::nullopt;
    }
    return id;
}

bool InitialiseLock(pthread_mutex_t& lock) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return false;
    }
    const bool made = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                      pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                      pthread_mutex_init(&lock, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return made;
}

// The two buckets a tag may go into, from the bytes of it the slot keeps, so that a tag held
// can be moved to its other one.
std::pair<std::uint64_t, std::uint64_t> BucketsOf(const std::array<std::uint8_t, 16>& key,
                                                  std::uint64_t buckets) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, key.data(), sizeof first);
    std::memcpy(&second, key.data() + 8, sizeof second);
    first %= buckets;
    second %= buckets;
    return {first, second == first ? (first + 1) % buckets : second};
}

std::int64_t WallClockMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool SharedFileReplayStore::Open(const std::string& path, std::uint64_t capacity,
                                 std::unique_ptr<SharedFileReplayStore>& store, std::string& why) {
    if (capacity < kMinimumCapacity || capacity > kMaximumCapacity || capacity % kBucket != 0) {
        why = "the replay store file's capacity must be a multiple of " + std::to_string(kBucket) +
              " between " + std::to_string(kMinimumCapacity) + " and " +
              std::to_string(kMaximumCapacity) + " tags";
        return false;
    }
    if (path.empty()) {
        why = "the replay store file has no path";
        return false;
    }
    // Without it, a process that cannot read it would take every file for one of an earlier
    // boot and make its lock anew while another process holds it; or a lock held when the
    // machine went down would never be made anew.
    const std::optional<std::array<char, 40>> boot = BootId();
    if (!boot) {
        why = Failure(path,
                      "cannot be told from a table of an earlier boot: "
                      "/proc/sys/kernel/random/boot_id cannot be read",
                      0);
        return false;
    }
    // Where size_t has 32 bits, a large table's length would wrap and its slots lie past the
    // mapping.
    const std::uint64_t bytes = kSharedFileSlotsOffset + capacity * sizeof(SharedFileSlot);
    if (bytes > std::numeric_limits<std::size_t>::max() ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        why = "a replay store file of " + std::to_string(capacity) +
              " tags is too large for this system";
        return false;
    }
    const auto length = static_cast<std::size_t>(bytes);
    const FileDescriptor file(::open(
        path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file.get() < 0) {
        why = Failure(path, "cannot be opened", errno);
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        why = Failure(path, "cannot be examined", errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        why = Failure(path, "is not a regular file", 0);
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        why = Failure(path, "belongs to another user", 0);
        return false;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        why =
            Failure(path, "may be read or written by others than its owner (mode 0600 wanted)", 0);
        return false;
    }
    // Held while the table is made or checked only: the lock inside serves the rest.
    if (::flock(file.get(), LOCK_EX) != 0) {
        why = Failure(path, "cannot be locked", errno);
        return false;
    }
    const FileLock held(file.get());
    if (::fstat(file.get(), &status) != 0) {
        why = Failure(path, "cannot be examined", errno);
        return false;
    }
    bool fresh = status.st_size == 0;
    if (!fresh) {
        if (static_cast<std::uint64_t>(status.st_size) != length) {
            why = Failure(
                path,
                ("holds " + std::to_string(status.st_size) + " bytes, not the " +
                 std::to_string(length) + " of a table of " + std::to_string(capacity) + " tags")
                    .c_str(),
                0);
            return false;
        }
        // A file of the right size whose magic was never written is one whose making was cut
        // short: it is made again.
        std::array<char, 8> magic{};
        if (::pread(file.get(), magic.data(), magic.size(), 0) !=
            static_cast<ssize_t>(magic.size())) {
            why = Failure(path, "cannot be read", errno);
            return false;
        }
        fresh = magic == std::array<char, 8>{};
    }
    // A fresh table is all zeros, which is every slot unused. Its blocks are reserved now: a
    // write to a mapped page of a full file system would otherwise end the process with SIGBUS.
    if (fresh) {
        const int error = ::ftruncate(file.get(), 0) != 0
                              ? errno
                              : ::posix_fallocate(file.get(), 0, static_cast<off_t>(length));
        if (error != 0) {
            ::ftruncate(file.get(), 0);
            why = Failure(path, "cannot be given its size", error);
            return false;
        }
    }
    // Populated now, so that no accept waits for a page of the table to be read from disk.
    Mapping mapping(
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file.get(), 0),
        length);
    if (mapping.get() == MAP_FAILED) {
        mapping.release();
        why = Failure(path, "cannot be mapped", errno);
        return false;
    }
    SharedFileHeader& header = *static_cast<SharedFileHeader*>(mapping.get());
    if (fresh) {
        header.version = kSharedFileVersion;
        header.slotSize = sizeof(SharedFileSlot);
        header.slotCount = capacity;
        header.bootId = *boot;
        if (!InitialiseLock(header.lock)) {
            why = Failure(path, "cannot hold a process-shared lock", 0);
            return false;
        }
        // The magic last, once the rest is in the file: it says the table is whole.
        if (::msync(mapping.get(), kSharedFileSlotsOffset, MS_SYNC) != 0) {
            why = Failure(path, "cannot be written", errno);
            return false;
        }
        header.magic = kSharedFileMagic;
    } else if (header.magic != kSharedFileMagic || header.version != kSharedFileVersion ||
               header.slotSize != sizeof(SharedFileSlot)) {
        why = Failure(path, "is not a replay store of this version", 0);
        return false;
    } else if (header.slotCount != capacity) {
        why = Failure(path,
                      ("holds a table of " + std::to_string(header.slotCount) +
                       " tags, not the configured " + std::to_string(capacity))
                          .c_str(),
                      0);
        return false;
    } else if (header.bootId != *boot) {
        // No process of an earlier boot can hold the lock any more.
        if (!InitialiseLock(header.lock)) {
            why = Failure(path, "cannot hold a process-shared lock", 0);
            return false;
        }
        header.bootId = *boot;
    }
    store.reset(new SharedFileReplayStore(mapping.release(), length, capacity));
    return true;
}

SharedFileReplayStore::SharedFileReplayStore(void* mapping, std::size_t length,
                                             std::uint64_t slotCount)
    : mapping_(mapping), length_(length), slotCount_(slotCount) {}

SharedFileReplayStore::~SharedFileReplayStore() {
    ::munmap(mapping_, length_);
}

Recorded SharedFileReplayStore::Record(const ReplayTag& tag, std::chrono::milliseconds lifetime,
                                       std::string& why) {
    SharedFileHeader& header = *static_cast<SharedFileHeader*>(mapping_);
    SharedFileSlot* const slots =
        reinterpret_cast<SharedFileSlot*>(static_cast<char*>(mapping_) + kSharedFileSlotsOffset);
    std::array<std::uint8_t, 16> key;
    std::memcpy(key.data(), tag.data(), key.size());
    const std::uint64_t buckets = slotCount_ / kBucket;
    const auto [first, second] = BucketsOf(key, buckets);

    const int locked = pthread_mutex_lock(&header.lock);
    if (locked == EOWNERDEAD) {
        // A process died holding the lock. Its write, if any, was to one slot, tag before
        // expiry, and it never answered Fresh: at worst a slot keeps a tag nobody accepted.
        pthread_mutex_consistent(&header.lock);
    } else if (locked != 0) {
        why = "the replay store file's lock cannot be taken: " + std::string(std::strerror(locked));
        return Recorded::Unavailable;
    }
    const std::int64_t now = WallClockMilliseconds();
    Recorded answer = Recorded::Full;
    // Per bucket: a slot to take (unused or expired) and how many live tags it holds.
    SharedFileSlot* free[2] = {nullptr, nullptr};
    std::size_t live[2] = {0, 0};
    for (int b = 0; b < 2 && answer != Recorded::Replayed; ++b) {
        SharedFileSlot* const bucket = slots + (b == 0 ? first : second) * kBucket;
        for (std::size_t i = 0; i < kBucket; ++i) {
            SharedFileSlot& slot = bucket[i];
            if (slot.expiresAt > now) {
                if (slot.tag == key) {
                    answer = Recorded::Replayed;
                    break;
                }
                ++live[b];
            } else if (free[b] == nullptr) {
                free[b] = &slot;
            }
        }
    }
    if (answer != Recorded::Replayed) {
        SharedFileSlot* taken = free[0] == nullptr                         ? free[1]
                                : free[1] == nullptr || live[0] <= live[1] ? free[0]
                                                                           : free[1];
        // Both buckets full of live tags: a tag of theirs that has room in its other bucket
        // moves there (one step of cuckoo hashing), which keeps refusals away until the table
        // is nearly full.
        for (int b = 0; b < 2 && taken == nullptr; ++b) {
            const std::uint64_t here = b == 0 ? first : second;
            for (std::size_t i = 0; i < kBucket && taken == nullptr; ++i) {
                SharedFileSlot& moving = slots[here * kBucket + i];
                const auto [one, other] = BucketsOf(moving.tag, buckets);
                SharedFileSlot* const there = slots + (one == here ? other : one) * kBucket;
                for (std::size_t j = 0; j < kBucket; ++j) {
                    if (there[j].expiresAt <= now) {
                        there[j] = moving;
                        taken = &moving;
                        break;
                    }
                }
            }
        }
        if (taken != nullptr) {
            taken->tag = key;
            taken->expiresAt = now + lifetime.count();
            answer = Recorded::Fresh;
        }
    }
    pthread_mutex_unlock(&header.lock);
    if (answer == Recorded::Full) {
        why = "replay store full: the " + std::to_string(2 * kBucket) +
              " slots where this tag may go hold live tags (the file holds " +
              std::to_string(slotCount_) + "; raise its capacity)";
    }
    return answer;
}

}  // namespace negauth::replay
