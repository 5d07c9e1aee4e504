// Bitmap fonts and text batches.
#include "Graphics/BitmapFont.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

// Turns font data into textured quads and draws them with Direct3D 9, along two separate paths. In
// one, a loaded font supplies glyph metrics to a text batch: strings are queued, laid out into a
// vertex buffer at the first draw after a clear, and drawn from there until the next clear. In the
// other, a self-contained font reads a text descriptor and an image, then lays out and draws each
// string at once, with an optional filled rectangle behind it. Both paths take device and render
// states from the shared render-state manager, and their glyph metrics must be loaded before text
// is measured or laid out.
D3DCOLOR FloatsToArgb(float red, float green, float blue, float alpha)
{
    return static_cast<DWORD>(D3DXCOLOR(red, green, blue, alpha));
}

namespace {

// Copies the four bytes instead of casting the pointer, because a record may start at an address
// that is not aligned for an int. The value is taken in the machine's own byte order.
int32_t ReadInt(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One UTF-16 code unit narrowed to the active ANSI code page.
uint8_t ToAnsi(uint16_t unit)
{
    const WCHAR wide = static_cast<WCHAR>(unit);
    char out = 0;
    // The output has room for one byte, so a character that needs two bytes in a double-byte code
    // page makes the call fail and becomes '?'. The result therefore always fits a 256-entry
    // table.
    if (WideCharToMultiByte(CP_ACP, 0, &wide, 1, &out, 1, nullptr, nullptr) != 1)
        return '?';
    return static_cast<uint8_t>(out);
}

const BitmapFont::Glyph& EmptyGlyph()
{
    // Static, so the reference handed out by GetGlyph stays valid after the call, even for a font
    // that has loaded nothing.
    static const BitmapFont::Glyph empty;
    return empty;
}

// Finds a data resource of the program by name or id: its bytes and size.
bool FindData(LPCSTR name, const void*& data, DWORD& size)
{
    // The null module means the program's executable. Resource bytes belong to the loaded module,
    // so callers read them in place and free nothing.
    HRSRC found = FindResourceA(nullptr, name, RT_RCDATA);
    if (!found)
        return false;
    HGLOBAL loaded = LoadResource(nullptr, found);
    if (!loaded)
        return false;
    data = LockResource(loaded);
    size = SizeofResource(nullptr, found);
    return data != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// BitmapFont

BitmapFont::~BitmapFont()
{
    // The font holds one reference to its texture. LoadFromMemory releases the earlier one when it
    // stores a new one, so a single Release is left for here.
    if (m_pTexture)
        m_pTexture->Release();
}

// Reads a 32-byte header, then glyph records of 32 bytes, kerning records of 8 bytes, and last the
// image file. One pointer walks through the records in that order, so the order of the loops below
// is part of the format.
bool BitmapFont::LoadFromMemory(const void* data, size_t size)
{
    if (!data || size < 32)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (std::memcmp(bytes, "fnt0", 4) != 0)
        return false;
    const int32_t lineHeight = ReadInt(bytes + 8);
    const int32_t texWidth = ReadInt(bytes + 12);
    const int32_t texHeight = ReadInt(bytes + 16);
    const int32_t imageSize = ReadInt(bytes + 20);
    const int32_t glyphCount = ReadInt(bytes + 24);
    const int32_t kerningCount = ReadInt(bytes + 28);
    // The counts come from outside: everything they describe must lie within
    // the data before any of it is read.
    if (imageSize < 0 || glyphCount < 0 || kerningCount < 0)
        return false;
    // Summed in 64 bits so that large counts cannot wrap round and pass the test. With 2 glyphs, 1
    // kerning pair and a 100-byte image, 32 + 64 + 8 + 100 = 204 bytes are needed. Extra bytes at
    // the end are accepted.
    const uint64_t needed = 32 + uint64_t(glyphCount) * 32 + uint64_t(kerningCount) * 8 + uint64_t(imageSize);
    if (needed > size)
        return false;

    // This flag affects the glyph records alone: with '1' their code is a 16-bit unit, otherwise
    // it is the first byte. Kerning records hold 16-bit units in both cases.
    const bool wide = bytes[4] == '1';
    m_nLineHeight = lineHeight;
    const float w = static_cast<float>(texWidth);
    const float h = static_cast<float>(texHeight);

    // A second load replaces the first font rather than mixing with it.
    m_Glyphs.assign(256, Glyph());
    const uint8_t* record = bytes + 32;
    for (int32_t i = 0; i < glyphCount; ++i, record += 32) {
        uint8_t code;
        if (wide) {
            uint16_t unit;
            std::memcpy(&unit, record, 2);
            code = ToAnsi(unit);
        } else {
            code = record[0];
        }
        const float xOffset = static_cast<float>(ReadInt(record + 4));
        const float yOffset = static_cast<float>(ReadInt(record + 8));
        const float x = static_cast<float>(ReadInt(record + 12));
        const float y = static_cast<float>(ReadInt(record + 16));
        const float gw = static_cast<float>(ReadInt(record + 20));
        const float gh = static_cast<float>(ReadInt(record + 24));
        const float advance = static_cast<float>(ReadInt(record + 28));
        Glyph& g = m_Glyphs[code];
        g.width = gw;
        g.height = gh;
        g.uWidth = gw / w;
        g.vHeight = gh / h;
        // The corners go clockwise from the top left, and CachedText::Build pairs them by index
        // with its own corner positions, so the two orders must agree. With x = 64, a glyph width
        // of 16 and a texture width of 256, u runs from 0.25 to 0.3125.
        g.texCoords.push_back(D3DXVECTOR2(x / w, y / h));
        g.texCoords.push_back(D3DXVECTOR2((x + gw) / w, y / h));
        g.texCoords.push_back(D3DXVECTOR2((x + gw) / w, (y + gh) / h));
        g.texCoords.push_back(D3DXVECTOR2(x / w, (y + gh) / h));
        g.xOffset = xOffset;
        g.yOffset = yOffset;
        g.xAdvance = advance;
        g.valid = true;
    }

    m_Kerning.resize(static_cast<size_t>(kerningCount));
    for (int32_t i = 0; i < kerningCount; ++i, record += 8) {
        KerningRecord& k = m_Kerning[static_cast<size_t>(i)];
        std::memcpy(&k.first, record, 2);
        std::memcpy(&k.second, record + 2, 2);
        k.amount = ReadInt(record + 4);
        // Kerning is stored under the first character of the pair, keyed by the second, which is
        // how GetKerning looks it up. A repeated pair overwrites the earlier amount.
        m_Glyphs[ToAnsi(k.first)].kerning[ToAnsi(k.second)] = k.amount;
    }

    CRenderStateManager* rsm = CRenderStateManager::Instance();
    IDirect3DTexture9* texture = nullptr;
    // After both loops the record pointer stands on the first byte of the image. The texture gets
    // a single mip level, and the managed pool lets it survive a device reset without being loaded
    // again.
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        rsm->GetDevice(), record, static_cast<UINT>(imageSize), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
        D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, nullptr, nullptr, &texture);
    if (FAILED(hr) || !texture)
        return false;
    // The old texture is released only once the new one exists, so a failed image leaves the font
    // with a texture pointer that is still valid.
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    rsm->AddLoadedTextureBytes(CRenderStateManager::GetTextureBytes(texture));
    return true;
}

bool BitmapFont::LoadFromFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration. An empty file gives size 0, which LoadFromMemory rejects.
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadFromMemory(data.data(), data.size());
}

bool BitmapFont::LoadFromResource(const char* name)
{
    const void* data = nullptr;
    DWORD size = 0;
    if (!FindData(name, data, size))
        return false;
    LoadFromMemory(data, size);
    return true;
}

const BitmapFont::Glyph& BitmapFont::GetGlyph(unsigned code) const
{
    // The table is either empty, before a load, or has 256 entries, so this test and the mask
    // below keep the index in range. A code of 0x141 reads entry 0x41.
    if (m_Glyphs.size() < 256)
        return EmptyGlyph();
    return m_Glyphs[code & 0xFF];
}

// Returns unscaled font units, and 0 for a pair with no record. The order matters: the amount for
// (a, b) says nothing about (b, a).
float BitmapFont::GetKerning(uint8_t a, uint8_t b) const
{
    const Glyph& g = GetGlyph(a);
    auto it = g.kerning.find(b);
    return it == g.kerning.end() ? 0.0f : static_cast<float>(it->second);
}

// ---------------------------------------------------------------------------
// CachedText

void CachedText::SetCapacity(unsigned characters) { CreateBuffers(characters); }

// Makes both buffers for the given number of characters, four vertices and six indices each. A
// request for 0 leaves the present buffers as they are. Vertices from an earlier Build are not
// carried over to the new buffer.
void CachedText::CreateBuffers(unsigned characters)
{
    characters = std::min(characters, kMaxCharacters);
    if (characters == 0)
        return;
    m_pRSM = CRenderStateManager::Instance();
    m_pDevice = m_pRSM->GetDevice();
    m_pVB = CVertexBufferManager::Instance()->CreateBuffer(characters * 4 * sizeof(Vertex), kFvf,
                                                           D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                           true, "CachedText");
    m_pIB = CIndexBufferManager::Instance()->CreateBuffer(characters * 6 * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                          D3DPOOL_DEFAULT, true, "CachedText");
    // The indices depend only on a quad's position in the buffer, not on the text, so they are
    // written once here and Build fills in vertices alone.
    auto* indices = reinterpret_cast<uint16_t*>(m_pIB->Lock(true));
    for (unsigned i = 0; i < characters; ++i) {
        // Vertex numbers must fit 16 bits, which holds for up to 16384 quads, so kMaxCharacters
        // may not go beyond that. Quad 2 has base 8 and gets the indices 8, 9, 10, 10, 11, 8.
        const uint16_t base = static_cast<uint16_t>(i * 4);
        const uint16_t pattern[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                                     uint16_t(base + 3), base};
        std::memcpy(indices + i * 6, pattern, sizeof pattern);
    }
    m_nVertexCapacity = characters * 4;
    m_nIndexCount = characters * 6;
    m_nCapacity = characters;
}

// Measures in pixels what Build will lay out. Characters the font lacks add nothing, and without a
// font the width is 0.
float CachedText::GetTextWidth(const std::string& text, float scale) const
{
    if (!m_pFont)
        return 0;
    float width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        const BitmapFont::Glyph& g = m_pFont->GetGlyph(c);
        if (!g.valid)
            continue;
        // Kerning with the next character is counted here, whereas Build adds it when it reaches
        // the second one. For advances 10 and 12, kerning -1 and scale 2, this gives 18 + 24 = 42,
        // and Build's pen ends at 21 units, also 42 pixels.
        float kern = 0;
        if (i + 1 < text.size())
            kern = m_pFont->GetKerning(c, static_cast<uint8_t>(text[i + 1]));
        width += (kern + g.xAdvance) * scale;
    }
    return width;
}

