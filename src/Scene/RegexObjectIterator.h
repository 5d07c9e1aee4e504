// Walking a scene's name registry by a whole-name pattern: the objects whose
// name matches and whose node type fits the iterator's kind, in ascending
// byte order of the names, each visited once. The registry must not change
// while an iterator walks it: collect first, then take objects out. A
// pattern that does not compile (or is too long) matches nothing; the scene
// logs it. Main thread only.
#pragma once
#include <string>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"

// Kinds: any node, cameras (type 2), geometry (type 0).
enum class RegexObjectKind { Any = 3, Camera = 2, Geometry = 0 };

template <RegexObjectKind Kind>
class RegexObjectIterator {
public:
    using Node = std::conditional_t<Kind == RegexObjectKind::Camera, Camera,
                                    std::conditional_t<Kind == RegexObjectKind::Geometry, GeomObject, Object>>;

    explicit RegexObjectIterator(const SceneObjectRange& range) : m_Range(range), m_At(m_Range.begin())
    {
        SkipUnfit();
    }
    RegexObjectIterator(const RegexObjectIterator&) = delete;
    RegexObjectIterator& operator=(const RegexObjectIterator&) = delete;

    void Advance()
    {
        if (m_At != m_Range.end()) {
            ++m_At;
            SkipUnfit();
        }
    }
    bool NotAtEnd() const { return m_At != m_Range.end(); }
    Node* Current() const { return NotAtEnd() ? static_cast<Node*>(*m_At) : nullptr; }

private:
    // The range yields whole-name matches; here the kind and null entries.
    void SkipUnfit()
    {
        while (m_At != m_Range.end() &&
               (!*m_At || (Kind != RegexObjectKind::Any && (*m_At)->GetType() != static_cast<int>(Kind))))
            ++m_At;
    }

    SceneObjectRange m_Range;
    SceneObjectRange::iterator m_At;
};

using AnyObjectIterator = RegexObjectIterator<RegexObjectKind::Any>;
using CameraObjectIterator = RegexObjectIterator<RegexObjectKind::Camera>;
using GeomObjectIterator = RegexObjectIterator<RegexObjectKind::Geometry>;
