// Multimedia file I/O: chunk walking, buffered reads and seeks, over a file
// and over a memory block holding the same bytes.
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Little RIFF writer: chunks nest by Open/Close, sizes are patched on Close.
class Riff {
public:
    // Remembers the offset of the size field instead of a pointer, because later inserts can
    // reallocate m_bytes. The optional type goes in after that field, so Close counts its four
    // bytes as part of the chunk's size.
    Riff& Open(const char* id, const char* type = nullptr)
    {
        Tag(id);
        m_open.push_back(m_bytes.size());
        Dword(0);
        if (type)
            Tag(type);
        return *this;
    }
    // Closes the innermost open chunk, so there must be one matching Open. The size runs from just
    // after the size field to the current end: "odd" gives 3, and the pad byte then makes the
    // whole chunk 8 + 3 + 1 = 12 bytes. Inner chunks close first, so their pad bytes do count in
    // the parent's size.
    Riff& Close()
    {
        const size_t at = m_open.back();
        m_open.pop_back();
        Patch(at, static_cast<uint32_t>(m_bytes.size() - at - 4));
        if ((m_bytes.size() - at - 4) & 1)
            m_bytes.push_back(0);  // pad byte, not counted in the size
        return *this;
    }
    Riff& Chunk(const char* id, const std::string& data) { return Open(id).Bytes(data).Close(); }
    // A chunk whose size field says `claimed` whatever follows.
    Riff& Claim(const char* id, uint32_t claimed, const std::string& data)
    {
        // Nothing is pushed on m_open, so a claimed chunk takes no Close of its own, gets no pad
        // byte and keeps its false size. A following Close belongs to the chunk opened before it.
        Tag(id);
        Dword(claimed);
        return Bytes(data);
    }
    Riff& Bytes(const std::string& data)
    {
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return *this;
    }
    std::vector<char> Done() const { return m_bytes; }

private:
    void Tag(const char* t) { m_bytes.insert(m_bytes.end(), t, t + 4); }
    void Dword(uint32_t v)
    {
        // Lowest byte first, as RIFF stores its numbers: 14 becomes 0E 00 00 00 whatever the
        // host's byte order.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<char>(v >> (8 * i)));
    }
    void Patch(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes[at + i] = static_cast<char>(v >> (8 * i));
    }
    std::vector<char> m_bytes;
    std::vector<size_t> m_open;
};

// Every test runs over a file (with a small I/O buffer, so reads cross
// refills) and over a memory block.
class Mmio : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/mmio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // Handles are closed here, while m_data still exists and before the directory goes. Tests
        // therefore never close what OpenBytes returned.
        for (HMMIO h : m_handles)
            mmioClose(h, 0);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // Opens the bytes as the parameter asks: true gives a memory block over m_data, false a file
    // written first and then opened with a small buffer. bufferSize matters just for the file. A
    // second call replaces m_data and rewrites the file, so tests that open several inputs use
    // only the newest handle.
    HMMIO OpenBytes(const std::vector<char>& bytes, LONG bufferSize = 7)
    {
        m_data = bytes;
        m_data.reserve(bytes.size() + 1);  // an empty block still has an address
        MMIOINFO info{};
        HMMIO h;
        if (GetParam()) {
            info.fccIOProc = FOURCC_MEM;
            info.pchBuffer = m_data.data();
            // Takes size() and not the reserved capacity, so the spare byte never counts as data.
            info.cchBuffer = static_cast<LONG>(m_data.size());
            h = mmioOpenA(nullptr, &info, MMIO_READWRITE);
        } else {
            const std::string path = m_dir + "/riff.bin";
            FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            info.cchBuffer = bufferSize;
            h = mmioOpenA(const_cast<char*>(path.c_str()), &info, MMIO_READ);
        }
        if (h)
            m_handles.push_back(h);
        return h;
    }
    std::string m_dir;
    std::vector<char> m_data;
    std::vector<HMMIO> m_handles;
};

std::string ReadAll(HMMIO h, LONG count)
{
    std::string out(static_cast<size_t>(count), '\0');
    // mmioRead returns -1 on failure, which becomes an empty string, and a short count near the
    // end shrinks the result. Asking for 10 bytes at offset 98 of 100 yields 2.
    out.resize(static_cast<size_t>(std::max<LONG>(0, mmioRead(h, out.data(), count))));
    return out;
}

