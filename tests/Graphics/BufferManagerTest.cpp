// Buffer pools: sharing, growth in whole steps, the index limit, packing
// after a release, partial uploads, own buffers without stream offsets, and
// rebuilding after device loss.
#include "GraphicsFixture.h"

#include <cstring>
#include <memory>

namespace {

// Position and normal take 12 bytes each and the one coordinate set takes 8. The byte offsets
// expected below are multiples of this size.
constexpr DWORD kFvf32 = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 32 bytes

// The helpers create clients in the shared pools, fill their CPU copies and read back what the
// device buffer holds. Filling uploads nothing: the bytes reach the device at the next Update or
// GetBuffer. Reading back locks the buffer too, so tests that count locks take the log first.
class BufferManagerTest : public GraphicsTest {
protected:
    std::shared_ptr<CManagedIndexBuffer> Indices(UINT count, const char* name = "Test")
    {
        // Sizes are given in bytes, and a 16-bit index takes two.
        return CIndexBufferManager::Instance()->CreateBuffer(count * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                             D3DPOOL_MANAGED, false, name);
    }
    std::shared_ptr<CManagedVertexBuffer> Vertices(UINT count, D3DPOOL pool = D3DPOOL_MANAGED, DWORD usage = 0)
    {
        return CVertexBufferManager::Instance()->CreateBuffer(count * 32, kFvf32, usage, pool, false, "Test");
    }
    // The bytes the device buffer holds at an offset.
    template <class Buffer>
    std::vector<BYTE> DeviceBytes(Buffer* buffer, UINT offset, UINT size)
    {
        void* p = nullptr;
        EXPECT_EQ(buffer->Lock(offset, size, &p, D3DLOCK_READONLY), D3D_OK);
        std::vector<BYTE> out(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + size);
        buffer->Unlock();
        return out;
    }
    template <class Client>
    static void Fill(Client& client, BYTE value)
    {
        // Fills the client's whole range, so a single byte read back is enough to tell which
        // client wrote there.
        std::memset(client.Lock(true), value, client.GetSize());
    }
};

TEST_F(BufferManagerTest, ClientsOfOneKindShareABufferGrownInWholeSteps)
{
    auto a = Indices(300);
    auto b = Indices(300);
    Fill(*a, 0x11);
    Fill(*b, 0x22);
    // No Update comes before this. GetBuffer itself creates the shared buffer and uploads both
    // clients.
    IDirect3DIndexBuffer9* buffer = a->GetBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(b->GetBuffer(), buffer);
    D3DINDEXBUFFER_DESC desc;
    buffer->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 80000u) << "one step of 40000 indices";
    EXPECT_EQ(a->GetByteOffset(), 0u);
    // The second client follows directly after the first, at 300 indices * 2 bytes = 600.
    EXPECT_EQ(b->GetByteOffset(), 600u);
    EXPECT_EQ(b->GetStartIndex(), 300u);
    // Four bytes across the boundary at 600 show the end of the first client and the start of the
    // second, with no gap between them.
    EXPECT_EQ(DeviceBytes(buffer, 598, 4), (std::vector<BYTE>{0x11, 0x11, 0x22, 0x22}));
    EXPECT_EQ(CIndexBufferManager::Instance()->GetBufferInfos().size(), 1u);
    EXPECT_EQ(rsm->GetIndexBufferBytes(), 80000u);
}

TEST_F(BufferManagerTest, AnIndexBufferHoldsAtMostAMillionIndices)
{
    auto a = Indices(300);
    auto b = Indices(300);
    auto tooMany = Indices(999500);  // 600 + 999500 > 1000000
    // 600 + 999400 is exactly 1000000, so the limit itself is still allowed. This client goes back
    // to the first buffer although a second one exists by now.
    auto fits = Indices(999400);
    const auto& infos = CIndexBufferManager::Instance()->GetBufferInfos();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0]->elementCount, 1000000u);
    EXPECT_EQ(infos[1]->elementCount, 999500u);
    EXPECT_EQ(fits->GetBuffer(), a->GetBuffer());
    EXPECT_NE(tooMany->GetBuffer(), a->GetBuffer());
}

TEST_F(BufferManagerTest, GrowthIsTheSmallestWholeNumberOfStepsAboveTheData)
{
    // A step is 5000 vertices of 32 bytes, or 160000 bytes. The number of steps is the vertex
    // count divided by 5000, rounded down, plus one: 4999 gives 1, while 5000 and 5001 give 2.
    struct Case {
        UINT vertices;
        UINT bufferBytes;
    };
    const Case cases[] = {
        {1, 160000},
        {4999, 160000},
        {5000, 320000},  // exactly one step gets two
        {5001, 320000},
    };
    for (const Case& c : cases) {
        auto v = Vertices(c.vertices);
        IDirect3DVertexBuffer9* buffer = v->GetBuffer();
        ASSERT_NE(buffer, nullptr);
        D3DVERTEXBUFFER_DESC desc;
        buffer->GetDesc(&desc);
        EXPECT_EQ(desc.Size, c.bufferBytes) << c.vertices << " vertices";
        // Dropping the manager gives the next case a new pool. Otherwise its size would depend on
        // the buffer left by this one.
        CVertexBufferManager::Set(nullptr);
    }
}

