// The server engine as scripts see it: the declarations of both engine
// units in the hosts that import them, and scripts of the server script
// engine working on a real engine.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerSession.h"
#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"
#include "tests/script/zbscrBindingHarness.h"
#include "bindings/zbsscrServerScriptingEngine.h"
#include "bindings/zbuPSI_zbsdServerEngine.h"
#include "bindings/zbuPSI_zbsrServerEngine.h"
#include "web/zbwsWebScriptProcessor.h"

namespace {

TEST(ServerEngineBindings, EveryRowCompilesAsItsTableSaysInEachHost) {
  zbCheckBindingConformance(kzbHostServerScriptEngine, zbServerScriptEngineUnits());
  zbCheckBindingConformance(kzbHostScriptProcessor, zbServerPageUnits());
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
      // Their types are declared by no unit: the compiler drops both.
      {"var T: TzbServerBaseTable; i: Int64; begin if False then i := T.CurrentLSN; end.", "CurrentLSN"},
      {"var C: TzbServerTableCursor; begin if False then C.RangeStart; end.", "RangeStart"},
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

// Every enumeration the two units declare, value for value, against the
// engine's own: the names in the declared order, each with the engine's
// ordinal in C++ and in a script.
TEST_F(ServerEngineScripts, EveryBoundEnumerationHasTheEnginesOrdinals) {
#define ZB_ORD(x) {#x, static_cast<int>(x)}
  const std::map<std::string, std::vector<std::pair<std::string, int>>> engine = {
      {"TzbEngineAction",
       {ZB_ORD(eaCreate), ZB_ORD(eaDestroy), ZB_ORD(eaChildCreate), ZB_ORD(eaChildDestroy), ZB_ORD(eaAliasAdd),
        ZB_ORD(eaAliasDelete), ZB_ORD(eaAliasModify), ZB_ORD(eaAliasGetList), ZB_ORD(eaAliasGetPath),
        ZB_ORD(eaCloseInactiveFolders), ZB_ORD(eaCloseInactiveTables), ZB_ORD(eaBuildPasswords),
        ZB_ORD(eaGetRegisteredClassList), ZB_ORD(eaTransactionStart), ZB_ORD(eaTransactionCommit),
        ZB_ORD(eaTransactionRollback), ZB_ORD(eaTableBuild), ZB_ORD(eaTablePack), ZB_ORD(eaTableBackup),
        ZB_ORD(eaTableRebuildIndex), ZB_ORD(eaTableRestructure), ZB_ORD(eaTableAddIndex), ZB_ORD(eaTableDropIndex),
        ZB_ORD(eaTableRename), ZB_ORD(eaTableRecover), ZB_ORD(eaTableVerifyChecksum), ZB_ORD(eaTableDelete),
        ZB_ORD(eaTableEmpty), ZB_ORD(eaTableExists), ZB_ORD(eaTableGetDictionary), ZB_ORD(eaTableGetList),
        ZB_ORD(eaGetChangedTables), ZB_ORD(eaOpenFile), ZB_ORD(eaOpenFiles), ZB_ORD(eaRecordGet),
        ZB_ORD(eaRecordInsert), ZB_ORD(eaRecordModify), ZB_ORD(eaRecordDelete), ZB_ORD(eaStatementPrepare),
        ZB_ORD(eaStatementExec), ZB_ORD(eaStatementSetParams), ZB_ORD(eaStatementGetParams), ZB_ORD(eaOptionSet)}},
      {"TzbStatementExecDirectPhase",
       {ZB_ORD(sedAlloc), ZB_ORD(sedPrepare), ZB_ORD(sedSetParams), ZB_ORD(sedExec), ZB_ORD(sedGetParams),
        ZB_ORD(sedFree)}},
      {"TzbTableScope", {ZB_ORD(tsPersistent), ZB_ORD(tsTempGlobal), ZB_ORD(tsTempDatabase), ZB_ORD(tsTempUnnamed)}},
      {"TzbInsertOption", {ZB_ORD(ioSetDefault), ZB_ORD(ioSetAutoInc), ZB_ORD(ioValidate)}},
      {"TzbServerTransactionLevelTableLinkState",
       {ZB_ORD(ttlsPending), ZB_ORD(ttlsPendingUpgrade), ZB_ORD(ttlsGranted), ZB_ORD(ttlsFailed)}},
      {"TzbServerEngineOption",
       {ZB_ORD(seoReadOnly), ZB_ORD(seoForceFailSafe), ZB_ORD(seoCloseInactiveFolders),
        ZB_ORD(seoCloseInactiveTables), ZB_ORD(seoInMemOnly), ZB_ORD(seoIsSecure), ZB_ORD(seoVerifyTableNames),
        ZB_ORD(seoCloseAllWhenInactive)}},
  };
#undef ZB_ORD
  // The engine's lists are whole: as many actions as the engine counts, the
  // options under the engine's own names, every list running 0, 1, 2 ...
  ASSERT_EQ(engine.at("TzbEngineAction").size(), static_cast<size_t>(zbEngineActionCount));
  ASSERT_EQ(engine.at("TzbServerEngineOption").size(), std::size(zbServerEngineOptionNames));
  for (size_t i = 0; i < std::size(zbServerEngineOptionNames); ++i)
    EXPECT_EQ(engine.at("TzbServerEngineOption")[i].first, zbServerEngineOptionNames[i]);
  for (const auto& [type, values] : engine)
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].second, static_cast<int>(i)) << values[i].first;

