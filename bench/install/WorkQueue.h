#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vorn::bench {

// Items handed from one thread to another in order; `pop` waits for one.
template<typename T>
class WorkQueue
{
public:
    void push(T item)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(std::move(item));
        }
        ready.notify_one();
    }

    T pop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [this] { return !items.empty(); });
        T item = std::move(items.front());
        items.pop_front();
        return item;
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
};

} // namespace vorn::bench
