// D3DX 9 shader front ends: the assembler for shader-model 1-3 assembly, the
// HLSL compiler and the byte buffer both hand their results in.
// Errors come back as text lines "file(line,col): error Xnnnn: message" (the
// file is "memory" for in-memory sources). Thread safe.
#pragma once
#include "d3d9.h"

typedef struct ID3DXBuffer* LPD3DXBUFFER;
typedef struct ID3DXConstantTable* LPD3DXCONSTANTTABLE;
typedef struct ID3DXInclude* LPD3DXINCLUDE;

MIDL_INTERFACE_GUID(ID3DXBuffer, 0x8BA5FB08, 0x5195, 0x40E2, 0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02);

// A reference-counted block of bytes.
struct ID3DXBuffer : public IUnknown {
    STDMETHOD_(LPVOID, GetBufferPointer)() PURE;
    STDMETHOD_(DWORD, GetBufferSize)() PURE;
};

// The constant table of compiled shaders; not produced here (requesting one
// fails with E_NOTIMPL).
struct ID3DXConstantTable;

typedef struct _D3DXMACRO {
    LPCSTR Name;
    LPCSTR Definition;
} D3DXMACRO, *LPD3DXMACRO;

typedef enum _D3DXINCLUDE_TYPE {
    D3DXINC_LOCAL = 0,
    D3DXINC_SYSTEM = 1,
} D3DXINCLUDE_TYPE;

// Supplies the text of #include files; the caller owns it.
struct ID3DXInclude {
    STDMETHOD(Open)(D3DXINCLUDE_TYPE includeType, LPCSTR pFileName, LPCVOID pParentData,
                    LPCVOID* ppData, UINT* pBytes) PURE;
    STDMETHOD(Close)(LPCVOID pData) PURE;

protected:
    virtual ~ID3DXInclude() = default;
};

#define D3DXSHADER_DEBUG                          (1 << 0)
#define D3DXSHADER_SKIPVALIDATION                 (1 << 1)
#define D3DXSHADER_SKIPOPTIMIZATION               (1 << 2)
#define D3DXSHADER_PACKMATRIX_ROWMAJOR            (1 << 3)
#define D3DXSHADER_PACKMATRIX_COLUMNMAJOR         (1 << 4)
#define D3DXSHADER_PARTIALPRECISION               (1 << 5)
#define D3DXSHADER_FORCE_VS_SOFTWARE_NOOPT        (1 << 6)
#define D3DXSHADER_FORCE_PS_SOFTWARE_NOOPT        (1 << 7)
#define D3DXSHADER_NO_PRESHADER                   (1 << 8)
#define D3DXSHADER_AVOID_FLOW_CONTROL             (1 << 9)
#define D3DXSHADER_PREFER_FLOW_CONTROL            (1 << 10)
#define D3DXSHADER_ENABLE_BACKWARDS_COMPATIBILITY (1 << 12)
#define D3DXSHADER_IEEE_STRICTNESS                (1 << 13)
#define D3DXSHADER_OPTIMIZATION_LEVEL0            (1 << 14)
#define D3DXSHADER_OPTIMIZATION_LEVEL1            0
#define D3DXSHADER_OPTIMIZATION_LEVEL2            ((1 << 14) | (1 << 15))
#define D3DXSHADER_OPTIMIZATION_LEVEL3            (1 << 15)
#define D3DXSHADER_USE_LEGACY_D3DX9_31_DLL        (1 << 16)

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer);

// Assembles vs_1_1 ... vs_3_0 / ps_1_1 ... ps_3_0 text into shader bytecode.
// Relative addressing (c[a0.x + n]) below shader model 2 (vs_1_x) is refused
// with an error; write those shaders against vs_2_0 or later.
HRESULT WINAPI D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                                  LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXBUFFER* ppShader,
                                  LPD3DXBUFFER* ppErrorMsgs);
HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                           DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs);
#define D3DXAssembleShaderFromFile D3DXAssembleShaderFromFileA
// The source is the module's RT_RCDATA resource of that name.
HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                               LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXBUFFER* ppShader,
                                               LPD3DXBUFFER* ppErrorMsgs);
#define D3DXAssembleShaderFromResource D3DXAssembleShaderFromResourceA

// Compiles HLSL for a vs_* / ps_* profile. The code buffer is a shader
// token stream whose version token names the profile; its body is described
// in d3dx9/shader/compiled_shader.h.
HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                                 LPD3DXINCLUDE pInclude, LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                 LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                 LPD3DXCONSTANTTABLE* ppConstantTable);
HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                          LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                          LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                          LPD3DXCONSTANTTABLE* ppConstantTable);
#define D3DXCompileShaderFromFile D3DXCompileShaderFromFileA

// The version token of a shader (0 for NULL) and its size in bytes up to and
// including the end token (0 when there is none).
DWORD WINAPI D3DXGetShaderVersion(const DWORD* pFunction);
UINT WINAPI D3DXGetShaderSize(const DWORD* pFunction);
