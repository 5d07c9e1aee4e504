// The debug overlay.
#include "Graphics/DebugInfo.h"

#include "Utils/DXUtil.h"
#include "Utils/Log.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Collects debug shapes, text, labels and graphs on the CPU and draws them in one Render call. The
// shape methods reduce everything to coloured lines and triangles, which SimpleMesh::Draw copies
// into dynamic buffers and submits as one indexed draw per mesh. Text is queued as well unless it
// is asked for immediately, and labels stay in world space until Render projects them. Render
// leaves the queues filled, so Clear has to run between frames or the content piles up; timed
// messages and graph values outlive Clear.
template <class TVertex, DWORD Fvf, D3DPRIMITIVETYPE Primitive, unsigned IndicesPerPrimitive>
void SimpleMesh<TVertex, Fvf, Primitive, IndicesPerPrimitive>::Draw()
{
    if (m_Vertices.empty() || m_Indices.empty())
        return;
    if (!m_pRSM)
        m_pRSM = CRenderStateManager::Instance();
    // Fetched on first use and tried again on later calls while there is still no device.
    if (!m_pDevice)
        m_pDevice = m_pRSM->GetDevice();
    if (!m_pDevice)
        return;
    // Buffers whose manager has gone are made again, like those outgrown.
    if (m_Vertices.size() > m_nVertexCapacity || !m_pVB || !m_pVB->IsAttached()) {
        // A fifth of headroom avoids a new buffer for each small growth: 100 vertices reserve 120,
        // so the next buffer is made at 121.
        m_nVertexCapacity = static_cast<unsigned>(static_cast<double>(m_Vertices.size()) * 1.2);
        // The vertices ask for a device buffer of their own, which lets the draw call use base
        // vertex 0.
        m_pVB = CVertexBufferManager::Instance()->CreateBuffer(m_nVertexCapacity * sizeof(TVertex), Fvf,
                                                               D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                               D3DPOOL_DEFAULT, true, "SimpleMesh");
    }
    if (m_Indices.size() > m_nIndexCapacity || !m_pIB || !m_pIB->IsAttached()) {
        m_nIndexCapacity = static_cast<unsigned>(static_cast<double>(m_Indices.size()) * 1.2);
        // Index data may share a device buffer with other clients of equal format, usage and pool,
        // so its place in that buffer has to be passed to the draw call.
        m_pIB = CIndexBufferManager::Instance()->CreateBuffer(m_nIndexCapacity * 4, D3DFMT_INDEX32,
                                                              D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                              D3DPOOL_DEFAULT, false, "SimpleMesh");
    }
    // Locking for writing also marks the copy for upload. The capacity is at least the element
    // count, so the copy fits.
    std::memcpy(m_pVB->Lock(true), m_Vertices.data(), m_Vertices.size() * sizeof(TVertex));
    std::memcpy(m_pIB->Lock(true), m_Indices.data(), m_Indices.size() * 4);
    // Both uploads come before the offsets are read: GetByteOffset does not update by itself, and
    // the order in which call arguments are evaluated is not fixed.
    m_pVB->Update();
    m_pIB->Update();
    m_pDevice->SetStreamSource(0, m_pVB->GetBuffer(), m_pVB->GetByteOffset(), sizeof(TVertex));
    m_pDevice->SetIndices(m_pIB->GetBuffer());
    // No vertex shader plus an FVF code selects the fixed-function pipeline.
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetFVF(Fvf);
    // The start index is the byte offset over the 4 bytes of an index, so offset 480 starts at
    // index 120. Six indices make three lines or two triangles.
    m_pDevice->DrawIndexedPrimitive(Primitive, 0, 0, static_cast<UINT>(m_Vertices.size()),
                                    m_pIB->GetByteOffset() / 4,
                                    static_cast<UINT>(m_Indices.size() / IndicesPerPrimitive));
}

namespace {

// Created by the first Instance call and deleted by DeleteDebugInfo; a later Instance call makes a
// new overlay with empty queues.
CDebugInfo* g_pDebugInfo = nullptr;

D3DCOLOR ToArgb(const D3DXVECTOR4& c) { return FloatsToArgb(c.x, c.y, c.z, c.w); }

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 out;
    D3DXVec3Cross(&out, &a, &b);
    return out;
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

// The two (not normalised) axes of a circle around the normal.
void CircleAxes(const D3DXVECTOR3& n, D3DXVECTOR3& a, D3DXVECTOR3& b)
{
    // The helper axis must not be parallel to the normal, or the cross product vanishes; hence Y
    // for normals close to +Z and Z for the rest. The normal (0, 0, 1) gives a = (-1, 0, 0) and b
    // = (0, -1, 0).
    a = n.z > 0.9f ? Cross(n, D3DXVECTOR3(0, 1, 0)) : Cross(n, D3DXVECTOR3(0, 0, 1));
    b = Cross(n, a);
}

}  // namespace