TEST_F(BufferManagerTest, ARewrittenClientIsUploadedFromItsPosition)
{
    auto a = Vertices(10);
    auto b = Vertices(10);
    auto c = Vertices(10);
    // The first GetBuffer uploads all three clients, so the log started below holds only what the
    // rewrite causes.
    IDirect3DVertexBuffer9* buffer = a->GetBuffer();
    ASSERT_NE(buffer, nullptr);
    const unsigned serial = d3d9_test::ObjectSerial(buffer);
    StartLog();
    Fill(*b, 0x5A);
    EXPECT_FALSE(b->IsUploaded());
    b->Update();
    const auto locks = Only(TakeLog(), "VB::Lock");
    ASSERT_EQ(locks.size(), 1u);
    // Offset and size are both 10 vertices * 32 bytes = 320: the lock covers the second client and
    // leaves its neighbours alone.
    EXPECT_NE(locks[0].find("320, 320"), std::string::npos) << locks[0] << " on #" << serial;
    EXPECT_EQ(a->GetByteOffset(), 0u);
    EXPECT_EQ(b->GetByteOffset(), 320u);
    EXPECT_EQ(c->GetByteOffset(), 640u);
    EXPECT_EQ(DeviceBytes(buffer, 320, 1)[0], 0x5A);
}

TEST_F(BufferManagerTest, AReleasedClientIsPackedOutAtTheNextUpdate)
{
    auto a = Vertices(10);
    auto b = Vertices(20);
    auto c = Vertices(30);
    Fill(*c, 0x77);
    // Updating one client brings the whole shared buffer up to date, so the third gets its place
    // here too, after 10 + 20 vertices, at 960 bytes.
    a->Update();
    EXPECT_EQ(c->GetByteOffset(), 960u);
    b.reset();
    // The rewrite gives the next Update something to upload, and the packing is expected to happen
    // along with it.
    Fill(*a, 0x01);
    a->Update();
    const auto& info = CVertexBufferManager::Instance()->GetBufferInfos()[0];
    // The third client moves up into the gap, to 10 * 32 = 320. Offsets can change with an update,
    // so a caller must not keep an old one.
    EXPECT_EQ(c->GetByteOffset(), 320u);
    EXPECT_EQ(info->dataBytes, 1280u);
    EXPECT_EQ(info->elementCount, 40u);
    EXPECT_EQ(info->clients.size(), 2u);
    // The moved client was not rewritten, yet its bytes are found at the new place.
    EXPECT_EQ(DeviceBytes(c->GetBuffer(), 320, 1)[0], 0x77);
}

