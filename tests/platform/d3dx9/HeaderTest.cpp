// The umbrella header brings in every part and compiles on its own.
#include "d3dx9.h"

#include <gtest/gtest.h>

TEST(D3DXHeaders, UmbrellaDeclaresEveryPart)
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&m));
    EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZ), 12u);
    EXPECT_EQ(D3DX_DEFAULT, 0xFFFFFFFFu);
    EXPECT_EQ(D3DX_FILTER_TRIANGLE, 4);
    LPD3DXBUFFER b = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(1, &b), S_OK);
    EXPECT_EQ(b->Release(), 0u);
}
