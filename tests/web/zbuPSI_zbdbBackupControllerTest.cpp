// The backup controller as scripts see it: its declarations in both hosts
// that import it, and scripts copying between two databases of a real
// engine with their own event procedures.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/script/zbscrBindingHarness.h"
#include "tests/bindings/zbuPSI_zbdbTestSupport.h"
#include "bindings/zbuPSI_zbsrServerEngine.h"
#include "web/zbwsWebScriptProcessor.h"

namespace {

using zbScriptDatasetTesting::ScriptDatasetTest;

// The script's event procedures: the tables it skips, the progress it sees
// and the errors it answers with eaTryNext.
constexpr const char* kEvents =
    "procedure Include(aSender: TzbBackupController; const aTableName: string; var aUseTable: Boolean);\n"
    "begin aUseTable := aTableName <> 'U'; if not aUseTable then Output.Write('skip ' + aTableName + ';'); end;\n"
    "procedure Progress(aSender: TzbBackupController; aPercentDone: Integer);\n"
    "begin Output.Write(IntToStr(aPercentDone) + ','); end;\n"
    "procedure Report(aSender: TzbBackupController; const aTableName: string; aException: TObject;\n"
    "  var aAction: TzbErrorAction);\n"
    "begin Output.Write('error ' + aTableName + ' ' + Exception(aException).Message + ';'); aAction := eaTryNext; end;\n";

class ScriptBackupTest : public ScriptDatasetTest {
 protected:
  // D (the fixture's folder) and two more databases on S: C over the backup
  // folder and R over the folder restored into, and B between D and C.
  std::string WithController(const std::string& aBody) const {
    return std::string(kEvents) +
           WithDatabase(" C, R: TzbDatabase; B: TzbBackupController; Tb: TzbTable;",
                        "    C := TzbDatabase.Create(nil); C.Name := 'C1'; C.Session := S;\n"
                        "    C.AliasPath := '" + fBackup.Path() + "';\n"
                        "    R := TzbDatabase.Create(nil); R.Name := 'R1'; R.Session := S;\n"
                        "    R.AliasPath := '" + fRestored.Path() + "';\n"
                        "    B := TzbBackupController.Create(nil);\n"
                        "    try\n" + aBody +
                        "\n    finally\n      B.Free; R.Free; C.Free;\n    end;");
  }

  TTempFolder fBackup{"zbScriptBackup"};
  TTempFolder fRestored{"zbScriptRestored"};
};

// A backup with the script's own events, then a restore of the copy into a
// third folder, read back through a table there.
TEST_F(ScriptBackupTest, AScriptBacksUpAndRestoresWithItsOwnEvents) {
  Exec("INSERT INTO T (ID, Name) VALUES (1, 'a')");
  Exec("INSERT INTO T (ID, Name) VALUES (2, 'b')");
  Exec("CREATE TABLE U (ID INTEGER)");
  ASSERT_TRUE(Run(WithController(
      "      B.OriginalDatabase := D; B.CloneDatabase := C;\n"
      "      B.OnIncludeTable := @Include; B.OnTableProgress := @Progress; B.OnReportError := @Report;\n"
      "      B.Backup;\n"
      "      Output.WriteLn('|' + IntToStr(B.ProcessedNoError) + ' ' + IntToStr(B.SkippedTablesCount) + ' ' +\n"
      "        IntToStr(Ord(B.Mode)) + ' ' + B.CurrentAction);\n"
      "      B.OriginalDatabase := R; B.OnIncludeTable := nil;\n"
      "      B.Restore;\n"
      "      Output.WriteLn('|' + IntToStr(B.ProcessedNoError) + ' ' + IntToStr(B.SkippedTablesCount));\n"
      "      Tb := TzbTable.Create(nil);\n"
      "      try\n"
      "        Tb.Database := R; Tb.TableName := 'T'; Tb.Open;\n"
      "        while not Tb.Eof do begin Output.Write(Tb.FieldByName('Name').AsString); Tb.Next; end;\n"
      "      finally\n"
      "        Tb.Free;\n"
      "      end;")))
      << fScripts->ErrorMessage() << Out();
  const std::string out = Out();
  // Every table copied reports its progress up to 100; U is skipped, and the
  // restore copies back as many tables as the backup copied.
  EXPECT_EQ(out.find("0,"), 0u) << out;
  EXPECT_NE(out.find("100,skip U;0,"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("100,\\|([1-9][0-9]*) 1 0 \r\n[0-9,]*100,\\|\\1 0\r\nab$"))) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "ab") << out;
}

