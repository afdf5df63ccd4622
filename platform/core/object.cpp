/*
 * Links components and owners by raw pointers: construction adds a component to its owner's list
 * and destruction takes it out, so one may also be deleted ahead of its owner.
 */
#include "object.h"

#include <algorithm>

#include "exception.h"
#include "form_reader.h"

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner)
{
    if (owner_ != nullptr) owner_->Insert(this);
}

TComponent::~TComponent()
{
    // Must happen while components_ still exists, because the destructor of each owned component
    // calls Remove on this one.
    DestroyComponents();
    if (owner_ != nullptr) owner_->Remove(this);
}

void TComponent::DestroyComponents()
{
    while (!components_.empty()) {
        TComponent* last = components_.back();
        delete last;  // removes itself from components_
    }
}

void TComponent::Insert(TComponent* component) { components_.push_back(component); }

void TComponent::Remove(TComponent* component)
{
    components_.erase(std::remove(components_.begin(), components_.end(), component),
                      components_.end());
}

void TComponent::ReadSetting(const AnsiString& setting, const FormValue& value,
                             FormReadContext& context)
{
    if (setting == "Name") {
        Name = value.Text();
        return;
    }
    context.Fail(value.Line(), "unknown setting '" + setting + "' of " + ClassName());
}
