// The shared-file replay store on a temporary folder: answers over a tag's lifetime, tags shared
// by processes, a process killed while it holds the lock, a full store, 90 % of the capacity held,
// and the files refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "replay/SharedFileLayout.h"
#include "replay/SharedFileReplayStore.h"

namespace negauth::replay {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kCapacity = 1024;

ReplayTag TagNumber(std::uint32_t n) {
    ReplayTag tag{};
    for (std::size_t i = 0; i < tag.size(); ++i) {
        tag[i] = static_cast<std::uint8_t>((n * 2654435761u) >> (i % 4 * 8)) ^
                 static_cast<std::uint8_t>(i);
    }
    return tag;
}

// Waits for a child for at most `limit`; kills it when it is not done by then. Its exit code,
// or -1 when it had to be killed or did not exit.
int WaitFor(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SharedFileReplayStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/negauth-shared-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/replay";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::unique_ptr<SharedFileReplayStore> Open(std::uint64_t capacity = kCapacity) {
        std::unique_ptr<SharedFileReplayStore> store;
        std::string why;
        EXPECT_TRUE(SharedFileReplayStore::Open(path_, capacity, store, why)) << why;
        return store;
    }

    std::string folder_;
    std::string path_;
};

TEST_F(SharedFileReplayStoreTest, ATagIsAReplayForItsLifetimeAndInEveryMapping) {
    const auto store = Open();
    ASSERT_NE(store, nullptr);
    std::string why;
    EXPECT_EQ(store->Record(TagNumber(1), 200ms, why), Recorded::Fresh);
    EXPECT_EQ(store->Record(TagNumber(1), 200ms, why), Recorded::Replayed);
    EXPECT_EQ(store->Record(TagNumber(2), 200ms, why), Recorded::Fresh);
    // A second configuration's mapping of the file, and the file opened again after a restart.
    EXPECT_EQ(Open()->Record(TagNumber(2), 200ms, why), Recorded::Replayed);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(store->Record(TagNumber(1), 200ms, why), Recorded::Fresh);
    EXPECT_EQ(store->Record(TagNumber(1), 200ms, why), Recorded::Replayed);
}

TEST_F(SharedFileReplayStoreTest, ProcessesSeeEachOthersTags) {
    const auto store = Open();
    ASSERT_NE(store, nullptr);
    std::string why;
    ASSERT_EQ(store->Record(TagNumber(1), 10s, why), Recorded::Fresh);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<SharedFileReplayStore> own;
        const bool opened = SharedFileReplayStore::Open(path_, kCapacity, own, why);
        _exit(opened && own->Record(TagNumber(1), 10s, why) == Recorded::Replayed &&
                      own->Record(TagNumber(2), 10s, why) == Recorded::Fresh
                  ? 0
                  : 1);
    }
    EXPECT_EQ(WaitFor(child, 10s), 0);
    EXPECT_EQ(store->Record(TagNumber(2), 10s, why), Recorded::Replayed);
}

