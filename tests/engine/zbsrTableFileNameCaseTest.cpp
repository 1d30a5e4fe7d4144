// Table files are found without regard to case; where two files or folders
// differ only in case and the name matches neither exactly, the storage
// layer refuses it with 10009 naming both, instead of opening, deleting or
// renaming one of them at random.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFileHandling.h"
#include "tests/zbTestSupport.h"

namespace fs = std::filesystem;

namespace {

class TableFileNameCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zbNameCaseXXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    fDir = templ;
    fs::create_directory(Path("Data"));
    fs::create_directory(Path("data"));
    std::ofstream(Path("Data/orders.zb1")) << "upper";
    std::ofstream(Path("data/orders.zb1")) << "lower";
    fBufMgr.reset(zbNew<TzbBufferManager>(fDir));
  }
  void TearDown() override {
    fBufMgr.reset();
    fs::remove_all(fDir);
  }

  std::string Path(const std::string& aName) const { return fDir + "/" + aName; }
  bool NamesBoth(const std::string& aMessage) const {
    return zbContains(aMessage, "Name not unique in this context.") &&
           zbContains(aMessage, "\"" + Path("Data") + "\", \"" + Path("data") + "\"");
  }
  // The code and message of opening aName, 0 when it opened.
  uint32_t Open(const std::string& aName, bool aCreate, std::string& aMessage) {
    std::unique_ptr<TzbBaseFile> file(TzbBaseFile::Alloc(true, aName, fBufMgr.get()));
    try {
      file->OpenFile(omReadWrite, smExclusive, false, aCreate);
    } catch (const EzbBaseException& e) {
      aMessage = e.Message();
      return e.GetErrorCode();
    }
    file->CloseFile();
    return 0;
  }

  std::string fDir;
  std::unique_ptr<TzbBufferManager> fBufMgr;
};

TEST_F(TableFileNameCaseTest, AmbiguousFolderIsRefusedByOpenDeleteAndRename) {
  std::string message;
  EXPECT_EQ(10009u, Open(Path("DATA/orders.zb1"), false, message));
  EXPECT_TRUE(NamesBoth(message)) << message;
  message.clear();
  EXPECT_EQ(10009u, Open(Path("DATA/new.zb1"), true, message));  // creating too
  EXPECT_TRUE(NamesBoth(message)) << message;
  EXPECT_FALSE(fs::exists(Path("Data/new.zb1")) || fs::exists(Path("data/new.zb1")));
  // An exact spelling still opens its own file.
  EXPECT_EQ(0u, Open(Path("data/ORDERS.zb1"), false, message));

  EXPECT_EQ(10009u, zbErrorCodeOf([&] { zbDeleteFile(Path("DATA/orders.zb1")); }));
  EXPECT_TRUE(NamesBoth(zbMessageOf([&] { zbMoveFile(Path("DATA/orders.zb1"), Path("data/x.zb1")); })));
  EXPECT_EQ(10009u, zbErrorCodeOf([&] { zbMoveFile(Path("data/orders.zb1"), Path("DATA/x.zb1")); }));
  EXPECT_TRUE(fs::exists(Path("Data/orders.zb1")));
  EXPECT_TRUE(fs::exists(Path("data/orders.zb1")));
  EXPECT_FALSE(fs::exists(Path("data/x.zb1")) || fs::exists(Path("Data/x.zb1")));
}

}  // namespace
