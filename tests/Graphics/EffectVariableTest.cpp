// Effect variables: kind fixed by the first write, array clamping, printing.
#include "Engine/EffectVariable.h"

#include <gtest/gtest.h>

#include <vector>

#include "Utils/Log.h"

namespace {

// Writes effect variables and checks them through their getters or through the text they add to
// the main log. No device is needed. Log checks note the log's length before a call and then look
// only at what LogAfter returns, so earlier messages cannot match; the mark is clamped because
// substr throws past the end. Single values and arrays follow different rules: the first single
// write fixes the kind, while an array write takes over the kind and keeps the caller's pointer.
std::string LogAfter(size_t mark)
{
    const std::string text = g_MainLog.GetText();
    return text.substr(std::min(mark, text.size()));
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(EffectVariable, FirstTypedWriteFixesTheKind)
{
    const float v[4] = {1, 2, 3, 4};
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 5, 6, 7);
    // A made-up address is enough, as the variable only stores and returns the pointer. It must
    // not be dereferenced.
    IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);

    EffectVariable vec("Color", "water.fx");
    vec.SetVector(v);
    // This write and the two after it are of other kinds and must be ignored. The getters below
    // then still return their defaults: identity, 0 and null.
    vec.SetMatrix(&m);
    vec.SetDWORD(9);
    vec.SetTexture(texture);
    EXPECT_EQ(vec.GetKind(), TVVector);
    EXPECT_EQ(vec.GetVector()->z, 3);
    EXPECT_EQ(vec.GetMatrix()->_41, 0);  // still the identity
    EXPECT_EQ(vec.GetDWORD(), 0);
    EXPECT_EQ(*vec.GetTextureSlot(), nullptr);

    // The same rule in the other direction: once a matrix is stored, a vector write leaves the
    // vector at zero.
    EffectVariable mat("World", "water.fx");
    mat.SetMatrix(&m);
    mat.SetVector(v);
    EXPECT_EQ(mat.GetKind(), TVMatrix);
    EXPECT_EQ(mat.GetMatrix()->_42, 6);
    EXPECT_EQ(mat.GetVector()->x, 0);

    EffectVariable tex("Map", "water.fx");
    tex.SetTexture(texture);
    tex.SetDWORD(3);
    EXPECT_EQ(tex.GetKind(), TVTexture);
    EXPECT_EQ(*tex.GetTextureSlot(), texture);

    EffectVariable dw("Count", "water.fx");
    dw.SetDWORD(-4);
    dw.SetDWORD(8);  // same kind: takes the value
    EXPECT_EQ(dw.GetDWORD(), 8);
}

TEST(EffectVariable, ArraysClampToDeclaredSizeWithMessage)
{
    // Holds as many elements as the largest count below, so each case passes a valid range.
    std::vector<D3DXVECTOR4> vectors(40, D3DXVECTOR4(1, 1, 1, 1));
    struct Case {
        unsigned count;
        int32_t capacity;
        unsigned stored;
        bool message;
    };
    // Count, capacity, stored count, message expected. A count equal to the capacity (32 of 32) is
    // accepted silently; a capacity of 0 stores nothing and reports it.
    const Case cases[] = {{40, 32, 32, true}, {20, 32, 20, false}, {32, 32, 32, false}, {3, 0, 0, true}};
    for (const Case& c : cases) {
        EffectVariable var("Bones", "skin.fx");
        var.SetMaxArraySize(c.capacity);
        const size_t mark = g_MainLog.GetText().size();
        EXPECT_EQ(var.SetVectorArray(vectors.data(), c.count), c.stored);
        EXPECT_EQ(var.GetVectorArrayCount(), static_cast<int32_t>(c.stored));
        // The pointer is kept even when no element is accepted, so readers must go by the count.
        EXPECT_EQ(var.GetVectorArray(), vectors.data());
        const std::string expected = "Error: constant float4 vector array too big (" + std::to_string(c.count) +
                                     " > " + std::to_string(c.capacity) + ") [skin.fx: Bones]\n";
        // Checks both directions: the message must appear when the array was cut and be absent
        // when it fitted.
        EXPECT_EQ(LogAfter(mark).find(expected) != std::string::npos, c.message) << c.count << " of " << c.capacity;
    }
}

TEST(EffectVariable, ArrayWriteAlwaysTakesArrayKind)
{
    const float v[4] = {1, 2, 3, 4};
    std::vector<D3DXMATRIX> matrices(3);
    EffectVariable var("Palette", "skin.fx");
    // Fixes the kind as vector first. The array write below still changes it, unlike a single
    // value of another kind.
    var.SetVector(v);
    var.SetMaxArraySize(2);
    const size_t mark = g_MainLog.GetText().size();
    // Three matrices against a capacity of 2: two are kept and the message is logged.
    var.SetMatrixArray(matrices.data(), 3);
    EXPECT_EQ(var.GetKind(), TVMatrixArray);
    EXPECT_EQ(var.GetMatrixArrayCount(), 2);
    EXPECT_NE(LogAfter(mark).find("Error: constant float4x4 matrix array too big (3 > 2) [skin.fx: Palette]"),
              std::string::npos);
}

TEST(EffectVariable, PrintByKind)
{
    EffectVariable fresh("a", "e");
    size_t mark = g_MainLog.GetText().size();
    fresh.Print();
    EXPECT_NE(LogAfter(mark).find("TVUndefined:?;"), std::string::npos);

    // The third vector lies beyond the count of 2 passed below, so Print must write exactly two
    // entries.
    std::vector<D3DXVECTOR4> vectors = {D3DXVECTOR4(1, 2, 3, 4), D3DXVECTOR4(5, 6, 7, 8), D3DXVECTOR4(0, 0, 0, 0)};
    EffectVariable arr("b", "e");
    arr.SetMaxArraySize(2);
    arr.SetVectorArray(vectors.data(), 2);
    mark = g_MainLog.GetText().size();
    arr.Print();
    const std::string text = LogAfter(mark);
    EXPECT_EQ(Count(text, "TVVectorArray["), 2u);
    EXPECT_NE(text.find("TVVectorArray[1]:(5.000000, 6.000000, 7.000000, 8.000000)"), std::string::npos);

    EffectVariable mat("c", "e");
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 1, 2, 3);
    mat.SetMatrix(&m);
    mark = g_MainLog.GetText().size();
    mat.Print();
    // The last row holds the translation and ends with the bracket that closes the matrix.
    EXPECT_NE(LogAfter(mark).find("          1.000000, 2.000000, 3.000000, 1.000000)"), std::string::npos);
}

TEST(EffectVariable, CopyKeepsNamesAndSharesArrays)
{
    std::vector<D3DXVECTOR4> vectors(4);
    EffectVariable var("v", "fx");
    var.SetMaxArraySize(4);
    var.SetVectorArray(vectors.data(), 4);
    // The copy takes over the array's address and count, not its elements, so the caller's vector
    // has to outlive both variables.
    EffectVariable copy(var);
    EXPECT_EQ(copy.GetName(), "v");
    EXPECT_EQ(copy.GetEffectName(), "fx");
    EXPECT_EQ(copy.GetVectorArray(), vectors.data());
    EXPECT_EQ(copy.GetVectorArrayCount(), 4);
}

}  // namespace
