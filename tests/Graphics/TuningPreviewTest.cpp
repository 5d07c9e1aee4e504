// Tuning preview rectangle: values made on demand, the quad drawn only when
// enabled (null backend).
#include "GraphicsFixture.h"
#include "Utils/TuningPreview.h"

namespace {

// ReadTuningRect is given a value store, a texture and a name prefix, and these tests look at
// which values it creates and whether it draws. The fixture keeps a scene open around each test
// and reads the draw count from the device log.
class TuningPreviewTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        device->BeginScene();
        texture = MakeTexture(4, 4, 1, D3DFMT_A8R8G8B8);
    }
    void ReleaseTestObjects() override
    {
        device->EndScene();
        if (texture)
            texture->Release();
    }
    size_t Draws() { return Only(TakeLog(), "DrawPrimitiveUP(").size(); }
    IDirect3DTexture9* texture = nullptr;
};

TEST_F(TuningPreviewTest, DisabledPreviewMakesOnlyItsSwitch)
{
    TuningControl tc;
    StartLog();
    ReadTuningRect(tc, texture, "Water.Preview");
    EXPECT_EQ(Draws(), 0u);
    EXPECT_TRUE(tc.Exists("Water.Preview.Enable"));
    // While the switch is off, the position, size and alpha must not appear in the store at all.
    for (const char* name : {"X", "Y", "Width", "Height", "Alpha"})
        EXPECT_FALSE(tc.Exists(std::string("Water.Preview.") + name)) << name;
}

TEST_F(TuningPreviewTest, EnabledPreviewTakesDefaultsAndKeepsSetValues)
{
    // Enable and Width are set before the call. The width of 64.9 must survive it, while the other
    // four values get their defaults.
    TuningControl tc;
    *tc.GetValuePtr("Water.Preview.Enable") = 1;
    *tc.GetValuePtr("Water.Preview.Width") = 64.9f;
    StartLog();
    ReadTuningRect(tc, texture, "Water.Preview.");  // a final dot names the same values
    EXPECT_EQ(Draws(), 1u);
    struct Case {
        const char* name;
        float value;
    };
    const Case cases[] = {{"X", 200}, {"Y", 10}, {"Width", 64.9f}, {"Height", 300}, {"Alpha", 255}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(*tc.GetValuePtr(std::string("Water.Preview.") + c.name), c.value) << c.name;
    // Joining a prefix that already ends in a dot with another dot would create this name instead.
    EXPECT_FALSE(tc.Exists("Water.Preview..X"));
}

}  // namespace
