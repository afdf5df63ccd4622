#include "platform/linux/bus/wire.h"

#include <dbus/dbus.h>

#include <algorithm>

namespace qtui {

namespace {

// The protocol's own limits: a message is at most 128 MiB, its header
// fields at most 64 MiB. An authentication line has no limit of its own;
// real ones are short.
constexpr std::uint64_t kMaxMessage = 128u << 20;
constexpr std::uint32_t kMaxHeaderFields = 64u << 20;
constexpr size_t kMaxLine = 16 << 10;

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
    need_ = static_cast<size_t>(headerEnd);
    fixedRead_ = true;
    return true;
}

bool MessageFramer::ReadHeader(Header& header) const
{
    bool big = head_[0] == 'B';
    header.type = static_cast<std::uint8_t>(head_[1]);
    header.flags = static_cast<std::uint8_t>(head_[2]);
    header.serial = U32(head_, 8, big);
    size_t end = kFixedPart + U32(head_, 12, big);
    // Each field is a struct of a code and a variant. Only the reply serial
    // is wanted; fields of other basic types are stepped over, and anything
    // else ends the reading (the reply serial then simply stays unknown).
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
            at += 4 + static_cast<size_t>(U32(head_, at, big)) + 1;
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
    if (bytes.empty()) return true;
    if (!givenUp_) toBus.append(bytes.data(), bytes.size());
    return clientMessages_.Feed(bytes, [&](const MessageFramer::Header& h) {
        if (h.type != MessageFramer::kMethodCall || (h.flags & MessageFramer::kNoReplyExpected) != 0) return;
        if (givenUp_) toClient += ErrorReply(h.serial, nextSerial_++);
        else replyOwed_.emplace(h.serial, now);
    });
}

void Conversation::GiveUp(std::string& toClient)
{
    if (givenUp_) return;
    givenUp_ = true;
    // The bus's own serials are not known; the top half of the range keeps
    // clear of any it used.
    nextSerial_ = 0x80000000u;
    for (const auto& owed : replyOwed_) toClient += ErrorReply(owed.first, nextSerial_++);
    replyOwed_.clear();
    lineOwedSince_.reset();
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
    toClient.append(bytes.data(), bytes.size());
    return busMessages_.Feed(bytes, [&](const MessageFramer::Header& h) {
        busSpoke_ = true;
        if ((h.type == MessageFramer::kMethodReturn || h.type == MessageFramer::kError) && h.replySerial)
            replyOwed_.erase(*h.replySerial);
    });
}

std::optional<Conversation::Clock::time_point> Conversation::OwedSince() const
{
    if (givenUp_) return std::nullopt;
    std::optional<Clock::time_point> since = lineOwedSince_;
    for (const auto& [serial, when] : replyOwed_)
        if (!since || when < *since) since = when;
    return since;
}

}  // namespace qtui
