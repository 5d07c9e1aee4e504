// The surface file: the layout written, the round trip, and the headers
// that are refused before anything is allocated.
#include "Units/RegularNet.h"

#include <gtest/gtest.h>

#include "Storage/Storage.h"
#include "UnitsTestSupport.h"

#include <cstring>
#include <fstream>
#include <iterator>

using units_test::MakeNet;
using units_test::ScratchDir;

namespace {

// Compared with the log character by character, so the space before the line end matters.
const char* const kBadFormat = "Error while loading surface, bad surface format. \n";
const char* const kOtherObject =
    "Warning trying to load surface, while object (to generate surface from) is different from hashed. \n";

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    // Binary mode keeps line-end bytes as they are. A file that cannot be opened gives an empty
    // vector, which the size and comparison checks then report.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset)
{
    // Copying the bytes avoids reading through a cast pointer, which could be misaligned. The
    // value is taken in the machine's own byte order, and the caller must make sure that offset
    // plus size lies within the vector.
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

template <class T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T v)
{
    std::memcpy(bytes.data() + offset, &v, sizeof v);
}

// A 4 x 3 grid of points (origin (10, 20), cells 2 x 3) with two holes.
void MakeSample(RegularNet& net)
{
    // Four by three points span three by two cells, hence 6 / 3 = 2 and 6 / 2 = 3. Each height is
    // row x 10 + column, so 13 can only be node (1, 3), and a swapped row and column shows up at
    // once. Twelve places less two holes leave ten nodes.
    net.Resize(10, 20, 6, 6, 4, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(i == 1 && j == 1) && !(i == 2 && j == 3))
                net.AddNode(i, j, static_cast<float>(i * 10 + j));
}

MeshHash Hash(uint32_t a, uint32_t b, uint32_t c)
{
    MeshHash h;
    h.words[0] = a;
    h.words[1] = b;
    h.words[2] = c;
    return h;
}

TEST(SurfaceFile, WritesTheHeaderAndColumnMajorRecords)
{
    ScratchDir dir;
    RegularNet net;
    MakeSample(net);
    ASSERT_TRUE(net.Save(dir.File("s.bin").c_str(), Hash(1, 2, 3)));
    const std::vector<uint8_t> bytes = ReadBytes(dir.File("s.bin"));
    // The header is thirteen 4-byte fields, 52 bytes. Each of the ten nodes adds 20 bytes: row,
    // column, then x, y and height.
    ASSERT_EQ(bytes.size(), 52u + 10 * 20u);
    EXPECT_EQ(At<int32_t>(bytes, 0), 0);
    EXPECT_EQ(At<int32_t>(bytes, 4), 1);
    EXPECT_EQ(At<uint32_t>(bytes, 8), 1u);
    EXPECT_EQ(At<uint32_t>(bytes, 12), 2u);
    EXPECT_EQ(At<uint32_t>(bytes, 16), 3u);
    EXPECT_EQ(At<float>(bytes, 20), 6.0f);
    EXPECT_EQ(At<float>(bytes, 24), 6.0f);
    EXPECT_EQ(At<float>(bytes, 28), 2.0f);
    EXPECT_EQ(At<float>(bytes, 32), 3.0f);
    EXPECT_EQ(At<float>(bytes, 36), 10.0f);
    EXPECT_EQ(At<float>(bytes, 40), 20.0f);
    // The last indexes are stored, not the counts: four columns give 3 and three rows give 2.
    EXPECT_EQ(At<int32_t>(bytes, 44), 3);
    EXPECT_EQ(At<int32_t>(bytes, 48), 2);
    // Column by column, rows within a column; holes skipped.
    const int expected[][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3}, {1, 3}};
    for (size_t k = 0; k < 10; ++k) {
        // Record 4 starts at 52 + 80 = 132 and is node (2, 1): x is 10 + 2 x 1 = 12, y is 20 + 3 x
        // 2 = 26 and the height is 21.
        const size_t at = 52 + 20 * k;
        EXPECT_EQ(At<int32_t>(bytes, at), expected[k][0]) << "record " << k;
        EXPECT_EQ(At<int32_t>(bytes, at + 4), expected[k][1]) << "record " << k;
        EXPECT_EQ(At<float>(bytes, at + 8), 10.0f + 2.0f * expected[k][1]);
        EXPECT_EQ(At<float>(bytes, at + 12), 20.0f + 3.0f * expected[k][0]);
        EXPECT_EQ(At<float>(bytes, at + 16), static_cast<float>(expected[k][0] * 10 + expected[k][1]));
    }
}