CDebugInfo* CDebugInfo::Instance()
{
    if (!g_pDebugInfo)
        g_pDebugInfo = new CDebugInfo();
    return g_pDebugInfo;
}

void DeleteDebugInfo()
{
    delete g_pDebugInfo;
    g_pDebugInfo = nullptr;
}

// Fonts are tried in order and the first that loads ends the search. When none loads, that is
// logged and construction goes on.
CDebugInfo::CDebugInfo() : m_pRSM(CRenderStateManager::Instance()), m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
    // The program installs no font files; its built-in fonts stand in, so
    // that the overlay's text shows wherever the program runs from.
    if (!m_Font.LoadFromFile("SmallFont.fnt") && !m_Font.LoadFromFile("NewFont.fnt") &&
        !m_Font.LoadFromResource("SmallFont.fnt") && !m_Font.LoadFromResource("NewFont.fnt"))
        LogPrint(&g_MainLog, "CDebugInfo: FAILED to find any fonts\n");
    for (CachedText* text : {&m_QueuedText, &m_ImmediateText, &m_LabelText}) {
        // All three texts point to the one font member, so they must not be used after this object
        // is gone.
        text->SetFont(&m_Font);
        text->m_bSmoothFiltering = false;
    }
    m_Timer.SetTime(0);
}

// Clears the global pointer also when the object is deleted directly, so Instance cannot return a
// dangling one.
CDebugInfo::~CDebugInfo()
{
    if (g_pDebugInfo == this)
        g_pDebugInfo = nullptr;
}

void CDebugInfo::AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXVECTOR4& color)
{
    const D3DCOLOR c = ToArgb(color);
    m_Lines.Add({from.x, from.y, from.z, c});
    m_Lines.Add({to.x, to.y, to.z, c});
}

// The vertices are already transformed: x and y are pixels, and the 1 is the reciprocal w, so no
// camera or world matrix applies.
void CDebugInfo::AddLine2D(const D3DXVECTOR2& from, const D3DXVECTOR2& to, const D3DXVECTOR4& color)
{
    const D3DCOLOR c = ToArgb(color);
    m_ScreenLines.Add({from.x, from.y, 0, 1, c});
    m_ScreenLines.Add({to.x, to.y, 0, 1, c});
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                             const D3DXVECTOR4& color)
{
    const D3DCOLOR argb = ToArgb(color);
    for (const D3DXVECTOR3* p : {&a, &b, &c})
        m_Triangles.Add({p->x, p->y, p->z, argb});
}

void CDebugInfo::DrawBoxCorners(const D3DXVECTOR3 corners[8], const D3DXVECTOR4& color)
{
    // Four edges of the lower ring, four of the upper ring and four that join them. This relies on
    // the corner order of BoxCorners, where corner i + 4 lies above corner i.
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
    for (const auto& e : edges)
        AddLine(corners[e[0]], corners[e[1]], color);
}

namespace {

// Corners of a box of half extents h around the origin: 0-3 the lower face,
// 4-7 the upper, in the same turning order.
void BoxCorners(const D3DXVECTOR3& h, D3DXVECTOR3 out[8])
{
    // The signs walk around the rectangle, so neighbouring indices share an edge. Half extents (1,
    // 2, 3) put corner 2 at (1, 2, -3) and corner 6 at (1, 2, 3).
    const float sx[4] = {-1, 1, 1, -1};
    const float sy[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        out[i] = D3DXVECTOR3(sx[i] * h.x, sy[i] * h.y, -h.z);
        out[i + 4] = D3DXVECTOR3(sx[i] * h.x, sy[i] * h.y, h.z);
    }
}

}  // namespace

