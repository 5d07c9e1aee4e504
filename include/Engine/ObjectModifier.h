// Per-frame node modifiers: a node keeps plain pointers to them in its active
// and pending lists and never deletes them. Apply runs once per update of the
// node, after the node's own world matrix was formed.
#pragma once
#include <string>

class Object;

class ObjectModifier {
public:
    virtual ~ObjectModifier() = default;
    virtual void Apply(Object* object) = 0;
    virtual std::string GetTypeName() const { return "Undefined"; }
};
