// The object-information overlay, a debugging aid: every geometry node
// registers itself on construction (through its CObjectInformation base) and
// leaves on destruction. A click at a pixel selects the nearest node under it
// and further clicks at the same pixel walk on to farther ones, back to the
// nearest and to no selection; the selected node shows its debug drawing, can
// be hidden or shown, and is described on the debug console. The overlay owns
// neither nodes nor camera; a node that leaves while selected is deselected.
// One process-wide instance, created on first use. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/BitmapFont.h"

class Camera;
class GeomObject;
class Mesh;

// What a node tells the overlay about itself.
class CObjectInformation {
public:
    CObjectInformation();
    virtual ~CObjectInformation();
    CObjectInformation(const CObjectInformation&);
    CObjectInformation& operator=(const CObjectInformation&) { return *this; }

    virtual const std::string& GetName() const = 0;
    virtual uint32_t GetVertexCount() const = 0;
    virtual uint32_t GetFaceCount() const = 0;
    virtual const float* GetPosition() const = 0;
    // Whether the node covers the pixel, and at what distance from the eye
    // (negative behind it).
    virtual bool PickScreenPoint(unsigned x, unsigned y, float* distance) = 0;
    virtual bool IsShown() const = 0;
    // The geometry node behind this description, if it is one.
    virtual GeomObject* AsGeomObject() { return nullptr; }

    bool registered = false;
};

class ObjectInfoOverlay {
public:
    static ObjectInfoOverlay* Instance();
    static ObjectInfoOverlay* GetInstance();
    static void SetInstance(ObjectInfoOverlay* overlay);
    static void Destroy();

    ObjectInfoOverlay();
    ~ObjectInfoOverlay();
    ObjectInfoOverlay(const ObjectInfoOverlay&) = delete;
    ObjectInfoOverlay& operator=(const ObjectInfoOverlay&) = delete;

    // Loads "NewFont.fnt" (again); the first description loads it itself.
    bool LoadFont();
    void Register(CObjectInformation* object);
    void Unregister(CObjectInformation* object);
    void SetCamera(Camera* camera);
    GeomObject* GetSelected() const { return m_pSelected; }
    void Select(GeomObject* node);
    // Kind 0: a click at (x, y); kind 1: the selection's visibility toggles.
    void HandleInput(int kind, unsigned x, unsigned y);
    // The selection's description on the debug console.
    void Draw();

    static std::string FormatColor(float r, float g, float b, float a);
    static std::string FormatVertexFormat(const Mesh& mesh);

    const std::vector<CObjectInformation*>& GetObjects() const { return m_Objects; }
    int GetLastPickIndex() const { return m_nLastPickIndex; }

private:
    BitmapFont m_Font;
    CachedText m_Text;
    bool m_bFontLoaded = false;
    Camera* m_pCamera = nullptr;
    std::vector<CObjectInformation*> m_Objects;
    int m_nLastPickIndex = -1;
    D3DXMATRIX m_View;
    D3DXMATRIX m_Projection;
    uint32_t m_nLastClickX = 0;
    uint32_t m_nLastClickY = 0;
    GeomObject* m_pSelected = nullptr;
};
