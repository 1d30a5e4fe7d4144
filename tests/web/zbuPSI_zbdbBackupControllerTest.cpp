// The backup controller as scripts see it: its declarations in both hosts
// that import it, and scripts copying between two databases of a real
// engine with their own event procedures.

#include <gtest/gtest.h>

#include <string>

#include "tests/script/zbscrBindingHarness.h"
#include "web/zbuPSI_zbsrServerEngine.h"
#include "web/zbwsWebScriptProcessor.h"

namespace {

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
