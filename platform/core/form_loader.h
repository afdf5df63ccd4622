// Applies a parsed form description to a form: creates the components in
// order, sets their values, stores each in its published field and binds
// events to published methods, all by name.
#pragma once

#include <string>

struct FormNode;
class TForm;

void LoadFormNode(TForm& form, const FormNode& root, const std::string& source);
