// The server engine as scripts see it: the declarations of both engine
// units in the hosts that import them, and scripts of the server script
// engine working on a real engine.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerSession.h"
#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/script/zbscrBindingHarness.h"
#include "web/zbsscrServerScriptingEngine.h"
#include "web/zbuPSI_zbsrServerEngine.h"

namespace {

TEST(ServerEngineBindings, EveryRowCompilesAsItsTableSaysInEachHost) {
  for (const TzbBindingHost* host : {&kzbHostServerScriptEngine, &kzbHostScriptProcessor})
    zbCheckBindingConformance(*host, zbServerScriptEngineUnits());
}

// A started engine over a temporary folder, and the server script engine
// with an output cache handed that engine.
class ServerEngineScripts : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    fCache = new TzbSimpleOutputCache(fRoot);
    fCache->SetOnFlush([this](TObject*, const std::string& aText) { fFlushes.push_back(aText); });
    fScripts = new TzbServerScriptEngine(fRoot);
    fScripts->SetOutput(fCache);
    fScripts->SetServerEngine(fEngine.get());
  }
  void TearDown() override {
    fRoot->Free();
    TEngineTest::TearDown();
  }

  bool Run(const std::string& aText) {
    TStringList lines;
    lines.SetText(aText);
    fScripts->SetScript(lines);
    fFlushes.clear();
    return fScripts->Process();
  }
  std::string Out() const {
    std::string all;
    for (const std::string& f : fFlushes) all += f;
    return all;
  }

  TzbComponent* fRoot = new TzbComponent(nullptr);
  TzbSimpleOutputCache* fCache = nullptr;
  TzbServerScriptEngine* fScripts = nullptr;
  std::vector<std::string> fFlushes;
};

TEST_F(ServerEngineScripts, ASessionOpenedByAScriptTakesAPasswordAndTheEngineClosesInactiveTables) {
  const int before = fEngine->SessionCount();
  ASSERT_TRUE(Run("var S: TzbAbstractSession; r: TzbResult;\n"
                  "begin\n"
                  "  r := ServerEngine.SessionOpen(S, 'bob', 'pw', 'script', 5000);\n"
                  "  try\n"
                  "    Output.WriteLn(IntToStr(r) + ' ' + S.UserName + ' ' + S.ConnectedFrom + ' ' +\n"
                  "      IntToStr(ServerEngine.SessionCount));\n"
                  "    Output.WriteLn(IntToStr(TzbServerSession(S).ssPasswordAdd('tablekey')));\n"
                  "    Output.WriteLn(IntToStr(ServerEngine.seCloseInactiveTables));\n"
                  "  finally\n"
                  "    S.Free;\n"
                  "  end;\n"
                  "end."))
      << Out();
  EXPECT_EQ(Out(), "0 bob script " + std::to_string(before + 1) + "\r\n0\r\n0\r\n");
  EXPECT_EQ(fEngine->SessionCount(), before);
}

TEST_F(ServerEngineScripts, ASessionTheScriptLeavesOpenStaysListedInTheEngine) {
  const int before = fEngine->SessionCount();
  EXPECT_FALSE(Run("var S: TzbAbstractSession;\n"
                   "begin\n"
                   "  ServerEngine.SessionOpen(S, 'carol', '', 'script', 5000);\n"
                   "  Raise(1, 'stop');\n"
                   "end."));
  // The binding closes nothing: the engine frees the session when it stops.
  EXPECT_EQ(fEngine->SessionCount(), before + 1);
}

TEST_F(ServerEngineScripts, DeclaredOnlyMembersFailAtLoadAndUndeclaredTypesDoNotCompile) {
  struct TzbCase {
    const char* Script;
    const char* Error;  // a piece of the report
  };
  const TzbCase cases[] = {
      {"var S: TzbAbstractSession; r: TzbResult; begin if False then r := S.AliasAdd('a', '/tmp', False); end.",
       "AliasAdd"},
      // The session's password never reaches a script.
      {"var S: TzbAbstractSession; t: string; begin if False then t := S.Password; end.", "Password"},
      {"var S: TzbAbstractSession; d: TzbAbstractDatabase; r: TzbResult;\n"
       "begin if False then r := S.DatabaseOpen(d, 'Path', '/tmp', nil, 0, 0, 0); end.",
       "DatabaseOpen"},
  };
  for (const TzbCase& c : cases) {
    SCOPED_TRACE(c.Script);
    EXPECT_FALSE(Run(c.Script));
    EXPECT_NE(Out().find(c.Error), std::string::npos) << Out();
  }
}

