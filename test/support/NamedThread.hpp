// A thread with a Linux name that runs the tasks given to it, one at a time, until destroyed.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ProcUtil.hpp"

// Thread: its own for the tasks; run() and the destructor from any other. Guarded by _mutex.
class NamedThread
{
public:
    explicit NamedThread(const std::string& name)
        : _thread([this, name]() { loop(name); })
    {
    }

    ~NamedThread()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _cv.notify_all();
        _thread.join();
    }

    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;

    /// Runs the task on the thread and returns once it has run.
    void run(std::function<void()> task)
    {
        bool ran = false;
        std::unique_lock<std::mutex> lock(_mutex);
        _tasks.push_back([&]() {
            task();
            std::lock_guard<std::mutex> done(_mutex);
            ran = true;
        });
        _cv.notify_all();
        _cv.wait(lock, [&]() { return ran; });
    }

    std::thread::id id() const { return _thread.get_id(); }

private:
    void loop(const std::string& name)
    {
        Util::setThreadName(name);
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;)
        {
            _cv.wait(lock, [this]() { return _done || !_tasks.empty(); });
            if (_tasks.empty())
                return;
            std::function<void()> task = std::move(_tasks.front());
            _tasks.pop_front();
            lock.unlock();
            task();
            _cv.notify_all();
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<std::function<void()>> _tasks;
    bool _done = false;
    std::thread _thread;
};
