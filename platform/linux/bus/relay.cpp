#include "platform/linux/bus/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/bus/address.h"
#include "platform/linux/bus/wire.h"

namespace qtui {

namespace {

using Clock = Conversation::Clock;

// More than this waiting in either direction is no bus we want.
constexpr size_t kMaxBuffered = 64u << 20;

// A listening socket in the abstract namespace: nothing on disk to clean up,
// whichever way the process ends.
int Listen(std::string& name)
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "galejo-bus-%d-%08x%08x", static_cast<int>(::getpid()), entropy(),
                      entropy());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        size_t length = std::strlen(buffer);
        std::memcpy(address.sun_path + 1, buffer, length);
        auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd, 16) == 0) {
            name = buffer;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

// Only this process may use its relay: anyone else would reach the bus with
// our credentials.
bool FromThisProcess(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == ::getpid();
}

struct Link {
    int client = -1;
    int bus = -1;
    Conversation conversation;
    std::string toBus, toClient;
    // Since when bytes have waited for the bus to read them.
    std::optional<Clock::time_point> unreadSince;
    bool done = false;
    // Answered by the relay alone, the bus given up.
    bool abandoned = false;

    ~Link()
    {
        if (client >= 0) ::close(client);
        if (bus >= 0) ::close(bus);
    }
};

struct Route {
    int listener = -1;
    std::string name;
    bool resolved = false;
    bool givenUp = false;
    std::string busAddress;
    std::vector<std::unique_ptr<Link>> links;
};

}  // namespace

class BusRelay::Worker {
public:
    Worker() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    ~Worker()
    {
        Stop();
        for (Route& route : routes_)
            if (route.listener >= 0) ::close(route.listener);
        if (wake_ >= 0) ::close(wake_);
    }

    int AddRoute()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Route route;
        // A listener nobody serves would leave its clients waiting forever.
        if (Serving()) route.listener = Listen(route.name);
        if (route.listener < 0) route.givenUp = true;
        routes_.push_back(std::move(route));
        Wake();
        return static_cast<int>(routes_.size() - 1);
    }

    std::string Address(int route)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string& name = routes_[static_cast<size_t>(route)].name;
        if (!name.empty()) return "unix:abstract=" + name;
        // Without a relay, a place no socket can be refuses at once, and
        // still keeps the toolkit from launching a bus of its own.
        return "unix:path=/dev/null";
    }

    void Resolve(int route, const std::string& busAddress)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Route& r = routes_[static_cast<size_t>(route)];
        if (r.resolved) return;
        r.resolved = true;
        r.busAddress = busAddress;
        if (busAddress.empty()) r.givenUp = true;
        Wake();
    }

    bool GivenUp(int route)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return routes_[static_cast<size_t>(route)].givenUp;
    }

