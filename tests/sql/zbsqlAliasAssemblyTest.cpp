// The alias statements, USE, ALTER SYSTEMPASSWORD and CREATE and DROP
// ASSEMBLY run from text over a real server engine: what each changes in the
// server's alias list, the proxy's default database, the routine tables and
// the process-wide resolver hub, and the refusals that change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionaryTables.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {

using zbProxyTest::TFailure;
using K = TzbSqlRoutineKind;

class TSqlDefinitionRunTest : public zbDataDefTest::TWithSqlEngine<zbDataDefTest::TDataDefTest> {
 protected:
  std::string AliasPath(const std::string& aName) {
    std::string path;
    return fSession->AliasGetPath(aName, path) == 0 ? path : "none";
  }

};

// --- Aliases and USE ---------------------------------------------------------

TEST_F(TSqlDefinitionRunTest, AliasStatementsChangeTheServersAliasesAndReturnTheSessionsCodes) {
  const std::string made = fTemp.Path() + "/made/below";
  struct TCase {
    std::string Text;
    std::string Outcome;
  } const cases[] = {
      {"CREATE ALIAS a FROM '" + made + "' ENFORCE", ""},
      {"CREATE ALIAS h FROM '#kept' ENFORCE", ""},
      {"CREATE ALIAS m FROM MEMORY", ""},
      {"CREATE ALIAS m FROM MEMORY", "code 10009"},
      {"DROP ALIAS IF EXISTS nowhere", ""},
      {"DROP ALIAS nowhere", "code 10014"},
      {"ALTER ALIAS nowhere SET NAME TO b", "code 10014"},
      {"ALTER ALIAS a SET NAME TO b", ""},
      {"ALTER ALIAS b SET PATH TO '" + fTemp.Path() + "'", ""},
      {"ALTER ALIAS b SET PATH TO MEMORY",
       "ALTER ALIAS b SET PATH TO MEMORY is not supported: drop the alias and create it FROM MEMORY"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Outcome(c.Text), c.Outcome) << c.Text;
  EXPECT_TRUE(std::filesystem::is_directory(made));
  EXPECT_FALSE(std::filesystem::exists("#kept"));
  EXPECT_EQ(AliasPath("h"), "#kept");
  EXPECT_EQ(AliasPath("m").rfind("#memorydb", 0), 0u) << AliasPath("m");
  // SET NAME kept the path, SET PATH the name; the refused change left it.
  EXPECT_EQ(AliasPath("a"), "none");
  EXPECT_EQ(AliasPath("b"), fTemp.Path());
  EXPECT_EQ(Outcome("DROP ALIAS b"), "");
  EXPECT_EQ(AliasPath("b"), "none");
}

TEST_F(TSqlDefinitionRunTest, AnInMemoryAliasReadBackFromItsRecordStaysInMemory) {
  auto compiled = std::make_unique<TzbSqlCompiled>("CREATE ALIAS r FROM MEMORY");
  auto* node = dynamic_cast<TzbSqlCREATEALIAS*>(&compiled->Statement());
  ASSERT_NE(node, nullptr);
  std::unique_ptr<TzbSqlCREATEALIAS> copy = zbDataDefDetail::StreamCopy(node, nullptr);
  copy->SetDatabase(fProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  EXPECT_EQ(copy->Execute(Context.get(), live, cursor, read, affected), 0u);
  EXPECT_EQ(AliasPath("r").rfind("#memorydb", 0), 0u) << AliasPath("r");
}

TEST_F(TSqlDefinitionRunTest, UseSetsTheDefaultDatabaseAndDefaultAliasClearsIt) {
  EXPECT_EQ(ExecuteAlone("USE other"), 0u);
  EXPECT_EQ(fProxy->DefaultDatabaseStr(), "other");
  EXPECT_EQ(ExecuteAlone("USE DEFAULT_ALIAS"), 0u);
  EXPECT_EQ(fProxy->DefaultDatabaseStr(), "");
  // Binding already sets it, so the batch's later statements bind there.
  auto compiled = std::make_unique<TzbSqlCompiled>("USE bound");
  compiled->Block->SetDatabase(fProxy);
  compiled->Statement().Bind(false, Context.get());
  EXPECT_EQ(fProxy->DefaultDatabaseStr(), "bound");
}

TEST_F(TSqlDefinitionRunTest, UseInsideAProcedureHoldsForTheRestOfItsBodyOnly) {
  ASSERT_EQ(Outcome("CREATE PROCEDURE p () BEGIN USE inner_db; END"), "");
  ASSERT_EQ(ExecuteAlone("USE outer_db"), 0u);
  std::unique_ptr<TzbSqlRootNode> node =
      fProxy->PsmDictionary()->StoredProcsResolver().LoadProcedure(fProxy, "p", nullptr, false);
  auto* procedure = dynamic_cast<TzbSqlCREATEPROC*>(node.get());
  ASSERT_NE(procedure, nullptr);
  procedure->SetDatabase(fProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  EXPECT_EQ(procedure->ExecuteBody(Context.get(), nullptr, live, cursor, read, affected), 0u);
  EXPECT_EQ(fProxy->DefaultDatabaseStr(), "outer_db");
}

// --- ALTER SYSTEMPASSWORD ----------------------------------------------------

// Fails the change of the third table it is asked to change.
class TFailingPasswordDictionary : public TzbSqlTablePSMDictionary {
 public:
  using TzbSqlTablePSMDictionary::TzbSqlTablePSMDictionary;
  int Calls = 0;

 protected:
  uint32_t ChangeTablePassword(K aKind, const std::string& aPassword) override {
    if (++Calls == 3) return 9999;
    return TzbSqlTablePSMDictionary::ChangeTablePassword(aKind, aPassword);
  }
};

void Store(TzbSqlPSMDictionary& aDictionary, K aKind, const std::string& aName, const std::string& aCode) {
  TzbSqlPSMDictionaryHold hold(aDictionary);
  std::unique_ptr<TStream> stream = aKind == K::Procedure  ? aDictionary.ProcedureAddBegin(aName)
                                    : aKind == K::Function ? aDictionary.FunctionAddBegin(aName)
                                    : aKind == K::View     ? aDictionary.ViewAddBegin(aName)
                                                           : aDictionary.TriggerAddBegin(aName);
  stream->WriteBuffer(aCode.data(), static_cast<int32_t>(aCode.size()));
  switch (aKind) {
    case K::Procedure: aDictionary.ProcedureAddEnd(aName, "", u"", *stream); break;
    case K::Function: aDictionary.FunctionAddEnd(aName, "", u"", *stream); break;
    case K::View: aDictionary.ViewAddEnd(aName, "", u"", *stream); break;
    default: aDictionary.TriggerAddEnd(aName, "T", "", u"", *stream); break;
  }
}

std::string Load(TzbSqlPSMDictionary& aDictionary, K aKind, const std::string& aName) {
  TzbSqlPSMDictionaryHold hold(aDictionary);
  std::unique_ptr<TStream> stream = aKind == K::Procedure  ? aDictionary.ProcedureLoadBegin(aName)
                                    : aKind == K::Function ? aDictionary.FunctionLoadBegin(aName)
                                    : aKind == K::View     ? aDictionary.ViewLoadBegin(aName)
                                                           : aDictionary.TriggerLoadBegin(aName);
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

constexpr K kKinds[] = {K::Procedure, K::Function, K::Trigger, K::View};

TEST_F(TSqlDefinitionRunTest, ATableFailingItsPasswordChangePutsTheOthersBackAndRaisesTheFirstError) {
  for (K kind : kKinds) Store(*fProxy->PsmDictionary(), kind, "r", "code-" + std::to_string(static_cast<int>(kind)));
  {
    TFailingPasswordDictionary failing(fProxy, dmPersistant);
    const TFailure failure = zbProxyTest::FailureOf([&] { failing.ChangeSystemPassword("", "new-key-5150"); });
    EXPECT_EQ(failure.Code, 9999u);
    EXPECT_NE(failure.Text.find("$SQL$TRIGGERS"), std::string::npos) << failure.Text;
    EXPECT_EQ(failure.Text.find("new-key-5150"), std::string::npos) << failure.Text;
    EXPECT_EQ(failing.Calls, 5);  // three forward, two back
    for (K kind : kKinds) EXPECT_EQ(Load(failing, kind, "r"), "code-" + std::to_string(static_cast<int>(kind)));
  }
  // Every table opens again with the engine's key.
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  auto* again = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
  for (K kind : kKinds)
    EXPECT_EQ(Load(*again->PsmDictionary(), kind, "r"), "code-" + std::to_string(static_cast<int>(kind)));
  delete again;
  TzbAbstractServerObject::FreeObject(session);
}

TEST_F(TSqlDefinitionRunTest, AlterSystemPasswordChangesEveryTableAndIsRefusedWhenDisabled) {
  Store(*fProxy->PsmDictionary(), K::Procedure, "kept", "bytes");
  EXPECT_EQ(Outcome("ALTER SYSTEMPASSWORD TO ''"), "The system password must not be empty");
  EXPECT_EQ(Outcome("ALTER SYSTEMPASSWORD TO 'fresh-key-42' ENCRYPTION ENGINE 'zb1xdefault'"), "");
  EXPECT_EQ(Load(*fProxy->PsmDictionary(), K::Procedure, "kept"), "bytes");
  fSql->SetSqlSystemPassword("fresh-key-42");
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  auto* fresh = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
  EXPECT_EQ(Load(*fresh->PsmDictionary(), K::Procedure, "kept"), "bytes");
  delete fresh;
  auto* disabled = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0, dmDisabled);
  uint32_t code = 0;
  const TFailure failure = zbProxyTest::FailureOf([&] { code = ExecuteAlone("ALTER SYSTEMPASSWORD TO 'other-key'", disabled); });
  EXPECT_EQ(failure.Code, 12289u);
  EXPECT_EQ(failure.Text, "PSM Dictionary mode has been set to dmDisabled");
  delete disabled;
  TzbAbstractServerObject::FreeObject(session);
  // A clone carries no password and does nothing.
  auto compiled = std::make_unique<TzbSqlCompiled>("ALTER SYSTEMPASSWORD TO 'cloned-key'");
  std::unique_ptr<TzbSqlNode> clone = compiled->Statement().Clone(nullptr);
  auto* root = dynamic_cast<TzbSqlRootNode*>(clone.get());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->ToString(), "");
  root->SetDatabase(fProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  EXPECT_EQ(root->Execute(Context.get(), live, cursor, read, affected), 0u);
  EXPECT_EQ(Load(*fProxy->PsmDictionary(), K::Procedure, "kept"), "bytes");
}

// --- Assemblies --------------------------------------------------------------

// A resolver class of the tests, standing in for the script class: loading
// fails for a file named "fail...", and counts the loads.
std::atomic<int> gFakeLoads{0};
class TzbAssemblyResolver_Fake : public TzbBaseSqlFunctionResolver {
  ZB_CLASS(TzbAssemblyResolver_Fake, TzbBaseSqlFunctionResolver)

 public:
  TzbAssemblyResolver_Fake() : TzbBaseSqlFunctionResolver(nullptr) {}
  void LoadAllFunctions(TzbSqlDatabaseProxy*) override {
    ++gFakeLoads;
    if (StorageInfo().find("fail") != std::string::npos) throw EzbInternalSQLException(std::string("cannot load"));
  }
};

class TSqlAssemblyTest : public TSqlDefinitionRunTest {
 protected:
  void SetUp() override {
    TSqlDefinitionRunTest::SetUp();
    if (HasFatalFailure()) return;
    fScripts = fTemp.Path() + "/scripts";
    std::filesystem::create_directories(fScripts + "/sub");
    for (const char* name : {"a.fake", "sub/b.fake", "fail.fake"}) std::ofstream(fScripts + "/" + name) << "x";
    std::ofstream(fTemp.Path() + "/outside.fake") << "x";
    std::filesystem::create_symlink(fTemp.Path() + "/outside.fake", fScripts + "/link.fake");
    fSql->SetSQLScriptFolder(fScripts);
    fScriptMaker = zbFindAssemblyResolverClass("TzbAssemblyResolver_Script");
    for (const char* name : {"TzbAssemblyResolver_Script", "TzbAssemblyResolver_Fake"})
      zbRegisterAssemblyResolverClass(name,
                                      []() -> TzbBaseSqlFunctionResolver* { return new TzbAssemblyResolver_Fake(); });
  }
  void TearDown() override {
    for (const char* name : {"x", "y", "z", "race"}) ExecuteAlone(std::string("DROP ASSEMBLY IF EXISTS ") + name);
    zbUnregisterAssemblyResolverClass("TzbAssemblyResolver_Fake");
    zbRegisterAssemblyResolverClass("TzbAssemblyResolver_Script", fScriptMaker);
    TSqlDefinitionRunTest::TearDown();
  }
  static bool Loaded(const std::string& aName) {
    bool found = false;
    zbSqlServerWideResolverHub()->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) {
      found = found || zbCompareTextAscii(aResolver->SqlName(), aName) == 0;
    });
    return found;
  }
  std::string fScripts;
  TzbAssemblyResolverMaker fScriptMaker = nullptr;
};

TEST_F(TSqlAssemblyTest, CreateAndDropChangeTheProcessWideHubWithTheirExactTexts) {
  struct TCase {
    std::string Text;
    std::string Outcome;
  } const cases[] = {
      {"CREATE SCRIPT ASSEMBLY x FROM 'a.fake'", ""},
      {"CREATE SCRIPT ASSEMBLY X FROM 'sub/b.fake'", "An ASSEMBLY with this name [X] is already loaded."},
      {"CREATE NET ASSEMBLY x FROM 'a.fake'", "An ASSEMBLY with this name [x] is already loaded."},
      {"CREATE ASSEMBLY y FROM 'a.fake'", "The ASSEMBLY type [] not supported."},
      {"CREATE NET ASSEMBLY y FROM 'a.fake'", "The ASSEMBLY type [NET] not supported."},
      {"CREATE SCRIPT ASSEMBLY y FROM 'fail.fake'", "cannot load"},
      {"CREATE SCRIPT ASSEMBLY y FROM '" + fScripts + "/a.fake'",
       "The assembly \"" + fScripts + "/a.fake\" must be named relative to the folder \"" + fScripts + "/\""},
      {"CREATE SCRIPT ASSEMBLY y FROM '../outside.fake'",
       "The assembly \"../outside.fake\" must be named relative to the folder \"" + fScripts + "/\""},
      {"CREATE SCRIPT ASSEMBLY z FROM 'sub\\b.fake'", ""},
      {"DROP ASSEMBLY IF EXISTS nowhere", ""},
      {"DROP ASSEMBLY nowhere", "An ASSEMBLY with this name [nowhere] is not loaded."},
      {"DROP ASSEMBLY \"SQL Function Resolver\"", "An ASSEMBLY with this name [SQL Function Resolver] is not loaded."},
      {"DROP ASSEMBLY X", ""},
      {"DROP ASSEMBLY x", "An ASSEMBLY with this name [x] is not loaded."},
  };
  for (const TCase& c : cases) EXPECT_EQ(Outcome(c.Text), c.Outcome) << c.Text;
  EXPECT_FALSE(Loaded("x"));
  EXPECT_FALSE(Loaded("y"));
  EXPECT_TRUE(Loaded("z"));
  // A symbolic link leading out of the folder is refused, and nothing loads.
  const int loads = gFakeLoads;
  EXPECT_NE(Outcome("CREATE SCRIPT ASSEMBLY y FROM 'link.fake'"), "");
  EXPECT_EQ(gFakeLoads, loads);
  EXPECT_FALSE(Loaded("y"));
}

TEST_F(TSqlAssemblyTest, AnAssemblyMadeInOneDatabaseServesAnotherAndPrintsWithThePartsBlanks) {
  ASSERT_EQ(Outcome("CREATE SCRIPT ASSEMBLY y FROM 'a.fake'"), "");
  TTempFolder other;
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, other.Path()), 0u);
  auto* elsewhere = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
  EXPECT_EQ(Outcome("CREATE SCRIPT ASSEMBLY Y FROM 'a.fake'", elsewhere), "An ASSEMBLY with this name [Y] is already loaded.");
  EXPECT_EQ(Outcome("DROP ASSEMBLY y", elsewhere), "");
  delete elsewhere;
  auto drop = std::make_unique<TzbSqlCompiled>("DROP ASSEMBLY IF EXISTS q");
  EXPECT_EQ(drop->Statement().ToString(), "DROP ASSEMBLY  IF EXISTS q");
  auto create = std::make_unique<TzbSqlCompiled>("CREATE ASSEMBLY q FROM 'p'");
  EXPECT_EQ(create->Statement().ToString(), "CREATE  ASSEMBLY q FROM 'p'");
}