int CachedText::AddText(const std::string& text, const D3DXVECTOR2& position, const D3DXVECTOR4& color, float scale)
{
    // Puts the text at half a pixel past a whole one, so that texts share the same position within
    // a pixel: 10.7 becomes 10.5, and -0.3 becomes -0.5 because floor rounds down.
    Entry e{text, std::floor(position.x) + 0.5f, std::floor(position.y) + 0.5f, color, scale};
    m_Entries.push_back(std::move(e));
    // Counts bytes, including characters that will give no quad, so the total is an upper bound on
    // the quads Build needs.
    m_nCharacters += static_cast<unsigned>(text.size());
    return static_cast<int>(GetTextWidth(text, scale));
}

int CachedText::AddAlignedText(const char* text, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                               const D3DXVECTOR4& color, float scale)
{
    const std::string s = text ? text : "";
    const float lineHeight = m_pFont ? static_cast<float>(m_pFont->GetLineHeight()) : 0.0f;
    D3DXVECTOR2 at = position;
    at.x -= GetTextWidth(s, scale) * alignment.x;
    at.y -= lineHeight * scale * alignment.y;
    return AddText(s, at, color, scale);
}

// Takes effect when Build tests the quads, so it must be set before the first Draw after a Clear.
// A left value of kUnset turns clipping off, whatever the other three hold.
void CachedText::SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    m_ClipLeft = left;
    m_ClipTop = top;
    m_ClipRight = right;
    m_ClipBottom = bottom;
}

