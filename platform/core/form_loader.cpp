/*
 * Turns a parsed tree of nodes into components on a form. LoadFormNode gives the form its name and
 * settings first, then passes the child nodes in order to LoadChild, which finds the class, the
 * published field and any event handlers by exact name. One LoadContext carries the form and the
 * source name through the whole load, and the first lookup that fails ends it with an exception
 * giving the line.
 */
#include "form_loader.h"

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "controls.h"
#include "exception.h"
#include "form.h"
#include "form_reader.h"
#include "timer.h"

namespace {

using Factory = std::function<TComponent*(TComponent* owner)>;

// A class missing here cannot be created from a description, even if the form publishes a field
// for it.
const std::map<std::string, Factory>& ComponentClasses()
{
    static const std::map<std::string, Factory> classes{
        {"TLabel", [](TComponent* owner) { return new TLabel(owner); }},
        {"TProgressBar", [](TComponent* owner) { return new TProgressBar(owner); }},
        {"TButton", [](TComponent* owner) { return new TButton(owner); }},
        {"TTimer", [](TComponent* owner) { return new TTimer(owner); }},
    };
    return classes;
}

class LoadContext : public FormReadContext {
public:
    LoadContext(TForm& form, const std::string& source) : FormReadContext(source), form_(form) {}

    TNotifyEvent Method(const FormValue& value) const override
    {
        const std::string& name = Ident(value, "an event");
        const TPublishedTable& table = form_.Published();
        const PublishedEntry* entry = table.Find(PublishedEntry::Kind::Method, name);
        if (entry == nullptr)
            Fail(value.Line(), "no published method " + name + " in " + table.className);
        // The handler captures the form's address and a copy of the call, not this context, which
        // is gone once loading ends. It must not run after the form is destroyed.
        TForm* form = &form_;
        auto call = entry->call;
        return [form, call](TObject* sender) { call(*form, sender); };
    }

private:
    TForm& form_;
};

void ApplySettings(TComponent& component, const FormNode& node, LoadContext& context)
{
    for (const FormSetting& setting : node.settings)
        component.ReadSetting(setting.name, setting.value, context);
}

void LoadChild(TForm& form, const FormNode& node, LoadContext& context)
{
    const TPublishedTable& table = form.Published();
    if (!node.children.empty())
        context.Fail(node.children.front().line, node.name + " cannot hold other components");
    auto factory = ComponentClasses().find(node.className);
    if (factory == ComponentClasses().end())
        context.Fail(node.line, "unknown class " + node.className);
    const PublishedEntry* field = table.Find(PublishedEntry::Kind::Field, node.name);
    if (field == nullptr)
        context.Fail(node.line, "no published field " + node.name + " in " + table.className);

    // Owned by the form from here on, so a failure below cannot leak it.
    TComponent* component = factory->second(&form);
    component->Name = node.name;
    // The table casts to the field's own type, so a TButton described for a field declared as
    // TLabel* returns false and leaves the field untouched.
    if (!field->assign(form, component))
        context.Fail(node.line, "the field " + node.name + " of " + table.className +
                                    " cannot hold a " + node.className);
    ApplySettings(*component, node, context);
    // A Name setting may repeat the object's name but not change it, since the field lookup and
    // the duplicate check have already used that name.
    if (component->Name != node.name)
        context.Fail(node.line, "Name cannot differ from the object's name " + node.name);
    component->Loaded();
}

}  // namespace

const PublishedEntry* TPublishedTable::Find(PublishedEntry::Kind kind, const std::string& name) const
{
    for (const PublishedEntry& entry : entries)
        if (entry.kind == kind && entry.name == name) return &entry;
    return nullptr;
}

void LoadFormNode(TForm& form, const FormNode& root, const std::string& source)
{
    LoadContext context(form, source);
    const std::string& className = form.Published().className;
    if (root.className != className)
        context.Fail(root.line, "the description is of " + root.className + ", not " + className);
    form.Name = root.name;
    ApplySettings(form, root, context);

    // Starts with the form's own name, so a child cannot take that either: a Form1 inside Form1
    // fails at the child's line.
    std::set<std::string> names{root.name};
    for (const FormNode& child : root.children) {
        if (!names.insert(child.name).second)
            context.Fail(child.line, "a component named " + child.name + " already exists");
        LoadChild(form, child, context);
    }
}
