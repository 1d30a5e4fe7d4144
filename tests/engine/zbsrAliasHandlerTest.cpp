#include "engine/zbsrAliasHandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "tests/zbTestSupport.h"
#include "tests/zbTestConfiguration.h"

namespace fs = std::filesystem;

namespace {

using THandler = std::unique_ptr<TzbSimpleAliasHandler>;

THandler NewHandler() {
  THandler handler(new TzbSimpleAliasHandler(nullptr));
  handler->SetName("Engine_AliasHandler");
  return handler;
}

// "name=path" per alias, in list order.
std::vector<std::string> Aliases(TzbBaseAliasHandler& aHandler) {
  TzbBaseAliasHandler::TzbAliasList list;
  EXPECT_EQ(0u, aHandler.GetList(list));
  std::vector<std::string> result;
  for (const auto& alias : list) result.push_back(alias->adAlias + "=" + alias->adPath);
  return result;
}

class AliasHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zbAliasTestXXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    fDir = templ;
  }
  void TearDown() override { fs::remove_all(fDir); }

  std::string Path(const std::string& aName) const { return fDir + "/" + aName; }

  std::string fDir;
  THandler fHandler = NewHandler();
};

TEST_F(AliasHandlerTest, NamesAreUniqueAndFoundWithoutRegardToCase) {
  EXPECT_EQ(0u, fHandler->Add("Sales", "/data/sales", false));
  EXPECT_EQ(10009u, fHandler->Add("sales", "/data/other", false));
  std::string path = "unchanged";
  EXPECT_EQ(0u, fHandler->GetPath("SALES", path));
  EXPECT_EQ("/data/sales", path);
  EXPECT_TRUE(fHandler->IsAlias("sAlEs"));

  path = "unchanged";
  EXPECT_EQ(10014u, fHandler->GetPath("Orders", path));
  EXPECT_EQ("unchanged", path);
  EXPECT_FALSE(fHandler->IsAlias("Orders"));
  EXPECT_EQ(10014u, fHandler->Delete("Orders"));
  EXPECT_EQ(0u, fHandler->Delete("SALES"));
  EXPECT_TRUE(Aliases(*fHandler).empty());
}

TEST_F(AliasHandlerTest, ListIsSortedIgnoringCaseAndHandsOutCopies) {
  for (const char* name : {"b", "C", "a"}) ASSERT_EQ(0u, fHandler->Add(name, std::string("/") + name, false));
  TzbBaseAliasHandler::TzbAliasList list;
  list.emplace_back(zbNew<TzbAliasDescriptor>());  // the handler appends
  ASSERT_EQ(0u, fHandler->GetList(list));
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ("a", list[1]->adAlias);
  EXPECT_EQ("C", list[3]->adAlias);
  list[1]->adPath = "/changed";
  std::string path;
  ASSERT_EQ(0u, fHandler->GetPath("a", path));
  EXPECT_EQ("/a", path);
}

TEST_F(AliasHandlerTest, ModifyRenamesOrMovesAndKeepsTheAliasWhenRefused) {
  struct TCase {
    const char* Alias;
    const char* NewName;
    const char* NewPath;
    uint32_t Code;
    std::vector<std::string> After;
  };
  const TCase cases[] = {
      // A new name with an empty path keeps the path under the new name.
      {"Sales", "Sales2", "", 0, {"Other=/other", "Sales2=/sales"}},
      // No new name: only the path changes.
      {"Sales", "", "/new", 0, {"Other=/other", "Sales=/new"}},
      // The same name, even with another path: no rename.
      {"Sales", "Sales", "/new", 0, {"Other=/other", "Sales=/new"}},
      // A name differing only in case renames.
      {"Sales", "SALES", "", 0, {"Other=/other", "SALES=/sales"}},
      {"Unknown", "", "/x", 10014, {"Other=/other", "Sales=/sales"}},
      {"Unknown", "X", "", 10014, {"Other=/other", "Sales=/sales"}},
      {"Unknown", "X", "/x", 10014, {"Other=/other", "Sales=/sales"}},
      // A name taken by another alias: refused, and Sales is not lost.
      {"Sales", "other", "/new", 10009, {"Other=/other", "Sales=/sales"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Alias) + " -> " + c.NewName + " " + c.NewPath);
    THandler handler = NewHandler();
    ASSERT_EQ(0u, handler->Add("Sales", "/sales", false));
    ASSERT_EQ(0u, handler->Add("Other", "/other", false));
    EXPECT_EQ(c.Code, handler->Modify(c.Alias, c.NewName, c.NewPath, false));
    EXPECT_EQ(c.After, Aliases(*handler));
  }
}

