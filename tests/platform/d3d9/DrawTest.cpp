// Scenes and draw validation: nesting, bound streams and their sizes,
// user-pointer draws that unset stream 0, and what the call log records.
#include "D3D9Fixture.h"

namespace {

// Adds a small vertex buffer and index buffer to the fixture for the draw tests. The base SetUp
// runs first because the buffers need its device, and the base TearDown runs last because it
// expects no object to be left.
class DrawTest : public D3D9Test {
protected:
    void SetUp() override
    {
        D3D9Test::SetUp();
        // A position takes 12 bytes and a diffuse colour 4, which gives the stride of 16 that the
        // tests pass to SetStreamSource.
        ASSERT_EQ(device->CreateVertexBuffer(4 * 16, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_MANAGED, &vb, nullptr),
                  D3D_OK);  // four 16-byte vertices
        // Six 16-bit indices, enough for a list of two triangles. The tests never fill either
        // buffer, since they check ranges and state rather than pixels.
        ASSERT_EQ(device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    }
    void TearDown() override
    {
        // Both go before the base TearDown, which expects the device's count to fall to 0; a
        // living buffer would keep a reference to the device.
        vb->Release();
        ib->Release();
        D3D9Test::TearDown();
    }
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
};

// The refused second BeginScene does not open another level or close the first scene: exactly one
// EndScene succeeds after it.
TEST_F(DrawTest, ScenesDoNotNest)
{
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
}

TEST_F(DrawTest, DrawsAreCheckedAgainstTheBoundState)
{
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->SetStreamSource(0, vb, 0, 16);
    device->SetIndices(ib);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // outside a scene
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // The lambdas capture nothing, so they convert to plain function pointers. The name is printed
    // when a case fails.
    struct Case { const char* name; HRESULT (*draw)(IDirect3DDevice9*); HRESULT expected; };
    // The limits are 4 vertices and 6 indices. A list triangle from vertex 0 reads 0 to 2 and a
    // strip of two reads 0 to 3, but a list triangle from vertex 2 would read 2 to 4. Two indexed
    // triangles from index 0 use all 6 indices, while from index 3 they would need 3 to 8. With
    // base vertex 1, a range of 4 vertices covers 1 to 4, one too many.
    const Case cases[] = {
        {"one triangle", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); }, D3D_OK},
        {"strip of two", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2); }, D3D_OK},
        {"past the buffer", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1); },
         D3DERR_INVALIDCALL},
        {"no primitive type", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPRIMITIVETYPE(0), 0, 1); },
         D3DERR_INVALIDCALL},
        {"indexed", [](IDirect3DDevice9* d) { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2); },
         D3D_OK},
        {"indices past the buffer",
         [](IDirect3DDevice9* d) { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2); },
         D3DERR_INVALIDCALL},
        {"vertex range past the buffer",
         [](IDirect3DDevice9* d) { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 1); },
         D3DERR_INVALIDCALL},
        {"no vertices", [](IDirect3DDevice9* d) { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 0, 0, 1); },
         D3DERR_INVALIDCALL},
    };
    // The cases share one open scene and one set of bindings, so none of them may change device
    // state.
    for (const Case& c : cases)
        EXPECT_EQ(c.draw(device), c.expected) << c.name;
    // The draw below is the first case of the table, which passed, so the missing stream is the
    // only reason for it to fail.
    device->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    // Stream 0 is bound again so that the cleared FVF is the only thing missing.
    device->SetStreamSource(0, vb, 0, 16);
    device->SetFVF(0);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no vertex layout
    device->SetIndices(nullptr);
    // Gives the device a vertex layout again, leaving the absent index buffer as the cause of the
    // next failure.
    device->SetFVF(D3DFVF_XYZ);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->EndScene(), D3D_OK);
}

TEST_F(DrawTest, DeclarationsNeedEveryStreamTheyRead)
{
    // Position comes from stream 0 and tangent from stream 1, so a draw needs both streams bound.
    const D3DVERTEXELEMENT9 twoStreams[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {1, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(twoStreams, &decl), D3D_OK);
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, vb, 0, 16);
    device->BeginScene();
    // Stream 0 alone could supply four points; the draw fails because the declaration also reads
    // stream 1, which is still unbound.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 4), D3DERR_INVALIDCALL);
    device->SetStreamSource(1, vb, 16, 12);  // offsets need DEVCAPS2_STREAMOFFSET, which the adapter has
    EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 4), D3D_OK);
    device->EndScene();
    // Clears the second stream and the declaration from the device before the test gives up its
    // own reference to decl.
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetVertexDeclaration(nullptr);
    decl->Release();
}

// The two kinds of user-pointer draw differ in what they clear: DrawPrimitiveUP unsets only stream
// 0, while DrawIndexedPrimitiveUP unsets the index buffer too. Code that mixes them with buffered
// draws must bind again afterwards.
TEST_F(DrawTest, UserPointerDrawsUnsetStreamZeroAndIndices)
{
    // Four floats and a colour make 20 bytes, the stride written as a plain 20 in the failing
    // calls below.
    struct Vertex { float x, y, z, rhw; DWORD color; };
    const Vertex quad[4] = {};
    const WORD indices[6] = {0, 1, 2, 2, 1, 3};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    device->SetStreamSource(0, vb, 0, 16);
    device->SetIndices(ib);
    device->BeginScene();
    // A strip of two triangles uses 2 + 2 = 4 vertices, the whole quad.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    // The non-null pointer and the nonzero stride make sure that the cleared values come from
    // GetStreamSource and not from the initialisers.
    IDirect3DVertexBuffer9* bound = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
    UINT offset = 1, stride = 1;
    ASSERT_EQ(device->GetStreamSource(0, &bound, &offset, &stride), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(stride, 0u);
    IDirect3DIndexBuffer9* boundIb = nullptr;
    ASSERT_EQ(device->GetIndices(&boundIb), D3D_OK);
    EXPECT_EQ(boundIb, ib);  // DrawPrimitiveUP leaves the indices
    // GetIndices added a reference, which would otherwise show up as a leak in TearDown.
    boundIb->Release();
    // Two triangles take all six indices, and the highest index, 3, lies within the stated range
    // of 4 vertices.
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, quad,
                                             sizeof(Vertex)),
              D3D_OK);
    ASSERT_EQ(device->GetIndices(&boundIb), D3D_OK);
    EXPECT_EQ(boundIb, nullptr);
    // Repeats the call that succeeded with only the index format changed, to one that is not an
    // index format.
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_A8R8G8B8, quad, 20),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, 20), D3DERR_INVALIDCALL);
    device->EndScene();
}

