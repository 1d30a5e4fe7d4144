// The dataset components as scripts see them: the declarations in both hosts
// that import them, and scripts of the server script engine working on a
// real engine through sessions, databases and queries.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/zbQuery.h"
#include "tests/script/zbscrBindingHarness.h"
#include "tests/web/zbuPSI_zbdbTestSupport.h"
#include "web/zbuPSI_zbsrServerEngine.h"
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
      << fScripts->ErrorMessage();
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
      << fScripts->ErrorMessage();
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
      << fScripts->ErrorMessage();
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
      << fScripts->ErrorMessage();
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