// Limits for quads that straddle the clip rectangle. Visible consults them only when clipping is
// on and the corners lie in different zones.
void CachedText::SetCrossingRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    m_CrossLeft = left;
    m_CrossTop = top;
    m_CrossRight = right;
    m_CrossBottom = bottom;
}

namespace {

// Names the zone of a point: 8 left, 4 right, 2 above, 1 below, added together, and 0 for inside
// or on an edge. For the rectangle 0, 0, 100, 50 the point (120, -5) gives 4 + 2 = 6.
int Outcode(float x, float y, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    int code = 0;
    if (x < static_cast<float>(left))
        code = 8;
    else if (x > static_cast<float>(right))
        code = 4;
    if (y < static_cast<float>(top))
        code += 2;
    else if (y > static_cast<float>(bottom))
        code += 1;
    return code;
}

}  // namespace

// Keeps or drops a whole quad; glyphs are not cut at the edge.
bool CachedText::Visible(const Vertex* quad) const
{
    if (m_ClipLeft == kUnset)
        return true;
    int codes[4];
    for (int k = 0; k < 4; ++k)
        codes[k] = Outcode(quad[k].x, quad[k].y, m_ClipLeft, m_ClipTop, m_ClipRight, m_ClipBottom);
    // Four equal codes settle the matter: all 0 is fully inside, and any other shared code puts
    // the whole quad on one outer side.
    if (codes[0] == codes[1] && codes[1] == codes[2] && codes[2] == codes[3])
        return codes[0] == 0;
    // The corners lie in different zones, for example 8, 0, 0, 8 across the left edge. Such a
    // glyph is kept only if it fits entirely in the crossing rectangle.
    for (int k = 0; k < 4; ++k)
        if (Outcode(quad[k].x, quad[k].y, m_CrossLeft, m_CrossTop, m_CrossRight, m_CrossBottom) != 0)
            return false;
    return true;
}

