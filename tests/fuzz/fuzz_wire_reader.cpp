// A D-Bus conversation played through the relay's wire reader as the relay
// plays it, on a virtual clock: chunks from the client and from the bus in
// any order and any size, and the deadlines kept whenever they fall due
// (the relay's only other call). No input may crash, abort or break a
// sanitizer rule, and a link kept must never make the relay spin: once
// deadlines are kept, the next one lies ahead.
//
// Where both sides speak well-formed D-Bus (messages made by libdbus from
// the input, split anywhere), the reader must also do what it promises:
// refuse neither side; pass the client only messages its own library
// reads; answer every call that wants a reply by its deadline, with the
// bus's reply or an error of the relay's, wherever the bus stops, and
// answer it once; give the client the bus's own reply whenever it came
// before the deadline; pass the bus every byte the client sent, as sent;
// the link is cut only in the handshake, which the relay then no longer
// plays.
#include <dbus/dbus.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/bus/wire.h"
#include "tests/bus/messages.h"

namespace {

using bustest::Marshal;
using desktop_bus::Conversation;
using Clock = Conversation::Clock;
using std::chrono::milliseconds;

constexpr milliseconds kAnswerTime{100};

// What each step of the input is: its first byte, modulo the count.
enum Op : std::uint8_t {
    kRawFromClient,    // length, bytes
    kRawFromBus,       // length, bytes
    kTimePasses,       // milliseconds
    kClientCall,       // destination and flags
    kBusReply,         // which call, and how
    kBusSignal,        // body size
    kBusSendsSome,     // how many of the bus's waiting bytes go
    kOps
};

// Reads the input a byte at a time; zeros once it is used up.
struct Input {
    std::string_view bytes;
    bool Empty() const { return bytes.empty(); }
    std::uint8_t Byte()
    {
        if (bytes.empty()) return 0;
        auto b = static_cast<std::uint8_t>(bytes[0]);
        bytes.remove_prefix(1);
        return b;
    }
    std::string_view Chunk()
    {
        size_t length = Byte();
        if (length > bytes.size()) length = bytes.size();
        std::string_view chunk = bytes.substr(0, length);
        bytes.remove_prefix(length);
        return chunk;
    }
};

const char* const kDestinations[] = {"org.a11y.Bus", "org.a11y.atspi.Registry", "org.freedesktop.DBus"};

class Play {
public:
    explicit Play(bool pastHandshake) : structured_(pastHandshake)
    {
        if (!pastHandshake) return;
        // The start a client and a bus make, the greeting answered.
        std::string hello = Call(0, false);
        FromClient(std::string("\0AUTH EXTERNAL 30\r\n", 19));
        Check(conversation_.FromBus("OK 0123456789abcdef0123456789abcdef\r\n", now_, toClient_));
        FromClient("BEGIN\r\n" + hello);
        busWaiting_ = Reply(0, false).first;
        Check(conversation_.FromBus(busWaiting_, now_, toClient_));
        busWaiting_.clear();
        waiting_.clear();
        toClient_.clear();
        owed_.clear();
        answers_.clear();
    }

    // False once the link is cut.
    bool Step(Input& input)
    {
        std::uint8_t op = input.Byte() % kOps;
        switch (op) {
        case kRawFromClient:
            structured_ = false;
            return conversation_.FromClient(input.Chunk(), now_, toBus_, toClient_) && Heard();
        case kRawFromBus:
            structured_ = false;
            return conversation_.FromBus(input.Chunk(), now_, toClient_) && Heard();
        case kTimePasses:
            return TimePasses(milliseconds(input.Byte()));
        case kClientCall: {
            std::uint8_t how = input.Byte();
            std::string call = Call(how % 3, (how & 4) != 0);
            return Keep(FromClient(call)) && Heard();
        }
        case kBusReply: {
            std::uint8_t which = input.Byte();
            Waits(Reply(which, input.Byte() % 2 == 0));
            return true;
        }
        case kBusSignal:
            Waits(Signal(input.Byte() * 16), 0);
            return true;
        case kBusSendsSome: {
            size_t n = input.Byte() * 8u + 1;
            if (n > busWaiting_.size()) n = busWaiting_.size();
            std::string some = busWaiting_.substr(0, n);
            busWaiting_.erase(0, n);
            Fed(n);
            return Keep(conversation_.FromBus(some, now_, toClient_)) && Heard();
        }
        }
        return true;
    }

