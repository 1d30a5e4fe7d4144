/*
 * Drives the file stream on real files, from plain reads and seeks to share locks, error texts and
 * stream-to-stream copies. The fixture gives each test a new temporary directory and removes it
 * afterwards. Tests prepare their input with WriteFile, whose own stream is closed on return, so
 * neither its lock nor its position affects the streams opened next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/zbStream.h"

namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array: mkdtemp replaces the X characters in place, and the result is the
    // directory's name.
    char tmpl[] = "/tmp/zbStreamTest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fDir = tmpl;
    fFile = fDir + "/data.bin";
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  void WriteFile(const std::string& aContent) {
    TFileStream f(fFile, fmCreate);
    f.WriteBuffer(aContent.data(), static_cast<int32_t>(aContent.size()));
  }

  std::string fDir;
  std::string fFile;
};

}  // namespace

TEST_F(FileStreamTest, WritesSeeksAndReadsBack) {
  WriteFile("hello world");
  TFileStream f(fFile, fmOpenRead);
  EXPECT_EQ(f.Size(), 11);
  EXPECT_EQ(f.Position(), 0);  // Size leaves the position where it was
  EXPECT_EQ(f.Seek(-5, soFromEnd), 6);
  char buf[8] = {};
  // Read may fall short: 8 bytes are asked for, 5 remain after offset 6. At the end it returns 0,
  // while ReadBuffer throws when it can't fill the whole count.
  EXPECT_EQ(f.Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f.Read(buf, 8), 0);
}

TEST_F(FileStreamTest, ReadBufferPastTheEndFails) {
  WriteFile("abc");
  TFileStream f(fFile, fmOpenRead);
  char buf[4];
  try {
    f.ReadBuffer(buf, 4);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

TEST_F(FileStreamTest, CreateTruncatesAndSetSizeCuts) {
  WriteFile("0123456789");
  WriteFile("ab");
  TFileStream f(fFile, fmOpenReadWrite);
  EXPECT_EQ(f.Size(), 2);
  f.SetSize(1);
  EXPECT_EQ(f.Size(), 1);
  // SetSize moves the position to the new end, here from 0 to 1.
  EXPECT_EQ(f.Position(), 1);
}

TEST_F(FileStreamTest, DenyWriteShutsOutWritersNotReaders) {
  WriteFile("keep me");
  {
    TFileStream reader(fFile, fmOpenRead | fmShareDenyWrite);
    TFileStream secondReader(fFile, fmOpenRead | fmShareDenyWrite);
    // The clash shows between streams of one process, which POSIX record locks, owned by the whole
    // process, would not detect.
    EXPECT_THROW(TFileStream(fFile, fmOpenWrite), EFOpenError);
    EXPECT_THROW(TFileStream(fFile, fmCreate), EFCreateError);
    EXPECT_EQ(reader.Size(), 7) << "a refused create must not truncate";
  }
  TFileStream writer(fFile, fmOpenReadWrite);  // locks are gone with the streams
  // The lock works in the other direction too: an open writer, though it named no share mode,
  // keeps out a reader that denies writing.
  EXPECT_THROW(TFileStream(fFile, fmOpenRead | fmShareDenyWrite), EFOpenError);
}

TEST_F(FileStreamTest, OpenErrorsNameTheFile) {
  try {
    TFileStream f(fDir + "/missing", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    // rfind with start 0 is a prefix test; the system's own error text after it is left open.
    EXPECT_EQ(e.Message().rfind("Cannot open file \"" + fDir + "/missing\". ", 0), 0u)
        << e.Message();
  }
}

TEST_F(FileStreamTest, CopyFromCopiesCountOrWholeSource) {
  std::string big(100000, '\0');
  // The bytes repeat only after 256 positions, so a copy from a slightly wrong offset shows up:
  // byte 50 is 350 mod 256 = 94.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteFile(big);
  TFileStream src(fFile, fmOpenRead);
  TFileStream dst(fDir + "/copy.bin", fmCreate);
  src.SetPosition(50);
  EXPECT_EQ(dst.CopyFrom(src, 10), 10);
  EXPECT_EQ(src.Position(), 60);
  EXPECT_EQ(dst.CopyFrom(src, 0), 100000);  // 0: the whole source from its start
  // The second copy lands at the target's position, 10, giving 10 + 100000 bytes.
  EXPECT_EQ(dst.Size(), 100010);
  dst.SetPosition(0);
  std::string back(100010, '\0');
  dst.ReadBuffer(back.data(), 100010);
  EXPECT_EQ(back.substr(0, 10), big.substr(50, 10));
  EXPECT_EQ(back.substr(10), big);
  EXPECT_THROW(dst.CopyFrom(src, 1), EReadError) << "source at its end";
}
