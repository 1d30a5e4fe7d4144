// A script task's progress store: one that cannot be made answers -3 with
// its error, starts no task and leaves no table; a task the client frees
// takes its table with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/zbStringList.h"
#include "tests/bindings/zbrcScriptCommandTestSupport.h"

namespace {

using zbrcTest::TOutcome;

class ScriptCommandStore : public zbrcTest::TScriptCommandTest {};

TEST_F(ScriptCommandStore, AStoreThatCannotBeMadeAnswersAnExecutionErrorAndLeavesNoTable) {
  auto& client = AddClient("admin");
  struct TCase {
    std::string Folder;  // where the progress alias points before the task
    const char* Text;
  };
  // The alias is kept when it exists: a folder that is not there gives no
  // database, and one where nothing can be written gives no table.
  const TCase cases[] = {{fTemp.Path() + "/missing/folder", "Execution Error: Error creating progress database"},
                         {"/proc", "Execution Error: Error opening progress table"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Folder);
    TzbServerSession* session = zbCreateServerObject<TzbServerSession>(fEngine.get(), 0, std::string(),
                                                                       std::string(), std::string(), 27000);
    session->AliasDelete(zbrcProgressAlias);
    ASSERT_EQ(session->AliasAdd(zbrcProgressAlias, c.Folder, false), 0u);
    const TOutcome outcome = Exec(client, "cmdExecScript", "", "/Direct=begin Output.Write('never'); end.");
    EXPECT_EQ(outcome.Reply, 0u);
    EXPECT_EQ(outcome.ErrorCode, -3);
    EXPECT_EQ(outcome.ErrorString, c.Text);
    EXPECT_EQ(outcome.Task, 0u);
    // The in-memory folder holds no progress table either.
    session->AliasDelete(zbrcProgressAlias);
    ASSERT_EQ(session->AliasAdd(zbrcProgressAlias, zbrcProgressPath, false), 0u);
    TzbAbstractDatabase* database = nullptr;
    ASSERT_EQ(session->DatabaseOpen(database, "Name", zbrcProgressAlias, nullptr, omReadWrite, smShared, 0), 0u);
    TStringList tables;
    EXPECT_EQ(database->TableGetList(tables), 0u);
    for (int i = 0; i < tables.Count(); ++i)
      EXPECT_NE(tables.Strings(i).rfind(zbrcProgressTablePrefix, 0), 0u) << tables.Strings(i);
    TzbAbstractServerObject::FreeObject(database);
    TzbAbstractServerObject::FreeObject(session);
  }
  // With the store back, tasks run again.
  const TOutcome outcome = Exec(client, "cmdExecScript", "", "/Direct=begin Output.Write('back'); end.");
  ASSERT_EQ(outcome.ErrorCode, 0) << outcome.ErrorString;
  EXPECT_EQ(WaitFinished(client, outcome.Task).ErrorCode, 0u);
  EXPECT_EQ(Records(outcome.Task), (std::vector<std::string>{"back", ""}));
}

TEST_F(ScriptCommandStore, ATaskFreedOverTheWireTakesItsTable) {
  auto& client = AddClient("admin");
  const TOutcome outcome = Exec(client, "cmdExecScript", "", "/Direct=begin Output.Write('done'); end.");
  ASSERT_NE(outcome.Task, 0u);
  WaitFinished(client, outcome.Task);
  ASSERT_TRUE(Records(outcome.Task));
  EXPECT_EQ(client.Request(1535, zbCommandFake::TFixed().U32(outcome.Task)).ErrorCode, 0u);
  EXPECT_FALSE(Records(outcome.Task));
  EXPECT_NE(Status(client, outcome.Task).Reply, 0u);
}

}  // namespace
