// Helpers of the grass and leaves vertex shaders: a shader file from main
// storage assembled into code, and constant registers written as vectors
// or as transposed matrices. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9shader.h>

#include <string>

enum class ShaderFileResult { Assembled, Missing, Failed };

// Reads the file whole from main storage and assembles it (no defines, no
// include handler, no flags). On failure `errors` holds the assembler's
// text, or a placeholder when it gave none. The caller releases `code`.
ShaderFileResult AssembleShaderFile(const std::string& file, ID3DXBuffer** code, std::string* errors);

inline void SetShaderConstant(IDirect3DDevice9* device, UINT reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    device->SetVertexShaderConstantF(reg, v, 1);
}

inline void SetShaderConstant(IDirect3DDevice9* device, UINT reg, const D3DXVECTOR4& v)
{
    device->SetVertexShaderConstantF(reg, &v.x, 1);
}

// Four registers holding the matrix's columns, as the shaders' dp4 rows read them.
inline void SetTransposedMatrix(IDirect3DDevice9* device, UINT reg, const D3DXMATRIX& m)
{
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    device->SetVertexShaderConstantF(reg, &t._11, 4);
}
