// The adapter lines of the start-up report.
#include "D3DApplication/SystemReport.h"

#include "D3DApplication/d3dapp.h"
#include "Utils/Log.h"

#include <w32_display.h>

void LogAdapterIdentifier(D3DADAPTER_IDENTIFIER9 id)
{
    LogPrint(&g_MainLog, "Adapter description: %s\n", id.Description);
    LogPrint(&g_MainLog, "Free video memory: %uMB\n", GetFreeVideoMemory() / 1048576);
    LogPrint(&g_MainLog, "Chipset VendorId: %u(%x)\n", id.VendorId, id.VendorId);
    LogPrint(&g_MainLog, "Chipset DeviceId: %u(%x)\n", id.DeviceId, id.DeviceId);
    LogPrint(&g_MainLog, "Chipset SubSysId: %u(%x)\n", id.SubSysId, id.SubSysId);
    LogPrint(&g_MainLog, "Chipset Revision: %u(%x)\n", id.Revision, id.Revision);
    LogPrint(&g_MainLog, "Driver description: %s\n", id.Driver);
    LogPrint(&g_MainLog, "Driver WHQLLevel: %u\n", id.WHQLLevel);
    const DWORD high = static_cast<DWORD>(static_cast<uint64_t>(id.DriverVersion.QuadPart) >> 32);
    const DWORD low = static_cast<DWORD>(id.DriverVersion.QuadPart);
    LogPrint(&g_MainLog, "Product ID: %u\n", high >> 16);
    LogPrint(&g_MainLog, "Version: %u.%u\n", high & 0xFFFF, low >> 16);
    LogPrint(&g_MainLog, "Build: %u\n", low & 0xFFFF);
}