// Lays out the queued texts into the vertex buffer and counts the quads to draw. Draw calls it
// once after a Clear.
void CachedText::Build()
{
    // The extra 1000 characters let a batch grow for a while before its buffers are made again.
    // The second capacity test stops a batch already at the maximum from making new buffers on
    // each build.
    if (!m_pVB || (m_nCharacters > m_nCapacity && m_nCapacity < kMaxCharacters))
        CreateBuffers(m_nCharacters + 1000);
    m_nQuads = 0;
    if (m_pVB && m_pFont) {
        auto* vertices = reinterpret_cast<Vertex*>(m_pVB->Lock(true));
        for (const Entry& e : m_Entries) {
            float pen = 0;
            // An int, so that -1 can mean "no character yet"; the 256 byte values leave none free
            // for that.
            int previous = -1;
            const D3DCOLOR color = FloatsToArgb(e.color.x, e.color.y, e.color.z, e.color.w);
            for (char ch : e.text) {
                // A batch holds at most its capacity; the rest is not drawn.
                if (m_nQuads >= m_nCapacity)
                    break;
                const uint8_t c = static_cast<uint8_t>(ch);
                const BitmapFont::Glyph& g = m_pFont->GetGlyph(c);
                // A character the font lacks moves neither the pen nor the previous character, so
                // kerning is then looked up between its two neighbours.
                if (!g.valid)
                    continue;
                const float kern = previous < 0 ? 0.0f : m_pFont->GetKerning(static_cast<uint8_t>(previous), c);
                // The pen and the offsets are in font units, and the scale is applied only when
                // they become pixels. With e.x = 10.5, pen 20, offset 1, kerning -1 and scale 2,
                // the left edge is 50.5.
                const float left = e.x + (pen + g.xOffset + kern) * e.scale;
                const float top = e.y + g.yOffset * e.scale;
                const float right = left + g.width * e.scale;
                const float bottom = top + g.height * e.scale;
                Vertex* q = vertices + m_nQuads * 4;
                const float xs[4] = {left, right, right, left};
                const float ys[4] = {top, top, bottom, bottom};
                for (int k = 0; k < 4; ++k)
                    q[k] = Vertex{xs[k], ys[k], 0.0f, 1.0f, color, g.texCoords[size_t(k)].x, g.texCoords[size_t(k)].y};
                // The quad is already written, but a hidden one does not advance the count, so the
                // next quad overwrites it. Quads stay packed from the start of the buffer, as the
                // single draw call needs.
                if (Visible(q))
                    ++m_nQuads;
                // Hidden glyphs move the pen too, so clipping does not shift the characters after
                // them.
                pen += kern + g.xAdvance;
                previous = c;
            }
        }
    }
    m_bBuilt = true;
}

