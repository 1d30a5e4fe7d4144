#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/web/zbwsTestSupport.h"

namespace {

// What the test processor saw and does, for the one page it serves.
struct TPageScript {
  // Write is the default, so resetting the script to an empty value gives a page that succeeds.
  enum TAction { Write, Raise, DeleteResult } Action = Write;
  std::string FileName;
  std::string Params;
  std::string ResultFile;
};
// Global because the registry takes a plain function that makes the processor: a test has no
// object of its own to hand the script to.
TPageScript gPage;

class TTestProcessor : public TzbWebScriptProcessor {
 public:
  using TzbWebScriptProcessor::TzbWebScriptProcessor;
  int32_t ProcessFile(const std::string& aFileName, const std::string& aParams, const std::string& aResultFile,
                      TzbHTTPRequest*) override {
    gPage.FileName = aFileName;
    gPage.Params = aParams;
    gPage.ResultFile = aResultFile;
    switch (gPage.Action) {
      case TPageScript::Write:
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the server goes on to send it.
        std::ofstream(aResultFile) << "<p>" << aParams << "</p>";
        break;
      case TPageScript::Raise:
        // The lone CR is deliberate: the reply is expected to show it as "<BR>".
        throw Exception("line one\rline two");
      case TPageScript::DeleteResult:
        std::filesystem::remove(aResultFile);
        break;
    }
    return 0;
  }
};

std::unique_ptr<TzbWebScriptProcessor> NewTestProcessor(TzbHTTPRequest* aRequest) {
  return std::make_unique<TTestProcessor>(aRequest);
}

struct TProcessorFixture : ::testing::Test {
  TProcessorFixture() {
    TzbProcessorRegistry::Register(".tpage", &NewTestProcessor);
    Server.SetBaseDir(Scratch.DocRoot);
    Scratch.Write("sub/a b.tpage", "page source");
    // Clears what the previous test's page recorded along with its action.
    gPage = {};
    // The result files go to "Spool" of the current folder.
    Previous = std::filesystem::current_path();
    std::filesystem::create_directories(Scratch.Root + "/work/Spool");
    std::filesystem::current_path(Scratch.Root + "/work");
  }
  // The body runs before the members are destroyed, so the process has already left the scratch
  // folder when Scratch goes.
  ~TProcessorFixture() override {
    std::filesystem::current_path(Previous);
    TzbProcessorRegistry::Unregister(".tpage");
  }
  // Pass an adapter to make the sending fail or to look at the connection afterwards; without one
  // a local adapter serves the request.
  TReply Get(const std::string& aPath, TFakeAdapter* aAdapter = nullptr) {
    TFakeAdapter local;
    TFakeAdapter& adapter = aAdapter ? *aAdapter : local;
    Server.ServeRequests(adapter, "GET " + aPath + " HTTP/1.1\r\n\r\n");
    return TReply(adapter.Sent);
  }
  bool SpoolEmpty() const { return std::filesystem::is_empty(Scratch.Root + "/work/Spool"); }
  TScratch Scratch;
  TTestWebServer Server;
  std::filesystem::path Previous;
};

TEST(WebProcessorRegistry, ASecondProcessorForAnExtensionIsRefused) {
  TzbProcessorRegistry::Register(".Once", &NewTestProcessor);
  // Registered as ".Once" and found as ".ONCE": the lookup ignores case, and the refusal below
  // names the extension in lower case.
  EXPECT_EQ(TzbProcessorRegistry::FindProcessor(".ONCE"), &NewTestProcessor);
  EXPECT_EQ(TzbProcessorRegistry::FindProcessor(".twice"), nullptr);
  try {
    TzbProcessorRegistry::Register(".once", &NewTestProcessor);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The extension \".once\" is already registered");
  }
  TzbProcessorRegistry::Unregister(".once");
  EXPECT_EQ(TzbProcessorRegistry::FindProcessor(".Once"), nullptr);
}

