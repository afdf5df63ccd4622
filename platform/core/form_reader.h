// Reads the text form of a form description into a tree of nodes:
//
//   object Form1: TForm1
//     Left = 322
//     Caption = 'It''s here'#158
//     BorderIcons = [biSystemMenu]
//     object Button1: TButton
//       OnClick = Button1Click
//     end
//   end
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

class TComponent;

class FormValue {
public:
    enum class Kind { Integer, Identifier, String, Set };

    static FormValue Integer(long long number, int line);
    static FormValue Identifier(std::string name, int line);
    static FormValue String(std::string bytes, int line);
    static FormValue Set(std::vector<std::string> items, int line);

    Kind GetKind() const { return kind_; }
    int Line() const { return line_; }
    long long Number() const { return number_; }
    // The identifier's name or the string's bytes.
    const std::string& Text() const { return text_; }
    const std::vector<std::string>& Items() const { return items_; }

private:
    FormValue(Kind kind, int line) : kind_(kind), line_(line) {}

    Kind kind_ = Kind::Integer;
    int line_ = 0;
    long long number_ = 0;
    std::string text_;
    std::vector<std::string> items_;
};

struct FormSetting {
    std::string name;  // may be dotted: Font.Height
    FormValue value;
};

struct FormNode {
    std::string name;
    std::string className;
    int line = 0;
    std::vector<FormSetting> settings;
    std::vector<FormNode> children;
};

// How far a description may grow. Each is far beyond what a real window
// needs; together they keep the memory, stack and time a description can
// cost bounded, whatever the bytes are. Names, strings and sets cannot span
// lines, so the line length bounds them too.
namespace form_limits {
constexpr std::size_t kDescriptionBytes = 1 << 20;
constexpr std::size_t kLineBytes = 4096;
constexpr int kNesting = 32;  // the outermost object is at level 1
constexpr int kObjects = 1024;
constexpr int kSettings = 16384;
}  // namespace form_limits

// Parses a whole description; throws Exception naming the line on any fault,
// a limit above passed included.
FormNode ParseFormDescription(std::string_view text, const std::string& source);

// What a component needs while it takes its settings: typed reading of
// values, event binding by method name, and errors that say where.
class FormReadContext {
public:
    virtual ~FormReadContext() = default;

    [[noreturn]] void Fail(int line, const std::string& what) const;

    int Int(const FormValue& value, const std::string& setting) const;
    int IntInRange(const FormValue& value, const std::string& setting, int low, int high) const;
    bool Bool(const FormValue& value, const std::string& setting) const;
    AnsiString String(const FormValue& value, const std::string& setting) const;
    const std::string& Ident(const FormValue& value, const std::string& setting) const;
    TColor Color(const FormValue& value, const std::string& setting) const;
    int Charset(const FormValue& value, const std::string& setting) const;

    struct Named {
        const char* name;
        long long value;  // wide enough for colours and flags alike
    };
    // One of the names, as in BorderStyle = bsDialog; what names the kind in errors.
    long long OneOf(const FormValue& value, const std::string& setting, std::initializer_list<Named> names,
                   const std::string& what) const;
    // A set of the names, as in Font.Style = [fsBold, fsItalic], or'ed together.
    unsigned SetOf(const FormValue& value, const std::string& setting, std::initializer_list<Named> names,
                   const std::string& what) const;

    // The published method of that name, bound to the form being loaded.
    virtual TNotifyEvent Method(const FormValue& value) const = 0;

protected:
    explicit FormReadContext(std::string source) : source_(std::move(source)) {}

private:
    std::string source_;
};
