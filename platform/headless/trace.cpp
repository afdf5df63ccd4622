#include "trace.h"

#include <sstream>
#include <stdexcept>

namespace headless {

namespace {

std::string Encode(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7F && c != '%' && c != '=') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::string Decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

const std::string& Event::operator[](const std::string& key) const
{
    static const std::string none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
}

int Event::Int(const std::string& key) const
{
    const std::string& text = (*this)[key];
    if (text.empty()) throw std::runtime_error("event " + kind + " has no field " + key);
    return std::stoi(text);
}

void Trace::Add(long timeMs, std::string kind, std::map<std::string, std::string> fields)
{
    events_.push_back({timeMs, std::move(kind), std::move(fields)});
}

std::string Trace::Serialize() const
{
    std::string out;
    for (const Event& e : events_) {
        out += std::to_string(e.timeMs) + " " + e.kind;
        for (const auto& [key, value] : e.fields) out += " " + key + "=" + Encode(value);
        out += "\n";
    }
    return out;
}

Trace Trace::Parse(const std::string& text)
{
    Trace trace;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        Event e;
        words >> e.timeMs >> e.kind;
        std::string pair;
        while (words >> pair) {
            size_t eq = pair.find('=');
            if (eq == std::string::npos) continue;
            e.fields[pair.substr(0, eq)] = Decode(pair.substr(eq + 1));
        }
        trace.events_.push_back(std::move(e));
    }
    return trace;
}

}  // namespace headless
