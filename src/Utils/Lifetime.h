// A token that callbacks kept elsewhere (tuning listeners outlive the scene
// that registered them) hold weakly, so that they do nothing once the object
// they act on is gone. A copy of an object is a new object: it gets a token
// of its own. Main thread only.
#pragma once
#include <memory>

class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) {}
    Lifetime& operator=(const Lifetime&) { return *this; }
    std::weak_ptr<const void> Watch() const { return m_Token; }

private:
    std::shared_ptr<const void> m_Token = std::make_shared<char>(0);
};

// A listener that calls f only while the object owning the token lives.
template <class F>
auto WhileAlive(const Lifetime& lifetime, F f)
{
    return [alive = lifetime.Watch(), f = std::move(f)](auto... values) {
        if (!alive.expired())
            f(values...);
    };
}
