#include "platform/linux/bus/wire.h"

#include <dbus/dbus.h>

#include <algorithm>

namespace desktop_bus {

namespace {

// The protocol's own limits: a message is at most 128 MiB, its header
// fields at most 64 MiB. An authentication line has no limit of its own;
// real ones are short.
constexpr std::uint64_t kMaxMessage = 128u << 20;
constexpr std::uint32_t kMaxHeaderFields = 64u << 20;
constexpr size_t kMaxLine = 16 << 10;
constexpr size_t kMaxName = 255;

constexpr std::uint8_t kDestinationField = 6;
constexpr std::uint8_t kReplySerialField = 5;

std::uint32_t U32(const std::string& bytes, size_t at, bool bigEndian)
{
    auto b = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return bigEndian ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3)) : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
}

size_t Align(size_t at, size_t to) { return (at + to - 1) / to * to; }

// An error answering the call of that serial, as the bus would send it.
std::string ErrorReply(std::uint32_t replySerial, std::uint32_t serial)
{
    // libdbus aborts on a zero serial of either kind.
    if (replySerial == 0 || serial == 0) return {};
    DBusMessage* error = dbus_message_new(DBUS_MESSAGE_TYPE_ERROR);
    if (error == nullptr) return {};
    const char* text = "the bus did not answer in time";
    std::string bytes;
    char* marshalled = nullptr;
    int length = 0;
    if (dbus_message_set_error_name(error, DBUS_ERROR_NO_REPLY) && dbus_message_set_reply_serial(error, replySerial) &&
        dbus_message_set_sender(error, DBUS_SERVICE_DBUS) &&
        dbus_message_append_args(error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
        dbus_message_set_serial(error, serial);
        if (dbus_message_marshal(error, &marshalled, &length)) {
            bytes.assign(marshalled, static_cast<size_t>(length));
            dbus_free(marshalled);
        }
    }
    dbus_message_unref(error);
    return bytes;
}

enum class Line { Partial, Complete, TooLong };

// Moves the bytes up to the next newline onto line.
Line GatherLine(std::string_view& bytes, std::string& line)
{
    size_t end = bytes.find('\n');
    size_t n = end == std::string_view::npos ? bytes.size() : end + 1;
    line.append(bytes.data(), n);
    bytes.remove_prefix(n);
    if (line.size() > kMaxLine) return Line::TooLong;
    return line.back() == '\n' ? Line::Complete : Line::Partial;
}

}  // namespace

bool MessageFramer::ReadFixedPart()
{
    char order = head_[0];
    if ((order != 'l' && order != 'B') || head_[3] != 1) return false;
    bool big = order == 'B';
    std::uint32_t fields = U32(head_, 12, big);
    bodyLength_ = U32(head_, 4, big);
    if (fields > kMaxHeaderFields) return false;
    std::uint64_t headerEnd = Align(kFixedPart + fields, 8);
    if (headerEnd + bodyLength_ > kMaxMessage) return false;
    need_ = static_cast<size_t>(whole_ ? headerEnd + bodyLength_ : headerEnd);
    fixedRead_ = true;
    // The whole message's room at once: no copy as it grows, and no more
    // than it needs.
    head_.reserve(need_);
    return true;
}

void MessageFramer::Grow(size_t n)
{
    if (head_.size() + n <= head_.capacity()) return;
    size_t wanted = head_.capacity() * 2;
    if (wanted < head_.size() + n) wanted = head_.size() + n;
    if (wanted > need_) wanted = need_;
    head_.reserve(wanted);
}

void MessageFramer::NextMessage()
{
    // A large message's room is given back, not kept for the next.
    if (head_.capacity() > (64u << 10)) head_ = std::string();
    else head_.clear();
    need_ = kFixedPart;
    fixedRead_ = false;
}

bool MessageFramer::ReadHeader(Header& header) const
{
    bool big = head_[0] == 'B';
    header.type = static_cast<std::uint8_t>(head_[1]);
    header.flags = static_cast<std::uint8_t>(head_[2]);
    header.serial = U32(head_, 8, big);
    // No message has serial 0: an answer to one could not be built.
    if (header.serial == 0) return false;
    size_t end = kFixedPart + U32(head_, 12, big);
    // Each field is a struct of a code and a variant. Only the reply serial
    // and the destination are wanted; fields of other basic types are
    // stepped over, and anything else ends the reading (what was wanted then
    // simply stays unknown).
    size_t at = kFixedPart;
    while (true) {
        at = Align(at, 8);
        if (at + 3 > end) break;
        auto code = static_cast<std::uint8_t>(head_[at]);
        size_t signatureLength = static_cast<unsigned char>(head_[at + 1]);
        if (signatureLength != 1 || at + 4 > end) break;
        char type = head_[at + 2];
        at += 4;
        if (type == 'u') {
            at = Align(at, 4);
            if (at + 4 > end) break;
            if (code == kReplySerialField) header.replySerial = U32(head_, at, big);
            at += 4;
        } else if (type == 's' || type == 'o') {
            at = Align(at, 4);
            if (at + 4 > end) break;
            size_t length = U32(head_, at, big);
            if (length > end - at - 4) break;
            // No bus name is longer.
            if (code == kDestinationField && length > kMaxName) return false;
            if (code == kDestinationField) header.destination = head_.substr(at + 4, length);
            at += 4 + length + 1;
        } else if (type == 'g') {
            if (at + 1 > end) break;
            at += 1 + static_cast<unsigned char>(head_[at]) + 1;
        } else if (type == 'y') {
            at += 1;
        } else {
            break;
        }
    }
    return true;
}

