/*
 * Works in two stages. Parser walks the text once by recursive descent and builds a tree of nodes
 * whose values carry only a kind, a line and raw content. Later, while components take their
 * settings, FormReadContext checks each value against the type the setting asks for and converts
 * it. Names such as True or clBlack therefore pass the parser unchecked and are resolved only in
 * the second stage. Both stages report faults through ThrowAt, so messages share one form.
 */
#include "form_reader.h"

#include <cctype>

#include "exception.h"

FormValue FormValue::Integer(long long number, int line)
{
    FormValue v(Kind::Integer, line);
    v.number_ = number;
    return v;
}

FormValue FormValue::Identifier(std::string name, int line)
{
    FormValue v(Kind::Identifier, line);
    v.text_ = std::move(name);
    return v;
}

FormValue FormValue::String(std::string bytes, int line)
{
    FormValue v(Kind::String, line);
    v.text_ = std::move(bytes);
    return v;
}

FormValue FormValue::Set(std::vector<std::string> items, int line)
{
    FormValue v(Kind::Set, line);
    v.items_ = std::move(items);
    return v;
}

namespace {

[[noreturn]] void ThrowAt(const std::string& source, int line, const std::string& what)
{
    throw Exception(source + ", line " + std::to_string(line) + ": " + what);
}

// Good for one document, since the position and counters are never reset. It keeps a view of the
// text and a reference to the source name, so both must outlive it.
class Parser {
public:
    Parser(std::string_view text, const std::string& source) : text_(text), source_(source) {}

    FormNode Document()
    {
        // SkipBlank measures a line only after passing a newline, so the first line has to be
        // measured here.
        StartLine();
        SkipBlank();
        FormNode root = Object(1);
        SkipBlank();
        if (!AtEnd()) Fail("text after the final 'end'");
        return root;
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    // The end reads as a zero byte, which matches no token, so loops over digits or name
    // characters stop there by themselves. A zero byte in the text looks the same; AtEnd tells
    // them apart.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

    [[noreturn]] void Fail(const std::string& what) const { ThrowAt(source_, line_, what); }

    void SkipSpaces()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r')) ++pos_;
    }

    // The one place that steps over a newline, which keeps line_ correct. Other methods stop in
    // front of it and leave it for this one.
    void SkipBlank()
    {
        for (;;) {
            SkipSpaces();
            if (Peek() != '\n') return;
            ++pos_;
            ++line_;
            StartLine();
        }
    }

    // Every line is measured once, as the reader reaches it, so a fault
    // earlier on is still the one reported.
    void StartLine()
    {
        size_t newline = text_.find('\n', pos_);
        size_t end = newline == std::string_view::npos ? text_.size() : newline;
        if (end - pos_ > form_limits::kLineBytes)
            Fail("line longer than " + std::to_string(form_limits::kLineBytes) + " bytes");
        // The newline is left out of the line's length but counts towards the total. A line of
        // exactly 4096 bytes passes and one of 4097 fails; a carriage return counts as part of the
        // line.
        size_t next = newline == std::string_view::npos ? end : end + 1;
        if (next > form_limits::kDescriptionBytes)
            Fail("description longer than " + std::to_string(form_limits::kDescriptionBytes) + " bytes");
    }

    // Leaves the newline unread for SkipBlank to count. The end of the text serves as well, so the
    // last 'end' needs no newline after it.
    void EndOfLine()
    {
        SkipSpaces();
        if (AtEnd()) return;
        if (Peek() != '\n') Fail("unexpected '" + std::string(1, Peek()) + "' at end of line");
    }

