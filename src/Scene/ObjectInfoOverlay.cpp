// The object-information overlay: registration, click cycling, the
// visibility toggle and the description of the selected node.
#include "Scene/ObjectInfoOverlay.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "Graphics/DebugInfo.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Utils/Numeric.h"

namespace {

// Owned through SetInstance and Destroy. Null until the first Instance call and again after
// Destroy.
ObjectInfoOverlay* g_pOverlay = nullptr;

// Indexed by map slot, so the order must match the material's slots. A missing entry would be a
// null pointer, which Draw would append to a string.
const char* const kMapLetters[Material::kMapCount] = {"D", "D", "D", "B", "E", "A", "L", "Da", "Ea", "P", "S"};

}  // namespace

// ---- CObjectInformation -----------------------------------------------------

CObjectInformation::CObjectInformation()
{
    // Runs while the derived node is still unbuilt. That works because Register only stores the
    // pointer and calls none of its virtual methods.
    ObjectInfoOverlay::Instance()->Register(this);
    registered = true;
}

// A copy is a node of its own at another address, so it registers itself instead of taking over
// the source's state.
CObjectInformation::CObjectInformation(const CObjectInformation&) : CObjectInformation() {}

CObjectInformation::~CObjectInformation()
{
    // The overlay may have gone first, at exit.
    if (ObjectInfoOverlay* overlay = ObjectInfoOverlay::GetInstance())
        overlay->Unregister(this);
}

// ---- The instance -----------------------------------------------------------

ObjectInfoOverlay* ObjectInfoOverlay::Instance()
{
    if (!g_pOverlay)
        g_pOverlay = new ObjectInfoOverlay();
    return g_pOverlay;
}

// Unlike Instance, this does not create the overlay, so a node destroyed late does not bring a new
// one to life.
ObjectInfoOverlay* ObjectInfoOverlay::GetInstance()
{
    return g_pOverlay;
}

// Takes ownership: the old overlay is deleted here, so the new one must come from new. Nodes
// registered with the old overlay are not carried over. Passing the current instance returns
// early, since it would otherwise be deleted while still in use.
void ObjectInfoOverlay::SetInstance(ObjectInfoOverlay* overlay)
{
    if (overlay == g_pOverlay)
        return;
    ObjectInfoOverlay* old = g_pOverlay;
    g_pOverlay = overlay;
    delete old;
}

void ObjectInfoOverlay::Destroy()
{
    SetInstance(nullptr);
}

ObjectInfoOverlay::ObjectInfoOverlay()
{
    D3DXMatrixIdentity(&m_View);
    D3DXMatrixIdentity(&m_Projection);
}

ObjectInfoOverlay::~ObjectInfoOverlay()
{
    // Nodes can outlive the overlay, and the cleared flag tells them they are in no list.
    for (CObjectInformation* object : m_Objects)
        object->registered = false;
}

bool ObjectInfoOverlay::LoadFont()
{
    // The first node is often built before there is a device to hold the
    // glyph texture, so the font is loaded when it is first needed.
    m_bFontLoaded = m_Font.LoadFromFile("NewFont.fnt");
    // The text keeps working with m_Font, a member, so the two live equally long. After a failed
    // load the flag stays false and the next Draw with a selection tries again.
    m_Text.SetFont(&m_Font);
    return m_bFontLoaded;
}

void ObjectInfoOverlay::Register(CObjectInformation* object)
{
    m_Objects.push_back(object);
}

void ObjectInfoOverlay::Unregister(CObjectInformation* object)
{
    auto it = std::find(m_Objects.begin(), m_Objects.end(), object);
    if (it != m_Objects.end())
        m_Objects.erase(it);
    // Compared as pointers only: a node unregisters while it is destroyed.
    if (m_pSelected && static_cast<CObjectInformation*>(m_pSelected) == object) {
        // No DisableDebugDraw here: when the base destructor calls this, the derived part of the
        // node is already gone.
        m_pSelected = nullptr;
        m_nLastPickIndex = -1;
    }
}

