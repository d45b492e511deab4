/*
 * Submit queues a task under the mutex, and each thread loops in Run, taking ahead tasks first.
 * plainRunning, under the same mutex, holds plain tasks to plainLimit, so long ones cannot occupy
 * the reserved threads. Once stopping is set, threads leave when both queues are empty.
 */
#include "proxy/WorkerPool.h"

#include <algorithm>

namespace negauth::proxy {

// At least one thread may run plain tasks, however many are reserved: 4 threads with 1 reserved
// give a limit of 3, 2 with 2 give 1.
WorkerPool::WorkerPool(int count, std::size_t queueLimit, int reserved)
    : queueLimit(queueLimit), plainLimit(std::max(1, count - std::max(0, reserved))) {
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([this] { Run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    ready.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

bool WorkerPool::Submit(std::function<void()> task, bool ahead) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counts waiting tasks only; those already running have left the queues.
        if (queue.size() + aheadQueue.size() >= queueLimit) {
            return false;
        }
        (ahead ? aheadQueue : queue).push_back(std::move(task));
    }
    ready.notify_one();
    return true;
}

void WorkerPool::Run() {
    for (;;) {
        std::function<void()> task;
        bool plain = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [this] {
                return !aheadQueue.empty() || (!queue.empty() && plainRunning < plainLimit) ||
                       (stopping && queue.empty());
            });
            if (!aheadQueue.empty()) {
                task = std::move(aheadQueue.front());
                aheadQueue.pop_front();
            } else if (!queue.empty() && plainRunning < plainLimit) {
                task = std::move(queue.front());
                queue.pop_front();
                plain = true;
                ++plainRunning;
            } else {
                return;  // stopping, and nothing is left
            }
        }
        // The mutex is released here, so other threads can queue and take tasks meanwhile. An
        // exception escaping the task would terminate the process.
        task();
        if (plain) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                --plainRunning;
            }
            // A thread kept from a plain task by the limit may take one now.
            ready.notify_all();
        }
    }
}

}  // namespace negauth::proxy