    // The last deadlines, as the relay keeps them while the link lasts.
    void Finish()
    {
        TimePasses(kAnswerTime);
        // The bus had every byte the client sent, in order, and no other.
        if (structured_) Check(toBus_ == clientSent_);
    }

private:
    static void Check(bool holds)
    {
        if (!holds) std::abort();
    }

    // A well-formed side is never refused.
    bool Keep(bool accepted)
    {
        if (structured_) Check(accepted);
        return accepted;
    }

    std::string Call(int destination, bool noReply)
    {
        dbus_uint32_t serial = nextClientSerial_++;
        DBusMessage* call = dbus_message_new_method_call(kDestinations[destination], "/org/a11y/bus",
                                                         "org.a11y.Bus", "GetAddress");
        if (call != nullptr) dbus_message_set_no_reply(call, noReply);
        std::string bytes = Marshal(call, serial);
        if (!noReply) {
            owed_[serial] = now_;
            wantReply_.push_back(serial);
        }
        return bytes;
    }

    bool FromClient(const std::string& bytes)
    {
        clientSent_ += bytes;
        bool kept = conversation_.FromClient(bytes, now_, toBus_, toClient_);
        // What reaches the bus is what the client sent, as it goes.
        if (structured_) Check(toBus_ == clientSent_);
        return kept;
    }

    // A message the bus will send; replySerial is the call it answers, 0
    // for none.
    void Waits(std::string message, dbus_uint32_t replySerial)
    {
        if (message.empty()) return;
        busWaiting_ += message;
        waiting_.push_back({busWaiting_.size(), replySerial, lastBusSerial_});
    }
    void Waits(std::pair<std::string, dbus_uint32_t> reply) { Waits(std::move(reply.first), reply.second); }

    // n more of the bus's bytes go now: each reply whose last byte is among
    // them came in time if its call was still owed, and is then the answer
    // the client must get.
    void Fed(size_t n)
    {
        for (Waiting& message : waiting_) message.end -= n < message.end ? n : message.end;
        while (!waiting_.empty() && waiting_.front().end == 0) {
            const Waiting& came = waiting_.front();
            auto owed = owed_.find(came.replySerial);
            if (came.replySerial != 0 && owed != owed_.end() && now_ < owed->second + kAnswerTime)
                timely_[came.replySerial] = came.busSerial;
            waiting_.pop_front();
        }
    }

    // The bus answers each call once at most (a late answer included): any
    // second answer the client hears is the relay's doing.
    std::pair<std::string, dbus_uint32_t> Reply(std::uint8_t which, bool error)
    {
        std::vector<dbus_uint32_t> open;
        for (dbus_uint32_t call : wantReply_)
            if (busAnswered_.count(call) == 0) open.push_back(call);
        if (open.empty()) return {};
        dbus_uint32_t answers = open[which % open.size()];
        busAnswered_.insert(answers);
        DBusMessage* reply = dbus_message_new(error ? DBUS_MESSAGE_TYPE_ERROR : DBUS_MESSAGE_TYPE_METHOD_RETURN);
        if (reply == nullptr) return {};
        if (error) dbus_message_set_error_name(reply, DBUS_ERROR_FAILED);
        dbus_message_set_reply_serial(reply, answers);
        const char* text = "unix:path=/run/user/1000/at-spi/bus";
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        lastBusSerial_ = nextBusSerial_++;
        return {Marshal(reply, lastBusSerial_), answers};
    }