  // The declared enumerations of both units; the table-state type of the
  // server tables has no engine counterpart (its one value is a place holder).
  std::string script = "begin\n";
  std::string expected;
  std::vector<std::string> declared;
  for (const TzbBindingUnit* unit : {&kzbuPSI_zbsdServerEngineUnit, &kzbuPSI_zbsrServerEngineUnit})
    for (const TzbBindingRow& row : unit->Rows) {
      if (row.Kind != TzbBindingKind::Type || row.Text[0] != '(') continue;
      declared.push_back(row.Name);
      std::string text(row.Text + 1);
      text = text.substr(0, text.find(')'));
      std::vector<std::string> names;
      std::istringstream in(text);
      for (std::string name; std::getline(in, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
      }
      if (std::string(row.Name) == "TzbServerTableState") {
        EXPECT_EQ(names, std::vector<std::string>{"stsDummy"});
        continue;
      }
      SCOPED_TRACE(row.Name);
      ASSERT_TRUE(engine.count(row.Name)) << "no engine enumeration for " << row.Name;
      const auto& values = engine.at(row.Name);
      ASSERT_EQ(names.size(), values.size());
      for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], values[i].first);
        script += "  Output.Write(IntToStr(Ord(" + names[i] + ")) + ' ');\n";
        expected += std::to_string(values[i].second) + " ";
      }
    }
  EXPECT_EQ(declared.size(), engine.size() + 1);
  ASSERT_TRUE(Run(script + "end.")) << Out();
  EXPECT_EQ(Out(), expected);
}

TEST_F(ServerEngineScripts, EachOptionSetsAndClearsAlone) {
  fEngine->SetActive(false);
  fEngine->SetOptions(0);
  for (size_t i = 0; i < std::size(zbServerEngineOptionNames); ++i) {
    const std::string flag = zbServerEngineOptionNames[i];
    SCOPED_TRACE(flag);
    ASSERT_TRUE(Run("begin\n"
                    "  ServerEngine.Options := [" + flag + "];\n"
                    "  Output.Write(IntToStr(Ord(" + flag + " in ServerEngine.Options)));\n"
                    "end."))
        << Out();
    EXPECT_EQ(fEngine->Options(), zbEngineOption(static_cast<TzbServerEngineOption>(i)));
    ASSERT_TRUE(Run("begin ServerEngine.Options := ServerEngine.Options - [" + flag +
                    "]; Output.Write(IntToStr(Ord(" + flag + " in ServerEngine.Options))); end."))
        << Out();
    EXPECT_EQ(fEngine->Options(), 0);
    EXPECT_EQ(Out(), "0");
  }
  // What the engine holds a script reads: all eight at once.
  fEngine->SetOptions(0xFF);
  std::string script = "begin\n";
  for (const char* flag : zbServerEngineOptionNames)
    script += "  Output.Write(IntToStr(Ord(" + std::string(flag) + " in ServerEngine.Options)));\n";
  ASSERT_TRUE(Run(script + "end.")) << Out();
  EXPECT_EQ(Out(), "11111111");
  fEngine->SetOptions(0);
  fEngine->SetActive(true);
}

