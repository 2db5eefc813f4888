/*
 * A background thread turns inotify events into two atomic timestamps that can be read while it
 * runs or after it ends. Start gives the thread the descriptor to read and close; Stop raises a
 * flag and joins it.
 */
#include "bench/finish_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace corvane::bench {

bool FinishWatch::Start(const std::filesystem::path& directory, const std::string& name) {
    Stop();
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    if (::inotify_add_watch(fd, directory.c_str(), IN_CLOSE_WRITE | IN_DELETE) < 0) {
        ::close(fd);
        return false;
    }
    // The previous thread is joined and the next not yet started, so this plain string needs no
    // lock.
    name_ = name;
    stop_ = false;
    closedNs_ = 0;
    removedNs_ = 0;
    thread_ = std::thread([this, fd] { Run(fd); });
    return true;
}

void FinishWatch::Stop() {
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
}

void FinishWatch::Run(int fd) {
    const std::string control = name_ + ".aria2";
    alignas(inotify_event) char buffer[4096];
    // Stop is noticed within one poll period.
    while (!stop_) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) != 1) {
            continue;
        }
        // Taken before the read, so events fetched together share one time.
        const auto now = Clock::now().time_since_epoch().count();
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        // A failed read returns -1, which skips the loop.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len > 0 ? event->name : "";
            if ((event->mask & IN_CLOSE_WRITE) != 0 && name == name_) {
                closedNs_ = now;
            } else if ((event->mask & IN_DELETE) != 0 && name == control) {
                removedNs_ = now;
            }
            // len includes the name's zero padding: a 16-byte header with len 16 puts the next
            // event 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(fd);
}

}  // namespace corvane::bench
