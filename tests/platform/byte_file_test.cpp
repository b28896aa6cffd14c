// Buffered byte files: few platform calls for small reads and writes, correct
// positions when reads, writes and seeks mix, and every failure reported.
#include "platform/byte_file.h"
#include "platform/io_status.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchTest;

class CommonByteFile : public ScratchTest {
protected:
    // Bytes whose value tells their offset (modulo a prime).
    static std::string Pattern(size_t size)
    {
        std::string s(size, '\0');
        for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
        return s;
    }
};

TEST_F(CommonByteFile, SmallReadsAndWritesAreBatched)
{
    const std::string data = Pattern(100000);
    write("in.bin", data);
    dos::ByteFile in;
    ASSERT_TRUE(dos::FileOpen(in, dosAt("in.bin"), dos::OpenMode::Read));
    std::string got;
    char piece[45];
    size_t n;
    while ((n = dos::FileRead(in, piece, sizeof piece)) > 0) got.append(piece, n);
    EXPECT_TRUE(dos::FileClose(in));
    EXPECT_EQ(got, data);
    EXPECT_LE(fake.count(dos::Op::Read), 4);  // two buffers, the end, once more at the end

    dos::ByteFile out;
    ASSERT_TRUE(dos::FileCreate(out, dosAt("out.bin")));
    for (size_t i = 0; i < data.size(); i += 45) {
        ASSERT_TRUE(dos::FileWrite(out, data.data() + i, std::min<size_t>(45, data.size() - i)));
    }
    EXPECT_TRUE(dos::FileClose(out));
    EXPECT_EQ(read("out.bin"), data);
    EXPECT_LE(fake.count(dos::Op::Write), 2);
    EXPECT_EQ(dos::IoResult(), 0);
}

TEST_F(CommonByteFile, SeeksAfterBigReadsDeliverTheRightBytes)
{
    const std::string data = Pattern(300000);
    write("in.bin", data);
    dos::ByteFile f;
    ASSERT_TRUE(dos::FileOpen(f, dosAt("in.bin"), dos::OpenMode::Read));
    std::string buf(200000, '\0');
    ASSERT_EQ(dos::FileRead(f, buf.data(), 10), 10u);
    ASSERT_EQ(dos::FileRead(f, buf.data(), 65526), 65526u);   // empties the buffer
    ASSERT_EQ(dos::FileRead(f, buf.data(), 100000), 100000u); // straight to the caller
    EXPECT_EQ(buf.substr(0, 100000), data.substr(65536, 100000));
    EXPECT_EQ(dos::FilePos(f), 165536u);
    for (uint64_t pos : {120000u, 70000u, 5u, 299990u, 165536u, 0u}) {
        ASSERT_TRUE(dos::FileSeek(f, pos));
        char c[10];
        size_t n = dos::FileRead(f, c, sizeof c);
        EXPECT_EQ(std::string(c, n), data.substr(pos, 10)) << pos;
        EXPECT_EQ(dos::FilePos(f), pos + n);
    }
    EXPECT_EQ(dos::FilePeek(f), static_cast<unsigned char>(data[10]));
    EXPECT_EQ(dos::FileSize(f), data.size());
    dos::FileClose(f);
}

TEST_F(CommonByteFile, ReadsWritesAndCutsMix)
{
    write("f.bin", "0123456789");
    dos::ByteFile f;
    ASSERT_TRUE(dos::FileOpen(f, dosAt("f.bin"), dos::OpenMode::ReadWrite));
    char c[3];
    ASSERT_EQ(dos::FileRead(f, c, 3), 3u);
    ASSERT_TRUE(dos::FileWrite(f, "ab", 2));  // at position 3, after the read
    EXPECT_EQ(dos::FilePos(f), 5u);
    ASSERT_EQ(dos::FileRead(f, c, 2), 2u);
    EXPECT_EQ(std::string(c, 2), "56");
    ASSERT_TRUE(dos::FileSeekEnd(f));
    ASSERT_TRUE(dos::FileWrite(f, "XYZ", 3));
    EXPECT_EQ(dos::FileSize(f), 13u);  // buffered bytes count
    ASSERT_TRUE(dos::FileSeek(f, 8));
    ASSERT_TRUE(dos::FileTruncateHere(f));
    ASSERT_TRUE(dos::FileSync(f));
    EXPECT_TRUE(dos::FileClose(f));
    EXPECT_EQ(read("f.bin"), "012ab567");
    EXPECT_EQ(dos::IoResult(), 0);
}

TEST_F(CommonByteFile, FailuresReachTheStatusAndTheClose)
{
    // A write failing when the buffer goes out: the writes looked fine, the
    // close tells, the status holds the code.
    fake.failNth(dos::Op::Write, 1, dos::kDiskWrite);
    dos::ByteFile out;
    ASSERT_TRUE(dos::FileCreate(out, dosAt("out.bin")));
    EXPECT_TRUE(dos::FileWrite(out, "line\r\n", 6));
    EXPECT_FALSE(dos::FileClose(out));
    EXPECT_EQ(out.error, dos::kDiskWrite);
    EXPECT_EQ(dos::IoResult(), dos::kDiskWrite);
    EXPECT_EQ(read("out.bin"), "");

    // A failing read delivers nothing.
    write("in.bin", "data");
    fake.failNth(dos::Op::Read, 1, dos::kDiskRead);
    dos::ByteFile in;
    ASSERT_TRUE(dos::FileOpen(in, dosAt("in.bin"), dos::OpenMode::Read));
    char c[4];
    EXPECT_EQ(dos::FileRead(in, c, 4), 0u);
    EXPECT_EQ(dos::IoResult(), dos::kDiskRead);
    EXPECT_FALSE(dos::FileClose(in));

    // A failing size: the seek to the end does not happen.
    fake.failNth(dos::Op::Size, 1, dos::kAccessDenied);
    ASSERT_TRUE(dos::FileOpen(in, dosAt("in.bin"), dos::OpenMode::Read));
    EXPECT_FALSE(dos::FileSeekEnd(in));
    EXPECT_EQ(dos::FilePos(in), 0u);
    EXPECT_EQ(dos::IoResult(), dos::kAccessDenied);
    dos::FileClose(in);

    // Opens and creates leave their codes; a closed file is not open (103).
    EXPECT_FALSE(dos::FileOpen(in, dosAt("missing.bin"), dos::OpenMode::Read));
    EXPECT_EQ(dos::IoResult(), dos::kFileNotFound);
    EXPECT_FALSE(dos::FileCreateNew(in, dosAt("IN.BIN")));
    EXPECT_EQ(dos::IoResult(), dos::kFileExists);
    EXPECT_FALSE(dos::FileWrite(in, "x", 1));
    EXPECT_EQ(dos::IoResult(), dos::kNotOpen);
    EXPECT_FALSE(dos::FileErase(dosAt("missing.bin")));
    EXPECT_EQ(dos::IoResult(), dos::kFileNotFound);
    EXPECT_TRUE(dos::FileErase(dosAt("in.bin")));
    EXPECT_EQ(dos::IoResult(), 0);
}

}  // namespace
