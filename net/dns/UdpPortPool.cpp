/*
 * A socket is known by its slot index, which moves between lists: lease takes it from free_ or
 * opens one, release returns it to free_ or puts it in spent_, and closeSpent closes it and leaves
 * the index in empty_ for open to fill again. Slots are not removed before destruction, so an
 * index held by a query or by epoll stays in range.
 */
#include "UdpPortPool.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {
namespace {

// Queries one socket serves before it is closed and another port taken.
constexpr int kQueriesPerSocket = 16;

}  // namespace

UdpPortPool::UdpPortPool(int family)
    : family_(family), readySlots_(kBatch), random_(std::random_device{}()) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        openError_ = std::string("epoll: ") + std::strerror(errno);
        return;
    }
    // The first socket tells whether the family can be used at all.
    int error = 0;
    if (const auto first = open(error))
        free_.push_back(*first);
}

UdpPortPool::~UdpPortPool() {
    slots_.clear();
    if (epoll_ >= 0)
        ::close(epoll_);
}

std::optional<int> UdpPortPool::open(int& error) {
    auto socket = std::make_unique<UdpSocket>(family_);
    if (!socket->isOpen()) {
        error = socket->openErrno();
        // Kept only while no slot exists, when the family itself is in doubt; later failures reach
        // the caller through `error` alone.
        if (slots_.empty())
            openError_ = socket->openError();
        return std::nullopt;
    }
    int slot;
    if (!empty_.empty()) {
        slot = empty_.back();
        empty_.pop_back();
    } else {
        slot = static_cast<int>(slots_.size());
        slots_.emplace_back();
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // The event carries the slot index, which waitReady hands back without a search by descriptor.
    event.data.u32 = static_cast<std::uint32_t>(slot);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket->fd(), &event) != 0) {
        error = errno;
        empty_.push_back(slot);
        return std::nullopt;
    }
    // The new socket is in no list yet: the caller either lends it or adds it to free_.
    slots_[static_cast<std::size_t>(slot)] = Slot{std::move(socket), std::nullopt, 0, false};
    return slot;
}

void UdpPortPool::closeSpent() {
    // Closing the descriptor takes it out of the epoll set.
    for (const int slot : spent_) {
        slots_[static_cast<std::size_t>(slot)] = Slot{};
        empty_.push_back(slot);
    }
    spent_.clear();
}

std::optional<int> UdpPortPool::lease(Holder holder, int& error) {
    // Done first, so that open can reuse the slots this empties.
    closeSpent();
    int slot;
    if (!free_.empty()) {
        std::uniform_int_distribution<std::size_t> pick(0, free_.size() - 1);
        const std::size_t at = pick(random_);
        slot = free_[at];
        // The order of free_ means nothing, since picks are random, so the last entry can fill the
        // gap.
        free_[at] = free_.back();
        free_.pop_back();
    } else if (const auto opened = open(error)) {
        slot = *opened;
    } else {
        return std::nullopt;
    }
    Slot& lent = slots_[static_cast<std::size_t>(slot)];
    lent.holder = holder;
    ++lent.uses;
    return slot;
}

void UdpPortPool::release(int slot) {
    Slot& lent = slots_[static_cast<std::size_t>(slot)];
    // A repeated release of the same slot ends here and does not list it twice.
    if (!lent.socket || !lent.holder)
        return;
    lent.holder.reset();
    // Uses are counted at lease, so the release after the sixteenth query retires the socket.
    if (lent.tainted || lent.uses >= kQueriesPerSocket)
        spent_.push_back(slot);
    else
        free_.push_back(slot);
}

void UdpPortPool::taint(int slot) {
    Slot& marked = slots_[static_cast<std::size_t>(slot)];
    if (!marked.socket || marked.tainted)
        return;
    marked.tainted = true;
    // The query in flight keeps its socket; release sees the mark and retires it then.
    if (marked.holder)
        return;
    std::erase(free_, slot);
    spent_.push_back(slot);
}

int UdpPortPool::waitReady() {
    epoll_event events[kBatch];
    // A timeout of 0 only polls. An error counts as nothing ready, which ends eachReady's loop.
    const int ready = ::epoll_wait(epoll_, events, kBatch, 0);
    for (int i = 0; i < ready; ++i)
        readySlots_[static_cast<std::size_t>(i)] = static_cast<int>(events[i].data.u32);
    return ready < 0 ? 0 : ready;
}

}  // namespace net