void CachedText::Draw()
{
    if (m_nCharacters == 0)
        return;
    // The layout is kept between draws, so texts must be queued before the first Draw after a
    // Clear to be part of it.
    if (!m_bBuilt)
        Build();
    if (!m_pVB || !m_pIB || !m_pDevice)
        return;
    CRenderStateManager* rsm = m_pRSM;
    rsm->PushStates();
    // Colour and alpha are both texture times vertex colour, so a white glyph image takes on the
    // colour of its entry.
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    // Take the vertices' own coordinates unchanged; a generated set or texture matrix left on this
    // stage would shift the glyphs.
    rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    rsm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    const DWORD filter = m_bSmoothFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    rsm->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    rsm->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    rsm->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
    for (DWORD stage = 1; stage <= 2; ++stage) {
        rsm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    m_pDevice->SetTexture(0, m_pFont ? m_pFont->GetTexture() : nullptr);
    m_pDevice->SetTexture(1, nullptr);
    m_pDevice->SetTexture(2, nullptr);
    // Both updates come before the buffer handles and offsets are read, so the draw uses what they
    // give after the upload.
    m_pVB->Update();
    m_pIB->Update();
    m_pDevice->SetStreamSource(0, m_pVB->GetBuffer(), m_pVB->GetByteOffset(), sizeof(Vertex));
    m_pDevice->SetIndices(m_pIB->GetBuffer());
    m_pDevice->SetFVF(kFvf);
    // With no shaders bound the fixed-function pipeline runs, and the texture stage settings above
    // take effect.
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    // The vertex offset was given to SetStreamSource, so the base vertex is 0. The index offset is
    // passed here instead, halved because an index takes 2 bytes.
    m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * m_nQuads, m_pIB->GetByteOffset() / 2,
                                    2 * m_nQuads);
    rsm->PopStates();
}

// Empties the batch but keeps the buffers and their capacity, so refilling it each frame need not
// create new ones. Dropping the built flag makes the next Draw lay out again.
void CachedText::Clear()
{
    m_Entries.clear();
    m_nCharacters = 0;
    m_bBuilt = false;
    m_nQuads = 0;
}

// ---------------------------------------------------------------------------
// Font

namespace {

// The member order must match kRectFvf: position with rhw, then diffuse colour. Such vertices are
// already in screen pixels and skip the transforms.
struct RectVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD kRectFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// One pair of buffers serves all rectangles. DrawRect makes them on first use and rewrites the
// four vertices on each call.
std::shared_ptr<CManagedVertexBuffer> g_RectVB;
std::shared_ptr<CManagedIndexBuffer> g_RectIB;

}  // namespace

void Font::ReleaseRectBuffers()
{
    g_RectVB.reset();
    g_RectIB.reset();
}

