// Reading scene packs: chunked stream, limits, partial results.
#include "Scene/ScenePackReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScenePackWriter.h"
#include "Utils/Log.h"

namespace {

// Wire-format helpers for packs that the writer never produces.
std::string Varint(uint64_t v)
{
    // Seven bits per byte, lowest group first, with the top bit set on each byte but the last. 300
    // becomes AC 02: the low seven bits are 2C, plus the 80 flag, and 300 >> 7 is 2. The loop
    // tests at the end so that zero still yields one byte.
    std::string out;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        // v is already shifted here, so a nonzero value means that more bytes follow.
        out += static_cast<char>(v ? (b | 0x80) : b);
    } while (v);
    return out;
}

// Wire type 2: a tag, the payload's byte count, then the payload. Field 1 with "Node" gives 0A 04
// and the four letters. Nested messages are built from the inside out, since the length must be
// known first.
std::string LengthDelimited(int field, const std::string& payload)
{
    return Varint(static_cast<uint64_t>(field) << 3 | 2) + Varint(payload.size()) + payload;
}

// Returns the parser's verdict but leaves whatever was read in scene, so failing tests can look at
// the partial result.
bool ParseBytes(const std::string& bytes, ScenePack::Scene* scene)
{
    ScenePackMemorySource source(bytes.data(), bytes.size());
    return ParseScenePack(&source, scene);
}

// The two images of 300 bytes each come first in the serialized pack; the truncation test computes
// its cut points from that.
ScenePack::Scene SmallScene()
{
    using namespace scenepack;
    ScenePack::Scene scene;
    AddImage(&scene, "a.dds", std::string(300, 'a'));
    AddImage(&scene, "b.tga", std::string(300, 'b'));
    ScenePack::Material* m = AddMaterial(&scene, "Stone");
    AddMap(m, "Diffuse", {"a.dds"});
    ScenePack::GeomObject* node = AddNode(&scene, "Rock");
    AddKey(node->mutable_object(), 0, Translation(1, 2, 3));
    AddQuadMesh(node, "Stone", 1);
    AddLight(&scene, "Sun", ScenePack::Light::DIRECTIONAL);
    Finish(&scene);
    return scene;
}

TEST(ScenePackReader, OnlyImagesParse)
{
    ScenePack::Scene written;
    scenepack::AddImage(&written, "x.dds", "DDS data");
    scenepack::AddImage(&written, "y.jpg", "JPEG data");
    ScenePack::Scene read;
    ASSERT_TRUE(ParseBytes(written.SerializeAsString(), &read));
    EXPECT_EQ(read.textureimage_size(), 2);
    EXPECT_EQ(read.geomobject_size() + read.light_size() + read.camera_size(), 0);
    // Images count as items even when the pack holds nothing else.
    EXPECT_EQ(CountScenePackItems(read), 2u);
}

// A repeated float may arrive as one block of 64 bytes or as sixteen separately tagged values.
// Both forms must give the same matrix, compared exactly because no arithmetic takes place on the
// way.
TEST(ScenePackReader, PackedMatrixReadsLikeUnpacked)
{
    const scenepack::Matrix16 m = scenepack::Multiply(scenepack::RotationZ(0.3f), scenepack::Translation(4, 5, 6));
    // Copies the floats as they lie in memory. The wire format is little-endian, so this relies on
    // a little-endian host.
    std::string packedValues;
    for (float v : m)
        packedValues.append(reinterpret_cast<const char*>(&v), 4);
    // Scene{geomObject{object{name, matrixFrame{time, matrix{values packed}}}}}
    const std::string matrix = LengthDelimited(1, packedValues);
    // Varint(1 << 3) is the tag of field 1 with wire type 0, followed by time 0; the matrix goes
    // into field 2.
    const std::string frame = Varint(1 << 3) + Varint(0) + LengthDelimited(2, matrix);
    const std::string object = LengthDelimited(1, "Node") + LengthDelimited(5, frame);
    const std::string packed = LengthDelimited(3, LengthDelimited(1, object));

    ScenePack::Scene unpacked;
    scenepack::AddKey(scenepack::AddNode(&unpacked, "Node", "")->mutable_object(), 0, m);

    ScenePack::Scene fromPacked, fromUnpacked;
    ASSERT_TRUE(ParseBytes(packed, &fromPacked));
    ASSERT_TRUE(ParseBytes(unpacked.SerializeAsString(), &fromUnpacked));
    const auto& a = fromPacked.geomobject(0).object().matrixframe(0).matrix();
    const auto& b = fromUnpacked.geomobject(0).object().matrixframe(0).matrix();
    // The sizes are asserted first because the loop indexes sixteen elements in both messages.
    ASSERT_EQ(a.values_size(), 16);
    ASSERT_EQ(b.values_size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a.values(i), b.values(i)) << "element " << i;
}