    std::string Signal(size_t size)
    {
        DBusMessage* signal = dbus_message_new_signal("/org/a11y/atspi/accessible/root",
                                                      "org.a11y.atspi.Event.Object", "ChildrenChanged");
        if (signal == nullptr) return {};
        std::string text(size, 'x');
        const char* detail = text.c_str();
        dbus_message_append_args(signal, DBUS_TYPE_STRING, &detail, DBUS_TYPE_INVALID);
        lastBusSerial_ = nextBusSerial_++;
        return Marshal(signal, lastBusSerial_);
    }

    // Reads what reached the client so far, where both sides are
    // well-formed: every whole message must be one libdbus reads, and the
    // calls it answers are owed no more.
    bool Heard()
    {
        if (!structured_) {
            toClient_.clear();
            return true;
        }
        while (!toClient_.empty()) {
            int length = dbus_message_demarshal_bytes_needed(toClient_.data(), static_cast<int>(toClient_.size()));
            Check(length >= 0);
            if (length == 0 || static_cast<size_t>(length) > toClient_.size()) break;
            DBusError error;
            dbus_error_init(&error);
            DBusMessage* message = dbus_message_demarshal(toClient_.data(), length, &error);
            dbus_error_free(&error);
            Check(message != nullptr);
            if (dbus_uint32_t answered = dbus_message_get_reply_serial(message); answered != 0) {
                // One answer a call, and the bus's own where it came in time.
                Check(answers_.insert(answered).second);
                if (auto timely = timely_.find(answered); timely != timely_.end())
                    Check(dbus_message_get_serial(message) == timely->second);
                owed_.erase(answered);
            }
            dbus_message_unref(message);
            toClient_.erase(0, static_cast<size_t>(length));
        }
        return true;
    }

    // The relay wakes at each deadline due, in order, up to now + time.
    bool TimePasses(milliseconds time)
    {
        Clock::time_point until = now_ + time;
        while (true) {
            std::optional<Clock::time_point> due = conversation_.Due();
            if (!due || *due > until) break;
            if (*due > now_) now_ = *due;
            if (!conversation_.Expire(now_, toClient_)) {
                // Past the handshake, no connection is cut.
                Check(!structured_);
                return false;
            }
            due = conversation_.Due();
            // Kept deadlines lie ahead, or the relay would wake at once,
            // again.
            Check(!due || *due > now_);
            Heard();
            Answered();
        }
        now_ = until;
        Answered();
        return true;
    }

    // No call the link still carries may be owed past its deadline.
    void Answered()
    {
        if (!structured_) return;
        for (const auto& [serial, since] : owed_) Check(now_ < since + kAnswerTime);
    }

    Conversation conversation_{kAnswerTime};
    Clock::time_point now_{};
    std::string toBus_, toClient_, busWaiting_, clientSent_;
    bool structured_;
    dbus_uint32_t nextClientSerial_ = 1, nextBusSerial_ = 1, lastBusSerial_ = 0;
    // The calls that want a reply, and those the bus has answered.
    std::vector<dbus_uint32_t> wantReply_;
    std::set<dbus_uint32_t> busAnswered_;
    // The bus's messages still to go: where each ends in busWaiting_, the
    // call it answers (0: none) and its serial.
    struct Waiting {
        size_t end;
        dbus_uint32_t replySerial;
        dbus_uint32_t busSerial;
    };
    std::deque<Waiting> waiting_;
    // Calls answered to the client so far; calls whose bus reply came in
    // time, with that reply's serial.
    std::set<dbus_uint32_t> answers_;
    std::map<dbus_uint32_t, dbus_uint32_t> timely_;
    // Calls that want a reply not yet heard, and when they went.
    std::map<dbus_uint32_t, Clock::time_point> owed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input{std::string_view(reinterpret_cast<const char*>(data), size)};
    // Most inputs start past the handshake, so that messages are reached.
    Play play((input.Byte() & 1) != 0);
    while (!input.Empty())
        if (!play.Step(input)) return 0;
    play.Finish();
    return 0;
}
