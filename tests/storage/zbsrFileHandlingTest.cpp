/*
 * Runs the file helpers against real files in a temporary folder: delete, move, path building and
 * the size limit. Delete and move are expected to find a file whatever letter case the caller
 * uses, while the as-recorded delete takes the spelling literally. Failures are checked through
 * the error code, the saved errno and the message, which quotes the path as the caller gave it.
 */
#include "storage/zbsrFileHandling.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../zbTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own, so names that differ only in case can't clash with
// leftovers of another test.
class FileHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zbsrHandlingXXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the path is copied to fDir only after
    // the call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    fDir = templ;
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::string Path(const std::string& aName) const { return fDir + "/" + aName; }
  void Touch(const std::string& aName, const std::string& aText = "x") const {
    std::ofstream(Path(aName)) << aText;
  }

  std::string fDir;
};

TEST_F(FileHandlingTest, DeleteFindsTheFileWithoutRegardToCase) {
  Touch("Orders.zb1");
  zbDeleteFile(Path("ORDERS.ZB1"));
  EXPECT_FALSE(fs::exists(Path("Orders.zb1")));
}

// A name the caller made itself is taken as spelled: another spelling is
// another file, and its absence fails as any delete does.
TEST_F(FileHandlingTest, DeleteAsRecordedTakesTheNameAsSpelled) {
  Touch("Orders.zb1");
  Touch("7.n$2");
  try {
    zbDeleteFileAsRecorded(Path("ORDERS.ZB1"));
    // Unlike FAIL, this does not leave the test, so the checks after the catch block still run.
    ADD_FAILURE() << "no exception";
  } catch (const EzbFileManagementException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15393u);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
    EXPECT_TRUE(zbContains(e.Message(), "DeleteFile (\"" + Path("ORDERS.ZB1") + "\")")) << e.Message();
  }
  EXPECT_TRUE(fs::exists(Path("Orders.zb1")));
  zbDeleteFileAsRecorded(Path("7.n$2"));
  EXPECT_FALSE(fs::exists(Path("7.n$2")));
}

TEST_F(FileHandlingTest, DeleteFailureCarriesActionAndErrno) {
  try {
    zbDeleteFile(Path("missing.zb1"));
    FAIL() << "no exception";
  } catch (const EzbFileManagementException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15393u);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
    EXPECT_TRUE(zbContains(e.Message(), "DeleteFile (\"" + Path("missing.zb1") + "\")")) << e.Message();
  }
}

TEST_F(FileHandlingTest, MoveRenamesAndRefusesToReplace) {
  Touch("a.zb1", "1");
  Touch("b.zb1", "2");
  try {
    // The target differs from the existing b.zb1 only in case and still counts as taken, hence
    // EEXIST.
    zbMoveFile(Path("a.zb1"), Path("B.ZB1"));
    FAIL() << "replaced an existing file";
  } catch (const EzbFileManagementException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15394u);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(EEXIST));
    EXPECT_TRUE(zbContains(e.Message(), "RenameFile (from \"" + Path("a.zb1") + "\" to \"" +
                                            Path("B.ZB1") + "\")"))
        << e.Message();
  }
  // This also shows that the refused move left a.zb1 in place, since it is the source here.
  zbMoveFile(Path("A.zb1"), Path("c.zb1"));
  EXPECT_TRUE(fs::exists(Path("c.zb1")));
  // A change of letter case only renames the file to the new spelling.
  zbMoveFile(Path("c.zb1"), Path("C.zb1"));
  EXPECT_TRUE(fs::exists(Path("C.zb1")));
  EXPECT_FALSE(fs::exists(Path("c.zb1")));
}

TEST(FileHandlingNames, JoinPathAndMakeFileName) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
      {"", "t.zb1", "t.zb1"},
      {"/data", "t.zb1", "/data/t.zb1"},
      {"/data/", "t.zb1", "/data/t.zb1"},
      {"/", "t.zb1", "/t.zb1"},
  };
  for (const Case& c : cases) EXPECT_EQ(zbJoinPath(c.dir, c.name), c.joined);
  EXPECT_EQ(zbMakeFileName("Customers", "zb1"), "Customers.zb1");
}

TEST_F(FileHandlingTest, MaxFileSizeOfAPathNotYetCreated) {
  const int64_t folder = zbCalcMaxFileSize(fDir);
  EXPECT_GT(folder, 0);
  // None of these path parts exists, so the answer has to come from the nearest existing folder
  // above, which is fDir.
  EXPECT_EQ(zbCalcMaxFileSize(Path("not/yet/there.zb1")), folder);
}

}  // namespace