// The sizes are full extents, and the Z size comes after the centre in the parameter list.
void CDebugInfo::DrawBox(float sizeX, float sizeY, const D3DXVECTOR3& centre, float sizeZ, const D3DXVECTOR4& color)
{
    D3DXVECTOR3 corners[8];
    BoxCorners(D3DXVECTOR3(sizeX * 0.5f, sizeY * 0.5f, sizeZ * 0.5f), corners);
    for (D3DXVECTOR3& c : corners)
        c += centre;
    DrawBoxCorners(corners, color);
}

void CDebugInfo::DrawOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& matrix,
                                 const D3DXVECTOR4& color)
{
    D3DXVECTOR3 corners[8];
    BoxCorners(size * 0.5f, corners);
    for (D3DXVECTOR3& c : corners) {
        D3DXVECTOR3 turned;
        // Transforms as a direction, so the translation of the matrix is ignored and only the
        // centre places the box; any scale in the matrix still applies.
        D3DXVec3TransformNormal(&turned, &c, &matrix);
        c = turned + centre;
    }
    DrawBoxCorners(corners, color);
}

// Lies in the XY plane at the height of the centre. The counts are cells, so one more line than
// cells is drawn each way: width 8 with 4 columns around 0 gives x = -4, -2, 0, 2, 4.
void CDebugInfo::DrawGrid(float width, float depth, const D3DXVECTOR3& centre, int columns, int rows,
                          const D3DXVECTOR4& color)
{
    // Also keeps the divisions by the counts below away from zero.
    if (columns < 1 || rows < 1)
        return;
    const float left = centre.x - width * 0.5f, front = centre.y - depth * 0.5f;
    for (int i = 0; i <= columns; ++i) {
        const float x = left + width * static_cast<float>(i) / static_cast<float>(columns);
        AddLine(D3DXVECTOR3(x, front, centre.z), D3DXVECTOR3(x, front + depth, centre.z), color);
    }
    for (int j = 0; j <= rows; ++j) {
        const float y = front + depth * static_cast<float>(j) / static_cast<float>(rows);
        AddLine(D3DXVECTOR3(left, y, centre.z), D3DXVECTOR3(left + width, y, centre.z), color);
    }
}

void CDebugInfo::DrawCircle(float radius, const D3DXVECTOR3& centre, const D3DXVECTOR3& normal,
                            const D3DXVECTOR4& color, bool spokes)
{
    D3DXVECTOR3 a, b;
    CircleAxes(normal, a, b);
    // The radius is scaled by the lengths of the axes, so it is exact when both have length 1.
    auto point = [&](float t) { return centre + (a * std::cos(t) + b * std::sin(t)) * radius; };
    const float step = 0.15707964f;
    float t = 0;
    // 40 steps of 0.15707964 make a full turn, which closes the circle.
    for (int i = 0; i < 40; ++i) {
        const float next = t + step;
        AddLine(point(t), point(next), color);
        if (spokes)
            AddLine(centre, point(t), color);
        t = next;
    }
}

// Three rings at right angles, one around each coordinate axis, stand for the sphere.
void CDebugInfo::DrawSphere(float radius, const D3DXVECTOR3& centre, const D3DXVECTOR4& color)
{
    DrawCircle(radius, centre, D3DXVECTOR3(1, 0, 0), color, false);
    DrawCircle(radius, centre, D3DXVECTOR3(0, 1, 0), color, false);
    DrawCircle(radius, centre, D3DXVECTOR3(0, 0, 1), color, false);
}

// A square waist of half width 0.5 * size with tips 0.75 * size above and below: size 2 gives a
// waist from -1 to 1 and tips at 1.5 and -1.5.
void CDebugInfo::DrawDiamond(float size, const D3DXVECTOR3& centre, const D3DXVECTOR4& color)
{
    const float h = size * 0.5f;
    const D3DXVECTOR3 corners[4] = {centre + D3DXVECTOR3(-h, -h, 0), centre + D3DXVECTOR3(h, -h, 0),
                                    centre + D3DXVECTOR3(h, h, 0), centre + D3DXVECTOR3(-h, h, 0)};
    const D3DXVECTOR3 top = centre + D3DXVECTOR3(0, 0, 0.75f * size);
    const D3DXVECTOR3 bottom = centre - D3DXVECTOR3(0, 0, 0.75f * size);
    for (int i = 0; i < 4; ++i) {
        AddLine(corners[i], corners[(i + 1) % 4], color);
        AddLine(corners[i], top, color);
        AddLine(corners[i], bottom, color);
    }
}