TEST_F(AliasHandlerTest, EnforcedPathsAreCreatedWithTheirParents) {
  EXPECT_EQ(0u, fHandler->Add("Deep", Path("a/b/c"), true));
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  // A parent in another letter case is used, not doubled.
  EXPECT_EQ(0u, fHandler->Modify("Deep", "", Path("A/B/d"), true));
  EXPECT_TRUE(fs::is_directory(Path("a/b/d")));
  EXPECT_FALSE(fs::exists(Path("A")));
  std::string path;
  ASSERT_EQ(0u, fHandler->GetPath("Deep", path));
  EXPECT_EQ(Path("A/B/d"), path);  // stored as given

  std::ofstream(Path("file")) << "x";
  EXPECT_EQ(9219u, fHandler->Add("Blocked", Path("file/sub"), true));
  EXPECT_FALSE(fHandler->IsAlias("Blocked"));
  EXPECT_EQ(9219u, fHandler->Modify("Deep", "", Path("file/sub"), true));
  ASSERT_EQ(0u, fHandler->GetPath("Deep", path));
  EXPECT_EQ(Path("A/B/d"), path);
  // A rename whose folder cannot be made keeps the alias as it was.
  EXPECT_EQ(9219u, fHandler->Modify("Deep", "Deeper", Path("file/sub"), true));
  EXPECT_EQ(std::vector<std::string>{"Deep=" + Path("A/B/d")}, Aliases(*fHandler));

  // Two folders that differ only in case: a third spelling is not resolved
  // at random, and the message names both.
  fs::create_directory(Path("Data"));
  fs::create_directory(Path("data"));
  EXPECT_EQ(9219u, fHandler->Add("Ambiguous", Path("DATA/sub"), true));
  uint32_t code = 0;
  std::string message;
  EzbBaseException::GetLastConvertedException(code, message);
  EXPECT_EQ(9219u, code);
  EXPECT_TRUE(zbContains(message, "\"" + Path("Data") + "\", \"" + Path("data") + "\"")) << message;
  EXPECT_FALSE(fs::exists(Path("Data/sub")) || fs::exists(Path("data/sub")));
  EXPECT_EQ(0u, fHandler->Add("Exact", Path("data/sub"), true));
  EXPECT_TRUE(fs::is_directory(Path("data/sub")));
}

TEST_F(AliasHandlerTest, InMemoryAndEmptyPathsNeverTouchTheDisk) {
  const fs::path cwd = fs::current_path();
  fs::current_path(fDir);
  EXPECT_EQ(0u, fHandler->Add("Mem", "#Mem", true));
  EXPECT_EQ(0u, fHandler->Add("Empty", "", true));
  EXPECT_EQ(0u, fHandler->Modify("Mem", "", "#Other", true));
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(fDir));
}

TEST_F(AliasHandlerTest, ConfigValueRoundTripsWithoutWarningForMemoryFolders) {
  fs::create_directory(Path("A"));
  ASSERT_EQ(0u, fHandler->Add("B", "#Mem", false));
  ASSERT_EQ(0u, fHandler->Add("A", Path("A"), false));
  TzbBaseServerConfiguration store("");
  TMapConfiguration config(&store);
  fHandler->SaveConfig(config);
  EXPECT_EQ("A=" + Path("A") + ";B=#Mem;", config.Values["Aliases"]);

  THandler loaded = NewHandler();
  ASSERT_EQ(0u, loaded->Add("Stale", "/stale", false));  // loading replaces
  loaded->LoadConfig(config);
  EXPECT_EQ((std::vector<std::string>{"A=" + Path("A"), "B=#Mem"}), Aliases(*loaded));
  EXPECT_EQ(0, store.Errors().Count());

  TzbSettings settings;
  fHandler->GetConfigSettings(settings);
  ASSERT_EQ(1, settings.Count());
  EXPECT_EQ("Aliases", settings.Setting(0).Name());
  EXPECT_EQ(zbstAliases, settings.Setting(0).SettingType());
  EXPECT_EQ("Aliases", settings.Setting(0).PropertyName());
  EXPECT_EQ("", settings.Setting(0).DefaultValue().AsString());
}