// Fills a rectangle in screen pixels, blended over what is there by its alpha. A null device means
// the render-state manager's device, and without either nothing is drawn.
void Font::DrawRect(IDirect3DDevice9* device, int left, int top, int right, int bottom, float red, float green,
                    float blue, float alpha)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    if (!device)
        device = rsm->GetDevice();
    if (!device)
        return;
    // Buffers whose manager went away (the managers are re-made after a
    // shutdown of the device objects) are made again.
    if (!g_RectVB || !g_RectVB->IsAttached() || !g_RectIB || !g_RectIB->IsAttached()) {
        g_RectVB = CVertexBufferManager::Instance()->CreateBuffer(4 * sizeof(RectVertex), kRectFvf,
                                                                  D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                                  D3DPOOL_DEFAULT, false, "Font::DrawRect");
        g_RectIB = CIndexBufferManager::Instance()->CreateBuffer(6 * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                                 D3DPOOL_DEFAULT, false, "Font::DrawRect");
        // The vertices run top left, top right, bottom left, bottom right, so the triangles are
        // 0-1-2 and 1-3-2. This differs from CachedText, whose corners go round the quad, so the
        // two index patterns cannot be swapped.
        const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
        std::memcpy(g_RectIB->Lock(true), indices, sizeof indices);
    }
    const D3DCOLOR color = FloatsToArgb(red, green, blue, alpha);
    const float l = float(left), t = float(top), r = float(right), b = float(bottom);
    const RectVertex v[4] = {{l, t, 0, 1, color}, {r, t, 0, 1, color}, {l, b, 0, 1, color}, {r, b, 0, 1, color}};
    std::memcpy(g_RectVB->Lock(true), v, sizeof v);

    rsm->PushStates();
    g_RectVB->Update();
    g_RectIB->Update();
    device->SetStreamSource(0, g_RectVB->GetBuffer(), g_RectVB->GetByteOffset(), sizeof(RectVertex));
    device->SetIndices(g_RectIB->GetBuffer());
    device->SetVertexShader(nullptr);
    device->SetFVF(kRectFvf);
    for (DWORD stage = 0; stage <= 2; ++stage)
        device->SetTexture(stage, nullptr);
    // Selecting the vertex colour alone gives a flat fill that needs no texture.
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (DWORD stage = 1; stage <= 2; ++stage) {
        rsm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Without culling the winding does not matter, so a rectangle given with left and right
    // exchanged is still drawn.
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, g_RectIB->GetByteOffset() / 2, 2);
    rsm->PopStates();
}

Font::~Font()
{
    if (m_pTexture)
        m_pTexture->Release();
}

// Reserves room for the longest string a single DrawText shows. The indices are not filled here,
// since DrawText writes them together with the vertices.
HRESULT Font::CreateBuffers(IDirect3DDevice9* device)
{
    m_pDevice = device;
    m_pVB = CVertexBufferManager::Instance()->CreateBuffer(kMaxQuads * 4 * sizeof(CachedText::Vertex),
                                                           CachedText::kFvf, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                           D3DPOOL_DEFAULT, true, "Font");
    m_pIB = CIndexBufferManager::Instance()->CreateBuffer(kMaxQuads * 6 * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                          D3DPOOL_DEFAULT, true, "Font");
    return S_OK;
}

// Reads the descriptor line by line and ignores lines it does not know. The "common" line must
// come before the "char" lines, because each glyph's texture coordinates are divided by the image
// size it sets; with a size of 0 they become 0.
void Font::ParseDescriptor(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 1023)
            line.resize(1023);
        if (line.compare(0, 4, "char") == 0) {
            int id, x, y, w, h, xo, yo, xa, page;
            // A line such as "chars count=95" also passes the prefix test, but it fails to yield
            // nine values here and is skipped. The id check keeps the index within the glyph
            // table.
            if (sscanf(line.c_str(),
                       "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i", &id,
                       &x, &y, &w, &h, &xo, &yo, &xa, &page) != 9 ||
                id < 0 || id > 255)
                continue;
            Glyph& g = m_Glyphs[id];
            g.u = m_fImageWidth ? float(x) / m_fImageWidth : 0;
            g.v = m_fImageHeight ? float(y) / m_fImageHeight : 0;
            g.uWidth = m_fImageWidth ? float(w) / m_fImageWidth : 0;
            g.vHeight = m_fImageHeight ? float(h) / m_fImageHeight : 0;
            g.width = float(w);
            g.height = float(h);
            g.xOffset = float(xo);
            g.yOffset = float(yo - 7);
            g.xAdvance = float(xa);
        } else if (line.compare(0, 4, "comm") == 0) {
            unsigned lineHeight, base, scaleW, scaleH;
            int pages;
            if (sscanf(line.c_str(), "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i", &lineHeight,
                       &base, &scaleW, &scaleH, &pages) != 5)
                continue;
            m_fLineHeight = float(lineHeight);
            // Converted to float before the subtraction, so a base below 6 goes negative instead
            // of wrapping round as unsigned: 4 gives -2, and 32 gives 26.
            m_fBaseLine = float(base) - 6;
            // Loading resets the text height but not the scale, so SetHeight belongs after
            // loading.
            m_fTextHeight = m_fBaseLine;
            m_fImageWidth = float(scaleW);
            m_fImageHeight = float(scaleH);
        }
    }
}