TEST_F(DrawTest, TheCallLogShowsAFrameInOrder)
{
    // Logging starts after SetUp has made the buffers, so the expected list begins with Clear.
    d3d9_test::EnableCallLog(device, true);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
    device->BeginScene();
    device->SetStreamSource(0, vb, 0, 16);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    // The serial is read at run time, so the test does not depend on how many objects were created
    // before this buffer.
    const std::string vbId = "#" + std::to_string(d3d9_test::ObjectSerial(vb));
    // The log prints arguments in decimal. Target and depth flags give 1 | 2 = 3, the colour
    // 0xff000000 becomes 4278190080, the FVF is 2 | 64 = 66, and a triangle list is 4. The
    // comparison covers order as well as text, so an extra or missing call also fails.
    const std::vector<std::string> expected = {
        "Clear(0, null, 3, 4278190080, 1, 0)",
        "BeginScene()",
        "SetStreamSource(0, " + vbId + ", 0, 16)",
        "SetFVF(66)",
        "DrawPrimitive(4, 0, 1)",
        "EndScene()",
        "Present()",
    };
    EXPECT_EQ(d3d9_test::CallLog(device), expected);
}

// Sets an FVF, reads back the declaration the device derived from it, and compares it element by
// element, then checks that GetFVF still returns the original code.
TEST_F(DrawTest, AnFvfStandsForADeclarationOfItsOwn)
{
    struct Element { WORD offset; BYTE type, usage, index; };
    struct Case { DWORD fvf; std::vector<Element> elements; };
    // Each offset is the sum of the sizes before it. In the second case position and normal take
    // 12 bytes each, the colour 4 and the first texture coordinate 8, giving offsets 12, 24, 28
    // and 36. The last case has a three-float texture coordinate where the earlier ones have two.
    const Case cases[] = {
        {0x112, {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}, {12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                 {24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}}},
        {0x252, {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}, {12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                 {24, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0}, {28, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                 {36, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1}}},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
         {{0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0}, {16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0},
          {20, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1}}},
        {D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4,  // three weights and the indices
         {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}, {12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT, 0},
          {24, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0}}},
        {D3DFVF_XYZB1, {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                        {12, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_BLENDWEIGHT, 0}}},
        {0x10102, {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},  // the grass instance layout
                   {12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TEXCOORD, 0}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device->SetFVF(c.fvf), D3D_OK) << c.fvf;
        IDirect3DVertexDeclaration9* decl = nullptr;
        ASSERT_EQ(device->GetVertexDeclaration(&decl), D3D_OK);
        ASSERT_NE(decl, nullptr) << c.fvf;
        D3DVERTEXELEMENT9 got[MAXD3DDECLLENGTH];
        UINT count = 0;
        ASSERT_EQ(decl->GetDeclaration(got, &count), D3D_OK);
        // The count includes the end marker, so three elements give 4. This must be an ASSERT,
        // because the loop below indexes both arrays by the expected length.
        ASSERT_EQ(count, c.elements.size() + 1) << "fvf " << c.fvf;
        for (size_t i = 0; i < c.elements.size(); ++i) {
            EXPECT_EQ(got[i].Offset, c.elements[i].offset) << "fvf " << c.fvf << " element " << i;
            EXPECT_EQ(got[i].Type, c.elements[i].type) << "fvf " << c.fvf << " element " << i;
            EXPECT_EQ(got[i].Usage, c.elements[i].usage) << "fvf " << c.fvf << " element " << i;
            EXPECT_EQ(got[i].UsageIndex, c.elements[i].index) << "fvf " << c.fvf << " element " << i;
        }
        // GetVertexDeclaration handed out a reference, so every pass has to release its own.
        decl->Release();
        DWORD fvf = 0;
        device->GetFVF(&fvf);
        EXPECT_EQ(fvf, c.fvf);
    }
}

// Stream 0 carries the indexed data with the instance count, here 10, and another stream carries
// the per-instance data. Marking stream 0 as instance data, or setting both flags on one stream,
// is refused.
TEST_F(DrawTest, StreamFrequencyIsForInstancingOnly)
{
    EXPECT_EQ(device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 10), D3D_OK);
    EXPECT_EQ(device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3D_OK);
    EXPECT_EQ(device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | D3DSTREAMSOURCE_INDEXEDDATA | 1),
              D3DERR_INVALIDCALL);
    // Streams are numbered 0 to 15, so 16 is the first invalid one.
    EXPECT_EQ(device->SetStreamSourceFreq(16, 1), D3DERR_INVALIDCALL);
    UINT setting = 0;
    // The refused call on stream 0 must have left the earlier setting in place.
    ASSERT_EQ(device->GetStreamSourceFreq(0, &setting), D3D_OK);
    EXPECT_EQ(setting, D3DSTREAMSOURCE_INDEXEDDATA | 10);
}

}  // namespace
