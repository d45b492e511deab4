/*
 * Hands a body from one thread to the other through a single string under one mutex: Push appends
 * to it, Pull swaps the whole of it out. The pulling side sleeps on a condition variable, while
 * the pushing side leaves a callback, which Pull or Leave runs after letting go of the mutex.
 */
#include "proxy/BodyPipe.h"

#include <string.h>

#include <utility>

namespace negauth::proxy {

BodyPipe::BodyPipe(std::size_t capacity, std::optional<std::uint64_t> length)
    : capacity(capacity), length(length) {
    bytes.reserve(capacity);
}

BodyPipe::~BodyPipe() {
    explicit_bzero(bytes.data(), bytes.capacity());
}

std::size_t BodyPipe::Room() {
    std::lock_guard<std::mutex> lock(mutex);
    return left ? 0 : capacity - bytes.size();
}

void BodyPipe::Push(const char* data, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (left) {
            return;
        }
        bytes.append(data, size);
    }
    arrived.notify_one();
}

void BodyPipe::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    arrived.notify_one();
}

void BodyPipe::Fail() {
    std::unique_lock<std::mutex> lock(mutex);
    failed = true;
    wake = nullptr;  // the client's side is gone: nothing to wake
    lock.unlock();
    arrived.notify_one();
}

bool BodyPipe::WhenRoom(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mutex);
    // Checked under the lock that also stores the callback, so a Pull cannot slip in between and
    // leave it waiting for room already made.
    if (left || bytes.size() < capacity) {
        return false;
    }
    wake = std::move(callback);
    return true;
}

BodyPipe::Pulled BodyPipe::Pull(std::string& out, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool ready =
        arrived.wait_for(lock, timeout, [this] { return failed || finished || !bytes.empty(); });
    // Tested before the bytes: after Fail, what still waits is not delivered. A timeout counts as
    // a failure too.
    if (failed || !ready) {
        return Pulled::Failed;
    }
    if (bytes.empty()) {
        return Pulled::End;
    }
    // The caller's spent bytes are wiped because its buffer becomes the pipe's next one.
    explicit_bzero(out.data(), out.size());
    out.clear();
    out.swap(bytes);
    bytes.reserve(capacity);
    WakeLocked(lock);
    return Pulled::Data;
}

void BodyPipe::Leave() {
    std::unique_lock<std::mutex> lock(mutex);
    left = true;
    WakeLocked(lock);
}

bool BodyPipe::Left() {
    std::lock_guard<std::mutex> lock(mutex);
    return left;
}

void BodyPipe::WakeLocked(std::unique_lock<std::mutex>& lock) {
    // Taken out under the lock, so it runs once; called after unlocking, so it may use this pipe
    // without deadlock.
    std::function<void()> callback = std::exchange(wake, nullptr);
    lock.unlock();
    if (callback) {
        callback();
    }
}

}  // namespace negauth::proxy
