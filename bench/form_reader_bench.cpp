// What the form reader costs per byte as a description grows, for shapes
// that each lean on one part of the reader. A flat ns/byte column down each
// shape is what linear time looks like; a column that grows with the size
// is a quadratic path. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/exception.h"
#include "platform/core/form_reader.h"

namespace {

// Fills a description up to about `bytes` with lines made by `line`, each
// under the line limit, and closes it.
std::string Fill(size_t bytes, const std::string& head, const std::function<std::string()>& line)
{
    std::string text = head;
    for (;;) {
        std::string next = line();
        if (text.size() + next.size() + 4 > bytes) break;
        text += next;
    }
    return text + "end\n";
}

std::string Repeat(const std::string& piece, size_t bytes)
{
    std::string out;
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
}

struct Shape {
    const char* name;
    std::function<std::string(size_t)> make;
};

const std::vector<Shape>& Shapes()
{
    static const std::vector<Shape> shapes{
        {"plain strings", [](size_t n) {
             return Fill(n, "object F: T\n", [] { return "  Caption = '" + std::string(4000, 'x') + "'\n"; });
         }},
        {"doubled quotes", [](size_t n) {
             return Fill(n, "object F: T\n", [] { return "  Caption = '" + Repeat("''", 4000) + "'\n"; });
         }},
        {"byte codes", [](size_t n) {
             return Fill(n, "object F: T\n", [] { return "  Caption = " + Repeat("#255", 4000) + "\n"; });
         }},
        {"sets", [](size_t n) {
             return Fill(n, "object F: T\n", [] { return "  S = [fsBold" + Repeat(", fsBold", 3950) + "]\n"; });
         }},
        {"dotted names", [](size_t n) {
             return Fill(n, "object F: T\n", [] { return "  A" + Repeat(".B", 3980) + " = 1\n"; });
         }},
        {"objects", [](size_t n) {
             return Fill(n, "object F: T\n", [] {
                 return "  object C: T\n    Caption = '" + std::string(1000, 'x') + "'\n  end\n";
             });
         }},
        {"blank lines", [](size_t n) { return "object F: T\n" + std::string(n - 16, '\n') + "end\n"; }},
        {"spaces", [](size_t n) {
             return Fill(n, "object F: T\n", [] { return std::string(4000, ' ') + "\n"; });
         }},
    };
    return shapes;
}

double SecondsToParse(const std::string& text, bool& refused)
{
    auto start = std::chrono::steady_clock::now();
    try {
        FormNode root = ParseFormDescription(text, "BENCH");
        refused = false;
    } catch (const Exception&) {
        refused = true;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main()
{
    const std::vector<size_t> sizes{16 << 10, 64 << 10, 256 << 10, (1 << 20) - 64};
    std::printf("%-16s %10s %12s %10s  %s\n", "shape", "bytes", "best ms", "ns/byte", "outcome");
    for (const Shape& shape : Shapes()) {
        for (size_t size : sizes) {
            std::string text = shape.make(size);
            bool refused = false;
            double best = 1e9;
            for (int run = 0; run < 7; ++run) best = std::min(best, SecondsToParse(text, refused));
            std::printf("%-16s %10zu %12.3f %10.2f  %s\n", shape.name, text.size(), best * 1e3,
                        best * 1e9 / static_cast<double>(text.size()), refused ? "refused" : "read");
        }
    }
    // Past the size limit the reader stops at the line that crosses it, so
    // a huge description costs no more than the limit's worth of reading.
    std::string huge = Fill(64 << 20, "object F: T\n", [] { return "  Caption = '" + std::string(4000, 'x') + "'\n"; });
    bool refused = false;
    double seconds = SecondsToParse(huge, refused);
    std::printf("%-16s %10zu %12.3f %10.2f  %s\n", "past the limit", huge.size(), seconds * 1e3,
                seconds * 1e9 / static_cast<double>(huge.size()), refused ? "refused" : "read");
    return 0;
}