void LogDeviceCaps(const D3DCAPS9& c)
{
    CLog* log = &g_MainLog;
    LogPrint(log, "Caps = %u\n", c.Caps);
    LogPrint(log, "Caps2 = %u\n", c.Caps2);
    LogPrint(log, "Caps3 = %u\n", c.Caps3);
    LogPrint(log, "CursorCaps = %u\n", c.CursorCaps);
    LogPrint(log, "DevCaps = %u\n", c.DevCaps);
    LogPrint(log, "PrimitiveMiscCaps = %u\n", c.PrimitiveMiscCaps);
    LogPrint(log, "RasterCaps = %u\n", c.RasterCaps);
    LogPrint(log, "ZCmpCaps = %u\n", c.ZCmpCaps);
    LogPrint(log, "SrcBlendCaps = %u\n", c.SrcBlendCaps);
    LogPrint(log, "DestBlendCaps = %u\n", c.DestBlendCaps);
    LogPrint(log, "AlphaCmpCaps = %u\n", c.AlphaCmpCaps);
    LogPrint(log, "ShadeCaps = %u\n", c.ShadeCaps);
    LogPrint(log, "TextureCaps = %u\n", c.TextureCaps);
    LogPrint(log, "TextureFilterCaps = %u\n", c.TextureFilterCaps);
    LogPrint(log, "CubeTextureFilterCaps = %u\n", c.CubeTextureFilterCaps);
    LogPrint(log, "VolumeTextureFilterCaps = %u\n", c.VolumeTextureFilterCaps);
    LogPrint(log, "TextureAddressCaps = %u\n", c.TextureAddressCaps);
    LogPrint(log, "VolumeTextureAddressCaps = %u\n", c.VolumeTextureAddressCaps);
    LogPrint(log, "LineCaps = %u\n", c.LineCaps);
    LogPrint(log, "MaxTextureWidth = %u\n", c.MaxTextureWidth);
    LogPrint(log, "MaxTextureHeight = %u\n", c.MaxTextureHeight);
    LogPrint(log, "MaxVolumeExtent = %u\n", c.MaxVolumeExtent);
    LogPrint(log, "MaxTextureRepeat = %u\n", c.MaxTextureRepeat);
    LogPrint(log, "MaxTextureAspectRatio = %u\n", c.MaxTextureAspectRatio);
    LogPrint(log, "MaxAnisotropy = %u\n", c.MaxAnisotropy);
    LogPrint(log, "MaxVertexW = %f\n", c.MaxVertexW);
    LogPrint(log, "GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", c.GuardBandLeft, c.GuardBandTop, c.GuardBandRight,
             c.GuardBandBottom);
    LogPrint(log, "ExtentsAdjust = %f\n", c.ExtentsAdjust);
    LogPrint(log, "StencilCaps = %u\n", c.StencilCaps);
    LogPrint(log, "FVFCaps = %u\n", c.FVFCaps);
    LogPrint(log, "TextureOpCaps = %u\n", c.TextureOpCaps);
    LogPrint(log, "MaxTextureBlendStages = %u\n", c.MaxTextureBlendStages);
    LogPrint(log, "MaxSimultaneousTextures = %u\n", c.MaxSimultaneousTextures);
    LogPrint(log, "VertexProcessingCaps = %u\n", c.VertexProcessingCaps);
    LogPrint(log, "MaxActiveLights = %u\n", c.MaxActiveLights);
    LogPrint(log, "MaxUserClipPlanes = %u\n", c.MaxUserClipPlanes);
    LogPrint(log, "MaxVertexBlendMatrices = %u\n", c.MaxVertexBlendMatrices);
    LogPrint(log, "MaxVertexBlendMatrixIndex = %u\n", c.MaxVertexBlendMatrixIndex);
    LogPrint(log, "MaxPointSize = %u\n", static_cast<unsigned>(c.MaxPointSize));
    LogPrint(log, "MaxPrimitiveCount = %u\n", c.MaxPrimitiveCount);
    LogPrint(log, "MaxVertexIndex = %u\n", c.MaxVertexIndex);
    LogPrint(log, "MaxStreams = %u\n", c.MaxStreams);
    LogPrint(log, "MaxStreamStride = %u\n", c.MaxStreamStride);
    LogPrint(log, "VertexShaderVersion = %u.%u\n", (c.VertexShaderVersion >> 8) & 0xFF, c.VertexShaderVersion & 0xFF);
    LogPrint(log, "MaxVertexShaderConst = %u\n", c.MaxVertexShaderConst);
    LogPrint(log, "PixelShaderVersion = %u.%u\n", (c.PixelShaderVersion >> 8) & 0xFF, c.PixelShaderVersion & 0xFF);
    LogPrint(log, "PixelShader1xMaxValue = %f\n", c.PixelShader1xMaxValue);
    LogPrint(log, "DevCaps2 = %u\n", c.DevCaps2);
    LogPrint(log, "MasterAdapterOrdinal = %u\n", c.MasterAdapterOrdinal);
    LogPrint(log, "AdapterOrdinalInGroup = %u\n", c.AdapterOrdinalInGroup);
    LogPrint(log, "NumberOfAdaptersInGroup = %u\n", c.NumberOfAdaptersInGroup);
    LogPrint(log, "DeclTypes = %u\n", c.DeclTypes);
    LogPrint(log, "NumSimultaneousRTs = %u\n", c.NumSimultaneousRTs);
    LogPrint(log, "StretchRectFilterCaps = %u\n", c.StretchRectFilterCaps);
    LogPrint(log, "VS20Caps.Caps = %u\n", c.VS20Caps.Caps);
    LogPrint(log, "VS20Caps.DynamicFlowControlDepth = %i\n", c.VS20Caps.DynamicFlowControlDepth);
    LogPrint(log, "VS20Caps.NumTemps = %i\n", c.VS20Caps.NumTemps);
    LogPrint(log, "VS20Caps.StaticFlowControlDepth = %i\n", c.VS20Caps.StaticFlowControlDepth);
    LogPrint(log, "PS20Caps.Caps = %u\n", c.PS20Caps.Caps);
    LogPrint(log, "PS20Caps.DynamicFlowControlDepth = %i\n", c.PS20Caps.DynamicFlowControlDepth);
    LogPrint(log, "PS20Caps.NumTemps = %i\n", c.PS20Caps.NumTemps);
    LogPrint(log, "PS20Caps.StaticFlowControlDepth = %i\n", c.PS20Caps.StaticFlowControlDepth);
    LogPrint(log, "PS20Caps.NumInstructionSlots = %i\n", c.PS20Caps.NumInstructionSlots);
    LogPrint(log, "VertexTextureFilterCaps = %u\n", c.VertexTextureFilterCaps);
    LogPrint(log, "MaxVShaderInstructionsExecuted = %u\n", c.MaxVShaderInstructionsExecuted);
    LogPrint(log, "MaxPShaderInstructionsExecuted = %u\n", c.MaxPShaderInstructionsExecuted);
    LogPrint(log, "MaxVertexShader30InstructionSlots = %u\n", c.MaxVertexShader30InstructionSlots);
    LogPrint(log, "MaxPixelShader30InstructionSlots = %u\n", c.MaxPixelShader30InstructionSlots);
}

DWORD GetFreeVideoMemory()
{
    // This build has no second source (the DirectDraw query of the full
    // report): unknown is 0.
    const DWORD known = g_pD3DApp ? g_pD3DApp->m_dwAdapterVideoMemory : 0xFFFFFFFF;
    return known != 0xFFFFFFFF ? known : 0;
}

HRESULT QueryVideoMemoryWmi(HMONITOR monitor, DWORD* bytes)
{
    *bytes = 0;
    const UINT memory = W32AdapterVideoMemory(monitor);
    if (!memory)
        return E_FAIL;
    *bytes = memory;
    return S_OK;
}
