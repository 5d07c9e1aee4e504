// IDirect3DStateBlock9: a mask of device states and their values. Created
// from a documented group (all, pixel, vertex) or recorded between
// BeginStateBlock and EndStateBlock. Recording here lets the calls take
// effect and, at EndStateBlock, keeps what changed and puts the device back,
// so the device ends where Direct3D 9 leaves it; a Set to the value already
// there is not recorded. Objects a block refers to stay alive with it.
#pragma once
#include "d3d9/core.h"

#include <bitset>
#include <set>

namespace d3d9 {

struct StateMask {
    std::bitset<kRenderStateCount> render;
    std::array<std::bitset<kStageStateCount>, kMaxTextureStages> stage;
    std::array<std::bitset<kSamplerStateCount>, kSamplerSlots> sampler;
    std::bitset<kTransformCount> transforms;
    std::set<DWORD> lights;  // the light and whether it is on
    std::bitset<kMaxClipPlanes> clipPlanes;
    std::bitset<kSamplerSlots> textures;
    std::bitset<kMaxStreams> streams, frequencies;
    std::bitset<kVertexConstantsF> vsF;
    std::bitset<kPixelConstantsF> psF;
    std::bitset<kConstantsIB> vsI, vsB, psI, psB;
    bool material = false, viewport = false, scissor = false, vertexFormat = false, indices = false,
         vertexShader = false, pixelShader = false;

    static StateMask ForType(D3DSTATEBLOCKTYPE type);
    // What differs between two states.
    static StateMask Diff(const DeviceState& a, const DeviceState& b);
};

class StateBlock final : public IDirect3DStateBlock9, public DeviceChild {
public:
    // Implicit blocks belong to the device (the base of a recording).
    StateBlock(Device* device, StateMask mask, bool implicit = false);
    ~StateBlock() override;
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return PublicAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return PublicRelease(); }
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD(Capture)() override;
    STDMETHOD(Apply)() override;
    IUnknown* Face() override { return this; }
    bool BlocksReset() const override { return !m_implicit; }
    const DeviceState& Values() const { return m_values; }

    // Takes the masked values from `state` (the device's, or a recorded one).
    void CaptureFrom(const DeviceState& state);

private:
    void HoldObjects(bool hold);
    StateMask m_mask;
    DeviceState m_values;
};

}  // namespace d3d9