TEST_F(SharedFileReplayStoreTest, AProcessKilledHoldingTheLockLeavesTheStoreUsable) {
    ASSERT_NE(Open(), nullptr);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = open(path_.c_str(), O_RDWR);
        void* const mapping =
            mmap(nullptr, kSharedFileSlotsOffset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        pthread_mutex_lock(&static_cast<SharedFileHeader*>(mapping)->lock);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // In a child of its own, so that a lock left held fails the test instead of hanging it.
    for (int round = 0; round < 2; ++round) {
        const pid_t user = fork();
        ASSERT_GE(user, 0);
        if (user == 0) {
            const auto store = Open();
            std::string why;
            _exit(store->Record(TagNumber(round), 10s, why) == Recorded::Fresh ? 0 : 1);
        }
        EXPECT_EQ(WaitFor(user, 5s), 0) << "round " << round;
    }
}

TEST_F(SharedFileReplayStoreTest, AFullStoreRefusesATagAndDropsNoLiveOne) {
    // The smallest table: four buckets, so that they fill at once.
    const auto store = Open(SharedFileReplayStore::kMinimumCapacity);
    ASSERT_NE(store, nullptr);
    std::string why;
    std::uint32_t held = 0;
    while (held < SharedFileReplayStore::kMinimumCapacity &&
           store->Record(TagNumber(held), 300ms, why) == Recorded::Fresh) {
        ++held;
    }
    ASSERT_LT(held, SharedFileReplayStore::kMinimumCapacity + 1);
    const std::uint32_t refused = held;
    EXPECT_EQ(store->Record(TagNumber(refused), 300ms, why), Recorded::Full);
    EXPECT_NE(why.find("replay store full"), std::string::npos) << why;
    for (std::uint32_t n = 0; n < held; ++n) {
        ASSERT_EQ(store->Record(TagNumber(n), 300ms, why), Recorded::Replayed) << n;
    }
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(store->Record(TagNumber(refused), 300ms, why), Recorded::Fresh);
}

// Tags spread as SHA-256s are: every byte from a 64-bit mix of the number.
ReplayTag SpreadTag(std::uint64_t n) {
    ReplayTag tag{};
    for (std::size_t i = 0; i < tag.size(); i += 8) {
        std::uint64_t z = (n * 4 + i / 8 + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(tag.data() + i, &z, sizeof z);
    }
    return tag;
}

TEST_F(SharedFileReplayStoreTest, NinetyPercentOfTheCapacityIsHeldWithoutARefusal) {
    constexpr std::uint64_t kSlots = 1 << 16;
    const auto store = Open(kSlots);
    ASSERT_NE(store, nullptr);
    std::string why;
    std::uint64_t refused = 0;
    for (std::uint64_t n = 0; n < kSlots * 9 / 10; ++n) {
        refused += store->Record(SpreadTag(n), 60s, why) == Recorded::Fresh ? 0 : 1;
    }
    EXPECT_EQ(refused, 0u) << why;
}

TEST_F(SharedFileReplayStoreTest, FilesThatAreNotThisStoresOwnAreRefused) {
    const std::size_t length = kSharedFileSlotsOffset + kCapacity * sizeof(SharedFileSlot);
    const auto writeFile = [&](const std::string& bytes, mode_t mode) {
        std::ofstream(path_, std::ios::binary) << bytes;
        chmod(path_.c_str(), mode);
    };
    const struct {
        const char* name;
        std::function<void()> make;
        std::uint64_t capacity;
        const char* why;
    } cases[] = {
        {"a symbolic link",
         [&] {
             writeFile("", 0600);
             std::filesystem::rename(path_, folder_ + "/target");
             std::filesystem::create_symlink(folder_ + "/target", path_);
         },
         kCapacity, "cannot be opened"},
        {"a named pipe", [&] { mkfifo(path_.c_str(), 0600); }, kCapacity, "not a regular file"},
        {"open to the group", [&] { writeFile("", 0640); }, kCapacity, "mode 0600"},
        {"open to others", [&] { writeFile("", 0604); }, kCapacity, "mode 0600"},
        {"a file of another size", [&] { writeFile("not a table", 0600); }, kCapacity, "bytes"},
        {"another magic", [&] { writeFile("NOTMAGIC" + std::string(length - 8, '\0'), 0600); },
         kCapacity, "not a replay store"},
        {"a table of another capacity", [&] { ASSERT_NE(Open(2 * kCapacity), nullptr); }, kCapacity,
         "bytes"},
        {"too small a capacity", [] {}, SharedFileReplayStore::kMinimumCapacity - 16, "capacity"},
        {"a capacity of part of a bucket", [] {}, kCapacity + 1, "capacity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directory(folder_);
        c.make();
        std::unique_ptr<SharedFileReplayStore> store;
        std::string why;
        EXPECT_FALSE(SharedFileReplayStore::Open(path_, c.capacity, store, why));
        EXPECT_EQ(store, nullptr);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // A table whose making was cut short (its magic never written) is made again.
    writeFile(std::string(length, '\0'), 0600);
    ASSERT_NE(Open(), nullptr);
    // A new file is made private to its owner, whatever the umask lets through.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    const mode_t umaskBefore = umask(0);
    ASSERT_NE(Open(), nullptr);
    umask(umaskBefore);
    struct stat status {};
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), length);
}

}  // namespace
}  // namespace negauth::replay