// The matrices are copied as they are now; a camera that moves later has to be set again to
// refresh them. Null keeps the previous camera.
void ObjectInfoOverlay::SetCamera(Camera* camera)
{
    if (!camera)
        return;
    m_pCamera = camera;
    m_View = camera->GetViewMatrix();
    m_Projection = camera->GetProjectionMatrix();
}

void ObjectInfoOverlay::Select(GeomObject* node)
{
    // The old node is switched off before the new one is switched on, so selecting the same node
    // again leaves its drawing on. Null just clears the selection.
    if (m_pSelected)
        m_pSelected->DisableDebugDraw();
    m_pSelected = node;
    if (node)
        node->EnableDebugDraw();
}

// ---- Input ------------------------------------------------------------------

void ObjectInfoOverlay::HandleInput(int kind, unsigned x, unsigned y)
{
    if (kind == 1) {
        if (!m_pSelected)
            return;
        const bool visible = !m_pSelected->IsVisible();
        m_pSelected->SetVisible(visible);
        // Geometry children take the node's new state instead of flipping their own, so a mixed
        // group ends up uniform. The type check is what makes the cast to GeomObject valid.
        for (Object* child : m_pSelected->GetChildren())
            if (child->GetType() == 0)
                static_cast<GeomObject*>(child)->SetVisible(visible, true);
        return;
    }
    if (kind != 0)
        return;
    // A click at another pixel starts over from the nearest node, since -1 matches no index.
    if (x != m_nLastClickX || y != m_nLastClickY)
        m_nLastPickIndex = -1;
    // Sorted by distance, nearest first; a multimap keeps nodes at equal distance, where a map
    // would drop all but one.
    std::multimap<float, int> hits;
    for (size_t i = 0; i < m_Objects.size(); ++i) {
        CObjectInformation* object = m_Objects[i];
        float distance = 0;
        if (object->registered && object->PickScreenPoint(x, y, &distance) && distance > 0)
            hits.emplace(distance, static_cast<int>(i));
    }
    // A click on nothing leaves the current selection alone.
    if (hits.empty())
        return;
    auto chosen = hits.begin();
    // Takes the hit after the last picked one and wraps at the end. With node 7 at distance 2 and
    // node 3 at 5, clicks at one pixel give 7, 3, 7. If the last pick is not among the hits, the
    // nearest stays chosen.
    for (auto it = hits.begin(); it != hits.end(); ++it)
        if (it->second == m_nLastPickIndex) {
            chosen = std::next(it) == hits.end() ? hits.begin() : std::next(it);
            break;
        }
    m_nLastPickIndex = chosen->second;
    CObjectInformation* object = m_Objects[static_cast<size_t>(chosen->second)];
    GeomObject* node = object->AsGeomObject();
    // Choosing the selected node again deselects it. With a single node under the pixel, repeated
    // clicks therefore switch it on and off.
    if (m_pSelected && static_cast<CObjectInformation*>(m_pSelected) == object) {
        m_pSelected->DisableDebugDraw();
        m_pSelected = nullptr;
        return;
    }
    // An entry that is no geometry node gives null here, which clears the selection.
    Select(node);
    m_nLastClickX = x;
    m_nLastClickY = y;
}

// ---- Description ------------------------------------------------------------

std::string ObjectInfoOverlay::FormatColor(float r, float g, float b, float a)
{
    return FormatString("%.2f %.2f %.2f %.2f", r, g, b, a);
}