    // The casts matter: a char above 127 may be negative, and the cctype functions are undefined
    // for negative values other than EOF.
    static bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    std::string Identifier(const std::string& what)
    {
        SkipSpaces();
        if (!IsIdentStart(Peek())) Fail("expected " + what);
        size_t start = pos_;
        while (IsIdentChar(Peek())) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    // Gives the whole path as one string, such as Font.Height. Spaces after a dot are skipped, but
    // a space before one ends the name.
    std::string DottedName()
    {
        std::string name = Identifier("a setting name, 'object' or 'end'");
        while (Peek() == '.') {
            ++pos_;
            // Appended piece by piece: prepending to a temporary string trips
            // a false overlap warning in GCC 12's optimiser.
            name += '.';
            name += Identifier("a name after '.'");
        }
        return name;
    }

    void Expect(char c, const std::string& after)
    {
        SkipSpaces();
        if (Peek() != c) Fail(std::string("expected '") + c + "' " + after);
        ++pos_;
    }

    // Reads from the word 'object' through its matching 'end'. The level is 1 for the outermost
    // object, so level 33 is the first refused.
    FormNode Object(int level)
    {
        FormNode node;
        node.line = line_;
        if (AtEnd()) Fail("expected 'object', found the end of the description");
        // Objects are read by recursion: the nesting bound is the stack's.
        if (level > form_limits::kNesting)
            Fail("objects nested deeper than " + std::to_string(form_limits::kNesting) + " levels");
        // Counts over the whole document, the outermost object included, so that one leaves room
        // for 1023 more.
        if (++objects_ > form_limits::kObjects)
            Fail("more than " + std::to_string(form_limits::kObjects) + " objects");
        if (Identifier("'object'") != "object") Fail("expected 'object'");
        node.name = Identifier("a component name after 'object'");
        Expect(':', "after the component name " + node.name);
        node.className = Identifier("a class name after '" + node.name + ":'");
        EndOfLine();
        for (;;) {
            SkipBlank();
            if (AtEnd()) Fail("'end' missing for object " + node.name);
            // A nested object is recognised only after its keyword has been read, so the position
            // goes back for the recursive call to read it again. The keyword lies on the current
            // line, so line_ needs no restoring.
            size_t mark = pos_;
            std::string word = DottedName();
            if (word == "end") {
                EndOfLine();
                return node;
            }
            if (word == "object") {
                pos_ = mark;
                node.children.push_back(Object(level + 1));
                continue;
            }
            Expect('=', "after '" + word + "'");
            if (++settings_ > form_limits::kSettings)
                Fail("more than " + std::to_string(form_limits::kSettings) + " settings");
            node.settings.push_back({word, Value()});
            EndOfLine();
        }
    }

    // The first character alone decides the kind. Whatever follows the value is left for EndOfLine
    // to refuse, and a value cannot start on the next line because SkipSpaces stops at the
    // newline.
    FormValue Value()
    {
        SkipSpaces();
        int line = line_;
        char c = Peek();
        if (c == '\'' || c == '#') return FormValue::String(StringValue(), line);
        if (c == '[') return FormValue::Set(SetValue(), line);
        if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c)))
            return FormValue::Integer(Number(), line);
        if (IsIdentStart(c)) return FormValue::Identifier(Identifier("a value"), line);
        if (c == '\n' || AtEnd()) Fail("a value is missing");
        Fail(std::string(1, '\'') + c + "' cannot start a value");
    }

    long long Number()
    {
        bool negative = false;
        if (Peek() == '-' || Peek() == '+') {
            negative = Peek() == '-';
            ++pos_;
        }
        if (!std::isdigit(static_cast<unsigned char>(Peek()))) Fail("expected digits");
        long long value = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            value = value * 10 + (Peek() - '0');
            // Checked after each digit, so value cannot overflow. The limit is 2147483648 so that
            // -2147483648 can be read; without the minus sign that number passes here but is
            // refused later by Int.
            if (value > 0x7FFFFFFFLL + 1) Fail("number out of range");
            ++pos_;
        }
        // Refuses 12ab and 0x1F, where digits run straight into a letter.
        if (IsIdentChar(Peek())) Fail("malformed number");
        return negative ? -value : value;
    }

    // 'quoted' parts with '' for a quote, and #NNN for a single byte.
    std::string StringValue()
    {
        // Adjacent parts are joined with nothing between them: 'a'#39'b' gives the three bytes
        // a'b. Any character that starts neither kind of part ends the string, even a space.
        std::string bytes;
        for (;;) {
            char c = Peek();
            if (c == '\'') {
                ++pos_;
                for (;;) {
                    // Tested before the read below, which would otherwise run past the end of the
                    // text.
                    if (AtEnd() || Peek() == '\n') Fail("string not closed");
                    char d = text_[pos_++];
                    if (d == '\'') {
                        // A quote followed by another stands for one quote and the string goes on;
                        // a quote followed by anything else closes it. Thus '' is empty and ''''
                        // is a single quote.
                        if (Peek() != '\'') break;
                        ++pos_;
                    }
                    bytes += d;
                }
            } else if (c == '#') {
                ++pos_;
                if (!std::isdigit(static_cast<unsigned char>(Peek()))) Fail("expected a byte value after '#'");
                int code = 0;
                while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                    code = code * 10 + (Peek() - '0');
                    // Checking at each digit keeps code small however many digits follow: #255 is
                    // accepted and #256 fails at its last digit.
                    if (code > 255) Fail("character code above 255");
                    ++pos_;
                }
                bytes += static_cast<char>(code);
            } else {
                return bytes;
            }
        }
    }

    // Expects the position to be on the '['. An empty set is allowed, but a comma must be followed
    // by a name, so [a,] fails. Repeated members are kept in the list.
    std::vector<std::string> SetValue()
    {
        ++pos_;  // '['
        std::vector<std::string> items;
        SkipSpaces();
        if (Peek() == ']') {
            ++pos_;
            return items;
        }
        for (;;) {
            items.push_back(Identifier("a set member"));
            SkipSpaces();
            if (Peek() == ']') {
                ++pos_;
                return items;
            }
            Expect(',', "or ']' in a set");
        }
    }

    std::string_view text_;
    const std::string& source_;
    size_t pos_ = 0;
    int line_ = 1;
    // Both totals cover the whole document, not one object, and only grow.
    int objects_ = 0;
    int settings_ = 0;
};