// Takes a path without extension and loads the image from ".tga" and the metrics from ".fnt". The
// image comes first, so if the descriptor cannot be opened the new texture is already in place
// while the glyph metrics are unchanged.
HRESULT Font::InitFromFile(IDirect3DDevice9* device, const char* name)
{
    CreateBuffers(device);
    const std::string base = name ? name : "";
    IDirect3DTexture9* texture = nullptr;
    HRESULT hr = D3DXCreateTextureFromFileExA(device, (base + ".tga").c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                              D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                              nullptr, nullptr, &texture);
    if (FAILED(hr))
        return hr;
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    CRenderStateManager::Instance()->AddLoadedTextureBytes(CRenderStateManager::GetTextureBytes(texture));
    std::ifstream in(base + ".fnt", std::ios::binary);
    if (!in)
        return E_FAIL;
    ParseDescriptor(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return S_OK;
}

HRESULT Font::InitFromResource(IDirect3DDevice9* device, UINT descriptorId, UINT imageId)
{
    CreateBuffers(device);
    const void* image = nullptr;
    DWORD imageSize = 0;
    if (!FindData(MAKEINTRESOURCEA(imageId), image, imageSize))
        return D3DXERR_INVALIDDATA;
    IDirect3DTexture9* texture = nullptr;
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, image, imageSize, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                     D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                     nullptr, nullptr, &texture);
    if (FAILED(hr))
        return hr;
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    CRenderStateManager::Instance()->AddLoadedTextureBytes(CRenderStateManager::GetTextureBytes(texture));
    const void* descriptor = nullptr;
    DWORD descriptorSize = 0;
    if (!FindData(MAKEINTRESOURCEA(descriptorId), descriptor, descriptorSize))
        return E_FAIL;
    // The size is passed explicitly because resource data has no terminating zero to rely on.
    ParseDescriptor(std::string(static_cast<const char*>(descriptor), descriptorSize));
    return S_OK;
}

void Font::SetHeight(float pixels)
{
    m_fTextHeight = pixels;
    // The height is measured against the base line, not the line height: with a base line of 26, a
    // height of 13 gives scale 0.5. A base line of 0, as before any descriptor is read, gives
    // scale 1.
    m_fScale = m_fBaseLine != 0 ? pixels / m_fBaseLine : 1.0f;
}

// Splits the colour into red, green, blue, alpha, the order FloatsToArgb takes. 0x80FF0000 becomes
// 1, 0, 0 and 128/255, about 0.502.
void Font::SetColor(D3DCOLOR argb)
{
    m_Color[0] = float((argb >> 16) & 0xFF) / 255.0f;
    m_Color[1] = float((argb >> 8) & 0xFF) / 255.0f;
    m_Color[2] = float(argb & 0xFF) / 255.0f;
    m_Color[3] = float(argb >> 24) / 255.0f;
}

// Adds up the advances and scales once at the end, dropping the fraction: advances 10 and 7 at
// scale 0.5 give 8. This font has no kerning, and a null text is 0 wide.
int Font::GetTextWidth(const char* text) const
{
    int sum = 0;
    // The cast to an unsigned byte keeps characters from 0x80 up from becoming negative indices.
    for (const char* p = text; p && *p; ++p)
        sum = static_cast<int>(float(sum) + m_Glyphs[static_cast<uint8_t>(*p)].xAdvance);
    return static_cast<int>(float(sum) * m_fScale);
}