TEST(SurfaceFile, RoundTripsByteForByteThroughTheMainStorage)
{
    ScratchDir dir;
    RegularNet net;
    MakeSample(net);
    ASSERT_TRUE(net.Save(dir.File("a.bin").c_str(), Hash(7, 8, 9)));
    Storage::CDiskStorage disk;
    disk.SetRootDirectory(dir.Path().string().c_str());
    Storage::CMainStorage::Instance()->AddStorage(&disk, true);
    RegularNet loaded;
    const bool ok = loaded.Load("a.bin", Hash(7, 8, 9), 0, 0);
    // The failed load runs on the net that was just filled; the checks below read that net, so
    // they also show that a missing file leaves it alone.
    const bool missing = loaded.Load("absent.bin", Hash(7, 8, 9), 0, 0);
    // Taken out before the first fatal check: an early return would leave the main storage with a
    // pointer to a local that is gone.
    Storage::CMainStorage::Instance()->RemoveStorage(&disk);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(missing);
    // The last record of the file is read too.
    ASSERT_NE(loaded.GetNode(1, 3), nullptr);
    // From the grid, x is 10 + 3 x 2 = 16 and y is 20 + 1 x 3 = 23; the height 13 comes from the
    // record.
    EXPECT_EQ(loaded.GetNode(1, 3)->position, D3DXVECTOR3(16, 23, 13));
    EXPECT_EQ(loaded.GetNode(1, 1), nullptr);
    ASSERT_TRUE(loaded.Save(dir.File("b.bin").c_str(), Hash(7, 8, 9)));
    EXPECT_EQ(ReadBytes(dir.File("a.bin")), ReadBytes(dir.File("b.bin")));
}

TEST(SurfaceFile, PositionsComeFromTheGridNotTheRecord)
{
    ScratchDir dir;
    RegularNet net;
    MakeSample(net);
    ASSERT_TRUE(net.Save(dir.File("s.bin").c_str(), MeshHash()));
    std::vector<uint8_t> bytes = ReadBytes(dir.File("s.bin"));
    Put<float>(bytes, 28, 99.0f);       // stored cell width
    // A record opens with its row and column, 8 bytes, so x of the first one is at byte 60.
    Put<float>(bytes, 52 + 8, 500.0f);  // first record's x
    RegularNet loaded;
    ASSERT_TRUE(loaded.LoadFromMemory(bytes.data(), bytes.size(), MeshHash(), 0, 0));
    // The width is worked out again from the stored extent and last column, 6 / 3 = 2, so the 99
    // has no effect.
    EXPECT_EQ(loaded.GetCellWidth(), 2.0f);
    EXPECT_EQ(loaded.GetNode(0, 0)->position.x, 10.0f);
}

