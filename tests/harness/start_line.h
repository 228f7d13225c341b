// SPDX-License-Identifier: LGPL-2.1-or-later
// Releases a number of waiting threads at once, so that all of them enter the library together.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ws::test {

class StartLine {
public:
    explicit StartLine(int runners) : waiting_(runners) {}
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0)
            go_.notify_all();
        else
            go_.wait(lock, [&] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable go_;
    int waiting_;
};

} // namespace ws::test