void CDebugInfo::DrawCone(float radius, const D3DXVECTOR3& baseCentre, const D3DXVECTOR3& direction, float height,
                          const D3DXVECTOR4& color)
{
    // The direction is not normalised here, so the height is exact only for a unit vector.
    const D3DXVECTOR3 apex = baseCentre + direction * height;
    const D3DXVECTOR3 u = Normalized(Cross(direction, D3DXVECTOR3(0, 1, 0)));
    const D3DXVECTOR3 v = Normalized(Cross(direction, u));
    D3DXVECTOR3 previous;
    // 21 points for 20 segments of 0.31415927: the last point repeats the first and closes the
    // rim, and the first pass only sets the start of the next segment.
    for (int i = 0; i <= 20; ++i) {
        const float t = static_cast<float>(i) * 0.31415927f;
        const D3DXVECTOR3 rim = baseCentre + (u * std::cos(t) + v * std::sin(t)) * radius;
        if (i > 0)
            AddLine(previous, rim, color);
        AddLine(apex, rim, color);
        previous = rim;
    }
}

// Each of the 80 steps adds three lines, for the base ring, the top ring and the side, and up to
// two optional ones, so a cylinder costs 240 to 400 lines. The start angle only shifts where the
// segments begin.
void CDebugInfo::DrawCylinder(float radius, const D3DXVECTOR3& baseCentre, const D3DXVECTOR3& axis, float length,
                              bool topLines, bool baseSpokes, const D3DXVECTOR4& color, float startAngle)
{
    D3DXVECTOR3 a, b;
    CircleAxes(axis, a, b);
    const D3DXVECTOR3 lift = axis * length;
    auto base = [&](float t) { return baseCentre + (a * std::cos(t) + b * std::sin(t)) * radius; };
    const float step = 0.07853982f;
    float t = startAngle;
    for (int i = 0; i < 80; ++i) {
        const float next = t + step;
        const D3DXVECTOR3 p0 = base(t), p1 = base(next);
        AddLine(p0, p1, color);
        if (baseSpokes)
            AddLine(baseCentre, p0, color);
        AddLine(p0 + lift, p1 + lift, color);
        if (topLines)
            AddLine(baseCentre, p0 + lift, color);
        AddLine(p0, p0 + lift, color);
        t = next;
    }
}

// Built from six triangles: two crossed ones for the head and two crossed quads for the shaft, so
// the arrow stays visible from different sides.
void CDebugInfo::DrawArrow(float headSize, const D3DXVECTOR3& from, const D3DXVECTOR3& to, float halfWidth,
                           const D3DXVECTOR4& color)
{
    const D3DXVECTOR3 n = Normalized(to - from);
    // Same choice of helper axis as for circles: Z, unless the arrow runs almost along +Z.
    const D3DXVECTOR3 p =
        Normalized(n.z < 0.99f ? Cross(n, D3DXVECTOR3(0, 0, 1)) : Cross(n, D3DXVECTOR3(0, 1, 0)));
    const D3DXVECTOR3 q = Normalized(Cross(n, p));
    // The head starts at the end point and reaches past it: from x = 0 to x = 10 with head size 1,
    // the tip is at 12.
    const D3DXVECTOR3 tip = to + n * 2.0f * headSize;
    AddTriangle(to - p * headSize, to + p * headSize, tip, color);
    AddTriangle(to - q * headSize, to + q * headSize, tip, color);
    for (const D3DXVECTOR3& side : {p * halfWidth, q * halfWidth}) {
        AddTriangle(from - side, from + side, to + side, color);
        AddTriangle(to + side, to - side, from - side, color);
    }
}

// Immediate text replaces what m_ImmediateText held and is drawn at once, under the render states
// of the moment; other text waits for Render. Null counts as empty.
void CDebugInfo::DrawText(unsigned x, unsigned y, const char* text, const D3DXVECTOR4& color, bool immediate)
{
    const std::string s = text ? text : "";
    const D3DXVECTOR2 at(static_cast<float>(x), static_cast<float>(y));
    if (immediate) {
        m_ImmediateText.Clear();
        m_ImmediateText.AddText(s, at, color, 1);
        m_ImmediateText.Draw();
    } else {
        m_QueuedText.AddText(s, at, color, 1);
    }
}

