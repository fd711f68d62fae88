// SPDX-License-Identifier: Apache-2.0
#include "platform/bluez/Sockets.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orvex::detail::bluez {

// Gives file descriptors a move-only owner that closes each exactly once and, when asked, keeps an
// atomic count of those open; adds a non-blocking packet send and a receive that drains a ready
// socket. SocketPoller's thread rebuilds its poll set from the entry map on each pass and waits on
// it plus an eventfd that add, remove and the destructor write to, so the wait restarts with the
// current set. It then reads ready sockets under the mutex and drops those that are gone, running
// their closed callback.
OwnedFd::OwnedFd(int fd, std::atomic<int>* live) : fd_(fd), live_(fd >= 0 ? live : nullptr) {
    // A negative fd is given no counter, so it is never counted up or down.
    if (live_) ++*live_;
}

OwnedFd::OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_), live_(other.live_) {
    other.fd_ = -1;
    other.live_ = nullptr;
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        // Closes what this object held before taking the other's descriptor; the self check keeps
        // it from closing its own.
        reset();
        fd_ = other.fd_;
        live_ = other.live_;
        other.fd_ = -1;
        other.live_ = nullptr;
    }
    return *this;
}

void OwnedFd::reset() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    if (live_) --*live_;
    live_ = nullptr;
}

std::atomic<int>& gattSocketCounter() {
    static std::atomic<int> counter{0};
    return counter;
}

int openGattSockets() {
    return gattSocketCounter().load();
}

int sendPacket(int fd, const std::uint8_t* data, std::size_t size) {
    for (;;) {
        const auto sent = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        // Any non-negative result counts as the whole packet sent.
        if (sent >= 0) return 1;
        if (errno == EINTR) continue;
        // ENOBUFS is treated like a full socket: the caller may try again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return 0;
        return -1;
    }
}

bool readPackets(int fd, short revents, const PacketSockets::Packet& packet) {
    // An error or invalid descriptor ends the socket without reading.
    if (revents & (POLLERR | POLLNVAL)) return true;
    // recv on a packet socket drops the part of a packet longer than this buffer.
    std::uint8_t buffer[1024];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            packet(std::vector<std::uint8_t>(buffer, buffer + n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Drained: the socket counts as gone only when poll also saw a hangup, so packets
            // queued before the hangup are read first.
            return (revents & POLLHUP) != 0;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // n == 0 (the peer closed) or any other error.
            return true;
        }
    }
}

SocketPoller::SocketPoller() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
}

SocketPoller::~SocketPoller() {
    // stopping_ is set before the wake so the loop sees it when poll returns; entries are cleared
    // only after the join, so no callback runs while the sockets close.
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    entries_.clear();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SocketPoller::wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

unsigned SocketPoller::add(OwnedFd fd, Packet packet, Closed closed) {
    unsigned id;
    {
        std::lock_guard lock(mutex_);
        id = ++nextId_;
        entries_.emplace(id, Entry{std::move(fd), std::move(packet), std::move(closed)});
    }
    wake();
    return id;
}

void SocketPoller::remove(unsigned id) {
    {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
    }
    wake();
}

void SocketPoller::run() {
    ::pthread_setname_np(::pthread_self(), "orvex-sockets");
    std::vector<pollfd> fds;
    std::vector<unsigned> ids;
    while (!stopping_) {
        // The wake descriptor is always at index 0, with a placeholder id 0, keeping fds and ids
        // index for index.
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        ids.assign(1, 0);
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, entry] : entries_) {
                fds.push_back(pollfd{entry.fd.get(), POLLIN, 0});
                ids.push_back(id);
            }
        }
        // No timeout: only a wake or a socket event ends the wait. Any poll error other than EINTR
        // ends the thread.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            std::uint64_t count;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        // The lock is held while callbacks run, so remove waits for one in progress to finish;
        // from inside a callback it would relock on the same thread, hence the rule against that.
        std::lock_guard lock(mutex_);
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // A socket removed (and its number perhaps reused) since the poll began is
            // skipped: only what is still registered under the same id is read.
            auto it = entries_.find(ids[i]);
            if (it == entries_.end() || it->second.fd.get() != fds[i].fd) continue;
            const bool gone = readPackets(fds[i].fd, fds[i].revents, it->second.packet);
            if (gone) {
                // closed is moved out before erase, which destroys the OwnedFd and closes the
                // descriptor before closed runs.
                auto closed = std::move(it->second.closed);
                entries_.erase(it);
                if (closed) closed();
            }
        }
    }
}

}  // namespace orvex::detail::bluez
