// The debug overlay: during a frame any part of the program queues coloured
// 3D lines and triangles, screen lines, text, 3D labels, timed messages and
// value graphs; Render draws everything queued with one draw call per batch.
// Created on first use, freed at exit (DeleteDebugInfo). Main thread only.
#pragma once
#include "Graphics/BitmapFont.h"
#include "Utils/Timer.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A batch of primitives of one vertex type: CPU arrays uploaded to pooled
// buffers when drawn. Every primitive brings its own vertices.
template <class TVertex, DWORD Fvf, D3DPRIMITIVETYPE Primitive, unsigned IndicesPerPrimitive>
class SimpleMesh {
public:
    // Appends one vertex and an index that points at it. The index is taken before the push: with
    // two vertices stored, the third gets index 2. Grouping goes by position alone, so callers
    // must add whole primitives, two vertices for a line or three for a triangle, or later ones
    // come out shifted.
    void Add(const TVertex& v)
    {
        m_Indices.push_back(static_cast<uint32_t>(m_Vertices.size()));
        m_Vertices.push_back(v);
    }
    // Empties both arrays together, since an index left behind would point at a vertex that is
    // gone. Clearing a vector keeps its memory, so refilling the batch to a similar size needs no
    // new allocation.
    void Clear()
    {
        m_Vertices.clear();
        m_Indices.clear();
    }
    void Draw();
    size_t GetVertexCount() const { return m_Vertices.size(); }
    // Integer division leaves an unfinished primitive out of the count: six indices make three
    // lines or two triangles, five make two lines.
    size_t GetPrimitiveCount() const { return m_Indices.size() / IndicesPerPrimitive; }
    const std::vector<TVertex>& GetVertices() const { return m_Vertices; }
    unsigned GetVertexCapacity() const { return m_nVertexCapacity; }

private:
    std::vector<TVertex> m_Vertices;
    std::vector<uint32_t> m_Indices;
    IDirect3DDevice9* m_pDevice = nullptr;
    std::shared_ptr<CManagedVertexBuffer> m_pVB;
    std::shared_ptr<CManagedIndexBuffer> m_pIB;
    CRenderStateManager* m_pRSM = nullptr;
    // Both capacities start at 0 to agree with the empty buffer pointers above.
    unsigned m_nVertexCapacity = 0;
    unsigned m_nIndexCapacity = 0;
};

// Field order and sizes must match D3DFVF_XYZ | D3DFVF_DIFFUSE: three position floats, then a
// packed 32-bit colour, 16 bytes in all. With the fields reordered the device would read the wrong
// bytes.
struct DebugLineVertex {
    float x, y, z;
    D3DCOLOR color;
};
// Matches D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 20 bytes. A position with rhw counts as already
// transformed, so x and y are pixels and the world, view and projection matrices do not apply.
struct DebugScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};

class CDebugInfo {
public:
    using LineMesh = SimpleMesh<DebugLineVertex, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPT_LINELIST, 2>;
    using ScreenLineMesh = SimpleMesh<DebugScreenVertex, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPT_LINELIST, 2>;
    using TriangleMesh = SimpleMesh<DebugLineVertex, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPT_TRIANGLELIST, 3>;

    static CDebugInfo* Instance();

    CDebugInfo();
    ~CDebugInfo();
    CDebugInfo(const CDebugInfo&) = delete;
    CDebugInfo& operator=(const CDebugInfo&) = delete;

