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

namespace desktop_bus {

// Finds the messages in one direction of a D-Bus stream, whatever the
// chunks it arrives in, reads the few header fields the relay needs and
// passes each message on whole or not at all.
class MessageFramer {
public:
    struct Header {
        std::uint8_t type = 0;
        std::uint8_t flags = 0;
        std::uint32_t serial = 0;
        std::optional<std::uint32_t> replySerial;
        // Empty when the message names none.
        std::string destination;
    };
    enum Type : std::uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };
    static constexpr std::uint8_t kNoReplyExpected = 0x1;

    // Appends the bytes to out as they come, but a message's header only once
    // it is complete: onHeader then says whether the message goes on (true)
    // or is dropped whole (false). False when the bytes are not D-Bus
    // messages.
    template <typename OnHeader>
    bool Feed(std::string_view bytes, std::string& out, OnHeader&& onHeader)
    {
        while (!bytes.empty()) {
            if (skip_ > 0) {
                size_t n = bytes.size() < skip_ ? bytes.size() : static_cast<size_t>(skip_);
                if (keep_) out.append(bytes.data(), n);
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
            keep_ = onHeader(header);
            if (keep_) out += head_;
            skip_ = bodyLength_;
            head_.clear();
            need_ = kFixedPart;
            fixedRead_ = false;
        }
        return true;
    }

    // Whether part of a message has gone out and the rest has not: nothing
    // may be put between its bytes.
    bool InMessage() const { return skip_ > 0 && keep_; }

private:
    static constexpr size_t kFixedPart = 16;
    bool ReadFixedPart();
    bool ReadHeader(Header& header) const;

    std::string head_;
    size_t need_ = kFixedPart;
    bool fixedRead_ = false;
    bool keep_ = true;
    std::uint64_t skip_ = 0;
    std::uint64_t bodyLength_ = 0;
};

// One connection seen from the middle: the authentication lines first, then
// messages. It tells when the bus began to owe the client an answer (to an
// authentication line or to a method call that wants a reply), fails a call
// on the bus's behalf when asked to, and then drops the bus's own late reply
// to it; it keeps descriptor passing off, since only bytes are relayed.
// A destination that has not yet answered a call failed late is stalled:
// further calls to it still go to the bus, but fail at once, so that a
// stalled service costs the client one deadline rather than one a call. Its
// late answer, when it comes, makes it a destination like any other again,
// and so does kStallRemembered without a failure, should the answer never
// come.
inline constexpr std::chrono::seconds kStallRemembered{1};

class Conversation {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes from the client: what goes on to the bus is appended to toBus,
    // answers the relay gives itself to toClient. False if the stream is not
    // D-Bus.
    bool FromClient(std::string_view bytes, Clock::time_point now, std::string& toBus, std::string& toClient);
    // Bytes from the bus, appended to toClient, less the replies to calls
    // already failed. False if the stream is not D-Bus.
    bool FromBus(std::string_view bytes, Clock::time_point now, std::string& toClient);

    // Since when the bus has owed the client an answer, if it owes one.
    std::optional<Clock::time_point> OwedSince() const;

    // Whether the bus has sent its first message (the answer to the
    // client's greeting): until then the connection is still being made.
    bool Established() const { return busSpoke_; }

    // Every call owed an answer since `since` or earlier gets an error reply
    // now, or as soon as the bus's message in progress is whole; the bus's
    // own reply, should it come, is dropped.
    void FailCallsOwedSince(Clock::time_point since, Clock::time_point now, std::string& toClient);

    // How many calls the relay has failed on the bus's behalf, and how many
    // of their late answers came and were dropped, so far.
    std::uint64_t CallsFailed() const { return callsFailed_; }
    std::uint64_t LateAnswers() const { return lateAnswers_; }

private:
    bool ClientLine(const std::string& line, Clock::time_point now, std::string& toBus, std::string& toClient);
    void Fail(std::uint32_t serial, const std::string& destination, Clock::time_point now);
    void SendFailures(std::string& toClient);

    // Authentication: whose answer each line the client sent is waiting for
    // (true: the bus's, false: the relay's own refusal), oldest first.
    std::deque<bool> answers_;
    std::optional<Clock::time_point> lineOwedSince_;
    std::string clientLine_, busLine_;
    bool credentialsByteSeen_ = false;
    bool clientBegan_ = false;
    bool busInMessages_ = false;
    MessageFramer clientMessages_, busMessages_;
    struct Owed {
        Clock::time_point since;
        std::string destination;
    };
    std::map<std::uint32_t, Owed> replyOwed_;
    // Calls failed by the relay whose replies the bus still owes, and the
    // destinations they went to.
    std::map<std::uint32_t, std::string> failed_;
    // Stalled destinations, with their last failure.
    std::map<std::string, Clock::time_point> stalled_;
    // Error replies waiting for the end of the bus's message in progress.
    std::string failures_;
    bool busSpoke_ = false;
    std::uint64_t callsFailed_ = 0;
    std::uint64_t lateAnswers_ = 0;
    // The bus's own serials are not known; the top half of the range keeps
    // clear of any it is likely to use (the client reads only reply serials).
    std::uint32_t nextSerial_ = 0x80000000u;
};

}  // namespace desktop_bus
