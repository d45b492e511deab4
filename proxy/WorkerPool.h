// A fixed set of threads for the calls that may wait on a KDC or PAM, with a bounded queue: when
// every thread is busy and the queue is full, Submit says no at once and the request is answered
// 503, so a slow KDC costs requests their answer, never the I/O threads their time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace negauth::proxy {

class WorkerPool {
public:
    // `reserved` of the threads run `ahead` tasks alone, so that those never wait for a thread
    // that the others hold.
    WorkerPool(int threads, std::size_t queueLimit, int reserved = 0);
    // Finishes the tasks already queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when the queue is full; the task is then not run. An `ahead` task runs before every
    // task queued without it (the queue's bound counts both).
    bool Submit(std::function<void()> task, bool ahead = false);

private:
    void Run();

    const std::size_t queueLimit;
    const int plainLimit;  // threads that may run tasks queued without `ahead`
    int plainRunning = 0;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::deque<std::function<void()>> aheadQueue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

}  // namespace negauth::proxy
