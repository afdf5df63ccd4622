// What a D-Bus client and its bus owe each other, read from the bytes that
// pass between them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace desktop_bus {

// Finds the messages in one direction of a D-Bus stream, whatever the
// chunks it arrives in, reads the few header fields the relay needs and
// passes each message on whole or not at all. A framer of whole messages
// holds each one back until its last byte is in; else its body streams on
// as it comes, once its header is whole.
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

    explicit MessageFramer(bool wholeMessages) : whole_(wholeMessages) {}

    // Appends the bytes to out as they come, but a message's header (or,
    // for whole messages, all of it) only once it is complete: onHeader then
    // says whether the message goes on (true) or is dropped whole (false).
    // False when the bytes are not D-Bus messages.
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
            Grow(n);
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
            // A message held back whole goes on without a second copy.
            if (keep_ && out.empty()) out.swap(head_);
            else if (keep_) out += head_;
            skip_ = whole_ ? 0 : bodyLength_;
            NextMessage();
        }
        return true;
    }

    // The bytes held back, as memory: the message (or header) being
    // gathered.
    size_t Held() const { return head_.capacity(); }

private:
    static constexpr size_t kFixedPart = 16;
    // Room for n more bytes, never more than the message needs.
    void Grow(size_t n);
    bool ReadFixedPart();
    bool ReadHeader(Header& header) const;
    void NextMessage();

    bool whole_;
    std::string head_;
    size_t need_ = kFixedPart;
    bool fixedRead_ = false;
    bool keep_ = true;
    std::uint64_t skip_ = 0;
    std::uint64_t bodyLength_ = 0;
};

// One connection seen from the middle: the authentication lines first, then
// messages. Deadlines belong to what the bus owes: an answer to an
// authentication line or to a method call that wants a reply is owed for
// answerTime, and Expire, called when Due says, keeps them. A connection
// still being made when its deadline passes is cut, since the client has no
// connection to keep yet. On a connection that is made, a call left
// unanswered that long gets an error reply from the middle instead, and the
// bus's own late reply is dropped. The bus's messages reach the client only
// whole, so an error can always go in between: a bus that stops in the
// middle of one (a daemon frozen mid-write, the very reply owed among them)
// holds only that message back, and the connection is not cut under a
// client that may be about to send on it. Descriptor passing is kept off,
// since only bytes are relayed.
// A destination that has not yet answered a call failed late is stalled:
// further calls to it still go to the bus, but fail at once, so that a
// stalled service costs the client one deadline rather than one a call. Its
// late answer, when it comes, makes it a destination like any other again,
// and so does kStallRemembered without a failure, should the answer never
// come.
inline constexpr std::chrono::seconds kStallRemembered{1};
// The failed calls whose late replies are recognised and dropped, at most:
// what a destination that never answers costs stays bounded. A reply to a
// call forgotten this way reaches the client, which waits for it no more and
// drops it itself.
inline constexpr size_t kFailedRemembered = 4096;

class Conversation {
public:
    using Clock = std::chrono::steady_clock;

    explicit Conversation(std::chrono::milliseconds answerTime) : answerTime_(answerTime) {}

    // Bytes from the client: what goes on to the bus is appended to toBus,
    // answers the middle gives itself to toClient. False if the stream is
    // not D-Bus.
    bool FromClient(std::string_view bytes, Clock::time_point now, std::string& toBus, std::string& toClient);
    // Bytes from the bus, appended to toClient, less the replies to calls
    // already failed. False if the stream is not D-Bus.
    bool FromBus(std::string_view bytes, Clock::time_point now, std::string& toClient);

    // When Expire is next due, if anything is owed.
    std::optional<Clock::time_point> Due() const;
    // Keeps the deadlines that have passed by now: fails the calls owed too
    // long, their errors appended to toClient. False when the connection,
    // still being made, must be cut. Once it returns true, Due lies after
    // now.
    bool Expire(Clock::time_point now, std::string& toClient);

    // How many calls the relay has failed on the bus's behalf, and how many
    // of their late answers came and were dropped, so far.
    std::uint64_t CallsFailed() const { return callsFailed_; }
    // The bytes held back from each side, until their message is whole.
    size_t HeldFromClient() const { return clientMessages_.Held(); }
    size_t HeldFromBus() const { return busMessages_.Held(); }
    std::uint64_t LateAnswers() const { return lateAnswers_; }

private:
    bool ClientLine(const std::string& line, Clock::time_point now, std::string& toBus, std::string& toClient);
    void Stall(const std::string& destination, Clock::time_point now);
    void Unstall(const std::string& destination);
    void Fail(std::uint32_t serial, const std::string& destination, Clock::time_point now, std::string& toClient);

    std::chrono::milliseconds answerTime_;
    // Authentication: whose answer each line the client sent is waiting for
    // (true: the bus's, false: the middle's own refusal), oldest first.
    std::deque<bool> answers_;
    std::optional<Clock::time_point> lineOwedSince_;
    std::string clientLine_, busLine_;
    bool credentialsByteSeen_ = false;
    bool clientBegan_ = false;
    bool busInMessages_ = false;
    MessageFramer clientMessages_{false}, busMessages_{true};
    struct Owed {
        Clock::time_point since;
        std::string destination;
    };
    std::map<std::uint32_t, Owed> replyOwed_;
    // Calls failed by the middle whose replies the bus still owes, and the
    // destinations they went to; the oldest go first past kFailedRemembered.
    std::map<std::uint32_t, std::string> failed_;
    // Stalled destinations, with their last failure, and the same by that
    // time, so that the oldest is the first forgotten.
    std::map<std::string, Clock::time_point> stalled_;
    std::multimap<Clock::time_point, std::string> stalledSince_;
    bool busSpoke_ = false;
    std::uint64_t callsFailed_ = 0;
    std::uint64_t lateAnswers_ = 0;
    // The bus's own serials are not known; the top half of the range keeps
    // clear of any it is likely to use (the client reads only reply serials).
    std::uint32_t nextSerial_ = 0x80000000u;
};

}  // namespace desktop_bus
