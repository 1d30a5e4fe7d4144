// The dataset components as scripts see them: the declarations in both hosts
// that import them, and scripts of the server script engine working on a
// real engine through sessions, databases and queries.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/zbQuery.h"
#include "client/zbTable.h"
#include "engine/zbsdSimpleMonitor.h"
#include "tests/script/zbscrBindingHarness.h"
#include "tests/bindings/zbuPSI_zbdbTestSupport.h"
#include "bindings/zbuPSI_zbsrServerEngine.h"
#include "web/zbwsWebScriptProcessor.h"

namespace {

using zbScriptDatasetTesting::ScriptDatasetTest;

TEST(ScriptDatasetBindings, EveryRowCompilesAsItsTableSaysInEachHost) {
  zbCheckBindingConformance(kzbHostServerScriptEngine, zbServerScriptEngineUnits());
  zbCheckBindingConformance(kzbHostScriptProcessor, zbServerPageUnits());
}

// What compiles where: the host differences and the dropped declarations,
// each named by a script.
TEST(ScriptDatasetBindings, TheHostsDifferOnlyWhereTheDictionaryIsMissing) {
  struct TCase {
    const char* Use;
    bool Server;     // compiles in the server script engine
    bool Processor;  // compiles in the ".zbscript" processor
  };
  const TCase cases[] = {
      {"var D: TzbDatabase; dd: TzbDataDictionary; begin D.CreateTable(False, 'T', '', dd, tsPersistent); end.", false, true},
      {"var D: TzbDatabase; dd: TzbDataDictionary; r: TzbResult; begin r := D.CreateTableEx(False, 'T', '', dd, tsPersistent); end.", false, true},
      {"var D: TzbDatabase; dd: TzbDataDictionary; begin D.GetDataDictionary('T', '', dd); end.", false, true},
      {"var Q: TzbQuery; v: TObject; begin v := Q._Dictionary; end.", false, true},
      {"var Q: TzbQuery; v: TObject; begin v := Q.FieldsDescriptor; end.", false, true},
      {"var Q: TzbQuery; v: TObject; begin v := Q.TableDescriptor; end.", false, true},
      {"var T: TzbTable; i: TzbIndexDescriptor; ti: TzbAbstractTaskInfo; r: TzbResult; begin r := T.AddIndexEx(i, False, ti); end.", false, true},
      {"var D: TzbDatabase; begin D.Commit; end.", true, true},
      {"var Q: TzbQuery; begin Q.LockTable(0); end.", false, false},
      {"var Q: TzbQuery; v: Variant; begin v := Q.IsRecordLocked; end.", false, false},
      {"var Q: TzbQuery; v: Variant; begin v := Q.BlockReadOptions; end.", false, false},
      {"var Q: TzbQuery; v: Variant; begin v := Q.SqlFilterClass; end.", false, false},
      {"var Q: TzbQuery; v: Variant; begin v := Q.SimpleExpressionFilterClass; end.", false, false},
      {"var S: TzbSession; L: TStringList; begin S.GetRegisteredClassList(0, L); end.", false, false},
      {"var S: TzbSession; begin S.GetStoredProcParams('a', 'b', nil); end.", false, false},
      {"var D: TzbDatabase; ti: TzbAbstractTaskInfo; begin ti := D.RestructureTable('T', '', nil, nil); end.", false, false},
      {"var T: TzbTable; v: Variant; begin v := T.OnCreateTable; end.", false, false},
      {"var T: TzbThreadWithSession; begin T := TzbThreadWithSession.Create(0, nil); end.", false, false},
      {"var x: TUpdateKind; begin end.", false, false},
      {"var x: TzbLockType; begin end.", false, false},
      // The two link classes end without a parent: nothing of a data link
      // or a thread reaches them.
      {"var L: TzbStatementDataSetDataLink; v: TObject; begin v := L; end.", false, false},
      {"var T: TzbThreadWithSession; v: TObject; begin v := T; end.", false, false},
      // ReIndexTable1 of a database takes the number, of a table the name.
      {"var D: TzbDatabase; ti: TzbAbstractTaskInfo; begin ti := D.ReIndexTable1('T', '', 1); end.", true, true},
      {"var D: TzbDatabase; ti: TzbAbstractTaskInfo; begin ti := D.ReIndexTable1('T', '', 'ByName'); end.", false, false},
      {"var T: TzbTable; ti: TzbAbstractTaskInfo; begin ti := T.ReIndexTable1('ByName'); end.", true, true},
      {"var T: TzbTable; ti: TzbAbstractTaskInfo; begin ti := T.ReIndexTable1(1); end.", false, false},
      // ServerEngine of a TzbSession is written only.
      {"var S: TzbSession; e: TzbBaseServerEngine; begin S.ServerEngine := e; end.", true, true},
      {"var S: TzbSession; e: TzbBaseServerEngine; begin e := S.ServerEngine; end.", false, false},
      {"var S: TzbSession; e: TzbBaseServerEngine; begin e := TzbBaseSession(S).ServerEngine; end.", true, true},
      // And so is ServerEngine of a TzbSessionPool.
      {"var P: TzbSessionPool; e: TzbBaseServerEngine; begin P.ServerEngine := e; end.", true, true},
      {"var P: TzbSessionPool; e: TzbBaseServerEngine; begin e := P.ServerEngine; end.", false, false},
      {"var P: TzbSessionPool; e: TzbBaseServerEngine; begin e := TzbBaseSessionPool(P).ServerEngine; end.", true, true},
      {"var Q: TzbQuery; begin Q.Version := 'x'; end.", true, true},
      {"begin if (zbDefaultFilterTimeout = 500) and (zbMaxBlobChunk = $80000) then ; end.", true, true},
  };
  for (const TzbBindingHost* host : {&kzbHostServerScriptEngine, &kzbHostScriptProcessor}) {
    TzbBindingCatalogue units = host == &kzbHostServerScriptEngine ? zbServerScriptEngineUnits() : zbServerPageUnits();
    TzbScriptCompiler c;
    zbBindingCompImport(*host, units, c);
    for (const TCase& k : cases) {
      const bool expected = host == &kzbHostServerScriptEngine ? k.Server : k.Processor;
      EXPECT_EQ(c.Compile(k.Use), expected) << host->Name << ": " << k.Use;
    }
  }
}

// The native dataset components' own error texts, for comparing.
template <class F>
std::string NativeMessage(F&& aCall) {
  try {
    aCall();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST_F(ScriptDatasetTest, AScriptQueriesAndChangesTheTableThroughItsOwnSession) {
  Exec("INSERT INTO T (ID, Name) VALUES (1, 'a')");
  Exec("INSERT INTO T (ID, Name) VALUES (2, 'b')");
  ASSERT_TRUE(Run(WithDatabase(" Q: TzbQuery; L: TStringList; r: TzbDynVariantArray;",
                               "    r := D.ExecQuery('UPDATE T SET Name = :N WHERE ID = :I', ['z', 2]);\n"
                               "    Q := TzbQuery.Create(nil);\n"
                               "    L := TStringList.Create;\n"
                               "    try\n"
                               "      L.Text := 'SELECT ID, Name FROM T ORDER BY ID';\n"
                               "      Q.Database := D; Q.SQL := L; Q.Open;\n"
                               "      while not Q.Eof do begin\n"
                               "        Output.Write(Q.FieldByName('ID').AsString + '=' + Q.Fields[1].AsString + ' ');\n"
                               "        Q.Next;\n"
                               "      end;\n"
                               "      Output.WriteLn(IntToStr(Ord(Q.State)) + ' ' + Trim(Q.Text));\n"
                               "      Output.WriteLn(IntToStr(S.DatabaseCount) + ' ' + IntToStr(Ord(S.Databases[0] = D)) + ' ' +\n"
                               "        IntToStr(D.QueryCount) + ' ' + IntToStr(Ord(D.Queries[0] = Q)) + ' ' +\n"
                               "        IntToStr(Ord(D.DataSets[0] = Q)) + ' ' + S.CurrentUserName);\n"
                               "    finally\n"
                               "      Q.Free; L.Free;\n"
                               "    end;")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "1=a 2=z " + std::to_string(dsBrowse) + " SELECT ID, Name FROM T ORDER BY ID\r\n1 1 1 1 1 alice\r\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "z"}));
}

// The plain forms raise the component's error into the script; the Ex forms
// return its code and raise nothing.
TEST_F(ScriptDatasetTest, PlainFormsRaiseAndExFormsReturnTheCode) {
  uint32_t code = 0;
  std::string message = NativeMessage([&] { fDatabase->ChangePassword("Nope", "", "k"); });
  code = fDatabase->ChangePasswordEx("Nope", "", "k");
  ASSERT_NE(code, 0u);
  struct TCase {
    const char* Body;
    std::string Out;
  };
  const TCase cases[] = {
      {"try D.ChangePassword('Nope', '', 'k'); Output.Write('none'); except on E: Exception do Output.Write(E.Message); end;",
       message},
      {"Output.Write(IntToStr(D.ChangePasswordEx('Nope', '', 'k')));", std::to_string(code)},
  };
  for (const TCase& k : cases) {
    ASSERT_TRUE(Run(WithDatabase("", k.Body))) << k.Body << ": " << fScripts->ErrorMessage();
    EXPECT_NE(Out().find(k.Out), std::string::npos) << k.Body << "\n" << Out() << "\nwanted: " << k.Out;
  }
}

TEST_F(ScriptDatasetTest, SettersCheckTheComponentAndVersionIgnoresWrites) {
  const std::string active = NativeMessage([&] { fDatabase->SetAliasPath("/elsewhere"); });
  TzbQuery native;
  ASSERT_TRUE(Run(WithDatabase(" Q: TzbQuery;",
                               "    try D.AliasPath := '/elsewhere'; except on E: Exception do Output.WriteLn(E.Message); end;\n"
                               "    Output.WriteLn(D.AliasPath);\n"
                               "    Q := TzbQuery.Create(nil);\n"
                               "    try Q.Version := 'x'; Output.WriteLn(Q.Version); finally Q.Free; end;\n"
                               "    Output.WriteLn(IntToStr(Ord(S.SessionNotifications <> nil)));")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_NE(Out().find(active), std::string::npos) << Out() << "\nwanted: " << active;
  EXPECT_NE(Out().find("\r\n" + fTemp.Path() + "\r\n" + native.Version() + "\r\n1\r\n"), std::string::npos) << Out();
}

// A script that raises inside the transaction it started leaves nothing of
// it once the database component rolls back as it goes.
TEST_F(ScriptDatasetTest, AScriptRaisingMidwayThroughItsTransactionCommitsNothing) {
  EXPECT_FALSE(Run(WithDatabase("",
                                "    D.StartTransaction(False);\n"
                                "    D.ExecQuery('INSERT INTO T (ID, Name) VALUES (7, ''t'')', []);\n"
                                "    Raise(1, 'midway');\n"
                                "    D.Commit;")));
  EXPECT_TRUE(Names().empty());
}

// Another session's record lock refuses the script's change: the error
// reaches the script, and the record keeps the other session's value.
TEST_F(ScriptDatasetTest, ARecordAnotherSessionHoldsLockedRefusesTheScriptsUpdate) {
  Exec("INSERT INTO T (ID, Name) VALUES (1, 'a')");
  zbDatasetTesting::TTestTable table(fDatabase.get(), "T");
  table.Modifiable = true;
  table.Open();
  GoTo(table, 1);
  table.Edit();
  table.FieldByName("Name")->SetAsString("mine");
  table.PostAndEdit();
  ASSERT_TRUE(Run(WithDatabase("",
                               "    D.Timeout := 200;\n"
                               "    try D.ExecQuery('UPDATE T SET Name = ''theirs'' WHERE ID = 1', []); Output.Write('none');\n"
                               "    except Output.Write('raised'); end;")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "raised");
  table.Post();
  EXPECT_EQ(Names(), (std::vector<std::string>{"mine"}));
}

// A script procedure on an event of a component that outlives the script is
// never called once the script has ended.
TEST_F(ScriptDatasetTest, EventsOfAnEndedScriptCallNothing) {
  ASSERT_TRUE(Run("procedure OnTimeout(Sender: TzbDataset; var Cancel: Boolean);\n"
                  "begin Output.Write('called'); Cancel := True; end;\n"
                  "var Q: TzbQuery;\n"
                  "begin\n"
                  "  Q := TzbQuery.Create(ServerEngine);\n"
                  "  Q.Name := 'Left';\n"
                  "  Q.OnServerFilterTimeout := @OnTimeout;\n"
                  "  Output.Write(IntToStr(Ord(Assigned(Q.OnServerFilterTimeout))));\n"
                  "end."))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "1");
  TzbQuery* left = nullptr;
  for (int i = 0; i < fEngine->ComponentCount(); ++i)
    if (auto* q = dynamic_cast<TzbQuery*>(fEngine->Components(i)); q && q->Name() == "Left") left = q;
  ASSERT_NE(left, nullptr);
  ASSERT_TRUE(left->OnServerFilterTimeout);
  // The next script's run replaces the program the event pointed into.
  ASSERT_TRUE(Run("begin end."));
  bool cancel = false;
  left->OnServerFilterTimeout(left, cancel);
  EXPECT_FALSE(cancel);
  EXPECT_EQ(Out(), "");
  left->Free();
}

}  // namespace

namespace {

// K (ID, Name) with its primary index ByID and ByName, made by the table
// component in C++; the scripts work on it through their own session.
class ScriptTableTest : public ScriptDatasetTest {
 protected:
  void SetUp() override {
    ScriptDatasetTest::SetUp();
    if (HasFatalFailure()) return;
    TzbTable table;
    table.SetDatabase(fDatabase.get());
    table.SetTableName("K");
    table.FieldDefs().Add("ID", ftInteger);
    table.FieldDefs().Add("Name", ftString, 20);
    table.IndexDefs().Add("ByID", "ID", ixUnique | ixPrimary);
    table.IndexDefs().Add("ByName", "Name", 0);
    table.CreateTable();
  }
  // The script text with S, D and K (a TzbTable on K, open) around aBody.
  std::string WithTable(const std::string& aVars, const std::string& aBody) const {
    return WithDatabase(" K: TzbTable;" + aVars,
                        "    K := TzbTable.Create(nil);\n    try\n      K.Database := D; K.TableName := 'K'; K.Open;\n" +
                            aBody + "\n    finally\n      K.Free;\n    end;");
  }
  std::vector<std::string> KNames() { return Column("SELECT Name FROM K ORDER BY ID"); }
};

TEST_F(ScriptTableTest, AScriptAppendsEditsDeletesAndReadsBackThroughATable) {
  ASSERT_TRUE(Run(WithTable(" i: Integer; TC: TzbTransContext; seen: Boolean;",
                            "      for i := 1 to 4 do begin\n"
                            "        K.Append; K.FieldByName('ID').AsInteger := i;\n"
                            "        K.FieldByName('Name').AsString := 'n' + IntToStr(i); K.Post;\n"
                            "      end;\n"
                            "      if K.FindKey1([2]) then begin K.Edit; K.FieldByName('Name').AsString := 'two'; K.Post; end;\n"
                            "      if K.FindKey1([3]) then K.Delete;\n"
                            "      Output.Write(IntToStr(Ord(K.FindKey1([3]))) + ' ');\n"
                            "      K.SetRange1([2], [4]);\n"
                            "      K.First;\n"
                            "      while not K.Eof do begin Output.Write(K.FieldByName('Name').AsString + ' '); K.Next; end;\n"
                            "      K.CancelRange;\n"
                            "      Output.Write(IntToStr(K.RecordCount) + ' ');\n"
                            "      Output.Write(IntToStr(D.TableCount) + IntToStr(Ord(D.Tables[0] = K)) + ' ');\n"
                            "      TC := TzbTransContext.Create(nil);\n"
                            "      try\n"
                            "        TC.Session := S; seen := False;\n"
                            "        for i := 0 to S.TransContextCount - 1 do if S.TransContexts[i] = TC then seen := True;\n"
                            "        Output.Write(IntToStr(Ord(seen)));\n"
                            "      finally TC.Free; end;")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "0 two n4 3 11 1");
  EXPECT_EQ(KNames(), (std::vector<std::string>{"n1", "two", "n4"}));
}

}  // namespace

namespace {

// A list the test hands the script as Hooks: the script adds datasets to
// it; Clear, called by the script, fires the server filter timeout event of
// every dataset in it, as the dataset does when the server's filter runs out
// of time, and keeps what each handler answered.
class THooks : public TStringList {
 public:
  void Clear() override {
    for (int i = 0; i < Count(); ++i)
      if (auto* dataset = dynamic_cast<TzbDataset*>(Objects(i)); dataset && dataset->OnServerFilterTimeout) {
        bool cancel = false;
        dataset->OnServerFilterTimeout(dataset, cancel);
        Cancels.push_back(cancel);
      }
    TStringList::Clear();
  }
  std::vector<bool> Cancels;
};

class ScriptHookedTableTest : public ScriptTableTest {
 protected:
  void SetUp() override {
    ScriptTableTest::SetUp();
    if (HasFatalFailure()) return;
    fScripts->SetOnAddVariable([](TzbScript& s) { s.AddRegisteredVariable("Hooks", "TStringList"); });
    fScripts->SetOnInitVariable([this](TzbScript& s) { s.SetVarToInstance("Hooks", &fHooks); });
  }
  THooks fHooks;
};

// A script procedure on the event answers while the script runs.
TEST_F(ScriptHookedTableTest, AScriptProcedureOnTheFilterTimeoutCancels) {
  ASSERT_TRUE(Run(WithTable("",
                            "      K.OnServerFilterTimeout := @OnTimeout;\n"
                            "      Hooks.AddObject('K', K); Hooks.Clear;")
                      .insert(0, "procedure OnTimeout(Sender: TzbDataset; var Cancel: Boolean);\n"
                                 "begin Output.Write(Sender.Name + 'asked'); Cancel := True; end;\n")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(fHooks.Cancels, (std::vector<bool>{true}));
  EXPECT_EQ(Out(), "asked");
}

// The lock error of a record another session holds reaches the script (the
// table locks at the edit: K has no record revision for optimistic locks),
// and the record keeps the other session's value.
TEST_F(ScriptTableTest, APostOnARecordAnotherSessionHoldsLockedRaisesAndChangesNothing) {
  Exec("INSERT INTO K (ID, Name) VALUES (1, 'a')");
  TzbTable theirs;
  theirs.SetDatabase(fDatabase.get());
  theirs.SetTableName("K");
  theirs.Open();
  ASSERT_TRUE(theirs.FindKey({Variant(1)}));
  theirs.Edit();
  theirs.FieldByName("Name")->SetAsString("mine");
  theirs.PostAndEdit();
  ASSERT_TRUE(Run(WithTable("",
                            "      D.Timeout := 200; K.FindKey1([1]);\n"
                            "      try K.Edit; K.FieldByName('Name').AsString := 'theirs'; K.Post; Output.Write('none');\n"
                            "      except on E: Exception do begin Output.Write(E.Message); K.Cancel; end; end;")))
      << fScripts->ErrorMessage() << Out();
  theirs.Post();
  EXPECT_NE(Out().find("lock"), std::string::npos) << Out();
  EXPECT_EQ(KNames(), (std::vector<std::string>{"mine"}));
}

TEST_F(ScriptTableTest, TheSessionHandsOutItsOwnNotifierList) {
  ASSERT_TRUE(Run(WithDatabase(" N1, N2: IzbSessionNotifications;",
                               "    N1 := S.SessionNotifications; N2 := S.SessionNotifications;\n"
                               "    Output.Write(IntToStr(Ord((N1 <> nil) and (N1 = N2))));\n"
                               "    N1 := nil;\n"
                               "    Output.Write(IntToStr(Ord(N2 = S.SessionNotifications)));\n"
                               "    N2 := nil;")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "11");
}

// The script's reference outlives the session: dropping it after the
// session is freed touches nothing of the session.
TEST_F(ScriptTableTest, ANotifierListHeldPastItsSessionIsHarmless) {
  ASSERT_TRUE(Run(WithDatabase(" N: IzbSessionNotifications; Kept: IzbSessionNotifications;",
                               "    N := S.SessionNotifications; Kept := N;")))
      << fScripts->ErrorMessage() << Out();
  ASSERT_TRUE(Run("var S: TzbSession; N: IzbSessionNotifications;\n"
                  "begin\n  S := TzbSession.Create(nil);\n  N := S.SessionNotifications;\n  S.Free;\n"
                  "  Output.Write(IntToStr(Ord(N <> nil)));\nend."))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "1");
}

}  // namespace

namespace {

// A list the test hands the script as Tasks: the script adds the task
// objects it got to it; Clear, called by the script, waits (generously) for
// each task to end and leaves in the list, for each, one line of what its
// status said (lines without an object stay).
class TTasks : public TStringList {
 public:
  void Clear() override {
    std::vector<std::string> lines;
    for (int i = 0; i < Count(); ++i) {
      auto* task = dynamic_cast<TzbAbstractTaskInfo*>(Objects(i));
      if (!task) {
        lines.push_back(Objects(i) ? "no task" : Strings(i));
        continue;
      }
      bool completed = false;
      TzbTaskStatus status;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (task->GetStatus(completed, status) == 0 && !completed && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines.push_back(std::to_string(completed) + " " + std::to_string(status.tsTotalRecs) + " " +
                      std::to_string(status.tsRecsWritten) + " " + std::to_string(status.tsErrorCode));
    }
    TStringList::Clear();
    for (const std::string& l : lines) Add(l);
  }
};

class ScriptTaskTableTest : public ScriptTableTest {
 protected:
  void SetUp() override {
    ScriptTableTest::SetUp();
    if (HasFatalFailure()) return;
    fScripts->SetOnAddVariable([](TzbScript& s) { s.AddRegisteredVariable("Tasks", "TStringList"); });
    fScripts->SetOnInitVariable([this](TzbScript& s) { s.SetVarToInstance("Tasks", &fTasks); });
    // Which index each rebuild names, as the engine reports it.
    fMonitor.SetAttachTo(natDatabase);
    fMonitor.SetServerEngine(fEngine.get());
    fMonitor.SetActive(true);
    fMonitor.OnTableRebuildIndex = [this](TzbSimpleMonitorExtender*, bool aBefore, const std::string& aTable,
                                          int64_t aIndex) {
      if (aBefore) fRebuilt.push_back(aTable + " " + std::to_string(aIndex));
    };
  }
  void TearDown() override {
    fMonitor.SetActive(false);
    ScriptTableTest::TearDown();
  }
  TTasks fTasks;
  TzbSimpleMonitor fMonitor;
  std::vector<std::string> fRebuilt;
};

// The index by its number and by its name: the engine rebuilds the same
// index both times, each call hands the script the running task (valid in
// C++ too, while the session that owns it lasts), and the rebuilt index
// still finds the records.
TEST_F(ScriptTaskTableTest, ReIndexByNumberAndByNameRebuildTheSameIndexAndReturnTheTask) {
  Exec("INSERT INTO K (ID, Name) VALUES (1, 'b')");
  Exec("INSERT INTO K (ID, Name) VALUES (2, 'a')");
  Exec("INSERT INTO K (ID, Name) VALUES (3, 'c')");
  ASSERT_TRUE(Run(WithTable(" t1, t2: TzbAbstractTaskInfo;",
                            "      K.Close;\n"
                            "      t2 := D.ReIndexTable2('K', '', 'ByName');\n"
                            "      Tasks.AddObject('', t2); Tasks.Clear;\n"
                            "      t1 := D.ReIndexTable1('K', '', 2);\n"
                            "      Tasks.AddObject('', t1); Tasks.Clear;\n"
                            "      Output.Write(t1.ClassName + ' ' + IntToStr(Ord(t1 <> t2)) + ' ' + Tasks[0] + ', ' + Tasks[1]);\n"
                            "      // The table's forms: the name, and the number through the Ex form.\n"
                            "      t1 := K.ReIndexTable1('ByName');\n"
                            "      Tasks.AddObject('', t1); Tasks.Clear;\n"
                            "      Output.Write(' ' + IntToStr(K.ReIndexTableEx1(2, t2)) + ' ');\n"
                            "      Tasks.AddObject('', t2); Tasks.Clear;\n"
                            "      Output.Write(Tasks[2] + ', ' + Tasks[3]);")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(fRebuilt, (std::vector<std::string>{"K 2", "K 2", "K 2", "K 2"}));
  EXPECT_EQ(Out(), "TzbServerRebuildIndexTaskInfo 1 1 3 3 0, 1 3 3 0 0 1 3 3 0, 1 3 3 0");
  TzbTable byName;
  byName.SetDatabase(fDatabase.get());
  byName.SetTableName("K");
  byName.SetIndexName("ByName");
  byName.Open();
  std::vector<int32_t> ids;
  for (byName.First(); !byName.Eof(); byName.Next()) ids.push_back(byName.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 1, 3}));
  ASSERT_TRUE(byName.FindKey({Variant("c")}));
  EXPECT_EQ(byName.FieldByName("ID")->AsInteger(), 3);
}

}  // namespace

namespace {

// A cached copy of K, edited in the script and written back through its SQL
// update object; a memory table built from the script's own definitions.
TEST_F(ScriptTableTest, AScriptEditsACachedCopyWrittenBackAndFillsAMemoryTable) {
  Exec("INSERT INTO K (ID, Name) VALUES (1, 'a')");
  Exec("INSERT INTO K (ID, Name) VALUES (2, 'b')");
  ASSERT_TRUE(Run(WithTable(
      " C, C2: TzbCachedDataSet; U: TzbSqlUpdateObject; L: TStringList; M: TzbMemTable;",
      "      C := TzbCachedDataSet.Create(nil); C2 := TzbCachedDataSet.Create(nil);\n"
      "      U := TzbSqlUpdateObject.Create(nil); M := TzbMemTable.Create(nil); L := TStringList.Create;\n"
      "      try\n"
      "        L.Text := 'UPDATE K SET Name = :Name WHERE ID = :old$ID'; U.ModifySql := L;\n"
      "        C.Database := D; C.SourceDataSet := K; C.UpdateObject := U; C.Options := [cdsoCopyIndices];\n"
      "        C.BatchSize := 7;\n"
      "        Output.Write(IntToStr(Ord(C.UsedTableName = '')) + IntToStr(Ord(cdsoCopyIndices in C.Options)) +\n"
      "          IntToStr(C.BatchSize) + IntToStr(Ord(C.SourceDataSet = K)) + IntToStr(Ord(C.UpdateObject = U)) + ' ');\n"
      "        C.Open;\n"
      "        Output.Write(IntToStr(C.RecordCount) + IntToStr(Ord(C.UsedTableName <> '')) + ' ');\n"
      "        if C.FindKey1([2]) then begin C.Edit; C.FieldByName('Name').AsString := 'two'; C.Post; end;\n"
      "        C.Close;\n"
      "        Output.Write(Trim(U.ModifySql.Text) + ' ');\n"
      "        M.Database := D; M.TableName := 'Scratch';\n"
      "        M.FieldDefs.Add('ID', ftInteger, 0, False); M.FieldDefs.Add('Name', ftString, 20, False);\n"
      "        M.Open;\n"
      "        M.Append; M.FieldByName('ID').AsInteger := 5; M.FieldByName('Name').AsString := 'm'; M.Post;\n"
      "        Output.Write(IntToStr(M.RecordCount) + IntToStr(Ord(M.UsedTableName <> '')) + M.TableName + ' ');\n"
      "        C2.AddFieldDefs := M.FieldDefs; C2.AddIndexDefs.Add('ByName', 'Name', []);\n"
      "        C2.AddFieldDefs := C2.AddFieldDefs;\n"
      "        Output.Write(IntToStr(C2.AddFieldDefs.Count) + C2.AddFieldDefs.Items[1].Name + IntToStr(C2.AddIndexDefs.Count));\n"
      "        M.Close;\n"
      "      finally\n"
      "        L.Free; M.Free; C2.Free; C.Free; U.Free;\n"
      "      end;")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "11711 21 UPDATE K SET Name = :Name WHERE ID = :old$ID 11Scratch 2Name1");
  EXPECT_EQ(KNames(), (std::vector<std::string>{"a", "two"}));
}

}  // namespace

namespace {

// Each indexed list hands out its own element at each position, and a
// position past the end raises into the script.
TEST_F(ScriptTableTest, TheIndexedListsReturnTheirElements) {
  ASSERT_TRUE(Run(WithTable(
      " D2: TzbDatabase; TC: TzbTransContext; K2: TzbTable; Q: TzbQuery; i: Integer; w: string;",
      "      K.Name := 'K1'; D2 := TzbDatabase.Create(nil); TC := TzbTransContext.Create(nil);\n"
      "      K2 := TzbTable.Create(nil); Q := TzbQuery.Create(nil);\n"
      "      try\n"
      "        D2.Name := 'D2'; TC.Name := 'TC'; K2.Name := 'K2'; Q.Name := 'Q';\n"
      "        TC.Session := S; D2.Session := S; D2.TransContext := TC; D2.AliasPath := D.AliasPath;\n"
      "        K2.Database := D; K2.TableName := 'K'; Q.Database := D;\n"
      "        for i := 0 to S.DatabaseCount - 1 do w := w + S.Databases[i].Name + ',';\n"
      "        w := w + ' ';\n"
      "        for i := 0 to S.TransContextCount - 1 do if S.TransContexts[i] = TC then w := w + TC.Name;\n"
      "        w := w + ' ' + TC.Databases[0].Name + IntToStr(TC.DatabaseCount) + ' ';\n"
      "        for i := 0 to D.DataSetCount - 1 do w := w + D.DataSets[i].Name + ',';\n"
      "        w := w + ' ';\n"
      "        for i := 0 to D.TableCount - 1 do w := w + D.Tables[i].Name + ',';\n"
      "        w := w + ' ' + D.Queries[0].Name + IntToStr(D.QueryCount);\n"
      "        Output.Write(w);\n"
      "        try Output.Write(D.Tables[D.TableCount].Name); except Output.Write(' past'); end;\n"
      "        try Output.Write(S.Databases[-1].Name); except Output.Write(' before'); end;\n"
      "      finally\n"
      "        Q.Free; K2.Free; D2.Free; TC.Free;\n"
      "      end;")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "D1,D2, TC D21 K1,K2,Q, K1,K2, Q1 past before");
}

}  // namespace