// A refused value raises into the script and the engine keeps its own.
TEST_F(ServerEngineScripts, ARefusedSettingRaisesAndLeavesTheEngineAsItWas) {
  auto state = [this] {
    return std::to_string(fEngine->MaxRAM()) + "|" + fEngine->TempStorePath() + "|" +
           std::to_string(fEngine->TempStoreSize()) + "|" + std::to_string(fEngine->Options()) + "|" +
           fEngine->TableExtension() + "|" + fEngine->ServerName();
  };
  struct TzbCase {
    bool Active;         // the engine runs: every writer refuses
    const char* Script;  // the assignment
    const char* Error;   // a piece of the report
  };
  const TzbCase cases[] = {
      {true, "ServerEngine.MaxRAM := 64", "must be inactive"},
      {true, "ServerEngine.TempStorePath := '/nowhere'", "must be inactive"},
      {true, "ServerEngine.TempStoreSize := 8", "must be inactive"},
      {true, "ServerEngine.Options := [seoReadOnly]", "must be inactive"},
      {true, "ServerEngine.TableExtension := 'abc'", "must be inactive"},
      // A stopped engine still checks the extension's name.
      {false, "ServerEngine.TableExtension := ''", "Empty string"},
      {false, "ServerEngine.TableExtension := ' zb'", "Leading/trailing spaces"},
      {false, "ServerEngine.TableExtension := 'a/b'", "not a valid character"},
  };
  for (const TzbCase& c : cases) {
    SCOPED_TRACE(c.Script);
    fEngine->SetActive(c.Active);
    const std::string before = state();
    // The marker is joined at run time, so the report's source line holds
    // no copy of it.
    EXPECT_FALSE(Run("begin " + std::string(c.Script) + "; Output.Write('af' + 'ter'); end."));
    EXPECT_NE(Out().find(c.Error), std::string::npos) << Out();
    EXPECT_EQ(Out().find("after"), std::string::npos) << Out();
    EXPECT_EQ(state(), before);
  }
  // A stopped engine takes the values through the same writers.
  fEngine->SetActive(false);
  ASSERT_TRUE(Run("begin ServerEngine.MaxRAM := 24; ServerEngine.TempStoreSize := 2;\n"
                  "  ServerEngine.TableExtension := 'zbx'; end."))
      << Out();
  EXPECT_EQ(fEngine->MaxRAM(), 24);
  EXPECT_EQ(fEngine->TempStoreSize(), 2);
  EXPECT_EQ(fEngine->TableExtension(), "zbx");
  fEngine->SetTableExtension("zb1");
  fEngine->SetTempStoreSize(0);
  fEngine->SetMaxRAM(16);
  fEngine->SetActive(true);
  // The read-only ones have no writer at all.
  for (const char* s : {"ServerEngine.BufferManager := nil", "ServerEngine.AliasHandler := nil"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(Run(std::string("begin ") + s + "; end."));
  }
}

// A session, monitor and database of classes derived in C++: the members
// registered through the class reach the overrides.
class TScriptedSession : public TzbServerSession {
  ZB_CLASS(TScriptedSession, TzbServerSession)

 public:
  using TzbServerSession::TzbServerSession;
  int32_t GetServerVersion() override { return 4242; }
  int32_t GetClientVersion() override { return 31; }
  uint32_t GetUserInfo(TStringList& aStrings) override {
    aStrings.Add("derived");
    return 0;
  }
  uint32_t OptionGet(const std::string& aName, std::string& aValue) override {
    aValue = "own " + aName;
    return 0;
  }
};

class TScriptedMonitor : public TzbBaseEngineMonitor {
  ZB_CLASS(TScriptedMonitor, TzbBaseEngineMonitor)

 public:
  using TzbBaseEngineMonitor::TzbBaseEngineMonitor;
  void SetServerEngine(TzbBaseServerEngine* aValue) override {
    Engines.push_back(aValue);
    TzbBaseEngineMonitor::SetServerEngine(aValue);
  }
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override { Created.push_back(aObject); }
  std::vector<TzbBaseServerEngine*> Engines;
  std::vector<TzbExtendableServerObject*> Created;
};

TEST_F(ServerEngineScripts, MembersRegisteredThroughTheClassReachTheOverrides) {
  TScriptedSession* session =
      zbCreateServerObject<TScriptedSession>(fEngine.get(), 5000u, "eve", "hidden", "derived", 7);
  TScriptedMonitor* monitor = new TScriptedMonitor(fRoot);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  fScripts->SetOnAddVariable([](TzbScript& aScript) {
    aScript.AddRegisteredVariable("Session", "TzbAbstractSession");
    aScript.AddRegisteredVariable("Monitor", "TzbBaseEngineMonitor");
    aScript.AddRegisteredVariable("Db", "TzbAbstractTimeoutObject");
  });
  fScripts->SetOnInitVariable([&](TzbScript& aScript) {
    aScript.SetVarToInstance("Session", session);
    aScript.SetVarToInstance("Monitor", monitor);
    aScript.SetVarToInstance("Db", db);
  });
  ASSERT_TRUE(Run("var L: TStringList; v: string;\n"
                  "begin\n"
                  "  L := TStringList.Create;\n"
                  "  try\n"
                  "    Session.GetUserInfo(L);\n"
                  "    Session.OptionGet('x', v);\n"
                  "    Output.WriteLn(IntToStr(Session.ServerVersion) + ' ' + IntToStr(Session.ClientVersion) + ' ' +\n"
                  "      L.Text + v + ' ' + Session.UserName);\n"
                  "  finally\n"
                  "    L.Free;\n"
                  "  end;\n"
                  "  Monitor.ServerEngine := ServerEngine;\n"
                  "  Monitor.ExtendableObjectCreated(Session);\n"
                  "  Db.Timeout := 4321;\n"
                  "  Output.WriteLn(IntToStr(Db.Timeout));\n"
                  "end."))
      << Out();
  EXPECT_EQ(Out(), "4242 31 derived\r\nown x eve\r\n4321\r\n");
  // The monitor's writer did its work besides storing: the engine lists it.
  EXPECT_EQ(monitor->Engines, std::vector<TzbBaseServerEngine*>{fEngine.get()});
  EXPECT_EQ(monitor->ServerEngine(), fEngine.get());
  EXPECT_EQ(monitor->Created, std::vector<TzbExtendableServerObject*>{session});
  // The database's writer passes the value to the context it owns.
  EXPECT_EQ(db->Timeout(), 4321u);
  EXPECT_EQ(db->TransContext()->Timeout(), 4321u);
  ASSERT_TRUE(Run("begin Monitor.ServerEngine := nil; end.")) << Out();
  EXPECT_EQ(monitor->ServerEngine(), nullptr);
  TzbAbstractServerObject::FreeObject(db);
  TzbAbstractServerObject::FreeObject(session);
}

// An administration script as a remote command would run it: the engine's
// settings, options and statistics, inactive folders and tables closed, and
// a report to Output.
TEST_F(ServerEngineScripts, AnAdministrationScriptReportsAndClosesWhatIsInactive) {
  fEngine->SetActive(false);
  fEngine->SetServerName("Night");
  fEngine->SetActive(true);
  ASSERT_EQ(OpenSession(fSession), 0u);  // the stop freed the fixture's
  // An inactive table in the open folder, and an inactive folder.
  {
    TzbServerDatabase* db = nullptr;
    ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    ASSERT_EQ(db->Folder()->sfTableBuild(false, "Items", "", false, &dict, tsPersistent), 0u);
    TzbAbstractCursor* cursor = nullptr;
    ASSERT_EQ(db->CursorOpen(cursor, "Items", "", omReadWrite, smShared, 10000, false), 0u);
    TzbAbstractServerObject::FreeObject(cursor);
    TzbAbstractServerObject::FreeObject(db);
    ASSERT_EQ(OpenPath(db, fTemp.MakeDir("sub")), 0u);
    TzbAbstractServerObject::FreeObject(db);
  }
  TStringList params;
  params.Add("nightly");
  fScripts->SetParams(params);
  const char* const kScript =
      "var O: TzbServerEngineOptions; L, V: TStringList; i: Integer;\n"
      "procedure Line(const aName, aValue: string); begin Output.WriteLn(aName + ': ' + aValue); end;\n"
      "procedure Flag(const aName: string; aSet: Boolean);\n"
      "begin if aSet then Line(aName, 'on') else Line(aName, 'off'); end;\n"
      "begin\n"
      "  Output.WriteLn('Report ' + CmdParams[0]);\n"
      "  Line('Server', ServerEngine.ServerName);\n"
      "  Line('Extension', ServerEngine.TableExtension);\n"
      "  Line('MaxRAM', IntToStr(ServerEngine.MaxRAM));\n"
      "  Line('TempStoreSize', IntToStr(ServerEngine.TempStoreSize));\n"
      "  O := ServerEngine.Options;\n"
      "  Flag('ReadOnly', seoReadOnly in O);\n"
      "  Flag('ForceFailSafe', seoForceFailSafe in O);\n"
      "  Flag('CloseInactiveFolders', seoCloseInactiveFolders in O);\n"
      "  Flag('CloseInactiveTables', seoCloseInactiveTables in O);\n"
      "  Flag('InMemOnly', seoInMemOnly in O);\n"
      "  Flag('IsSecure', seoIsSecure in O);\n"
      "  Flag('VerifyTableNames', seoVerifyTableNames in O);\n"
      "  Flag('CloseAllWhenInactive', seoCloseAllWhenInactive in O);\n"
      "  Line('Sessions', IntToStr(ServerEngine.SessionCount));\n"
      "  Line('Databases', IntToStr(ServerEngine.DatabaseCount));\n"
      "  Line('Cursors', IntToStr(ServerEngine.CursorCount));\n"
      "  Line('Folders', IntToStr(ServerEngine.FolderCount));\n"
      "  Line('Tables', IntToStr(ServerEngine.TableCount));\n"
      "  L := TStringList.Create;\n"
      "  V := TStringList.Create;\n"
      "  try\n"
      "    ServerEngine.GetStatsCaptions(L);\n"
      "    ServerEngine.GetStatsValues(V);\n"
      "    for i := 0 to L.Count - 1 do if L[i] <> 'Uptime' then Line('  ' + L[i], V[i]);\n"
      "  finally\n"
      "    L.Free;\n"
      "    V.Free;\n"
      "  end;\n"
      "  Line('Close tables', IntToStr(ServerEngine.seCloseInactiveTables));\n"
      "  Line('Close folders', IntToStr(ServerEngine.seCloseInactiveFolders));\n"
      "  Line('Folders', IntToStr(ServerEngine.FolderCount));\n"
      "  Line('Tables', IntToStr(ServerEngine.TableCount));\n"
      "  Output.Flush;\n"
      "end.";
  TStringList captions, values;
  fEngine->GetStatsCaptions(captions);
  fEngine->GetStatsValues(values);
  ASSERT_EQ(captions.Count(), values.Count());
  std::string stats;
  // The uptime moves with the clock: the script leaves it out.
  for (int i = 0; i < captions.Count(); ++i)
    if (captions.Strings(i) != "Uptime") stats += "  " + captions.Strings(i) + ": " + values.Strings(i) + "\r\n";
  ASSERT_TRUE(Run(kScript)) << Out();
  EXPECT_NE(stats.find("Inactive Tables: 1"), std::string::npos) << stats;
  EXPECT_EQ(Out(),
            "Report nightly\r\n"
            "Server: Night\r\n"
            "Extension: zb1\r\n"
            "MaxRAM: 16\r\n"
            "TempStoreSize: 0\r\n"
            "ReadOnly: off\r\nForceFailSafe: on\r\nCloseInactiveFolders: off\r\nCloseInactiveTables: off\r\n"
            "InMemOnly: off\r\nIsSecure: off\r\nVerifyTableNames: off\r\nCloseAllWhenInactive: off\r\n"
            "Sessions: 1\r\n"
            "Databases: 0\r\n"
            "Cursors: 0\r\n"
            "Folders: 2\r\n"
            "Tables: 1\r\n" +
                stats +
                "Close tables: 0\r\n"
                "Close folders: 0\r\n"
                "Folders: 0\r\n"
                "Tables: 0\r\n");
  EXPECT_EQ(fEngine->FolderCount(), 0);
  EXPECT_EQ(fEngine->TableCount(), 0);
}

// CurrentLSN and RangeStart have no script form; their helpers, called
// directly, give the table's value and a copy of the cursor's range start.
class ServerEngineScriptsOnTables : public zbCursorTest::TTableCursorTest {};

TEST_F(ServerEngineScriptsOnTables, TheHelpersNoScriptCanNameAnswerDirectly) {
  ASSERT_EQ(BuildTable("Items", {{"ByA", {"A"}}}), 0u) << zbCursorTest::LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Items"), 0u);
  TzbServerBaseTable* table = cursor->Table();
  EXPECT_GT(zbsrScriptCurrentLSN(table, nullptr), 0);
  EXPECT_EQ(zbsrScriptCurrentLSN(table, nullptr), static_cast<int64_t>(table->sbtCurrentLSN(nullptr)));
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  ASSERT_NE(cursor->ActiveTrans(), nullptr);
  EXPECT_EQ(zbsrScriptCurrentLSN(table, cursor->ActiveTrans()),
            static_cast<int64_t>(table->sbtCurrentLSN(cursor->ActiveTrans())));
  EXPECT_EQ(fDb->TransactionRollback(), 0u);

  EXPECT_FALSE(zbsrScriptRangeStart(cursor).riValid);
  ASSERT_EQ(cursor->sbcSwitchToIndex("ByA", 0, false), 0u);
  int32_t index = -1;
  ASSERT_EQ(cursor->sbcGetIndexID(index), 0u);
  const std::vector<uint8_t> key = KeyOf(table, index, {.A = 5});
  ASSERT_EQ(cursor->sbcRangeSet(1, 0, true, key.data(), false, 1, 0, true, key.data(), true), 0u);
  const TzbRangeInfo start = zbsrScriptRangeStart(cursor);
  EXPECT_TRUE(start.riValid);
  EXPECT_EQ(start.riFieldCount, cursor->RangeStart().riFieldCount);
  EXPECT_EQ(start.riExclusive, cursor->RangeStart().riExclusive);
  EXPECT_EQ(start.riKey, cursor->RangeStart().riKey);
  // A copy: the cursor's reset leaves it as it was.
  ASSERT_EQ(cursor->sbcRangeReset(), 0u);
  EXPECT_FALSE(cursor->RangeStart().riValid);
  EXPECT_TRUE(start.riValid);
  // Nil raises the script's error, nothing is read.
  EXPECT_ANY_THROW(zbsrScriptCurrentLSN(nullptr, nullptr));
  EXPECT_ANY_THROW(zbsrScriptRangeStart(nullptr));
  FreeCursor(cursor);
}

// The close-request event of a server cursor stays the engine's: a script
// reads nothing from it and what it writes is dropped.
TEST_F(ServerEngineScriptsOnTables, ACursorsCloseRequestIsNotTheScripts) {
  ASSERT_EQ(BuildTable("Items", {}), 0u) << zbCursorTest::LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Items"), 0u);
  TzbComponent* root = new TzbComponent(nullptr);
  TzbSimpleOutputCache* cache = new TzbSimpleOutputCache(root);
  std::string out;
  cache->SetOnFlush([&out](TObject*, const std::string& aText) { out += aText; });
  TzbServerScriptEngine* scripts = new TzbServerScriptEngine(root);
  scripts->SetOutput(cache);
  scripts->SetServerEngine(fEngine.get());
  scripts->SetOnAddVariable([](TzbScript& aScript) { aScript.AddRegisteredVariable("Cursor", "TzbServerBaseCursor"); });
  scripts->SetOnInitVariable([&](TzbScript& aScript) { aScript.SetVarToInstance("Cursor", cursor); });
  TStringList lines;
  lines.SetText("procedure Mine(Sender: TObject); begin Output.Write('mine '); end;\n"
                "begin\n"
                "  Cursor.OnRequestClose := @Mine;\n"
                "  Output.Write(IntToStr(Ord(Assigned(Cursor.OnRequestClose))) + ' ');\n"
                "  Cursor.sbcRequestClose;\n"
                "  Cursor.OnRequestClose := nil;\n"
                "  Output.Write(Cursor.RootName);\n"
                "end.");
  scripts->SetScript(lines);
  EXPECT_TRUE(scripts->Process()) << out;
  EXPECT_EQ(out, "0 Items");
  EXPECT_FALSE(cursor->OnRequestClose());
  root->Free();
  FreeCursor(cursor);
}

}  // namespace