TEST(SurfaceFile, HeaderChecks)
{
    ScratchDir dir;
    RegularNet net;
    MakeSample(net);
    ASSERT_TRUE(net.Save(dir.File("s.bin").c_str(), Hash(1, 2, 3)));
    const std::vector<uint8_t> good = ReadBytes(dir.File("s.bin"));
    struct Case {
        const char* what;
        size_t size;  // bytes kept
        size_t offset;
        int32_t value;  // written at offset when offset > 0 (offset 0: the format word)
        // A flag of its own is needed because offset 0 is a real target, the format word, and
        // cannot stand for "no change".
        bool patch;
        MeshHash hash;
        int expectedCols, expectedRows;
        bool ok;
        const char* log;
        size_t nodes;
    };
    // The file is 252 bytes. With 7 cut off, 245 - 52 = 193 bytes hold nine whole records and a
    // rest of 13. An expected value of 0 turns that check off; other values are last indexes, so 3
    // and 2 match this grid while 4 is refused although it has four columns of points.
    const Case cases[] = {
        {"whole file", good.size(), 0, 0, false, Hash(1, 2, 3), 0, 0, true, "", 10},
        {"header only: a sized grid without nodes", 52, 0, 0, false, Hash(1, 2, 3), 0, 0, true, "", 0},
        {"trailing partial record ignored", good.size() - 7, 0, 0, false, Hash(1, 2, 3), 0, 0, true, "", 9},
        {"short header", 51, 0, 0, false, Hash(1, 2, 3), 0, 0, false, kBadFormat, 0},
        {"empty file", 0, 0, 0, false, Hash(1, 2, 3), 0, 0, false, kBadFormat, 0},
        {"format not 0", good.size(), 0, 5, true, Hash(1, 2, 3), 0, 0, false, kBadFormat, 0},
        {"version not 1", good.size(), 4, 2, true, Hash(1, 2, 3), 0, 0, false,
         "Error while loading surface, bad surface file header version. \n", 0},
        {"negative last column", good.size(), 44, -1, true, Hash(1, 2, 3), 0, 0, false, kBadFormat, 0},
        {"negative last row", good.size(), 48, -3, true, Hash(1, 2, 3), 0, 0, false, kBadFormat, 0},
        {"huge last row", good.size(), 48, 0x7fffffff, true, Hash(1, 2, 3), 0, 0, false, kBadFormat, 0},
        {"last column above 4096", good.size(), 44, 4097, true, Hash(1, 2, 3), 0, 0, false, kBadFormat, 0},
        {"other object", good.size(), 0, 0, false, Hash(1, 2, 4), 0, 0, false, kOtherObject, 0},
        {"expected columns differ", good.size(), 0, 0, false, Hash(1, 2, 3), 4, 0, false, kOtherObject, 0},
        {"expected rows differ", good.size(), 0, 0, false, Hash(1, 2, 3), 0, 3, false, kOtherObject, 0},
        {"expected counts match", good.size(), 0, 0, false, Hash(1, 2, 3), 3, 2, true, "", 10},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so a patch does not carry over. The patched cases
        // keep the full length, which keeps the write inside the vector.
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(c.size));
        if (c.patch)
            Put<int32_t>(bytes, c.offset, c.value);
        RegularNet loaded;
        loaded.Resize(0, 0, 1, 1, 2, 2);  // a marker: refused files leave the net as it was
        const size_t mark = units_test::LogMark();
        EXPECT_EQ(loaded.LoadFromMemory(bytes.data(), bytes.size(), c.hash, c.expectedCols, c.expectedRows), c.ok)
            << c.what;
        // The comparison is exact in both directions: a load that succeeds must log nothing.
        EXPECT_EQ(units_test::LogSince(mark), c.log) << c.what;
        if (c.ok) {
            EXPECT_EQ(loaded.GetLastColumn(), 3) << c.what;
            // The node list is built here before its size is read, as the count is the only sign
            // of how many records were taken.
            loaded.BuildNodeList();
            EXPECT_EQ(loaded.GetNodeList().size(), c.nodes) << c.what;
        } else {
            // 1 is the marker's last column; a net resized from the sample would show 3.
            EXPECT_EQ(loaded.GetLastColumn(), 1) << c.what << ": resized although refused";
        }
    }
}

TEST(SurfaceFile, SaveReportsFailures)
{
    RegularNet net;
    MakeSample(net);
    // The directory does not exist, so the file cannot even be opened.
    EXPECT_FALSE(net.Save("/nonexistent-dir/x/s.bin", MeshHash()));
    // A full device fails on write or close, never silently.
    if (FILE* probe = std::fopen("/dev/full", "wb")) {
        // The probe only finds out whether the system has this device; where it is absent the
        // check is skipped. The sample is just 252 bytes, which may sit in the stream's buffer
        // until the close, so a Save that ignored the result of closing could report success.
        std::fclose(probe);
        EXPECT_FALSE(net.Save("/dev/full", MeshHash()));
    }
}

}  // namespace
