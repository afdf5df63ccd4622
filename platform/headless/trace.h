// The record of what happened during a headless run, one event a line, so it
// can cross from a child process to the test that watches it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace headless {

struct Event {
    long timeMs = 0;
    std::string kind;
    std::map<std::string, std::string> fields;

    const std::string& operator[](const std::string& key) const;
    int Int(const std::string& key) const;
};

class Trace {
public:
    void Add(long timeMs, std::string kind, std::map<std::string, std::string> fields = {});
    const std::vector<Event>& Events() const { return events_; }

    // "time kind key=value ..." lines; values percent-encoded byte for byte.
    std::string Serialize() const;
    static Trace Parse(const std::string& text);

private:
    std::vector<Event> events_;
};

}  // namespace headless
