// Tuning preview rectangle.
#include "Utils/TuningPreview.h"

#include "Utils/DXUtil.h"

// Draws the texture as a quad placed by the tuning values under prefix. A zero Enable returns
// before the others are looked up.
void ReadTuningRect(TuningControl& tuning, IDirect3DTexture9* texture, const std::string& prefix)
{
    const std::string p = !prefix.empty() && prefix.back() == '.' ? prefix : prefix + ".";
    if (*tuning.GetValuePtr(p + "Enable", 0.0f) == 0)
        return;
    auto value = [&](const char* name, float defaultValue) {
        const std::string full = p + name;
        // The default is passed only for a name that doesn't exist yet.
        return static_cast<int>(*tuning.GetValuePtr(full, tuning.Exists(full) ? 0.0f : defaultValue));
    };
    const int x = value("X", 200);
    const int y = value("Y", 10);
    const int width = value("Width", 300);
    const int height = value("Height", 300);
    const int alpha = value("Alpha", 255);
    // Checked after the lookups, so they happen without a texture too.
    if (!texture)
        return;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(texture->GetDevice(&device)) || !device)
        return;
    const RECT rect{x, y, x + width, y + height};
    DXUtil::DrawTexturedQuad(device, rect, texture, static_cast<BYTE>(alpha), D3DBLEND_SRCALPHA,
                             D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF);
    // GetDevice added a reference, which must be given back.
    device->Release();
}