TEST_F(BufferManagerTest, DynamicBuffersTakeTheChangedSpanOrAreRewrittenWholeWithDiscard)
{
    struct Case {
        const char* change;
        bool rewrite[3];
        bool add;            // a fourth client joins
        bool releaseMiddle;  // the second client goes
        const char* span;    // offset, size
        bool discard;
    };
    // Rewriting the first and last of three clients gives one span from 0 to 960, which takes in
    // the unchanged middle. Adding or releasing a client changes the layout, so the whole buffer
    // is written with discard, which gives up its old contents.
    const Case cases[] = {
        {"middle rewritten", {false, true, false}, false, false, "320, 320", false},
        {"first and last rewritten", {true, false, true}, false, false, "0, 960", false},
        {"last rewritten", {false, false, true}, false, false, "640, 320", false},
        {"a client added", {false, true, false}, true, false, "0, 1280", true},
        {"a client released", {true, false, false}, false, true, "0, 960", true},  // the old length
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<CManagedVertexBuffer>> v;
        for (BYTE k = 0; k < 3; ++k) {
            v.push_back(Vertices(10, D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
            Fill(*v.back(), BYTE(0x10 + k));
        }
        // Uploads the three clients first, so the one lock expected later belongs to the change
        // alone.
        v[0]->Update();
        StartLog();
        for (BYTE k = 0; k < 3; ++k)
            if (c.rewrite[k])
                Fill(*v[k], BYTE(0x20 + k));
        if (c.add) {
            v.push_back(Vertices(10, D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
            Fill(*v.back(), 0x23);
        }
        if (c.releaseMiddle)
            v[1].reset();
        // Each live client asks for an update, but the first request serves the whole buffer and
        // the others must not lock it again.
        for (const auto& client : v)
            if (client)
                client->Update();
        const auto locks = Only(TakeLog(), "VB::Lock");
        ASSERT_EQ(locks.size(), 1u) << c.change;
        const std::string lock =
            std::string(", ") + c.span + ", " + (c.discard ? std::to_string(D3DLOCK_DISCARD) : "0") + ")";
        EXPECT_NE(locks[0].find(lock), std::string::npos) << c.change << ": " << locks[0];
        // Every live client's bytes where it says they are, kept or rewritten.
        for (BYTE k = 0; k < v.size(); ++k) {
            if (!v[k])
                continue;
            // Rewritten clients hold 0x20 plus their index, and the added fourth has 0x23 by the
            // same rule. Untouched ones keep 0x10 plus their index.
            const BYTE value = BYTE((k < 3 && c.rewrite[k]) || k == 3 ? 0x20 + k : 0x10 + k);
            EXPECT_EQ(DeviceBytes(v[k]->GetBuffer(), v[k]->GetByteOffset(), 320), std::vector<BYTE>(320, value))
                << c.change << ", client " << int(k);
        }
        v.clear();
        CVertexBufferManager::Set(nullptr);
    }
}

TEST_F(BufferManagerTest, DeviceLossDropsTheBuffersAndTheNextUpdateRebuildsThem)
{
    auto v = Vertices(10, D3DPOOL_DEFAULT, D3DUSAGE_WRITEONLY);
    auto i = Indices(30);
    Fill(*v, 0x42);
    v->Update();
    i->Update();
    EXPECT_EQ(rsm->GetVertexBufferBytes(), 160000u);
    EXPECT_EQ(rsm->GetIndexBufferBytes(), 80000u);

    D3DPRESENT_PARAMETERS pp = WindowedParams();
    ASSERT_TRUE(rsm->Reset(&pp));
    // The index client is in the managed pool, but its buffer is dropped at the reset as well and
    // the byte counts return to zero.
    EXPECT_EQ(rsm->GetVertexBufferBytes(), 0u);
    EXPECT_EQ(rsm->GetIndexBufferBytes(), 0u);
    EXPECT_EQ(rsm->GetTotalBytes(), 0u);
    EXPECT_FALSE(v->IsUploaded());
    // GetCurrentBuffer reports what exists and creates nothing, so it stays null here. The
    // GetBuffer below is what rebuilds.
    EXPECT_EQ(v->GetCurrentBuffer(), nullptr);

    IDirect3DVertexBuffer9* rebuilt = v->GetBuffer();
    ASSERT_NE(rebuilt, nullptr);
    i->Update();
    EXPECT_EQ(rsm->GetVertexBufferBytes(), 160000u);
    EXPECT_EQ(rsm->GetIndexBufferBytes(), 80000u);
    EXPECT_EQ(DeviceBytes(rebuilt, 0, 1)[0], 0x42) << "uploaded again from the CPU copy";
}

TEST_F(BufferManagerTest, AFailedCreationLeavesNoBufferAndIsLoggedAtEachAttempt)
{
    // Dynamic buffers cannot live in the managed pool.
    auto v = Vertices(10, D3DPOOL_MANAGED, D3DUSAGE_DYNAMIC);
    const size_t mark = LogMark();
    // The failure is not remembered: the second call tries again, which is why the message is
    // expected twice.
    EXPECT_EQ(v->GetBuffer(), nullptr);
    EXPECT_EQ(v->GetBuffer(), nullptr);
    const std::string log = LogSince(mark);
    EXPECT_EQ(CountOf(log, "FAILED to create buffer: CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned "
                           "long,4294967295,5000>::TBufferInfo::UpdateManagedBuffers (D3DERR_INVALIDCALL)\n"),
              2u)
        << log;
    EXPECT_EQ(rsm->GetVertexBufferBytes(), 0u);
}

TEST_F(BufferManagerTest, AClientOutlivingItsManagerNoLongerUpdates)
{
    auto v = Vertices(10);
    v->Update();
    // The client is still held by the test when its manager goes. Without a manager, GetBuffer has
    // nothing to build from and answers null as well.
    CVertexBufferManager::Set(nullptr);
    EXPECT_EQ(v->GetCurrentBuffer(), nullptr);
    EXPECT_EQ(v->GetBuffer(), nullptr);
}

class NoStreamOffsetTest : public BufferManagerTest {
protected:
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override
    {
        // Clears this one capability and leaves the others as they are. Clients sharing a buffer
        // sit at different offsets, which a device without stream offsets cannot bind.
        adapter.caps.DevCaps2 &= ~static_cast<DWORD>(D3DDEVCAPS2_STREAMOFFSET);
    }
};

TEST_F(NoStreamOffsetTest, EveryClientOwnsItsBuffer)
{
    auto a = Vertices(10);
    auto b = Vertices(10);
    auto i = Indices(10);
    EXPECT_TRUE(a->IsOwnBuffer());
    EXPECT_TRUE(i->IsOwnBuffer());
    EXPECT_NE(a->GetBuffer(), b->GetBuffer());
    EXPECT_EQ(a->GetByteOffset(), 0u);
    EXPECT_EQ(b->GetByteOffset(), 0u);
    // The two vertex clients have one entry each. The index client is counted by its own manager.
    EXPECT_EQ(CVertexBufferManager::Instance()->GetBufferInfos().size(), 2u);
}

}  // namespace