    void AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXVECTOR4& color);
    void AddLine2D(const D3DXVECTOR2& from, const D3DXVECTOR2& to, const D3DXVECTOR4& color);
    void AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR4& color);
    // The centre stands between the Y and Z sizes, unlike DrawOrientedBox, which takes the centre
    // first and the size as one vector.
    void DrawBox(float sizeX, float sizeY, const D3DXVECTOR3& centre, float sizeZ, const D3DXVECTOR4& color);
    void DrawOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& matrix,
                         const D3DXVECTOR4& color);
    // The compiler does not enforce the 8: an array parameter is a plain pointer, so the caller
    // must supply eight corners.
    void DrawBoxCorners(const D3DXVECTOR3 corners[8], const D3DXVECTOR4& color);
    void DrawGrid(float width, float depth, const D3DXVECTOR3& centre, int columns, int rows,
                  const D3DXVECTOR4& color);
    void DrawCircle(float radius, const D3DXVECTOR3& centre, const D3DXVECTOR3& normal, const D3DXVECTOR4& color,
                    bool spokes);
    void DrawSphere(float radius, const D3DXVECTOR3& centre, const D3DXVECTOR4& color);
    void DrawDiamond(float size, const D3DXVECTOR3& centre, const D3DXVECTOR4& color);
    void DrawCone(float radius, const D3DXVECTOR3& baseCentre, const D3DXVECTOR3& direction, float height,
                  const D3DXVECTOR4& color);
    void DrawCylinder(float radius, const D3DXVECTOR3& baseCentre, const D3DXVECTOR3& axis, float length,
                      bool topLines, bool baseSpokes, const D3DXVECTOR4& color, float startAngle);
    void DrawArrow(float headSize, const D3DXVECTOR3& from, const D3DXVECTOR3& to, float halfWidth,
                   const D3DXVECTOR4& color);

    void DrawText(unsigned x, unsigned y, const char* text, const D3DXVECTOR4& color, bool immediate);
    void DrawAlignedText(unsigned x, unsigned y, float alignX, float alignY, const char* text,
                         const D3DXVECTOR4& color, bool immediate);
    int GetTextWidth(const char* text);
    int GetLineHeight() const { return m_Font.GetLineHeight(); }
    void DrawLabel(const D3DXVECTOR3& position, const char* text, const D3DXVECTOR4& color, float scale);
    // The attribute lets the compiler check the arguments against the format; positions 2 and 3
    // count the hidden this pointer as 1. Pass text that may contain a percent sign through "%s",
    // not as the format itself.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool HasConsoleLog() const { return !m_ConsoleLog.empty(); }
    void PrintfTimed(float seconds, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void AddGraphValue(const std::string& name, float value);
    void DrawGraph(int x, int y, int width, int height, const std::string& name, float scale,
                   const D3DXVECTOR4& valueColor, const D3DXVECTOR4& frameColor);
    void SetConsolePosition(int x, int y, int lineHeight);

    void Clear();
    void Render();

    // Inspection.
    const LineMesh& GetLines() const { return m_Lines; }
    const ScreenLineMesh& GetScreenLines() const { return m_ScreenLines; }
    const TriangleMesh& GetTriangles() const { return m_Triangles; }
    CachedText& GetQueuedText() { return m_QueuedText; }
    CachedText& GetLabelText() { return m_LabelText; }
    const BitmapFont& GetFont() const { return m_Font; }
    size_t GetTimedMessageCount() const { return m_TimedMessages.size(); }
    const std::vector<std::string>& GetConsoleLog() const { return m_ConsoleLog; }

private:
    // Owns its text as a string, so a queued label does not depend on the caller's buffer staying
    // alive.
    struct Label {
        D3DXVECTOR3 position;
        std::string text;
        D3DXVECTOR4 color;
        float scale;
    };
    void AddMessageLine(const std::string& text);
    void UpdateTimedMessages();
    void DrawLabels();

    // Has no default value here, unlike m_pDevice, so the constructor has to set it.
    CRenderStateManager* m_pRSM;
    IDirect3DDevice9* m_pDevice = nullptr;
    LineMesh m_Lines;
    ScreenLineMesh m_ScreenLines;
    TriangleMesh m_Triangles;
    BitmapFont m_Font;
    CachedText m_QueuedText;
    CachedText m_ImmediateText;
    CachedText m_LabelText;
    std::vector<Label> m_Labels;
    std::map<std::string, std::vector<float>> m_Graphs;
    int m_nMessageX = 0, m_nMessageY = 0, m_nMessageWidth = 0, m_nLineHeight = 0, m_nCurrentY = 0;
    std::vector<std::string> m_ConsoleLog;
    std::list<std::pair<float, std::string>> m_TimedMessages;
    CLocalTimer m_Timer;
};

void DeleteDebugInfo();
