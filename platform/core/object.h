// TObject and TComponent: the root of the class tree and ownership.
#pragma once

#include <vector>

#include "types.h"

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

class FormValue;
class FormReadContext;

// A component is destroyed by its owner, together with everything it owns.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* GetOwner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }

    AnsiString Name;
    virtual AnsiString ClassName() const { return "TComponent"; }

    // Applies one setting of a form description; throws Exception when the
    // setting is unknown or its value does not fit.
    virtual void ReadSetting(const AnsiString& setting, const FormValue& value,
                             FormReadContext& context);
    // Called once every setting of the component has been read.
    virtual void Loaded() {}

protected:
    // Destroys the owned components, last created first.
    void DestroyComponents();

private:
    void Insert(TComponent* component);
    void Remove(TComponent* component);

    TComponent* owner_;
    std::vector<TComponent*> components_;
};