// Reads through the I/O buffer as a streaming reader does: byte by byte from
// pchNext, advancing when the buffer is used up.
std::string ReadThroughBuffer(HMMIO h, size_t count)
{
    // The walk moves pchNext in this local copy alone. The handle learns the new position from
    // mmioSetInfo at the end, and without that call a later mmioRead or mmioSeek would not start
    // where this loop stopped.
    MMIOINFO info{};
    EXPECT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
    std::string out;
    while (out.size() < count) {
        if (info.pchNext == info.pchEndRead) {
            // An advance that succeeds but brings no bytes means the end of the data. Stopping
            // there keeps the loop finite and returns fewer than count bytes.
            if (mmioAdvance(h, &info, MMIO_READ) != MMSYSERR_NOERROR || info.pchNext == info.pchEndRead)
                break;
        }
        out.push_back(*info.pchNext++);
    }
    EXPECT_EQ(mmioSetInfo(h, &info, 0), MMSYSERR_NOERROR);
    return out;
}

TEST_P(Mmio, DescendFindsChunksByIdAndTypeAndSkipsPadBytes)
{
    // Offsets used below: the first subchunk is at 12, junk fills 12 to 23 with its pad byte, LIST
    // starts at 24 with its type at 32 and INAM at 36, "fmt " is at 48, data at 62, and the whole
    // ends at 78.
    const auto bytes = Riff()
                           .Open("RIFF", "WAVE")
                           .Chunk("junk", "odd")  // three bytes and a pad byte
                           .Open("LIST", "INFO")
                           .Chunk("INAM", "name")
                           .Close()
                           .Chunk("fmt ", "FORMAT")
                           .Chunk("data", "samples!")
                           .Close()
                           .Done();
    HMMIO h = OpenBytes(bytes);
    ASSERT_NE(h, nullptr);

    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    // The data offset lies right after the id and size fields, so it points at the form type,
    // which cksize includes: 78 - 8 = 70.
    EXPECT_EQ(riff.dwDataOffset, 8u);
    EXPECT_EQ(riff.cksize, bytes.size() - 8);

    struct Case {
        const char* id;
        const char* data;
    };
    const Case cases[] = {{"fmt ", "FORMAT"}, {"data", "samples!"}};
    for (const Case& c : cases) {
        // Adding 4 steps over the form type to offset 12, the first subchunk. Each search starts
        // there again because a successful descend leaves the position inside the chunk it found.
        // Reaching "fmt " needs the pad byte after junk skipped, or every later header would be
        // read one byte early.
        ASSERT_NE(mmioSeek(h, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET), -1);
        MMCKINFO chunk{};
        chunk.ckid = mmioStringToFOURCCA(c.id, 0);
        ASSERT_EQ(mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR) << c.id;
        EXPECT_EQ(chunk.cksize, std::string(c.data).size()) << c.id;
        EXPECT_EQ(ReadAll(h, static_cast<LONG>(chunk.cksize)), c.data) << c.id;
    }

    // A list found by its type; its first chunk read after descending into it.
    ASSERT_NE(mmioSeek(h, 12, SEEK_SET), -1);
    MMCKINFO list{};
    list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
    ASSERT_EQ(mmioDescend(h, &list, &riff, MMIO_FINDLIST), MMSYSERR_NOERROR);
    MMCKINFO name{};
    // With no search flag the next chunk is taken whatever its id. Descending into the list left
    // the position after its type, at 36, where INAM begins.
    ASSERT_EQ(mmioDescend(h, &name, &list, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(name.ckid, mmioFOURCC('I', 'N', 'A', 'M'));
    EXPECT_EQ(ReadThroughBuffer(h, name.cksize), "name");

    // Chunks that are not there, or only outside the parent, are not found.
    ASSERT_NE(mmioSeek(h, 12, SEEK_SET), -1);
    MMCKINFO missing{};
    missing.ckid = mmioFOURCC('c', 'u', 'e', ' ');
    EXPECT_EQ(mmioDescend(h, &missing, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    // The search starts at 36 inside the list, which ends at 48. A data chunk does exist at 62, so
    // finding nothing proves that the parent bounds the search.
    ASSERT_NE(mmioSeek(h, static_cast<LONG>(list.dwDataOffset + 4), SEEK_SET), -1);
    MMCKINFO outside{};
    outside.ckid = mmioFOURCC('d', 'a', 't', 'a');
    EXPECT_EQ(mmioDescend(h, &outside, &list, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    MMCKINFO otherType{};
    otherType.fccType = mmioFOURCC('A', 'V', 'I', ' ');
    // The RIFF header is at offset 0, so without the rewind the search would miss it and the check
    // would pass for the wrong reason.
    ASSERT_NE(mmioSeek(h, 0, SEEK_SET), -1);
    EXPECT_EQ(mmioDescend(h, &otherType, nullptr, MMIO_FINDRIFF), MMIOERR_CHUNKNOTFOUND);
}

TEST_P(Mmio, AscendLeavesTheChunkAndItsPadByte)
{
    const auto bytes = Riff().Chunk("one ", "abc").Chunk("two ", "de").Done();
    HMMIO h = OpenBytes(bytes);
    ASSERT_NE(h, nullptr);
    MMCKINFO one{};
    ASSERT_EQ(mmioDescend(h, &one, nullptr, 0), MMSYSERR_NOERROR);
    // Reads one of the three bytes, so the ascend has to work from the chunk's recorded offset and
    // size and not from the current position.
    EXPECT_EQ(ReadAll(h, 1), "a");
    ASSERT_EQ(mmioAscend(h, &one, 0), MMSYSERR_NOERROR);
    // 8 header bytes, 3 data bytes and 1 pad byte make 12, where the second chunk starts.
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12);
    MMCKINFO two{};
    ASSERT_EQ(mmioDescend(h, &two, nullptr, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(two.ckid, mmioFOURCC('t', 'w', 'o', ' '));
    EXPECT_EQ(ReadAll(h, 10), "de");
}

TEST_P(Mmio, SizesThatClaimTooMuchAreCutToParentAndData)
{
    struct Case {
        const char* what;
        std::vector<char> bytes;
        DWORD riffSize;
        DWORD dataSize;
    };
    // Sizes follow from where the payloads start. The RIFF data begins at 8 and the data chunk's
    // at 20, so a RIFF of 14 ends at 22 and leaves 2 bytes. In the last case 8 + 0xFFFFFFFF would
    // wrap to 7 in 32 bits, yet the 22 bytes present must still give 14 and 2.
    const Case cases[] = {
        // The data chunk claims a megabyte; the file ends after 4 bytes.
        {"past the end of the data",
         Riff().Open("RIFF", "WAVE").Claim("data", 1u << 20, "abcd").Close().Done(), 16, 4},
        // The RIFF claims less than its data chunk: the chunk is cut to it.
        {"past the end of the parent",
         Riff().Claim("RIFF", 14, "WAVE").Claim("data", 8, "abcdefgh").Done(), 14, 2},
        // The largest size a field can hold.
        {"size field at its maximum",
         Riff().Claim("RIFF", 0xFFFFFFFFu, "WAVE").Claim("data", 0xFFFFFFFFu, "xy").Done(), 14, 2},
    };
    for (const Case& c : cases) {
        HMMIO h = OpenBytes(c.bytes);
        ASSERT_NE(h, nullptr) << c.what;
        MMCKINFO riff{};
        ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR) << c.what;
        EXPECT_EQ(riff.cksize, c.riffSize) << c.what;
        MMCKINFO data{};
        data.ckid = mmioFOURCC('d', 'a', 't', 'a');
        ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR) << c.what;
        EXPECT_EQ(data.cksize, c.dataSize) << c.what;
        EXPECT_EQ(ReadThroughBuffer(h, data.cksize).size(), c.dataSize) << c.what;
        // Ascending must succeed with the cut size too, although the chunk's own size field points
        // far past the end in two of the cases.
        EXPECT_EQ(mmioAscend(h, &data, 0), MMSYSERR_NOERROR) << c.what;
    }
}

TEST_P(Mmio, TruncatedHeadersAreNotChunks)
{
    // A chunk header takes 8 bytes, an id and a size. These inputs hold 0, 4 and 7, and opening
    // them still succeeds; the descend is what reports that no chunk is there.
    const std::vector<std::vector<char>> inputs = {
        {},
        {'R', 'I', 'F', 'F'},
        {'R', 'I', 'F', 'F', 4, 0, 0},
    };
    for (const auto& bytes : inputs) {
        HMMIO h = OpenBytes(bytes);
        ASSERT_NE(h, nullptr);
        MMCKINFO chunk{};
        EXPECT_EQ(mmioDescend(h, &chunk, nullptr, 0), MMIOERR_CHUNKNOTFOUND) << bytes.size() << " bytes";
    }
}

TEST_P(Mmio, BufferedAndPlainReadsAgreeAcrossRefillsAndSeeks)
{
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += static_cast<char>('A' + i % 26);
    HMMIO h = OpenBytes(std::vector<char>(text.begin(), text.end()));
    ASSERT_NE(h, nullptr);

    // 30 is no multiple of the 7-byte buffer, so the file variant should stop in the middle of a
    // refill. The plain read that follows must first use what is left there.
    EXPECT_EQ(ReadThroughBuffer(h, 30), text.substr(0, 30));
    EXPECT_EQ(ReadAll(h, 5), text.substr(30, 5));  // a plain read goes on where the buffer stopped
    EXPECT_EQ(ReadThroughBuffer(h, 10), text.substr(35, 10));

    struct Case {
        LONG offset;
        int origin;
        LONG expected;  // new position, or -1
    };
    // Cases run in order and the SEEK_CUR ones build on the position left before them: 3 + 4 = 7,
    // then 7 - 2 = 5. Seeking to the end itself, 100, is allowed, one byte beyond is not, and an
    // unknown origin such as 7 fails.
    const Case cases[] = {
        {3, SEEK_SET, 3},     {4, SEEK_CUR, 7},   {-2, SEEK_CUR, 5}, {-10, SEEK_END, 90},
        {0, SEEK_END, 100},   {1, SEEK_END, -1},  {-1, SEEK_SET, -1}, {-200, SEEK_CUR, -1},
        {60, SEEK_SET, 60},   {0, 7, -1},
    };
    for (const Case& c : cases) {
        const LONG before = mmioSeek(h, 0, SEEK_CUR);
        EXPECT_EQ(mmioSeek(h, c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
        const LONG at = c.expected == -1 ? before : c.expected;
        EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), at) << "a failed seek leaves the position";
        EXPECT_EQ(ReadAll(h, 3), text.substr(static_cast<size_t>(at), 3)) << c.offset << " from " << c.origin;
        // Undoes the three-byte read, so the next relative case starts from the position its
        // expected value assumes.
        mmioSeek(h, at, SEEK_SET);
    }
    mmioSeek(h, 98, SEEK_SET);
    EXPECT_EQ(ReadAll(h, 10), text.substr(98));
    EXPECT_EQ(ReadAll(h, 10), "");
    EXPECT_EQ(ReadThroughBuffer(h, 10), "");
}

TEST_P(Mmio, SetInfoKeepsTheReadPointerInsideTheBuffer)
{
    HMMIO h = OpenBytes(std::vector<char>(20, 'x'));
    ASSERT_NE(h, nullptr);
    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
    // The buffer may still be empty after opening. Advancing fills it without consuming anything,
    // so the position stays 0 for the check below.
    if (info.pchEndRead == info.pchNext) {
        ASSERT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
    }
    MMIOINFO bad = info;
    // pchNext equal to pchEndRead is valid and means the buffer is used up; one further is the
    // first value to be refused. The lower limit is pchBuffer itself.
    bad.pchNext = info.pchEndRead + 1;
    EXPECT_EQ(mmioSetInfo(h, &bad, 0), MMSYSERR_INVALPARAM);
    bad.pchNext = info.pchBuffer - 1;
    EXPECT_EQ(mmioSetInfo(h, &bad, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mmioAdvance(h, &bad, MMIO_READ), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 0) << "a refused pointer moves nothing";
    // Writing is refused in both variants, even for the memory block, which was opened with
    // MMIO_READWRITE.
    EXPECT_EQ(mmioAdvance(h, nullptr, MMIO_WRITE), MMIOERR_CANNOTWRITE);
}

INSTANTIATE_TEST_SUITE_P(Source, Mmio, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Memory" : "File"; });

TEST(MmioOpen, RefusalsSayWhy)
{
    MMIOINFO info{};
    // Starts from a value other than the expected code, so the check shows that the failed open
    // stored its reason.
    info.wErrorRet = 1;
    EXPECT_EQ(mmioOpenA(const_cast<char*>("/nonexistent/dir/file.wav"), &info, MMIO_READ), nullptr);
    EXPECT_EQ(info.wErrorRet, static_cast<UINT>(MMIOERR_FILENOTFOUND));

    // Files are read only here.
    const std::string self = "/proc/self/exe";
    info = MMIOINFO{};
    EXPECT_EQ(mmioOpenA(const_cast<char*>(self.c_str()), &info, MMIO_WRITE), nullptr);
    EXPECT_EQ(info.wErrorRet, static_cast<UINT>(MMIOERR_CANNOTOPEN));

    info = MMIOINFO{};
    info.fccIOProc = FOURCC_MEM;
    EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr) << "a memory block needs its bytes";
    EXPECT_EQ(info.wErrorRet, static_cast<UINT>(MMIOERR_CANNOTOPEN));

    EXPECT_EQ(mmioClose(nullptr, 0), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(mmioRead(nullptr, nullptr, 4), -1);
    EXPECT_EQ(mmioSeek(nullptr, 0, SEEK_SET), -1);
}

TEST(MmioOpen, FileNamesUseBackslashes)
{
    char pattern[] = "/tmp/mmio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    FILE* f = std::fopen((dir + "/Sound.wav").c_str(), "wb");
    std::fputs("RIFF", f);
    std::fclose(f);
    // Mixes forward slashes with one backslash, so both separators must work within one name. The
    // file holds 4 bytes, and asking for 8 returns just those.
    std::string name = dir + "\\Sound.wav";
    HMMIO h = mmioOpenA(name.data(), nullptr, MMIO_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ReadAll(h, 8), "RIFF");
    mmioClose(h, 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