private:
    bool Serving()
    {
        if (thread_.joinable()) return true;
        if (wake_ < 0) return false;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void Wake()
    {
        std::uint64_t one = 1;
        ssize_t written = ::write(wake_, &one, sizeof one);
        (void)written;
    }

    void Stop()
    {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            Wake();
        }
        thread_.join();
    }

    void Run()
    {
        std::vector<pollfd> fds;
        // What each polled descriptor is: a route's listener (no link), or a
        // link's client or bus side.
        struct Slot {
            size_t route;
            Link* link;
            bool busSide;
        };
        std::vector<Slot> slots;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> next;
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            slots.assign(1, Slot{0, nullptr, false});
            for (size_t i = 0; i < routes_.size(); ++i) {
                Route& route = routes_[i];
                Settle(route, now);
                if (route.listener >= 0) {
                    fds.push_back(pollfd{route.listener, POLLIN, 0});
                    slots.push_back(Slot{i, nullptr, false});
                }
                for (auto& link : route.links) {
                    short clientEvents = POLLIN;
                    if (!link->toClient.empty()) clientEvents |= POLLOUT;
                    fds.push_back(pollfd{link->client, clientEvents, 0});
                    slots.push_back(Slot{i, link.get(), false});
                    if (link->bus >= 0) {
                        short busEvents = POLLIN;
                        if (!link->toBus.empty()) busEvents |= POLLOUT;
                        fds.push_back(pollfd{link->bus, busEvents, 0});
                        slots.push_back(Slot{i, link.get(), true});
                    }
                    for (std::optional<Clock::time_point> since : {link->conversation.OwedSince(), link->unreadSince})
                        if (since && (!next || *since + kBusAnswerTime < *next)) next = *since + kBusAnswerTime;
                }
            }
            int timeout = -1;
            if (next) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
                timeout = static_cast<int>(left < 0 ? 0 : left);
            }
            lock.unlock();
            int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
            lock.lock();
            if (ready < 0 && errno != EINTR) break;
            now = Clock::now();
            if (fds[0].revents != 0) {
                std::uint64_t count;
                ssize_t got = ::read(wake_, &count, sizeof count);
                (void)got;
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Route& route = routes_[slots[i].route];
                if (slots[i].link == nullptr) Accept(route, now);
                else if (!slots[i].link->done && !Serve(*slots[i].link, slots[i].busSide, fds[i].revents, now))
                    slots[i].link->done = true;
            }
            for (Route& route : routes_) {
                std::erase_if(route.links, [](const std::unique_ptr<Link>& link) { return link->done; });
                for (auto& link : route.links) {
                    for (std::optional<Clock::time_point> since : {link->conversation.OwedSince(), link->unreadSince})
                        if (since && now - *since >= kBusAnswerTime) route.givenUp = true;
                }
                if (route.givenUp) GiveUp(route);
            }
        }
    }

    // Once a route knows its bus, the links that waited for it go on there.
    void Settle(Route& route, Clock::time_point now)
    {
        if (route.givenUp) {
            GiveUp(route);
            return;
        }
        if (!route.resolved) return;
        for (auto& link : route.links) {
            if (link->bus >= 0 || link->abandoned) continue;
            link->bus = ConnectToBus(route.busAddress);
            if (link->bus < 0) {
                route.givenUp = true;
                GiveUp(route);
                return;
            }
            if (!link->toBus.empty()) link->unreadSince = now;
        }
    }

    // A client still in its handshake is cut off; one past it keeps its
    // connection, on which the relay fails every call at once.
    static void GiveUp(Route& route)
    {
        std::erase_if(route.links, [](const std::unique_ptr<Link>& link) {
            return !link->abandoned && !link->conversation.Established();
        });
        for (auto& link : route.links) {
            if (link->abandoned) continue;
            link->abandoned = true;
            link->conversation.GiveUp(link->toClient);
            if (link->bus >= 0) ::close(link->bus);
            link->bus = -1;
            link->toBus.clear();
            link->unreadSince.reset();
        }
    }

    void Accept(Route& route, Clock::time_point now)
    {
        while (true) {
            int fd = ::accept4(route.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            // A route given up closes what comes: the client learns at once.
            if (route.givenUp || !FromThisProcess(fd)) {
                ::close(fd);
                continue;
            }
            auto link = std::make_unique<Link>();
            link->client = fd;
            route.links.push_back(std::move(link));
            Settle(route, now);
        }
    }

    // Moves what is ready on one side of a link; false when the link is done.
    static bool Serve(Link& link, bool busSide, short events, Clock::time_point now)
    {
        int fd = busSide ? link.bus : link.client;
        if (fd < 0) return true;
        std::string& out = busSide ? link.toBus : link.toClient;
        if ((events & POLLOUT) != 0 && !out.empty()) {
            ssize_t sent = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (sent > 0) {
                out.erase(0, static_cast<size_t>(sent));
                if (busSide) link.unreadSince = out.empty() ? std::nullopt : std::optional<Clock::time_point>(now);
            }
        }
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[16384];
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0) return false;
            if (got < 0) return errno == EAGAIN || errno == EINTR;
            std::string_view bytes(buffer, static_cast<size_t>(got));
            bool wasEmpty = link.toBus.empty();
            bool ok = busSide ? link.conversation.FromBus(bytes, now, link.toClient)
                              : link.conversation.FromClient(bytes, now, link.toBus, link.toClient);
            if (!ok) return false;
            if (wasEmpty && !link.toBus.empty() && link.bus >= 0) link.unreadSince = now;
            if (link.toBus.size() > kMaxBuffered || link.toClient.size() > kMaxBuffered) return false;
        }
        return true;
    }

    std::mutex mutex_;
    std::vector<Route> routes_;
    std::thread thread_;
    int wake_;
    bool stopping_ = false;
};

BusRelay::BusRelay() : worker_(std::make_unique<Worker>()) {}
BusRelay::~BusRelay() = default;
int BusRelay::AddRoute() { return worker_->AddRoute(); }
std::string BusRelay::Address(int route) const { return worker_->Address(route); }
void BusRelay::Resolve(int route, const std::string& busAddress) { worker_->Resolve(route, busAddress); }
bool BusRelay::GivenUp(int route) const { return worker_->GivenUp(route); }

}  // namespace qtui