// A cut pack fails, and every item that lay wholly before the cut is kept.
TEST(ScenePackReader, TruncatedPackKeepsWhatWasRead)
{
    const ScenePack::Scene scene = SmallScene();
    const std::string bytes = scene.SerializeAsString();
    // The 6 covers what ByteSizeLong leaves out: each image has a one-byte tag and a two-byte
    // length, as its size is above 127 and below 16384.
    const size_t imagesEnd = scene.textureimage(0).ByteSizeLong() + scene.textureimage(1).ByteSizeLong() + 6;
    struct Case {
        size_t length;
        int minImages;
    };
    // 200 falls inside the first image, so nothing is promised there; imagesEnd + 5 falls just
    // behind both images. The last case drops a single byte.
    const Case cases[] = {{1, 0}, {200, 0}, {imagesEnd + 5, 2}, {bytes.size() - 1, 2}};
    for (const Case& c : cases) {
        ASSERT_LT(c.length, bytes.size());
        ScenePack::Scene read;
        EXPECT_FALSE(ParseBytes(bytes.substr(0, c.length), &read)) << "cut at " << c.length;
        // A lower bound, because an image that was cut in the middle may or may not show up in the
        // list.
        EXPECT_GE(read.textureimage_size(), c.minImages) << "cut at " << c.length;
    }
    ScenePack::Scene whole;
    EXPECT_TRUE(ParseBytes(bytes, &whole));
    EXPECT_EQ(whole.SerializeAsString(), bytes);
}

// The tags are well formed at any depth, so only the nesting itself can make a parser refuse them.
std::string NestedGroups(int depth)
{
    // Unknown field 99 as nested groups: start tags, then end tags.
    std::string out;
    for (int i = 0; i < depth; ++i)
        out += Varint(99 << 3 | 3);
    for (int i = 0; i < depth; ++i)
        out += Varint(99 << 3 | 4);
    return out;
}

TEST(ScenePackReader, DeepNestingIsRejectedAndEarlierItemsKept)
{
    ScenePack::Scene images;
    scenepack::AddImage(&images, "first.dds", "bytes");
    const std::string head = images.SerializeAsString();
    struct Case {
        int depth;
        bool parses;
    };
    // The two depths lie on either side of protobuf's default recursion limit of 100. The image
    // precedes the groups, so it has been read before the parser gives up.
    for (const Case& c : {Case{20, true}, Case{150, false}}) {
        ScenePack::Scene read;
        EXPECT_EQ(ParseBytes(head + NestedGroups(c.depth), &read), c.parses) << "depth " << c.depth;
        EXPECT_EQ(read.textureimage_size(), 1) << "depth " << c.depth;
    }
}

TEST(ScenePackReader, MissingRequiredFieldFailsButKeepsMessage)
{
    ScenePack::Scene scene;
    ScenePack::Material* m = scene.add_material();
    m->set_name("Half");  // colours, power and twoSided missing
    const std::string before = g_MainLog.GetText();
    ScenePack::Scene read;
    // The partial variant is needed to write this pack at all, since the normal call expects the
    // required fields to be set.
    EXPECT_FALSE(ParseBytes(scene.SerializePartialAsString(), &read));
    ASSERT_EQ(read.material_size(), 1);
    EXPECT_EQ(read.material(0).name(), "Half");
    // Only the text added by this parse is searched. The message must give the field's path with
    // its index, so that the faulty item can be found in a large pack.
    const std::string logged = g_MainLog.GetText().substr(before.size());
    EXPECT_NE(logged.find("material[0].power"), std::string::npos) << logged;
}

TEST(ScenePackReader, ImageLargerThanDefaultLimitParses)
{
    // The runtime's own limit is 64 MiB; packs go beyond it.
    ScenePack::Scene scene;
    scenepack::AddImage(&scene, "big.dds", std::string(70u << 20, 'x'));
    const std::string bytes = scene.SerializeAsString();
    ScenePack::Scene read;
    ASSERT_TRUE(ParseBytes(bytes, &read));
    // 70 MiB is 73400320 bytes, above the 67108864 of the default limit.
    EXPECT_EQ(read.textureimage(0).data().size(), 70u << 20);
}