void CDebugInfo::DrawAlignedText(unsigned x, unsigned y, float alignX, float alignY, const char* text,
                                 const D3DXVECTOR4& color, bool immediate)
{
    const D3DXVECTOR2 at(static_cast<float>(x), static_cast<float>(y));
    const D3DXVECTOR2 align(alignX, alignY);
    if (immediate) {
        m_ImmediateText.Clear();
        m_ImmediateText.AddAlignedText(text, at, align, color, 1);
        m_ImmediateText.Draw();
    } else {
        m_QueuedText.AddAlignedText(text, at, align, color, 1);
    }
}

// Measured at scale 1, the scale at which DrawText adds its text.
int CDebugInfo::GetTextWidth(const char* text)
{
    return static_cast<int>(m_QueuedText.GetTextWidth(text ? text : "", 1));
}

// Only stored here; the position is projected in DrawLabels, with the camera that is current at
// that time.
void CDebugInfo::DrawLabel(const D3DXVECTOR3& position, const char* text, const D3DXVECTOR4& color, float scale)
{
    m_Labels.push_back({position, text ? text : "", color, scale});
}

// The static buffer is shared by all calls, so calls must not overlap. At most 2046 characters are
// kept and longer text is cut; the log stores its own copy.
void CDebugInfo::Printf(const char* format, ...)
{
    static char buffer[2048];
    std::memset(buffer, 0, sizeof buffer);
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, 2047, format, ap);
    va_end(ap);
    m_ConsoleLog.push_back(buffer);
}

// The text is formatted now and stays fixed; seconds is the time it has left, which
// UpdateTimedMessages counts down. The length limit of Printf applies here too.
void CDebugInfo::PrintfTimed(float seconds, const char* format, ...)
{
    static char buffer[2048];
    std::memset(buffer, 0, sizeof buffer);
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, 2047, format, ap);
    va_end(ap);
    m_TimedMessages.emplace_back(seconds, buffer);
}

// The first value for a name creates its series.
void CDebugInfo::AddGraphValue(const std::string& name, float value) { m_Graphs[name].push_back(value); }

void CDebugInfo::DrawGraph(int x, int y, int width, int height, const std::string& name, float scale,
                           const D3DXVECTOR4& valueColor, const D3DXVECTOR4& frameColor)
{
    DrawText(static_cast<unsigned>(x + 1), static_cast<unsigned>(y + 1), name.c_str(), valueColor, false);
    // An unknown name creates an empty series, so only the title and the frame appear.
    const std::vector<float>& values = m_Graphs[name];
    const int middle = y + 1 + (height - 2) / 2;
    for (int i = 0; i < width - 2 && i < static_cast<int>(values.size()); ++i) {
        // Read from the newest value backwards and drawn from right to left: with x = 10 and width
        // 100 the newest is in column 108, and at most 98 values are shown.
        const float v = values[values.size() - 1 - static_cast<size_t>(i)];
        const float column = static_cast<float>(x + width - 2 - i);
        // Positive values rise from the middle line, as screen y grows downwards: middle 46, scale
        // 10 and value 1.5 end at 31. The scale has to be chosen so that values stay inside the
        // frame.
        AddLine2D(D3DXVECTOR2(column, float(middle)), D3DXVECTOR2(column, float(middle) - scale * v), valueColor);
    }
    const float l = float(x), t = float(y), r = float(x + width), b = float(y + height);
    AddLine2D({l, t}, {r, t}, frameColor);
    AddLine2D({l, t}, {l, b}, frameColor);
    AddLine2D({r, t}, {r, b}, frameColor);
    AddLine2D({l, b}, {r, b}, frameColor);
}

// Also moves the write position back to the top, so it belongs before the messages of a frame.
void CDebugInfo::SetConsolePosition(int x, int y, int lineHeight)
{
    m_nMessageX = x;
    m_nMessageY = y;
    m_nLineHeight = lineHeight;
    m_nCurrentY = y;
}

void CDebugInfo::AddMessageLine(const std::string& text)
{
    const int width = m_QueuedText.AddText(
        text, D3DXVECTOR2(static_cast<float>(m_nMessageX), static_cast<float>(m_nCurrentY)), {1, 1, 1, 1}, 1);
    m_nCurrentY += m_nLineHeight;
    // Keeps the widest line so far for the backdrop in Render; Clear does not reset it.
    m_nMessageWidth = std::max(m_nMessageWidth, width);
}

