// What a D-Bus client and its bus owe each other, read from the bytes that
// pass between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qtui {

// Finds the messages in one direction of a D-Bus stream, whatever the
// chunks it arrives in, and reads the few header fields the relay needs.
class MessageFramer {
public:
    struct Header {
        std::uint8_t type = 0;
        std::uint8_t flags = 0;
        std::uint32_t serial = 0;
        std::optional<std::uint32_t> replySerial;
    };
    enum Type : std::uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };
    static constexpr std::uint8_t kNoReplyExpected = 0x1;

    // Calls onHeader for each message whose header is complete. False when
    // the bytes are not D-Bus messages.
    template <typename OnHeader>
    bool Feed(std::string_view bytes, OnHeader&& onHeader)
    {
        while (!bytes.empty()) {
            if (skip_ > 0) {
                size_t n = bytes.size() < skip_ ? bytes.size() : static_cast<size_t>(skip_);
                skip_ -= n;
                bytes.remove_prefix(n);
                continue;
            }
            size_t n = need_ - head_.size();
            if (n > bytes.size()) n = bytes.size();
            head_.append(bytes.data(), n);
            bytes.remove_prefix(n);
            if (head_.size() < need_) continue;
            if (!fixedRead_) {
                if (!ReadFixedPart()) return false;
                if (head_.size() < need_) continue;
            }
            Header header;
            if (!ReadHeader(header)) return false;
            onHeader(header);
            skip_ = bodyLength_;
            head_.clear();
            need_ = kFixedPart;
            fixedRead_ = false;
        }
        return true;
    }

private:
    static constexpr size_t kFixedPart = 16;
    bool ReadFixedPart();
    bool ReadHeader(Header& header) const;

    std::string head_;
    size_t need_ = kFixedPart;
    bool fixedRead_ = false;
    std::uint64_t skip_ = 0;
    std::uint64_t bodyLength_ = 0;
};

// One connection seen from the middle: the authentication lines first, then
// messages. It tells when the bus began to owe the client an answer (to an
// authentication line or to a method call that wants a reply), and it keeps
// descriptor passing off, since only bytes are relayed.
class Conversation {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes from the client: what goes on to the bus is appended to toBus,
    // answers the relay gives itself to toClient. False if the stream is not
    // D-Bus.
    bool FromClient(std::string_view bytes, Clock::time_point now, std::string& toBus, std::string& toClient);
    // Bytes from the bus, appended to toClient as they are.
    bool FromBus(std::string_view bytes, Clock::time_point now, std::string& toClient);

    // Since when the bus has owed the client an answer, if it owes one.
    std::optional<Clock::time_point> OwedSince() const;

    // Whether the bus has answered the client's first call (its greeting):
    // a client whose connection is not yet made must be cut off instead.
    bool Established() const { return busSpoke_; }

    // The bus is given up: every call owed an answer gets an error now, and
    // every later one at once; nothing goes to the bus any more. A client
    // keeps a connection that fails its calls, which it handles, where a
    // connection gone in the middle of its calls may not be.
    void GiveUp(std::string& toClient);

private:
    bool ClientLine(const std::string& line, Clock::time_point now, std::string& toBus, std::string& toClient);

    // Authentication: whose answer each line the client sent is waiting for
    // (true: the bus's, false: the relay's own refusal), oldest first.
    std::deque<bool> answers_;
    std::optional<Clock::time_point> lineOwedSince_;
    std::string clientLine_, busLine_;
    bool credentialsByteSeen_ = false;
    bool clientBegan_ = false;
    bool busInMessages_ = false;
    MessageFramer clientMessages_, busMessages_;
    std::map<std::uint32_t, Clock::time_point> replyOwed_;
    bool busSpoke_ = false;
    bool givenUp_ = false;
    std::uint32_t nextSerial_ = 1;
};

}  // namespace qtui
