// The published table: how a form class makes its component fields and
// event handlers known to the form loader by name.
//
//   PUBLISHED_TABLE(TForm1,
//       PUBLISHED_FIELD(Label1),
//       PUBLISHED_METHOD(Button1Click))
#pragma once

#include <functional>
#include <string>
#include <vector>

class TObject;
class TComponent;
class TForm;

struct PublishedEntry {
    enum class Kind { Field, Method };
    Kind kind;
    std::string name;
    // Field: stores the component, false if it is not of the field's class.
    std::function<bool(TForm&, TComponent*)> assign;
    // Method: calls the handler on the form.
    std::function<void(TForm&, TObject*)> call;
};

struct TPublishedTable {
    std::string className;
    std::vector<PublishedEntry> entries;

    const PublishedEntry* Find(PublishedEntry::Kind kind, const std::string& name) const;
};

namespace published_detail {

template <class M> struct MemberOf;
template <class C, class T> struct MemberOf<T* C::*> {
    using Class = C;
    using Type = T;
};
template <class C> struct MemberOf<void (C::*)(TObject*)> {
    using Class = C;
};

template <auto Field> PublishedEntry Field_(const char* name)
{
    using Traits = MemberOf<decltype(Field)>;
    using Class = typename Traits::Class;
    using Type = typename Traits::Type;
    return {PublishedEntry::Kind::Field, name,
            [](TForm& form, TComponent* component) {
                auto* typed = dynamic_cast<Type*>(component);
                if (typed == nullptr) return false;
                static_cast<Class&>(form).*Field = typed;
                return true;
            },
            nullptr};
}

template <auto Method> PublishedEntry Method_(const char* name)
{
    using Class = typename MemberOf<decltype(Method)>::Class;
    return {PublishedEntry::Kind::Method, name, nullptr,
            [](TForm& form, TObject* sender) { (static_cast<Class&>(form).*Method)(sender); }};
}

}  // namespace published_detail

#define PUBLISHED_FIELD(name) ::published_detail::Field_<&PublishedClass::name>(#name)
#define PUBLISHED_METHOD(name) ::published_detail::Method_<&PublishedClass::name>(#name)
#define PUBLISHED_TABLE(Class, ...)                                        \
    const TPublishedTable& Class::Published() const                        \
    {                                                                      \
        using PublishedClass [[maybe_unused]] = Class;                     \
        static const TPublishedTable table{#Class, {__VA_ARGS__}};         \
        return table;                                                      \
    }