TEST_F(AliasHandlerTest, LoadingAMissingFolderWarnsAndStillAdds) {
  TzbBaseServerConfiguration store("");
  TMapConfiguration config(&store);
  // The first value of a name counts; a stray ";" adds nothing.
  config.Values["Aliases"] = "Gone=" + Path("gone") + ";;gone=/elsewhere;Empty=;Here=" + fDir + ";";
  fHandler->LoadConfig(config);
  EXPECT_EQ((std::vector<std::string>{"Empty=", "Gone=" + Path("gone"), "Here=" + fDir}), Aliases(*fHandler));
  EXPECT_EQ("WARNING: Database folder for \"Gone\" does not exist: \"" + Path("gone") + "\r\n" +
                "WARNING: Database folder for \"gone\" does not exist: \"" + Path("gone") + "\r\n",
            store.Errors().Text());
}

// What SaveSettingsToStream wrote, read back by hand.
TEST_F(AliasHandlerTest, StreamHoldsTheAliasesLastFirstAndRoundTrips) {
  ASSERT_EQ(0u, fHandler->Add("A", "/a", false));
  ASSERT_EQ(0u, fHandler->Add("B", "#Mem", false));
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    fHandler->SaveSettingsToStream(writer);
  }
  stream.SetPosition(0);
  {
    TzbReader reader(stream);
    EXPECT_EQ(1, reader.ReadInteger());
    EXPECT_EQ("Engine_AliasHandler", reader.ReadString());
    EXPECT_EQ(1, reader.ReadInteger());
    reader.ReadListBegin();
    std::vector<std::string> items;
    while (!reader.EndOfList()) items.push_back(reader.ReadString());
    reader.ReadListEnd();
    EXPECT_EQ((std::vector<std::string>{"B", "#Mem", "A", "/a"}), items);
  }
  stream.SetPosition(0);
  THandler loaded = NewHandler();
  ASSERT_EQ(0u, loaded->Add("Stale", "/stale", false));
  {
    TzbReader reader(stream);
    loaded->LoadSettingsFromStream(reader);
  }
  EXPECT_EQ((std::vector<std::string>{"A=/a", "B=#Mem"}), Aliases(*loaded));
}

TEST_F(AliasHandlerTest, StreamOfAnotherVersionIsRefusedAfterEmptying) {
  ASSERT_EQ(0u, fHandler->Add("A", "/a", false));
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    writer.WriteInteger(int32_t{1});
    writer.WriteString("Engine_AliasHandler");
    writer.WriteInteger(int32_t{2});
    writer.WriteListBegin();
    writer.WriteString("B");
    writer.WriteString("/b");
    writer.WriteListEnd();
  }
  stream.SetPosition(0);
  TzbReader reader(stream);
  EXPECT_EQ(15498u, zbErrorCodeOf([&] { fHandler->LoadSettingsFromStream(reader); }));
  EXPECT_TRUE(Aliases(*fHandler).empty());
}

// Sessions of many threads use one handler: every add lands once, and every
// list a reader gets is a consistent, sorted copy.
TEST(AliasHandlerThreads, ConcurrentAddAndGetList) {
  THandler handler = NewHandler();
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 150;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&handler, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        const std::string name = "A" + std::to_string(w) + "_" + std::to_string(i);
        EXPECT_EQ(0u, handler->Add(name, "/" + name, false));
        EXPECT_EQ(10009u, handler->Add(name, "/again", false));
        if (i % 3 == 0) {
          EXPECT_EQ(0u, handler->Modify(name, "", "/" + name, false));
        }
      }
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&handler] {
      size_t last = 0;
      for (int i = 0; i < 100; ++i) {
        TzbBaseAliasHandler::TzbAliasList list;
        EXPECT_EQ(0u, handler->GetList(list));
        EXPECT_GE(list.size(), last);
        last = list.size();
        for (size_t k = 0; k < list.size(); ++k) {
          EXPECT_EQ("/" + list[k]->adAlias, list[k]->adPath);
          if (k > 0) {
            EXPECT_LT(list[k - 1]->adAlias, list[k]->adAlias);
          }
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(static_cast<size_t>(kWriters * kPerWriter), Aliases(*handler).size());
}

}  // namespace
