// The install thread's messages to the window: first in, first out, unbounded, never waiting.
// A message sent after the receiving end is gone is dropped without notice.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vx::setup {

struct InstallMessage {
    enum Kind { Progress, Done, Failed } kind;
    uint32_t percent = 0;  // Progress only
    std::string text;
};

namespace detail {
struct ChannelState {
    std::mutex mu;
    std::deque<InstallMessage> queue;
    bool receiver_alive = true;
};
}  // namespace detail

class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {}
    void send(InstallMessage m) const {
        std::lock_guard lock(s_->mu);
        if (s_->receiver_alive) s_->queue.push_back(std::move(m));
    }

private:
    std::shared_ptr<detail::ChannelState> s_;
};

class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        std::lock_guard lock(s_->mu);
        s_->receiver_alive = false;
        s_->queue.clear();
    }
    std::optional<InstallMessage> try_receive() {
        std::lock_guard lock(s_->mu);
        if (s_->queue.empty()) return std::nullopt;
        InstallMessage m = std::move(s_->queue.front());
        s_->queue.pop_front();
        return m;
    }

private:
    std::shared_ptr<detail::ChannelState> s_;
};

struct Channel {
    Sender sender;
    std::unique_ptr<Receiver> receiver;
};

inline Channel make_channel() {
    auto s = std::make_shared<detail::ChannelState>();
    return {Sender(s), std::make_unique<Receiver>(s)};
}

}  // namespace vx::setup
