// Small Direct3D helpers without shared state: scene-pack values to D3DX
// types, material and light records, textures and vertex shaders from files,
// a colour-key pass, the view matrices of the cube-map faces, a virtual
// trackball from a cursor position, a mouse arc-ball and a look-at camera.
// They log nothing; results are the Direct3D codes passed through.
// Render thread only; all arc-balls share one drag state.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <d3dx9math.h>

// Red, green, blue and alpha of a scene-pack colour message.
template <class PackColor>
D3DXCOLOR ToD3DXColor(const PackColor& color)
{
    return D3DXCOLOR(color.r(), color.g(), color.b(), color.a());
}

// Up to 16 values of a scene-pack matrix message, row by row; with fewer the
// rest of the matrix stays as it was.
template <class PackMatrix>
D3DXMATRIX* CopyPackFloats(D3DXMATRIX* destination, const PackMatrix& matrix)
{
    const int count = matrix.values_size() < 16 ? matrix.values_size() : 16;
    for (int i = 0; i < count; ++i)
        destination->m[i / 4][i % 4] = matrix.values(i);
    return destination;
}

void MakeMaterial(D3DMATERIAL9* out, float red, float green, float blue, float alpha);
void MakeLight(D3DLIGHT9* out, D3DLIGHTTYPE type, float x, float y, float z);

HRESULT CreateManagedTextureFromFile(IDirect3DDevice9* device, const char* fileName, IDirect3DTexture9** out,
                                     D3DFORMAT format);
// Texels equal to the key (converted to the texture's format) become 0.
HRESULT ApplyColorKey(IDirect3DTexture9* texture, D3DCOLOR key);
HRESULT AssembleVertexShaderFile(IDirect3DDevice9* device, const char* fileName, const DWORD* declaration,
                                 IDirect3DVertexShader9** out);

// Faces 0 to 5 (+X, -X, +Y, -Y, +Z, -Z); any other face gives the identity.
D3DXMATRIX* CubeFaceViewMatrix(D3DXMATRIX* out, unsigned face);

// The trackball rotation for a cursor at (x, y) in a client area of the
// given size.
D3DXQUATERNION* CursorRotationAt(D3DXQUATERNION* out, int x, int y, int clientWidth, int clientHeight, float radius);

class CArcBall {
public:
    CArcBall();
    void SetArea(int width, int height, float radius);
    void SetTranslationScale(float scale) { m_fTranslationScale = scale; }
    D3DXVECTOR3 ScreenToSphere(int x, int y) const;
    // 1 when the message was a mouse message it handled, 0 otherwise.
    int HandleMouseMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    const D3DXMATRIX& GetRotationMatrix() const { return m_RotationMatrix; }
    const D3DXMATRIX& GetTranslationMatrix() const { return m_TranslationMatrix; }
    bool IsDragging() const { return m_bDragging != 0; }

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    float m_fRadius = 0;
    float m_fTranslationScale = 0;
    D3DXQUATERNION m_DragStartRotation;
    D3DXQUATERNION m_CurrentRotation;
    D3DXMATRIX m_RotationMatrix;
    D3DXMATRIX m_RotationStep;
    D3DXMATRIX m_TranslationMatrix;
    D3DXMATRIX m_TranslationStep;
    int32_t m_bDragging = 0;

    static D3DXVECTOR3 s_DragStart;
    static int s_nLastX;
    static int s_nLastY;
};

class CLookAtCamera {
public:
    CLookAtCamera();
    void SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, const D3DXVECTOR3& up);
    void SetProjection(float fieldOfView, float aspect, float nearPlane, float farPlane);

    const D3DXMATRIX& GetViewMatrix() const { return m_View; }
    const D3DXMATRIX& GetBillboardMatrix() const { return m_Billboard; }
    const D3DXMATRIX& GetProjectionMatrix() const { return m_Projection; }
    const D3DXVECTOR3& GetViewDirection() const { return m_ViewDirection; }
    const D3DXVECTOR3& GetCross() const { return m_Cross; }

private:
    D3DXVECTOR3 m_Eye, m_LookAt, m_Up;
    D3DXVECTOR3 m_ViewDirection, m_Cross;
    D3DXMATRIX m_View, m_Billboard;
    float m_fFieldOfView = 0, m_fAspect = 0, m_fNear = 0, m_fFar = 0;
    D3DXMATRIX m_Projection;
};