// A table the target cannot create is answered eaTryNext by the script: the
// run goes on and ends normally, and the script sees the table and the error.
TEST_F(ScriptBackupTest, AScriptAnswersAFailedTableWithTryNext) {
  Exec("CREATE TABLE U (ID INTEGER)");
  ASSERT_TRUE(Run(WithController(
      "      B.OriginalDatabase := D; B.CloneDatabase := C; B.OnReportError := @Report;\n"
      "      B.EncryptionEngine := 'NoSuchCipher';\n"
      "      B.Backup;\n"
      "      Output.Write('|' + IntToStr(B.ProcessedNoError) + ' ' + IntToStr(Ord(C.TableExists('U', ''))));")))
      << fScripts->ErrorMessage() << Out();
  const std::string out = Out();
  EXPECT_NE(out.find("error U "), std::string::npos) << out;
  EXPECT_NE(out.find("NoSuchCipher"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 4), "|0 0") << out;
}

// The database properties link the controller to the databases: once one is
// freed the controller forgets it. KeepIndexes reads back what was set.
TEST_F(ScriptBackupTest, TheDatabasePropertiesGoThroughTheControllersSetters) {
  ASSERT_TRUE(Run(WithController(
      "      B.OriginalDatabase := R; B.CloneDatabase := C; B.KeepIndexes := True;\n"
      "      Output.Write(IntToStr(Ord(B.OriginalDatabase = R)) + IntToStr(Ord(B.CloneDatabase = C)) +\n"
      "        IntToStr(Ord(B.KeepIndexes)));\n"
      "      R.Free; R := nil;\n"
      "      Output.Write(IntToStr(Ord(B.OriginalDatabase = nil)) + IntToStr(Ord(B.CloneDatabase = C)));")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "11111");
}

TEST(ScriptBackupControllerBindings, EveryRowCompilesAsItsTableSaysInEachHost) {
  zbCheckBindingConformance(kzbHostServerScriptEngine, zbServerScriptEngineUnits());
  zbCheckBindingConformance(kzbHostScriptProcessor, zbServerPageUnits());
}

TEST(ScriptBackupControllerBindings, TheProgressTextsAndTheDroppedPrioritiesCompileAlike) {
  struct TCase {
    const char* Use;
    bool Compiles;
  };
  const TCase cases[] = {
      {"begin if (rsCopyingDictionaries = 'Copying data dictionary ...') and (rsCopyingRecords = 'Copying records...') "
       "and (rsRebuildingIndexes = 'Rebuilding Table Indexes...') then ; end.",
       true},
      {"var B: TzbBackupController; begin B.SourceThreadPriority := B.SourceThreadPriority; end.", false},
      {"var B: TzbBackupController; begin B.TargetThreadPriority := B.TargetThreadPriority; end.", false},
      {"var x: TzbThreadPriority; begin end.", false},
      {"var B: TzbBackupController; m: TzbbcMode; begin m := B.Mode; end.", true},
      {"var B: TzbBackupController; begin B.Mode := bcmBackup; end.", false},
      {"var B: TzbBackupController; begin B.Options := [bcoCloseInactiveOnSource]; B.KeepIndexes := True; end.", true},
      {"var B: TzbBackupController; s: TzbDataAccessStateComponent; begin s := B; end.", true},
  };
  for (const TzbBindingHost* host : {&kzbHostServerScriptEngine, &kzbHostScriptProcessor}) {
    TzbBindingCatalogue units = host == &kzbHostServerScriptEngine ? zbServerScriptEngineUnits() : zbServerPageUnits();
    TzbScriptCompiler c;
    zbBindingCompImport(*host, units, c);
    for (const TCase& k : cases) EXPECT_EQ(c.Compile(k.Use), k.Compiles) << host->Name << ": " << k.Use;
  }
}

}  // namespace