const char* KindName(FormValue::Kind kind)
{
    switch (kind) {
    case FormValue::Kind::Integer: return "a number";
    case FormValue::Kind::Identifier: return "a name";
    case FormValue::Kind::String: return "a string";
    case FormValue::Kind::Set: return "a set";
    }
    return "a value";
}

}  // namespace

// The text need only last for the call, because the nodes hold their own copies of names and
// strings.
FormNode ParseFormDescription(std::string_view text, const std::string& source)
{
    return Parser(text, source).Document();
}

void FormReadContext::Fail(int line, const std::string& what) const { ThrowAt(source_, line, what); }

int FormReadContext::Int(const FormValue& value, const std::string& setting) const
{
    // The lower bound is written as a subtraction because 0x80000000 does not fit a 32-bit int and
    // would make the literal unsigned.
    return IntInRange(value, setting, -0x7FFFFFFF - 1, 0x7FFFFFFF);
}

// Both ends are included. The range is tested on the wide number before the cast, so the cast
// loses nothing.
int FormReadContext::IntInRange(const FormValue& value, const std::string& setting, int low,
                                int high) const
{
    if (value.GetKind() != FormValue::Kind::Integer)
        Fail(value.Line(), setting + " needs a number, not " + KindName(value.GetKind()));
    if (value.Number() < low || value.Number() > high)
        Fail(value.Line(), setting + " = " + std::to_string(value.Number()) + " is outside " +
                               std::to_string(low) + ".." + std::to_string(high));
    return static_cast<int>(value.Number());
}

// Only these exact spellings count: true in lower case fails, and so does the number 1.
bool FormReadContext::Bool(const FormValue& value, const std::string& setting) const
{
    const std::string& name = Ident(value, setting);
    if (name == "True") return true;
    if (name == "False") return false;
    Fail(value.Line(), setting + " needs True or False, not " + name);
}

AnsiString FormReadContext::String(const FormValue& value, const std::string& setting) const
{
    if (value.GetKind() != FormValue::Kind::String)
        Fail(value.Line(), setting + " needs a string, not " + KindName(value.GetKind()));
    return value.Text();
}

// The result refers to text inside the value, so it must not be kept longer than the value.
const std::string& FormReadContext::Ident(const FormValue& value, const std::string& setting) const
{
    if (value.GetKind() != FormValue::Kind::Identifier)
        Fail(value.Line(), setting + " needs a name, not " + KindName(value.GetKind()));
    return value.Text();
}

// Takes a number or one of the listed names. A number goes through Int, so anything above
// 2147483647 is refused.
TColor FormReadContext::Color(const FormValue& value, const std::string& setting) const
{
    if (value.GetKind() == FormValue::Kind::Integer) return Int(value, setting);
    return static_cast<TColor>(OneOf(value, setting,
                                     {{"clBlack", clBlack},
                                      {"clMaroon", clMaroon},
                                      {"clWhite", clWhite},
                                      {"clWindowText", clWindowText},
                                      {"clBtnFace", clBtnFace}},
                                     "colour"));
}

int FormReadContext::Charset(const FormValue& value, const std::string& setting) const
{
    if (value.GetKind() == FormValue::Kind::Integer) return IntInRange(value, setting, 0, 255);
    return static_cast<int>(OneOf(value, setting,
                                  {{"ANSI_CHARSET", ANSI_CHARSET},
                                   {"DEFAULT_CHARSET", DEFAULT_CHARSET},
                                   {"BALTIC_CHARSET", BALTIC_CHARSET}},
                                  "character set"));
}

namespace {

// The result points into the caller's array, since copying an initializer_list does not copy its
// elements. It must be used before that list goes away.
const FormReadContext::Named* FindNamed(std::initializer_list<FormReadContext::Named> names, const std::string& name)
{
    for (const FormReadContext::Named& entry : names)
        if (name == entry.name) return &entry;
    return nullptr;
}

}  // namespace

long long FormReadContext::OneOf(const FormValue& value, const std::string& setting,
                                std::initializer_list<Named> names, const std::string& what) const
{
    const std::string& name = Ident(value, setting);
    const Named* entry = FindNamed(names, name);
    if (entry == nullptr) Fail(value.Line(), "unknown " + what + " " + name);
    return entry->value;
}

// The names list must not be empty, because the error message quotes its first entry as a sample.
// An empty set gives 0, and a repeated member changes nothing since the flags are or'ed.
unsigned FormReadContext::SetOf(const FormValue& value, const std::string& setting,
                                std::initializer_list<Named> names, const std::string& what) const
{
    if (value.GetKind() != FormValue::Kind::Set)
        Fail(value.Line(), setting + " needs a set such as [" + names.begin()->name + "]");
    unsigned flags = 0;
    for (const std::string& item : value.Items()) {
        const Named* entry = FindNamed(names, item);
        if (entry == nullptr) Fail(value.Line(), "unknown " + what + " " + item);
        flags |= static_cast<unsigned>(entry->value);
    }
    return flags;
}