void CDebugInfo::UpdateTimedMessages()
{
    const float elapsed = static_cast<float>(m_Timer.GetElapsedTime());
    for (auto it = m_TimedMessages.begin(); it != m_TimedMessages.end();) {
        // The time is taken off before the test: 2 seconds at 0.5 per call show the message three
        // times, and the fourth call removes it.
        it->first -= elapsed;
        if (it->first > 0) {
            AddMessageLine(it->second);
            ++it;
        } else {
            it = m_TimedMessages.erase(it);
        }
    }
}

void CDebugInfo::DrawLabels()
{
    m_LabelText.Clear();
    for (const Label& label : m_Labels) {
        D3DXVECTOR3 screen;
        DXUtil::ProjectToScreen(&screen, label.position);
        // Skips labels whose projected depth is not above 0; in this form the test rejects NaN as
        // well.
        if (!(screen.z > 0))
            continue;
        size_t start = 0;
        int line = 0;
        while (true) {
            const size_t end = label.text.find('\n', start);
            // Takes the text up to the next line break, or the rest when there is none. "a\nb"
            // gives two lines, and an empty text still passes once.
            const std::string part = label.text.substr(start, end == std::string::npos ? end : end - start);
            // Whole pixel positions keep the glyphs from blurring. The line distance is the
            // console's and does not follow the label's scale.
            m_LabelText.AddText(part,
                                D3DXVECTOR2(std::floor(screen.x),
                                            std::floor(screen.y) + static_cast<float>(line * m_nLineHeight)),
                                label.color, label.scale);
            if (end == std::string::npos)
                break;
            start = end + 1;
            ++line;
        }
    }
    m_LabelText.Draw();
}

// Timed messages and graph series are left out on purpose of this list of resets; moving the write
// position back to the top also makes the backdrop disappear until a new message line is added.
void CDebugInfo::Clear()
{
    m_Lines.Clear();
    m_ScreenLines.Clear();
    m_Triangles.Clear();
    m_QueuedText.Clear();
    m_Labels.clear();
    m_nCurrentY = m_nMessageY;
    m_ConsoleLog.clear();
}

void CDebugInfo::Render()
{
    CRenderStateManager* rsm = m_pRSM;
    // Every way out below must pop again, the early return without a device included.
    rsm->PushStates();
    if (!m_pDevice)
        m_pDevice = rsm->GetDevice();
    if (!m_pDevice) {
        rsm->PopStates();
        return;
    }
    m_pDevice->SetPixelShader(nullptr);
    // First pass: opaque lines in their vertex colours, without lighting, fog or texture.
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    rsm->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rsm->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    m_pDevice->SetTexture(0, nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // World-space vertices are stored as they are, so any world matrix left from the scene would
    // displace them.
    rsm->SetTransform(D3DTS_WORLD, &identity);
    rsm->SetRenderState(D3DRS_ZENABLE, TRUE);
    m_Lines.Draw();
    m_ScreenLines.Draw();

    m_pDevice->SetPixelShader(nullptr);
    // Second pass: triangles take their alpha from the vertex colour.
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    rsm->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rsm->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    // Triangles are added in either winding, so culling would drop some of them.
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    m_pDevice->SetTexture(0, nullptr);
    m_pDevice->SetTexture(1, nullptr);
    m_Triangles.Draw();

    // Has to run before the backdrop and the queued text are drawn, because it adds lines to that
    // text and moves m_nCurrentY.
    UpdateTimedMessages();
    DrawLabels();

    // A moved write position means there is at least one message line. Position (10, 10), width
    // 200 and two lines of height 12 give a backdrop from (5, 5) to (215, 37).
    if (m_nCurrentY != m_nMessageY) {
        RECT r{m_nMessageX - 5, m_nMessageY - 5, m_nMessageX + m_nMessageWidth + 5, m_nCurrentY + 3};
        DXUtil::DrawTexturedQuad(m_pDevice, r, nullptr, 0, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, 0);
    }
    // Drawn last so that the messages lie over their backdrop.
    m_QueuedText.Draw();
    rsm->PopStates();
}

// Draw is defined in this source file, so each mesh type used elsewhere must be instantiated here.
// The last argument has to fit the primitive type: 2 indices for a line, 3 for a triangle.
template class SimpleMesh<DebugLineVertex, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPT_LINELIST, 2>;
template class SimpleMesh<DebugScreenVertex, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPT_LINELIST, 2>;
template class SimpleMesh<DebugLineVertex, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPT_TRIANGLELIST, 3>;
