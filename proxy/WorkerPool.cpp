#include "proxy/WorkerPool.h"

namespace negauth::proxy {

WorkerPool::WorkerPool(int count, std::size_t queueLimit) : queueLimit(queueLimit) {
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
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [this] { return stopping || !queue.empty() || !aheadQueue.empty(); });
            auto& from = aheadQueue.empty() ? queue : aheadQueue;
            if (from.empty()) {
                return;
            }
            task = std::move(from.front());
            from.pop_front();
        }
        task();
    }
}

}  // namespace negauth::proxy
