// A request body on its way from the client's connection (the I/O thread) to the upstream (a
// pool thread), holding at most `capacity` bytes: the reader of the client waits for room, the
// writer to the upstream for bytes, so an upload of any size costs the host a fixed buffer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace negauth::proxy {

class BodyPipe {
public:
    // `length`: the body's declared length; none for a chunked body.
    BodyPipe(std::size_t capacity, std::optional<std::uint64_t> length);
    ~BodyPipe();
    BodyPipe(const BodyPipe&) = delete;
    BodyPipe& operator=(const BodyPipe&) = delete;

    std::optional<std::uint64_t> Length() const noexcept { return length; }

    // The client's side. Room: what may be pushed now (0 once the upstream's side left).
    std::size_t Room();
    void Push(const char* data, std::size_t size);  // no more than Room()
    void Finish();                                  // the whole body was pushed
    void Fail();                                    // the client's body will never be whole
    // Calls `wake` once, from the upstream's side, when bytes were taken or that side left;
    // false, and no call, when there is room already.
    bool WhenRoom(std::function<void()> wake);

    enum class Pulled { Data, End, Failed };
    // The upstream's side: takes every byte waiting into `out` (replacing it), waiting for some
    // for no longer than `timeout`.
    Pulled Pull(std::string& out, std::chrono::milliseconds timeout);
    // The upstream's side is done with the body, whole or not: the client's side stops.
    void Leave();
    bool Left();

private:
    void WakeLocked(std::unique_lock<std::mutex>& lock);

    const std::size_t capacity;
    const std::optional<std::uint64_t> length;
    std::mutex mutex;
    std::condition_variable arrived;
    std::string bytes;
    bool finished = false;
    bool failed = false;
    bool left = false;
    std::function<void()> wake;
};

}  // namespace negauth::proxy