// The statements meeting other sessions' work on other threads.
class SqlDefinitionThreads : public TSqlAssemblyTest {};

TEST_F(SqlDefinitionThreads, TwoSessionsCreatingOneNameAtOnceLetOneWin) {
  TTempFolder other;
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, other.Path(), omReadWrite, smShared, session), 0u);
  auto* second = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
  std::latch start(2);
  std::string outcomes[2];
  TzbSqlDatabaseProxy* proxies[2] = {fProxy, second};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      outcomes[i] = Outcome("CREATE SCRIPT ASSEMBLY race FROM 'a.fake'", proxies[i]);
    });
  for (std::thread& thread : threads) thread.join();
  const int wins = (outcomes[0].empty() ? 1 : 0) + (outcomes[1].empty() ? 1 : 0);
  EXPECT_EQ(wins, 1) << outcomes[0] << " / " << outcomes[1];
  for (const std::string& outcome : outcomes)
    if (!outcome.empty()) EXPECT_EQ(outcome, "An ASSEMBLY with this name [race] is already loaded.");
  int count = 0;
  zbSqlServerWideResolverHub()->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) {
    if (zbCompareTextAscii(aResolver->SqlName(), "race") == 0) ++count;
  });
  EXPECT_EQ(count, 1);
  delete second;
  TzbAbstractServerObject::FreeObject(session);
}