bool Conversation::FromClient(std::string_view bytes, Clock::time_point now, std::string& toBus,
                              std::string& toClient)
{
    if (!credentialsByteSeen_ && !bytes.empty()) {
        // The credentials byte opens every connection.
        if (bytes[0] != '\0') return false;
        credentialsByteSeen_ = true;
        toBus.push_back('\0');
        bytes.remove_prefix(1);
    }
    while (!clientBegan_ && !bytes.empty()) {
        Line line = GatherLine(bytes, clientLine_);
        if (line == Line::TooLong) return false;
        if (line == Line::Partial) break;
        if (!ClientLine(clientLine_, now, toBus, toClient)) return false;
        clientLine_.clear();
    }
    bool ok = clientMessages_.Feed(bytes, toBus, [&](const MessageFramer::Header& h) {
        if (h.type != MessageFramer::kMethodCall || (h.flags & MessageFramer::kNoReplyExpected) != 0) return true;
        auto stalled = stalled_.find(h.destination);
        if (stalled != stalled_.end() && now - stalled->second < kStallRemembered)
            Fail(h.serial, h.destination, now, toClient);
        else replyOwed_.emplace(h.serial, Owed{now, h.destination});
        return true;
    });
    return ok;
}

void Conversation::Fail(std::uint32_t serial, const std::string& destination, Clock::time_point now,
                        std::string& toClient)
{
    // Between the bus's messages, which reach the client only whole.
    toClient += ErrorReply(serial, nextSerial_++);
    if (nextSerial_ == 0) nextSerial_ = 0x80000000u;
    failed_[serial] = destination;
    // The lowest serials are the oldest calls, but for a wrap of the
    // client's counter, which costs no more than a late reply let through.
    if (failed_.size() > kFailedRemembered) failed_.erase(failed_.begin());
    Stall(destination, now);
    ++callsFailed_;
}

void Conversation::Stall(const std::string& destination, Clock::time_point now)
{
    Unstall(destination);
    stalled_[destination] = now;
    stalledSince_.emplace(now, destination);
    // Past the bound, the oldest go first: lapsed stalls before any other.
    while (stalled_.size() > kFailedRemembered) {
        auto oldest = stalledSince_.begin();
        stalled_.erase(oldest->second);
        stalledSince_.erase(oldest);
    }
}

void Conversation::Unstall(const std::string& destination)
{
    auto stalled = stalled_.find(destination);
    if (stalled == stalled_.end()) return;
    auto [first, last] = stalledSince_.equal_range(stalled->second);
    for (auto entry = first; entry != last; ++entry)
        if (entry->second == destination) {
            stalledSince_.erase(entry);
            break;
        }
    stalled_.erase(stalled);
}

bool Conversation::Expire(Clock::time_point now, std::string& toClient)
{
    // Nothing is kept of a connection still being made.
    if (lineOwedSince_ && now - *lineOwedSince_ >= answerTime_) return false;
    for (auto owed = replyOwed_.begin(); owed != replyOwed_.end();) {
        if (now - owed->second.since < answerTime_) {
            ++owed;
            continue;
        }
        if (!busSpoke_) return false;
        Fail(owed->first, owed->second.destination, now, toClient);
        owed = replyOwed_.erase(owed);
    }
    return true;
}

std::optional<Conversation::Clock::time_point> Conversation::Due() const
{
    std::optional<Clock::time_point> due;
    if (lineOwedSince_) due = *lineOwedSince_ + answerTime_;
    for (const auto& [serial, owed] : replyOwed_)
        if (!due || owed.since + answerTime_ < *due) due = owed.since + answerTime_;
    return due;
}

bool Conversation::ClientLine(const std::string& line, Clock::time_point now, std::string& toBus,
                              std::string& toClient)
{
    if (line.compare(0, 5, "BEGIN") == 0 && (line.size() == 7 || line[5] == ' ' || line[5] == '\r')) {
        clientBegan_ = true;
        toBus += line;
        if (answers_.empty()) busInMessages_ = true;
        return true;
    }
    if (line.compare(0, 17, "NEGOTIATE_UNIX_FD") == 0) {
        // Descriptors travel beside the bytes, which the relay does not
        // carry: the client hears the refusal the protocol foresees, in turn.
        if (answers_.empty()) toClient += "ERROR\r\n";
        else answers_.push_back(false);
        return true;
    }
    if (answers_.empty()) lineOwedSince_ = now;
    answers_.push_back(true);
    toBus += line;
    return true;
}

bool Conversation::FromBus(std::string_view bytes, Clock::time_point now, std::string& toClient)
{
    while (!busInMessages_ && !bytes.empty()) {
        Line line = GatherLine(bytes, busLine_);
        if (line == Line::TooLong) return false;
        if (line == Line::Partial) break;
        // A line nobody asked for is not the protocol.
        if (answers_.empty() || !answers_.front()) return false;
        toClient += busLine_;
        busLine_.clear();
        answers_.pop_front();
        while (!answers_.empty() && !answers_.front()) {
            toClient += "ERROR\r\n";
            answers_.pop_front();
        }
        lineOwedSince_.reset();
        if (!answers_.empty()) lineOwedSince_ = now;
        if (answers_.empty() && clientBegan_) busInMessages_ = true;
    }
    if (bytes.empty()) return true;
    if (!busInMessages_) return false;
    return busMessages_.Feed(bytes, toClient, [&](const MessageFramer::Header& h) {
        busSpoke_ = true;
        if ((h.type == MessageFramer::kMethodReturn || h.type == MessageFramer::kError) && h.replySerial) {
            if (auto failed = failed_.find(*h.replySerial); failed != failed_.end()) {
                // Answering again.
                Unstall(failed->second);
                failed_.erase(failed);
                ++lateAnswers_;
                return false;
            }
            replyOwed_.erase(*h.replySerial);
        }
        return true;
    });
}

}  // namespace desktop_bus
