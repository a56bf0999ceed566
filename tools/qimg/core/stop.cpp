// SPDX-License-Identifier: Apache-2.0
#include "core/stop.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace qimgtool {
namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A fixed table, so that the handler reads it without locks or allocation: a place holds a
// name while `state` is 2 (1 while it is being filled or emptied).
constexpr int kPlaces = 256;
constexpr size_t kNameBytes = 4096;
struct Place {
    std::atomic<int> state{0};
    char name[kNameBytes];
};
Place g_places[kPlaces];

void remove_registered() noexcept {
    for (Place& place : g_places)
        if (place.state.load() == 2) ::unlink(place.name);
}

extern "C" void on_signal(int signal) {
    if (stop_signal() == 0) {
        request_stop(signal);
        return;
    }
    // The second signal ends the process, as its default action would, leaving no temporary file.
    remove_registered();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    ::raise(signal);
}

}  // namespace

void request_stop(int signal) noexcept { g_signal.store(signal); }

int stop_signal() noexcept { return g_signal.load(); }

void clear_stop() noexcept { g_signal.store(0); }

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int register_temp_file(const std::string& path) {
    if (path.size() >= kNameBytes) return -1;
    for (int i = 0; i < kPlaces; ++i) {
        int expected = 0;
        if (!g_places[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(g_places[i].name, path.c_str(), path.size() + 1);
        g_places[i].state.store(2);
        return i;
    }
    return -1;
}

void forget_temp_file(int ticket) {
    if (ticket < 0 || ticket >= kPlaces) return;
    g_places[ticket].state.store(1);
    g_places[ticket].name[0] = 0;
    g_places[ticket].state.store(0);
}

}  // namespace qimgtool