TEST_F(ServerEngineScripts, TheNameRoutinesAnswerAsTheEngines) {
  ASSERT_TRUE(Run("procedure T(const N: string);\n"
                  "begin Output.Write(IntToStr(Ord(zbTableNameIsTempGlobal(N))) +\n"
                  "  IntToStr(Ord(zbTableNameIsTempDatabase(N))) + IntToStr(Ord(zbTableNameIsTempStatement(N))) + ' '); end;\n"
                  "begin\n"
                  "  T('<a>'); T('<>'); T('###a'); T('####'); T('##a'); T('###'); T('#a'); T('#'); T('a');\n"
                  "  Output.WriteLn('');\n"
                  "  Output.WriteLn(IntToStr(zbCheckValidRootTableName('a:b', False, False)) + ' ' +\n"
                  "    IntToStr(zbCheckValidTableName('', True, False)) + ' ' +\n"
                  "    IntToStr(zbCheckValidAliasName('a b/c', False)) + ' ' + IntToStr(zbCheckValidAliasName('', True)) + ' ' +\n"
                  "    IntToStr(zbCheckValidStoredProcName('a/b', False)) + ' ' + IntToStr(zbCheckValidStoredProcName('', True)) + ' ' +\n"
                  "    IntToStr(zbCheckValidRootTableName('Orders', False, False)));\n"
                  "end."))
      << Out();
  std::string expected;
  for (const char* n : {"<a>", "<>", "###a", "####", "##a", "###", "#a", "#", "a"})
    expected += std::to_string(zbTableNameIsTempGlobal(n)) + std::to_string(zbTableNameIsTempDatabase(n)) +
                std::to_string(zbTableNameIsTempStatement(n)) + " ";
  EXPECT_EQ(expected, "100 000 100 000 010 000 001 000 000 ");
  EXPECT_EQ(Out(), expected + "\r\n10039 10024 " + std::to_string(zbCheckValidAliasName("a b/c", false)) +
                       " 10014 " + std::to_string(zbCheckValidStoredProcName("a/b", false)) + " 8712 0\r\n");
}

TEST_F(ServerEngineScripts, EnumerationsHaveTheEnginesOrdinals) {
  struct TzbOrd {
    const char* Name;
    int Engine;
  };
  std::vector<TzbOrd> ords;
  const char* const actions[] = {"eaCreate", "eaAliasAdd", "eaCloseInactiveTables", "eaTableBuild", "eaTableRecover",
                                 "eaOpenFiles", "eaRecordGet", "eaStatementGetParams"};
  const int actionValues[] = {eaCreate, eaAliasAdd, eaCloseInactiveTables, eaTableBuild, eaTableRecover,
                              eaOpenFiles, eaRecordGet, eaStatementGetParams};
  for (size_t i = 0; i < std::size(actions); ++i) ords.push_back({actions[i], actionValues[i]});
  ords.push_back({"tsTempUnnamed", tsTempUnnamed});
  ords.push_back({"sedFree", sedFree});
  for (int i = 0; i < 8; ++i) ords.push_back({zbServerEngineOptionNames[i], i});
  std::string script = "begin\n";
  std::string expected;
  for (const TzbOrd& o : ords) {
    script += "  Output.Write(IntToStr(Ord(" + std::string(o.Name) + ")) + ' ');\n";
    expected += std::to_string(o.Engine) + " ";
  }
  ASSERT_TRUE(Run(script + "end.")) << Out();
  EXPECT_EQ(Out(), expected);
  EXPECT_EQ(eaTableBuild, 16);
  EXPECT_EQ(eaStatementGetParams, 41);
}

TEST_F(ServerEngineScripts, EngineSettingsGoThroughTheEnginesWriters) {
  // A running engine refuses the change: the script gets the error, the
  // engine keeps its value.
  const std::string name = fEngine->ServerName();
  EXPECT_FALSE(Run("begin ServerEngine.ServerName := 'scripted'; end."));
  EXPECT_NE(Out().find("must be inactive"), std::string::npos) << Out();
  EXPECT_EQ(fEngine->ServerName(), name);
  fEngine->SetActive(false);
  ASSERT_TRUE(Run("begin\n"
                  "  ServerEngine.ServerName := 'scripted';\n"
                  "  ServerEngine.Options := ServerEngine.Options + [seoVerifyTableNames, seoCloseAllWhenInactive];\n"
                  "  Output.WriteLn(ServerEngine.ServerName + ' ' + IntToStr(Ord(seoCloseAllWhenInactive in ServerEngine.Options)));\n"
                  "  ServerEngine.Options := ServerEngine.Options - [seoCloseAllWhenInactive];\n"
                  "  Output.WriteLn(ServerEngine.TableExtension + ' ' + IntToStr(ServerEngine.MaxRAM) + ' ' +\n"
                  "    IntToStr(ServerEngine.FolderCount) + ' ' + IntToStr(ServerEngine.TableCount));\n"
                  "end."))
      << Out();
  EXPECT_EQ(fEngine->ServerName(), "scripted");
  EXPECT_TRUE(fEngine->HasOption(seoVerifyTableNames));
  EXPECT_FALSE(fEngine->HasOption(seoCloseAllWhenInactive));
  EXPECT_EQ(Out(), "scripted 1\r\nzb1 16 " + std::to_string(fEngine->FolderCount()) + " " +
                       std::to_string(fEngine->TableCount()) + "\r\n");
  fEngine->SetActive(true);
  // The read-only counts cannot be set.
  EXPECT_FALSE(Run("begin ServerEngine.TableCount := 1; end."));
  EXPECT_FALSE(Run("begin ServerEngine.FolderCount := 1; end."));
}

TEST_F(ServerEngineScripts, AMemberOnAnObjectOfAnotherClassIsAScriptError) {
  const std::string name = fEngine->ServerName();
  EXPECT_FALSE(Run("var S: TzbAbstractSession;\n"
                   "begin\n"
                   "  ServerEngine.SessionOpen(S, 'dave', '', 'script', 5000);\n"
                   "  try\n"
                   "    TzbServerEngine(TObject(S)).ServerName := 'wrong';\n"
                   "  finally\n"
                   "    S.Free;\n"
                   "  end;\n"
                   "end."));
  EXPECT_NE(Out().find("Invalid class"), std::string::npos) << Out();
  EXPECT_EQ(fEngine->ServerName(), name);
}

}  // namespace
