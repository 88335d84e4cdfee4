#pragma once
// Runs a call that must not wait on a FIFO. The call runs on a thread of its own; when it hasn't
// returned after a few seconds it is blocked opening or reading `fifo`, so the test fails and
// opens the FIFO's other end (as often as the call opens it again) to let the call finish, and the
// test program with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

template <typename Call>
auto callReleasingFifo(const std::filesystem::path& fifo, Call call) -> decltype(call())
{
    using namespace std::chrono_literals;
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "waited on the FIFO " << fifo;
        // A writer's open lets a blocked reader's open return; closing it gives the reader an end.
        while (result.wait_for(100ms) != std::future_status::ready) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
    }
    return result.get();
}
