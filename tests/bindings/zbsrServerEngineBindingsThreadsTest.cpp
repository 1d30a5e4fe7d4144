// Scripts of the server script engine working on one server engine while
// other threads work on it too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "bindings/zbsscrServerScriptingEngine.h"

namespace {

// A server script engine of its own over the fixture's server engine, with
// what its script writes.
struct TScriptRun {
  TScriptRun(TzbServerEngine* aEngine, const std::string& aText) {
    Cache = new TzbSimpleOutputCache(Root);
    Cache->SetOnFlush([this](TObject*, const std::string& aOut) { Out += aOut; });
    Scripts = new TzbServerScriptEngine(Root);
    Scripts->SetOutput(Cache);
    Scripts->SetServerEngine(aEngine);
    TStringList lines;
    lines.SetText(aText);
    Scripts->SetScript(lines);
  }
  ~TScriptRun() { Root->Free(); }
  TzbComponent* Root = new TzbComponent(nullptr);
  TzbSimpleOutputCache* Cache = nullptr;
  TzbServerScriptEngine* Scripts = nullptr;
  std::string Out;
};

class ServerEngineScriptThreads : public TEngineTest {};

// While another session builds and deletes tables in a folder, a script
// lists the folder: every list is whole (the table that stays is always in
// it, nothing else but the builder's tables) and no call fails.
TEST_F(ServerEngineScriptThreads, AFolderListingWhileAnotherSessionBuildsAndDeletesTables) {
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  ASSERT_EQ(db->Folder()->sfTableBuild(false, "Fixed", "", false, &dict, tsPersistent), 0u);

  std::atomic<bool> stop{false};
  std::atomic<int> built{0};
  std::atomic<uint32_t> failure{0};
  TzbServerSession* other = nullptr;
  ASSERT_EQ(OpenSession(other, "builder"), 0u);
  std::thread builder([&] {
    TzbServerDatabase* otherDb = nullptr;
    if (const uint32_t r = OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, other)) {
      failure = r;
      built = -1;
      return;
    }
    for (int i = 0; !stop.load(); ++i) {
      const std::string name = "T" + std::to_string(i % 4);
      uint32_t r = otherDb->Folder()->sfTableBuild(false, name, "", false, &dict, tsPersistent);
      if (r == 0) r = otherDb->TableDelete(name, "");
      if (r && !failure) failure = r;
      built.fetch_add(1);
    }
    TzbAbstractServerObject::FreeObject(otherDb);
  });
  // The script starts once the builder has been round once.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (built.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();

  TScriptRun run(fEngine.get(),
                 "var L: TStringList; i, j, bad: Integer;\n"
                 "begin\n"
                 "  bad := 0;\n"
                 "  L := TStringList.Create;\n"
                 "  try\n"
                 "    for i := 1 to 100 do begin\n"
                 "      if Folder.sfTableGetList(L) <> 0 then bad := bad + 1;\n"
                 "      if L.IndexOf('Fixed') < 0 then bad := bad + 1;\n"
                 "      for j := 0 to L.Count - 1 do\n"
                 "        if (L[j] <> 'Fixed') and (Copy(L[j], 1, 1) <> 'T') then bad := bad + 1;\n"
                 "    end;\n"
                 "  finally\n"
                 "    L.Free;\n"
                 "  end;\n"
                 "  Output.Write(IntToStr(bad));\n"
                 "end.");
  run.Scripts->SetOnAddVariable([](TzbScript& aScript) { aScript.AddRegisteredVariable("Folder", "TzbServerFolder"); });
  run.Scripts->SetOnInitVariable([&](TzbScript& aScript) { aScript.SetVarToInstance("Folder", db->Folder()); });
  const bool ran = run.Scripts->Process();
  stop = true;
  builder.join();
  EXPECT_TRUE(ran) << run.Out;
  EXPECT_EQ(run.Out, "0");
  EXPECT_GT(built.load(), 0);
  EXPECT_EQ(failure.load(), 0u);
  // With the builder done, only the table that stays is left.
  TStringList names;
  ASSERT_EQ(db->Folder()->sfTableGetList(names), 0u);
  EXPECT_EQ(names.Text(), "Fixed\r\n");
  TzbAbstractServerObject::FreeObject(db);
  TzbAbstractServerObject::FreeObject(other);
}

// Two scripts, each on its own thread with its own script engine, open
// sessions of one server engine, add passwords, read its settings and close
// its inactive tables; each ends with every session it opened closed.
TEST_F(ServerEngineScriptThreads, TwoScriptsOnTwoThreadsWorkOnOneServerEngine) {
  const int before = fEngine->SessionCount();
  auto script = [](const std::string& aUser) {
    return "var S: TzbAbstractSession; i, n: Integer;\n"
           "begin\n"
           "  n := 0;\n"
           "  for i := 1 to 40 do begin\n"
           "    ServerEngine.SessionOpen(S, '" + aUser + "', '', 'thread', 5000);\n"
           "    try\n"
           "      if TzbServerSession(S).ssPasswordAdd('k' + IntToStr(i)) = 0 then n := n + 1;\n"
           "      if (ServerEngine.TableCount < 0) or (seoInMemOnly in ServerEngine.Options) then n := -1000;\n"
           "      if ServerEngine.seCloseInactiveTables <> 0 then n := -1000;\n"
           "      if S.UserName + ServerEngine.ServerName <> '" + aUser + "' then n := -1000;\n"
           "    finally\n"
           "      // The run time refuses a freed object even as an out argument.\n"
           "      S.Free;\n"
           "      S := nil;\n"
           "    end;\n"
           "  end;\n"
           "  Output.Write('" + aUser + " ' + IntToStr(n));\n"
           "end.";
  };
  TScriptRun first(fEngine.get(), script("ann"));
  TScriptRun second(fEngine.get(), script("ben"));
  bool ran[2] = {false, false};
  std::thread a([&] { ran[0] = first.Scripts->Process(); });
  std::thread b([&] { ran[1] = second.Scripts->Process(); });
  a.join();
  b.join();
  EXPECT_TRUE(ran[0]) << first.Out;
  EXPECT_TRUE(ran[1]) << second.Out;
  EXPECT_EQ(first.Out, "ann 40");
  EXPECT_EQ(second.Out, "ben 40");
  EXPECT_EQ(fEngine->SessionCount(), before);
}

}  // namespace
