// A member that reads and writes through accessors, so that
// `Bar->Position = Bar->Position + 3` runs the control's own rules.
// Access is a type with static T Get(const Owner&) and void Set(Owner&, T).
#pragma once

template <class Owner, class T, class Access>
class Property {
public:
    explicit Property(Owner& owner) : owner_(owner) {}
    Property(const Property&) = delete;

    operator T() const { return Access::Get(owner_); }
    Property& operator=(T value)
    {
        Access::Set(owner_, value);
        return *this;
    }
    Property& operator=(const Property& other) { return *this = static_cast<T>(other); }

private:
    Owner& owner_;
};
