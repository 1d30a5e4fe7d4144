/*
 * Checks how BLOBs that only name an external file are added, measured and read through the
 * engine. Adding stores a name, while Length and Read open the file and report trouble as a result
 * code instead of an exception. The tests therefore put files on disk, add names with AddFile, and
 * look at the code and the bytes that come back. The enabled switch and the root list are global
 * settings, checked again at each access, so their order relative to the reads matters.
 */
#include "storage/zbsrBlobEngineBase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/storage/zbBlobTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

// File BLOBs through the default engine: the switch, the allowed folders
// and the results of reading an external file.
class FileBlobTest : public TBlobTableTest {
 protected:
  FileBlobTest() : TBlobTableTest("zb1xDefault"), fOutside("zbFileBlobOutside") {}

  static void Put(const std::string& aPath, const std::string& aBytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the engine opens it.
    std::ofstream(aPath, std::ios::binary) << aBytes;
  }
  int64_t AddFile(const std::string& aName) {
    int64_t nr = 0;
    fEngine->AddFileBlob(fTrans.get(), aName, nr);
    return nr;
  }
  uint32_t LengthResult(int64_t aNr) {
    uint32_t result = 0;
    Length(aNr, &result);
    return result;
  }
  uint32_t ReadResult(int64_t aNr) {
    uint32_t result = 0;
    Read(aNr, 0, 100, &result);
    return result;
  }

  TDiskTable fOutside;  // a folder that is neither the table's nor a root
};

TEST_F(FileBlobTest, FileBlobsAreOffByDefaultAndTheRefusalIsLogged) {
  EXPECT_FALSE(zbFileBlobsEnabled());
  int64_t nr = 0;
  EXPECT_EQ(15440u, zbErrorCodeOf([&] { fEngine->AddFileBlob(fTrans.get(), "data.bin", nr); }));
  EXPECT_EQ(0, nr);
  ASSERT_EQ(1u, fLog.Lines.size());
  EXPECT_TRUE(zbContains(fLog.Lines[0], "data.bin")) << fLog.Lines[0];

  // One added while they were on answers with a result code once they are off.
  Put(fDir + "/data.bin", "0123456789");
  zbSetFileBlobsEnabled(true);
  nr = AddFile("data.bin");
  zbSetFileBlobsEnabled(false);
  EXPECT_EQ(15440u, LengthResult(nr));
  EXPECT_EQ(15440u, ReadResult(nr));
  // One line from the refused add plus one each from the refused Length and Read.
  EXPECT_EQ(3u, fLog.Lines.size());
}

TEST_F(FileBlobTest, ARelativeNameReadsFromTheTablesFolder) {
  zbSetFileBlobsEnabled(true);
  Put(fDir + "/data.bin", "0123456789");
  const int64_t nr = AddFile("data.bin");
  std::string name;
  EXPECT_TRUE(fEngine->IsFileBlob(fTrans.get(), nr, name));
  EXPECT_EQ("data.bin", name);
  // Starts at 99 so that the zero below proves success is written, not merely left over.
  uint32_t result = 99;
  EXPECT_EQ(10u, Length(nr, &result));
  EXPECT_EQ(0u, result);
  EXPECT_EQ("0123456789", Read(nr, 0, 100, &result));
  EXPECT_EQ(0u, result);
  // Starting at 50 in a 10-byte file is an empty read, not an error.
  EXPECT_EQ("", Read(nr, 50, 100, &result));
  EXPECT_EQ(0u, result);
  EXPECT_EQ("3456", Read(nr, 3, 4));
  EXPECT_EQ(10502u, zbErrorCodeOf([&] { Write(nr, 0, "x"); }));
  EXPECT_FALSE(fEngine->FreeBlob(fTrans.get(), nr));

  // Adding does not look for the file; its absence shows only on access.
  const int64_t missing = AddFile("missing.bin");
  EXPECT_EQ(15440u, LengthResult(missing));
  EXPECT_EQ(15440u, ReadResult(missing));
}

TEST_F(FileBlobTest, NamesOutsideTheAllowedFoldersAreRefusedOnTheOpenedFile) {
  zbSetFileBlobsEnabled(true);
  const std::string outside = fOutside.fDir + "/secret.txt";
  Put(outside, "secret");
  std::filesystem::create_symlink(outside, fDir + "/link.txt");
  std::filesystem::create_directory(fDir + "/sub");
  // A plain open for reading blocks on a FIFO without a writer, so this case also shows that the
  // engine does not hang.
  ASSERT_EQ(0, mkfifo((fDir + "/fifo").c_str(), 0600));
  struct TCase {
    const char* Name;
    std::string FileName;
  };
  // The dot-dot name reaches the file only because both folders have the same parent.
  const TCase cases[] = {
      {"absolute name elsewhere", outside},
      {"dot-dot out of the folder", "../" + std::filesystem::path(fOutside.fDir).filename().string() + "/secret.txt"},
      {"link leading out", "link.txt"},
      {"link under a sub-folder name", "sub/../link.txt"},
      {"a FIFO", "fifo"},
      {"a folder", "sub"},
  };
  for (const TCase& c : cases) {
    const int64_t nr = AddFile(c.FileName);
    EXPECT_EQ(15440u, LengthResult(nr)) << c.Name;
    EXPECT_EQ(15440u, ReadResult(nr)) << c.Name;
    EXPECT_EQ("", Read(nr)) << c.Name;
  }
  EXPECT_FALSE(fLog.Lines.empty());

  // A configured root admits the folder, but still nothing outside it.
  zbSetFileBlobRoots({fOutside.fDir + "/"});
  const int64_t nr = AddFile(outside);
  EXPECT_EQ("secret", Read(nr));
  EXPECT_EQ("", Read(AddFile("link.txt"))) << "a link is followed only within the folder it is named in";
  // The BLOB that was readable a moment ago is refused, as its file lies above the new root.
  zbSetFileBlobRoots({fOutside.fDir + "/sub"});
  EXPECT_EQ(15440u, ReadResult(nr));
}

TEST_F(FileBlobTest, AFileOf4GBOrMoreGivesAResultCode) {
  zbSetFileBlobsEnabled(true);
  const std::string path = fDir + "/huge.bin";
  Put(path, "");
  std::error_code error;
  // 2^32 bytes is the first size that 32 bits cannot hold; extending the file writes no data where
  // sparse files are supported.
  std::filesystem::resize_file(path, uint64_t{1} << 32, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GB here";
  const int64_t nr = AddFile("huge.bin");
  EXPECT_EQ(15490u, LengthResult(nr));
  EXPECT_EQ(15490u, ReadResult(nr));
}

}  // namespace