TEST_F(TProcessorFixture, APageRunsOnItsCheckedPathAndItsResultIsSentThenDeleted) {
  // The path's %20 becomes a blank. In the query %41 becomes "A" and "+" a blank, so the page gets
  // "?q=A 1" with its question mark kept.
  const TReply reply = Get("/sub/a%20b.tpage?q=%41+1");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_TRUE(reply.Has("Content-type: text/html"));
  EXPECT_EQ(reply.Body, "<p>?q=A 1</p>");
  EXPECT_TRUE(reply.Has("Content-length: " + std::to_string(reply.Body.size())));
  // canonical resolves links on the way, so the comparison also holds where the temporary folder
  // is reached through one.
  EXPECT_EQ(gPage.FileName, std::filesystem::canonical(Scratch.DocRoot + "sub/a b.tpage").string());
  EXPECT_EQ(std::filesystem::path(gPage.ResultFile).parent_path(),
            std::filesystem::canonical(Scratch.Root + "/work/Spool"));
  EXPECT_EQ(std::filesystem::path(gPage.ResultFile).filename().string().substr(0, 3), "tmp");
  EXPECT_EQ(std::filesystem::status(gPage.ResultFile).type(), std::filesystem::file_type::not_found);
  EXPECT_TRUE(SpoolEmpty());
}

TEST_F(TProcessorFixture, AFailingOrEmptyPageLeavesNoResultFile) {
  gPage.Action = TPageScript::Raise;
  const TReply raised = Get("/sub/a%20b.tpage");
  EXPECT_EQ(raised.Status, 500);
  EXPECT_EQ(raised.Body, "line one<BR>line two");
  EXPECT_TRUE(SpoolEmpty());

  // A page that ends normally but leaves no result counts as not found, unlike the 500 of a page
  // that raises.
  gPage.Action = TPageScript::DeleteResult;
  EXPECT_EQ(Get("/sub/a%20b.tpage").Status, 404);
  EXPECT_TRUE(SpoolEmpty());

  // The peer goes while the result is sent.
  gPage.Action = TPageScript::Write;
  TFakeAdapter failing;
  failing.FailStreams = true;
  Get("/sub/a%20b.tpage", &failing);
  EXPECT_TRUE(failing.Closed);
  EXPECT_TRUE(SpoolEmpty());
}

TEST_F(TProcessorFixture, WithoutSpoolTheTemporaryFolderServesAndWithoutBothThePageFails) {
  // remove takes a folder only while it is empty, so a leftover result file would make this line
  // throw.
  std::filesystem::remove(Scratch.Root + "/work/Spool");
  const char* saved = std::getenv("TMPDIR");
  // The text is copied because setenv may invalidate what getenv returned; afterwards the pointer
  // just tells whether the variable was set at all.
  const std::string savedValue = saved ? saved : "";
  std::filesystem::create_directories(Scratch.Root + "/tmp");
  ::setenv("TMPDIR", (Scratch.Root + "/tmp").c_str(), 1);
  EXPECT_EQ(Get("/sub/a%20b.tpage").Status, 200);
  EXPECT_EQ(std::filesystem::path(gPage.ResultFile).parent_path(), std::filesystem::path(Scratch.Root + "/tmp"));
  ::setenv("TMPDIR", (Scratch.Root + "/none").c_str(), 1);
  const TReply failed = Get("/sub/a%20b.tpage");
  if (saved)
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(failed.Status, 500);
  EXPECT_EQ(failed.Body, "Spool directory does not exist");
}

TEST(WebTempFileStream, TheFileGoesWithTheStream) {
  TScratch scratch;
  const std::string path = scratch.Root + "/t";
  // Closed at the end of the statement, so the file is on disk before the stream opens it, and
  // opening it for reading alone is enough to have it removed.
  std::ofstream(path) << "x";
  { TzbTempFileStream stream(path, fmOpenRead); }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
