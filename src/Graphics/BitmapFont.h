// Bitmap fonts and text batches.
// BitmapFont reads one "fnt0" container (glyph and kerning records followed
// by a complete image file) and owns the glyph texture. CachedText turns
// strings into one batch of screen-space quads drawn with one indexed call;
// the font it uses is borrowed. Font reads a text descriptor plus an image
// and draws short texts of its own; Font::DrawRect fills a screen rectangle.
// Main thread only.
#pragma once
#include "Graphics/BufferManager.h"

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A colour of four floats as a 32-bit ARGB value, each channel clamped.
D3DCOLOR FloatsToArgb(float red, float green, float blue, float alpha);

class BitmapFont {
public:
    struct Glyph {
        std::map<uint8_t, int32_t> kerning;  // second character -> amount
        bool valid = false;
        std::vector<D3DXVECTOR2> texCoords;  // top-left, top-right, bottom-right, bottom-left
        float width = 0, height = 0;
        float uWidth = 0, vHeight = 0;
        float xOffset = 0, yOffset = 0, xAdvance = 0;
    };
    struct KerningRecord {
        uint16_t first;
        uint16_t second;
        int32_t amount;
    };

    BitmapFont() = default;
    ~BitmapFont();
    BitmapFont(const BitmapFont&) = delete;
    BitmapFont& operator=(const BitmapFont&) = delete;

    bool LoadFromMemory(const void* data, size_t size);
    bool LoadFromFile(const char* path);
    bool LoadFromResource(const char* name);

    // The slot of the code's low 8 bits; an empty slot before the first load.
    const Glyph& GetGlyph(unsigned code) const;
    IDirect3DTexture9* GetTexture() const { return m_pTexture; }
    int32_t GetLineHeight() const { return m_nLineHeight; }
    // The kerning amount between a and a following b, 0 when there is none.
    float GetKerning(uint8_t a, uint8_t b) const;
    const std::vector<KerningRecord>& GetKerningRecords() const { return m_Kerning; }
    size_t GetGlyphSlotCount() const { return m_Glyphs.size(); }

private:
    IDirect3DTexture9* m_pTexture = nullptr;
    std::vector<Glyph> m_Glyphs;
    std::vector<KerningRecord> m_Kerning;
    int32_t m_nLineHeight = 0;
};

class CachedText {
public:
    static constexpr int32_t kUnset = INT32_MIN;
    // 16-bit indices of four vertices per quad.
    static constexpr unsigned kMaxCharacters = 16384;

    CachedText() = default;
    ~CachedText() = default;
    CachedText(const CachedText&) = delete;
    CachedText& operator=(const CachedText&) = delete;

    void SetFont(BitmapFont* font) { m_pFont = font; }
    BitmapFont* GetFont() const { return m_pFont; }
    void SetCapacity(unsigned characters);

    int AddText(const std::string& text, const D3DXVECTOR2& position, const D3DXVECTOR4& color, float scale);
    int AddAlignedText(const char* text, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                       const D3DXVECTOR4& color, float scale);
    float GetTextWidth(const std::string& text, float scale) const;

    void Build();
    void Draw();
    void Clear();

    void SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void SetCrossingRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

    bool m_bSmoothFiltering = true;

    // Inspection.
    unsigned GetCharacterCount() const { return m_nCharacters; }
    unsigned GetCapacity() const { return m_nCapacity; }
    unsigned GetQuadCount() const { return m_nQuads; }
    bool IsBuilt() const { return m_bBuilt; }
    size_t GetEntryCount() const { return m_Entries.size(); }
    CManagedVertexBuffer* GetVertexBuffer() const { return m_pVB.get(); }

    struct Entry {
        std::string text;
        float x, y;
        D3DXVECTOR4 color;
        float scale;
    };
    const std::vector<Entry>& GetEntries() const { return m_Entries; }

    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
        float u, v;
    };
    static constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

private:
    void CreateBuffers(unsigned characters);
    bool Visible(const Vertex* quad) const;

    std::vector<Entry> m_Entries;
    std::shared_ptr<CManagedVertexBuffer> m_pVB;
    std::shared_ptr<CManagedIndexBuffer> m_pIB;
    IDirect3DDevice9* m_pDevice = nullptr;
    CRenderStateManager* m_pRSM = nullptr;
    unsigned m_nVertexCapacity = 0;
    unsigned m_nIndexCount = 0;
    unsigned m_nCapacity = 0;
    BitmapFont* m_pFont = nullptr;
    unsigned m_nCharacters = 0;
    bool m_bBuilt = false;
    unsigned m_nQuads = 0;
    int32_t m_ClipLeft = kUnset, m_ClipRight = kUnset, m_ClipTop = kUnset, m_ClipBottom = kUnset;
    int32_t m_CrossLeft = kUnset, m_CrossTop = kUnset, m_CrossRight = kUnset, m_CrossBottom = kUnset;
};

class Font {
public:
    static constexpr unsigned kMaxQuads = 200;

    Font() = default;
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    static void DrawRect(IDirect3DDevice9* device, int left, int top, int right, int bottom, float red,
                         float green, float blue, float alpha);
    // The buffers of DrawRect; they live until the program ends.
    static void ReleaseRectBuffers();

    HRESULT InitFromFile(IDirect3DDevice9* device, const char* name);
    HRESULT InitFromResource(IDirect3DDevice9* device, UINT descriptorId, UINT imageId);
    void DrawText(unsigned x, unsigned y, const char* text);
    void DrawAlignedText(unsigned x, unsigned y, float alignX, float alignY, const char* text);
    int GetTextWidth(const char* text) const;
    void SetColor(D3DCOLOR argb);
    void SetHeight(float pixels);
    float GetHeight() const { return m_fTextHeight; }

    float m_Color[4] = {1, 1, 1, 1};
    float m_Background[4] = {0, 0, 0, 0};

    struct Glyph {
        float u = 0, v = 0, uWidth = 0, vHeight = 0;
        float width = 0, height = 0, xOffset = 0, yOffset = 0, xAdvance = 0;
    };
    const Glyph& GetGlyph(uint8_t code) const { return m_Glyphs[code]; }
    float GetScale() const { return m_fScale; }
    float GetBaseLine() const { return m_fBaseLine; }
    // Reads descriptor text (the lines of a ".fnt" file).
    void ParseDescriptor(const std::string& text);

private:
    HRESULT CreateBuffers(IDirect3DDevice9* device);

    float m_fScale = 1;
    float m_fTextHeight = 0;
    float m_fImageWidth = 0, m_fImageHeight = 0;
    float m_fBaseLine = 0;
    float m_fLineHeight = 0;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DTexture9* m_pTexture = nullptr;
    std::shared_ptr<CManagedVertexBuffer> m_pVB;
    std::shared_ptr<CManagedIndexBuffer> m_pIB;
    Glyph m_Glyphs[256];
};
