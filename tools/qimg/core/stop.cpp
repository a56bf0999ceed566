// SPDX-License-Identifier: Apache-2.0
#include "core/stop.hpp"

#include <atomic>
#include <csignal>

namespace qimgtool {
namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_signal(int signal) { request_stop(signal); }

}  // namespace

void request_stop(int signal) noexcept { g_signal.store(signal); }

int stop_signal() noexcept { return g_signal.load(); }

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second signal takes its default course
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace qimgtool
