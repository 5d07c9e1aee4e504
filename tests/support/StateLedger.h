// Checks that a pass leaves the device as it found it, from the null
// backend's call log: the device's render, stage and sampler states,
// textures, transforms, viewport, render target and depth surface are read
// before the pass and written in the log's own notation; after the pass the
// last value the log shows for every one of them that the pass set must be
// that same text. Header-only, like the other device helpers.
#pragma once
#include <d3d9.h>
#include <d3d9_test.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace state_ledger {

inline std::string Format(const char* format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

inline std::string Serial(IUnknown* object)
{
    return Format("#%u", object ? d3d9_test::ObjectSerial(object) : 0u);
}

inline std::string MatrixText(const D3DMATRIX& m)
{
    return Format("{%g,%g,%g,%g, %g,%g,%g,%g, %g,%g,%g,%g, %g,%g,%g,%g}", m._11, m._12, m._13, m._14, m._21, m._22,
                  m._23, m._24, m._31, m._32, m._33, m._34, m._41, m._42, m._43, m._44);
}

// The device's state by key, each value as the log writes it.
inline std::map<std::string, std::string> Snapshot(IDirect3DDevice9* device)
{
    std::map<std::string, std::string> state;
    for (DWORD rs = 0; rs < 210; ++rs) {
        DWORD value = 0;
        if (SUCCEEDED(device->GetRenderState(D3DRENDERSTATETYPE(rs), &value)))
            state[Format("SetRenderState(%u", rs)] = Format("%u", value);
    }
    for (DWORD stage = 0; stage < 8; ++stage) {
        for (DWORD type = 1; type < 33; ++type) {
            DWORD value = 0;
            if (SUCCEEDED(device->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), &value)))
                state[Format("SetTextureStageState(%u, %u", stage, type)] = Format("%u", value);
        }
        for (DWORD type = 1; type < 14; ++type) {
            DWORD value = 0;
            if (SUCCEEDED(device->GetSamplerState(stage, D3DSAMPLERSTATETYPE(type), &value)))
                state[Format("SetSamplerState(%u, %u", stage, type)] = Format("%u", value);
        }
        IDirect3DBaseTexture9* texture = nullptr;
        if (SUCCEEDED(device->GetTexture(stage, &texture))) {
            state[Format("SetTexture(%u", stage)] = Serial(texture);
            if (texture)
                texture->Release();
        }
    }
    const DWORD transforms[] = {2, 3, 16, 17, 18, 19, 20, 21, 22, 23, 256};
    for (DWORD t : transforms) {
        D3DMATRIX m;
        if (SUCCEEDED(device->GetTransform(D3DTRANSFORMSTATETYPE(t), &m)))
            state[Format("SetTransform(%u", t)] = MatrixText(m);
    }
    D3DVIEWPORT9 vp;
    if (SUCCEEDED(device->GetViewport(&vp)))
        state["SetViewport("] = Format("{%u,%u,%u,%u,%g,%g}", vp.X, vp.Y, vp.Width, vp.Height, vp.MinZ, vp.MaxZ);
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(0, &surface))) {
        state["SetRenderTarget(0"] = Serial(surface);
        surface->Release();
    }
    surface = nullptr;
    const HRESULT depth = device->GetDepthStencilSurface(&surface);
    state["SetDepthStencilSurface("] = SUCCEEDED(depth) ? Serial(surface) : std::string("#0");
    if (surface)
        surface->Release();
    return state;
}

// Splits a logged set call into its key (the call and the arguments that
// name the slot) and its value (the rest); false for other calls and for
// calls that failed.
inline bool SplitSetCall(const std::string& line, std::string* key, std::string* value)
{
    if (line.find(" -> ") != std::string::npos || line.empty() || line.back() != ')')
        return false;
    struct Kind {
        const char* name;
        int slotArguments;
    };
    static const Kind kinds[] = {{"SetRenderState(", 1},   {"SetTextureStageState(", 2}, {"SetSamplerState(", 2},
                                 {"SetTexture(", 1},       {"SetTransform(", 1},         {"SetViewport(", 0},
                                 {"SetRenderTarget(", 1},  {"SetDepthStencilSurface(", 0}};
    for (const Kind& kind : kinds) {
        const std::string name = kind.name;
        if (line.rfind(name, 0) != 0)
            continue;
        size_t at = name.size();
        for (int i = 0; i < kind.slotArguments; ++i) {
            at = line.find(", ", at);
            if (at == std::string::npos)
                return false;
            if (i + 1 < kind.slotArguments)
                at += 2;
        }
        *key = line.substr(0, at);
        const size_t valueStart = kind.slotArguments ? at + 2 : at;
        *value = line.substr(valueStart, line.size() - 1 - valueStart);
        return true;
    }
    return false;
}

// Every slot whose last logged value differs from the value before the
// pass, as "key: before -> after"; empty when the pass restored everything.
inline std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                        const std::vector<std::string>& log)
{
    std::map<std::string, std::string> last;
    for (const std::string& line : log) {
        std::string key, value;
        if (SplitSetCall(line, &key, &value))
            last[key] = value;
    }
    std::vector<std::string> changed;
    for (const auto& [key, value] : last) {
        const auto it = before.find(key);
        const std::string old = it == before.end() ? "(unknown)" : it->second;
        if (old != value)
            changed.push_back(key + ": " + old + " -> " + value);
    }
    return changed;
}

// Snapshot, run the pass with the log on, and report what it left changed.
template <class Pass>
std::vector<std::string> ChangedBy(IDirect3DDevice9* device, Pass pass)
{
    const std::map<std::string, std::string> before = Snapshot(device);
    d3d9_test::ClearCallLog(device);
    d3d9_test::EnableCallLog(device, true);
    pass();
    std::vector<std::string> log = d3d9_test::CallLog(device);
    d3d9_test::EnableCallLog(device, false);
    d3d9_test::ClearCallLog(device);
    return Changed(before, log);
}

}  // namespace state_ledger