std::string ObjectInfoOverlay::FormatVertexFormat(const Mesh& mesh)
{
    const DWORD fvf = mesh.GetFvf();
    std::string out = "S: ";
    // The position field is a code within the mask, not a set of independent flags, so it is
    // compared whole.
    switch (fvf & 0x400E) {
    case 0x002: out += "POSITION "; break;
    case 0x004: out += "POSITION_RHW "; break;
    case 0x006: out += "POSITION_B1 "; break;
    case 0x008: out += "POSITION_B2 "; break;
    case 0x00A: out += "POSITION_B3 "; break;
    case 0x00C: out += "POSITION_B4 "; break;
    case 0x00E: out += "POSITION_B5 "; break;
    case 0x4002: out += "POSITION_W "; break;
    default: break;
    }
    if (fvf & 0x010)
        out += "NORMAL ";
    if (fvf & 0x040)
        out += "COLOR0 ";
    if (fvf & 0x080)
        out += "COLOR1 ";
    static const char* const kSetFormats[4] = {"TEXCOORD%i(2) ", "TEXCOORD%i(3) ", "TEXCOORD%i(4) ", "TEXCOORD%i(1) "};
    const int sets = static_cast<int>((fvf >> 8) & 0xF);
    // Each set has two bits from bit 16 up, and the codes 0 to 3 stand for 2, 3, 4 and 1 floats,
    // hence the table's order. An fvf of 0x112 gives "S: POSITION NORMAL TEXCOORD0(2) ".
    for (int i = 0; i < sets; ++i)
        out += FormatString(kSetFormats[(fvf >> (16 + 2 * i)) & 3], i);
    if (Material* material = mesh.GetMaterial(); material && material->NeedsTangentFrame())
        out += " S: TANGENT BINORMAL ";
    if (mesh.GetHardwareSkinning())
        out += " S: TEXCOORD0(3) BLENDINDICES ";
    return out;
}

// Describes the selection from its current state on each call, so nothing here has to be refreshed
// when the node changes. Without a selection it returns before the font is loaded.
void ObjectInfoOverlay::Draw()
{
    GeomObject* node = m_pSelected;
    if (!node)
        return;
    if (!m_bFontLoaded)
        LoadFont();
    m_Text.Clear();
    CDebugInfo* debug = CDebugInfo::Instance();
    debug->Printf("Object: %s", node->GetName().c_str());
    const D3DXVECTOR3 p = *node->GetWorldPosition();
    debug->Printf("Position: %f, %f, %f", p.x, p.y, p.z);
    debug->Printf("Animation time: %f", static_cast<double>(node->IsAnimationPlaying(false) ? node->GetAnimationTime() : 0));
    if (m_pCamera) {
        const D3DXVECTOR3 d = p - *m_pCamera->GetWorldPosition();
        debug->Printf("Distance from camera: %f", static_cast<double>(D3DXVec3Length(&d)));
    }
    if (Object* parent = node->GetParent())
        debug->Printf("Parent: %s", parent->GetName().c_str());
    debug->Printf("Visible: %s", node->IsVisible() ? "true" : "false");
    for (unsigned i = 0; i < node->GetNumMeshes(); ++i) {
        const Mesh* mesh = node->GetMesh(i);
        const std::string header =
            FormatString("Mesh %u: [faces: %u   vertices: %u", i, mesh->GetFaceCount(), mesh->GetFullVertexCount());
        Material* material = mesh->GetMaterial();
        if (material) {
            std::string line = header + FormatString("   material: %s", material->GetName().c_str()) + "   maps: ";
            for (int slot = 0; slot < Material::kMapCount; ++slot)
                if (material->IsMapPresent(slot))
                    line += kMapLetters[slot];
            // Printed through "%s" because the line holds a material name, whose percent signs
            // would otherwise be read as format codes.
            debug->Printf("%s", line.c_str());
            debug->Printf("   effect: %s", material->GetEffect().GetName().c_str());
        } else {
            debug->Printf("%s", header.c_str());
        }
        debug->Printf("%s", ("   format: " + FormatVertexFormat(*mesh) + "\n").c_str());
        if (!material) {
            debug->Printf("%s]", header.c_str());
            continue;
        }
        // "D" goes with the ambient colour and "A" with the diffuse one, as
        // the console has always shown them.
        const D3DMATERIAL9& c = material->GetColours();
        // The temporary strings live until the end of this statement, so their c_str() pointers
        // are valid for the call.
        debug->Printf("   material props: (D %s, A %s, S %s)",
                      FormatColor(c.Ambient.r, c.Ambient.g, c.Ambient.b, c.Ambient.a).c_str(),
                      FormatColor(c.Diffuse.r, c.Diffuse.g, c.Diffuse.b, c.Diffuse.a).c_str(),
                      FormatColor(c.Specular.r, c.Specular.g, c.Specular.b, c.Specular.a).c_str());
        if (!material->GetMetadata().is_null())
            debug->Printf("   metadata: %s]", material->GetMetadata().dump().c_str());
        else
            debug->Printf("]");
    }
}