TEST_F(SqlDefinitionThreads, AlterSystemPasswordWhileAnotherSessionLoadsRoutines) {
  Store(*fProxy->PsmDictionary(), K::Procedure, "kept", "bytes");
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  auto* reader = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
  std::atomic<bool> changed{false};
  std::atomic<int> loads{0};
  std::vector<std::string> wrong;
  std::thread loading([&] {
    // Loads before, during and after the change: each reads the record
    // whole or fails with a coded error, never anything between.
    for (int after = 0; after < 20;) {
      const bool done = changed;
      std::string bytes;
      const TFailure failure = zbProxyTest::FailureOf([&] { bytes = Load(*reader->PsmDictionary(), K::Procedure, "kept"); });
      if (failure.Class.empty() ? bytes != "bytes" : failure.Code == 0) wrong.push_back(bytes + failure.Text);
      ++loads;
      if (done) ++after;
    }
  });
  while (loads < 5) std::this_thread::yield();
  EXPECT_EQ(Outcome("ALTER SYSTEMPASSWORD TO 'during-loads-key'"), "");
  changed = true;
  loading.join();
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  delete reader;
  // The routine opens with the new key, in a database opened afresh.
  fSql->SetSqlSystemPassword("during-loads-key");
  auto* fresh = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
  EXPECT_EQ(Load(*fresh->PsmDictionary(), K::Procedure, "kept"), "bytes");
  delete fresh;
  TzbAbstractServerObject::FreeObject(session);
}

}  // namespace