// Lays out and draws one string at once, rewriting the same buffers on each call. Without text,
// buffers or device it does nothing.
void Font::DrawText(unsigned x, unsigned y, const char* text)
{
    if (!text || !m_pVB || !m_pIB || !m_pDevice)
        return;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const float fx = float(x), fy = float(y);
    // Drawn before the glyphs so that it lies behind them, and skipped when practically
    // transparent. It reaches 2 pixels past the text on each side: at x = 100 with a width of 50
    // it spans 98 to 152.
    if (m_Background[3] > 0.000001f)
        DrawRect(m_pDevice, int(x) - 2, int(y) - 1, int(x) + GetTextWidth(text) + 2,
                 int(fy + m_fTextHeight + 1), m_Background[0], m_Background[1], m_Background[2], m_Background[3]);
    const D3DCOLOR color = FloatsToArgb(m_Color[0], m_Color[1], m_Color[2], m_Color[3]);
    auto* v = reinterpret_cast<CachedText::Vertex*>(m_pVB->Lock(true));
    auto* idx = reinterpret_cast<uint16_t*>(m_pIB->Lock(true));
    unsigned quads = 0;
    float pen = fx;
    // The buffers hold 200 quads; a longer text is cut there.
    for (const char* p = text; *p && quads < kMaxQuads; ++p, ++quads) {
        // Each character takes a quad, even one with no picture such as a space, so the quad count
        // equals the number of characters handled.
        const Glyph& g = m_Glyphs[static_cast<uint8_t>(*p)];
        // The pen is already in pixels here, unlike in CachedText::Build, so only the glyph's own
        // measures are scaled.
        const float l = pen + g.xOffset * m_fScale, r = pen + (g.xOffset + g.width) * m_fScale;
        const float t = fy + g.yOffset * m_fScale, b = fy + (g.yOffset + g.height) * m_fScale;
        CachedText::Vertex* q = v + quads * 4;
        q[0] = {l, t, 0, 1, color, g.u, g.v};
        q[1] = {r, t, 0, 1, color, g.u + g.uWidth, g.v};
        q[2] = {l, b, 0, 1, color, g.u, g.v + g.vHeight};
        q[3] = {r, b, 0, 1, color, g.u + g.uWidth, g.v + g.vHeight};
        const uint16_t base = static_cast<uint16_t>(quads * 4);
        const uint16_t pattern[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 1),
                                     uint16_t(base + 3), uint16_t(base + 2)};
        std::memcpy(idx + quads * 6, pattern, sizeof pattern);
        pen += g.xAdvance * m_fScale;
    }
    // An empty string leaves before PushStates, so pushes and pops stay in balance.
    if (quads == 0)
        return;
    rsm->PushStates();
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    for (DWORD stage = 1; stage <= 2; ++stage) {
        rsm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // Together with the comparison below, this discards pixels whose alpha is 0 before they are
    // blended.
    rsm->SetRenderState(D3DRS_ALPHAREF, 0);
    rsm->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    m_pDevice->SetTexture(0, m_pTexture);
    m_pVB->Update();
    m_pIB->Update();
    m_pDevice->SetStreamSource(0, m_pVB->GetBuffer(), m_pVB->GetByteOffset(), sizeof(CachedText::Vertex));
    m_pDevice->SetIndices(m_pIB->GetBuffer());
    m_pDevice->SetFVF(CachedText::kFvf);
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, quads * 4, m_pIB->GetByteOffset() / 2, quads * 2);
    rsm->PopStates();
}

// Shifts the start back by a share of the scaled width and of the text height, then draws as
// usual. At x = 200 a text 50 wide with alignX 0.5 starts at 175.
void Font::DrawAlignedText(unsigned x, unsigned y, float alignX, float alignY, const char* text)
{
    const unsigned ax = static_cast<unsigned>(float(x) - float(GetTextWidth(text)) * alignX);
    const unsigned ay = static_cast<unsigned>(float(y) - m_fTextHeight * alignY);
    DrawText(ax, ay, text);
}