TEST(ScenePackReader, PackBeyondTotalLimitFailsKeepingEarlierItems)
{
    ScenePack::Scene scene;
    scenepack::AddImage(&scene, "ok.dds", std::string(500, 'o'));
    scenepack::AddImage(&scene, "late.dds", std::string(2000, 'l'));
    const std::string bytes = scene.SerializeAsString();
    ScenePackMemorySource source(bytes.data(), bytes.size());
    ScenePack::Scene read;
    // With a limit of 1024 bytes the first image, 500 bytes and a short header, fits, while the
    // 2000 bytes of the second cross the line.
    EXPECT_FALSE(ParseScenePack(&source, &read, 1024));
    // The first image is whole; the one cut by the limit may be kept in part.
    ASSERT_GE(read.textureimage_size(), 1);
    EXPECT_EQ(read.textureimage(0).data(), std::string(500, 'o'));
}

// A source that records how much each Read asked for.
class CountingSource : public ScenePackMemorySource {
public:
    using ScenePackMemorySource::ScenePackMemorySource;
    size_t Read(void* buffer, size_t n) override
    {
        const size_t got = ScenePackMemorySource::Read(buffer, n);
        reads.push_back(got);
        return got;
    }
    std::vector<size_t> reads;
};

TEST(ScenePackInputStream, DeliversBufferSizedChunks)
{
    const std::string data(25, 'd');
    CountingSource source(data.data(), data.size());
    // The second argument is the buffer size, kept tiny so that 25 bytes need three chunks, the
    // last one short.
    ScenePackInputStream stream(&source, 10);
    const void* chunk = nullptr;
    int size = 0;
    std::vector<int> sizes;
    while (stream.Next(&chunk, &size))
        sizes.push_back(size);
    EXPECT_EQ(sizes, (std::vector<int>{10, 10, 5}));
    EXPECT_EQ(stream.ByteCount(), 25);
}

TEST(ScenePackInputStream, SkipAndBackUp)
{
    const std::string data = "0123456789abcdefghijklmno";
    ScenePackMemorySource source(data.data(), data.size());
    ScenePackInputStream stream(&source, 10);
    const void* chunk = nullptr;
    int size = 0;
    ASSERT_TRUE(stream.Next(&chunk, &size));
    // BackUp may only follow directly on Next and returns the tail of that chunk: 10 - 4 leaves a
    // count of 6.
    stream.BackUp(4);  // unread "6789"
    EXPECT_EQ(stream.ByteCount(), 6);
    ASSERT_TRUE(stream.Skip(2));  // past "67"
    ASSERT_TRUE(stream.Next(&chunk, &size));
    // The position is now 8. The chunk is again a full ten bytes and not just the "89" left of the
    // old buffer. It has no terminator, hence the explicit size.
    EXPECT_EQ(std::string(static_cast<const char*>(chunk), size), "89abcdefgh");
    // A skip that reaches the end fails and leaves the stream at the end.
    ASSERT_TRUE(stream.Skip(6));
    // The position was 18 + 6 = 24, so this skip lands exactly on 25, the end.
    EXPECT_FALSE(stream.Skip(1));
    EXPECT_EQ(stream.ByteCount(), 25);
    EXPECT_FALSE(stream.Next(&chunk, &size));
    EXPECT_FALSE(stream.Skip(1));
}

TEST(ScenePackInputStream, SkipPastEndFails)
{
    const std::string data(12, 'x');
    ScenePackMemorySource source(data.data(), data.size());
    ScenePackInputStream stream(&source, 10);
    EXPECT_FALSE(stream.Skip(13));
    // The count shows the 12 bytes that existed, not the 13 that were asked for.
    EXPECT_EQ(stream.ByteCount(), 12);
}

TEST(ScenePackReader, ParsesAcrossChunksAndFromFile)
{
    ScenePack::Scene scene = SmallScene();
    scenepack::AddImage(&scene, "c.dds", std::string(3 << 20, 'c'));
    const std::string path = std::string(TARN_BINARY_DIR) + "/scenepack_reader_test.sss";
    ASSERT_TRUE(scenepack::WritePack(scene, path));
    ScenePack::Scene read;
    ASSERT_TRUE(ParseScenePackFile(path.c_str(), &read));
    // Protobuf messages have no equality operator, so the serialized bytes are compared instead.
    EXPECT_EQ(read.SerializeAsString(), scene.SerializeAsString());
    std::remove(path.c_str());

    ScenePack::Scene missing;
    EXPECT_FALSE(ParseScenePackFile((path + ".absent").c_str(), &missing));
    // A file that cannot be opened must leave the scene empty as well as return false.
    EXPECT_EQ(CountScenePackItems(missing), 0u);
}

}  // namespace
