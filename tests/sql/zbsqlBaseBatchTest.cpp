#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbDateTime.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"

namespace {

// A batch owned by the world's server statement, bound to its proxy.
class SqlBatch : public ::testing::Test {
 protected:
  SqlBatch() { fBatch.SetOwnerStatement(fWorld.Statement); }

  TzbFakeStatement& Add(const std::string& aName) {
    auto statement = std::make_unique<TzbFakeStatement>(&fBatch, &fWorld.Log, aName);
    TzbFakeStatement& result = *statement;
    fBatch.AddStatement(std::move(statement));
    return result;
  }
  uint32_t Run() {
    fBatch.SetDatabase(fWorld.Proxy.get());
    TzbSqlContext context(fWorld.Proxy.get(), zbNow(), nullptr);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    fRead = -1;
    fAffected = -1;
    return fBatch.Execute(&context, live, cursor, fRead, fAffected);
  }
  void SessionOption(const std::string& aName, const std::string& aValue) {
    ASSERT_EQ(fWorld.Session->esoOptionSet(aName, aValue), 0u);
  }
  // BEGIN TRANSACTION; CREATE TABLE ...; COMMIT
  void TransactionAroundDDL() {
    Add("BEGIN").Role = trBegin;
    Add("CREATE").DDL = true;
    Add("COMMIT").Role = trEnd;
  }

  TzbBatchWorld fWorld;
  TzbSqlBlock fBatch{nullptr};
  int32_t fRead = 0;
  int32_t fAffected = 0;
};

const std::string kDdlRefused = "DDL statements cannot execute while a transaction is active";

TEST_F(SqlBatch, DdlInsideATransactionIsRefusedBeforeAnythingRuns) {
  TransactionAroundDDL();
  EXPECT_EQ(zbSqlErrorText([&] { Run(); }), kDdlRefused);
  EXPECT_TRUE(fWorld.Log.empty());

  // A transaction already running counts as an open BEGIN.
  TzbSqlBlock batch(nullptr);
  batch.SetOwnerStatement(fWorld.Statement);
  batch.AddStatement(std::make_unique<TzbFakeStatement>(&batch, &fWorld.Log, "DROP"));
  static_cast<TzbFakeStatement*>(batch.Statement(0))->DDL = true;
  batch.SetDatabase(fWorld.Proxy.get());
  fWorld.TransContext().Level = 1;
  TzbSqlContext context(fWorld.Proxy.get(), zbNow(), nullptr);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  EXPECT_EQ(zbSqlErrorText([&] { batch.Execute(&context, live, cursor, fRead, fAffected); }), kDdlRefused);
  fWorld.TransContext().Level = 0;
}

TEST_F(SqlBatch, AutoCommitOnDdlCommitsBeforeTheDdlAndRestartsAfterIt) {
  TransactionAroundDDL();
  struct TCase {
    const char* Value;
    bool On;
  };
  for (const TCase& c : {TCase{"1", true}, TCase{"yes", true}, TCase{"0", false}, TCase{"0x", false},
                         TCase{"", false}}) {
    SCOPED_TRACE(c.Value);
    fWorld.Log.clear();
    SessionOption("AUTOCOMMITONDDL", c.Value);
    if (!c.On) {
      EXPECT_EQ(zbSqlErrorText([&] { Run(); }), kDdlRefused);
      EXPECT_TRUE(fWorld.Log.empty());
      continue;
    }
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(fWorld.Log, (TzbCallLog{"exec BEGIN", "Commit", "exec CREATE", "StartTransaction(0,0,0)",
                                      "exec COMMIT"}));
  }
}

TEST_F(SqlBatch, NoProcessingCountsOnlyTheTextOne) {
  TzbFakeStatement& first = Add("A");
  Add("B");
  for (const char* value : {"01", "true", "1 ", "1"}) {
    SCOPED_TRACE(value);
    fWorld.Log.clear();
    SessionOption("NO_PROCESSING", value);
    EXPECT_EQ(Run(), 0u);
    const bool on = std::string(value) == "1";
    EXPECT_EQ(first.NoProcessingSeen, on ? 1 : 0);
    EXPECT_EQ(zbSqlNoProcessingDepth(), 0);
    // Leaving no-processing mode unbinds every statement.
    const TzbCallLog expected =
        on ? TzbCallLog{"exec A", "exec B", "unbind A", "unbind B"} : TzbCallLog{"exec A", "exec B"};
    EXPECT_EQ(fWorld.Log, expected);
  }
}

// Where the explicit transaction comes from when a batch fails.
enum TBatchTransaction { btNone, btOpenBefore, btBegunByTheBatch };

TEST_F(SqlBatch, FailureInTheMiddleCleansUpAndStops) {
  SessionOption("NO_PROCESSING", "1");
  TzbFakeStatement& first = Add("A");
  first.Read = 4;
  Add("B").OnExecute = [](TzbSqlContext&) { throw EzbSqlException(4711, "B failed"); };
  Add("C");
  for (const TBatchTransaction transaction : {btNone, btOpenBefore, btBegunByTheBatch}) {
    SCOPED_TRACE(transaction);
    fWorld.Log.clear();
    fWorld.Proxy->SetExplicitTransInProgress(transaction == btOpenBefore);
    // A acts as a BEGIN TRANSACTION.
    first.OnExecute = [this, transaction](TzbSqlContext&) {
      if (transaction != btBegunByTheBatch) return;
      fWorld.TransContext().Level = 1;
      fWorld.Proxy->SetExplicitTransInProgress(true);
    };
    EXPECT_EQ(zbSqlErrorText([&] { Run(); }), "B failed");
    TzbCallLog expected{"exec A", "exec B", "ClearTempTables"};
    // Only the transaction the batch began is rolled back; one the session
    // had open before stays open for its COMMIT or ROLLBACK.
    if (transaction == btBegunByTheBatch) expected.push_back("AbortTransaction");
    for (const char* name : {"unbind A", "unbind B", "unbind C"}) expected.push_back(name);
    EXPECT_EQ(fWorld.Log, expected);
    EXPECT_EQ(fWorld.Proxy->ExplicitTransInProgress(), transaction == btOpenBefore);
    EXPECT_EQ(fBatch.TransactionRolledBack(), transaction == btBegunByTheBatch);
    EXPECT_EQ(zbSqlNoProcessingDepth(), 0);
    EXPECT_EQ(fBatch.LockContainer()->UseCount(), 0);
    fWorld.Proxy->SetExplicitTransInProgress(false);
    fWorld.TransContext().Level = 0;
  }
}

TEST_F(SqlBatch, ACodeRollsBackTheTransactionTheBatchBeganAsAnErrorDoes) {
  TzbFakeStatement& first = Add("A");
  Add("B").Result = zbErr::KeyViolation;
  Add("COMMIT").Role = trEnd;
  for (const TBatchTransaction transaction : {btNone, btOpenBefore, btBegunByTheBatch}) {
    SCOPED_TRACE(transaction);
    fWorld.Log.clear();
    fWorld.Proxy->SetExplicitTransInProgress(transaction == btOpenBefore);
    first.OnExecute = [this, transaction](TzbSqlContext&) {
      if (transaction != btBegunByTheBatch) return;
      fWorld.TransContext().Level = 1;
      fWorld.Proxy->SetExplicitTransInProgress(true);
    };
    EXPECT_EQ(Run(), zbErr::KeyViolation);
    TzbCallLog expected{"exec A", "exec B"};
    if (transaction == btBegunByTheBatch) expected.push_back("AbortTransaction");
    EXPECT_EQ(fWorld.Log, expected);
    EXPECT_EQ(fWorld.Proxy->ExplicitTransInProgress(), transaction == btOpenBefore);
    EXPECT_EQ(fBatch.TransactionRolledBack(), transaction == btBegunByTheBatch);
    fWorld.Proxy->SetExplicitTransInProgress(false);
    fWorld.TransContext().Level = 0;
  }
}

TEST_F(SqlBatch, NonZeroCodeEndsTheBatchWithThatCodeAndItsCounts) {
  Add("A");
  TzbFakeStatement& second = Add("B");
  second.Result = 8;
  second.Read = 3;
  second.Affected = 2;
  Add("C");
  EXPECT_EQ(Run(), 8u);
  EXPECT_EQ(fWorld.Log, (TzbCallLog{"exec A", "exec B"}));
  EXPECT_EQ(fRead, 3);
  EXPECT_EQ(fAffected, 2);
}

TEST_F(SqlBatch, StatementsThatNeedUnbindingUnbindTheEarlierOnesBackwards) {
  Add("A");
  Add("B");
  Add("DROP").Unbinding = true;
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(fWorld.Log, (TzbCallLog{"exec A", "exec B", "unbind B", "unbind A", "exec DROP"}));
}

TEST_F(SqlBatch, OptionSwitchesReachTheirOwnersInOrder) {
  TzbSqlTestTokens tokens("Session X '1' SESSION Y 'two' statement Z 'z' database D 'd' transcontext T 't' session Y");
  fBatch.AddSwitch(tokens[0], tokens[1], tokens[2]);
  fBatch.AddSwitch(tokens[3], tokens[4], tokens[5]);
  fBatch.AddSwitch(tokens[6], tokens[7], tokens[8]);
  fBatch.AddSwitch(tokens[9], tokens[10], tokens[11]);
  fBatch.AddSwitch(tokens[12], tokens[13], tokens[14]);
  fBatch.AddSwitch(tokens[15], tokens[16], nullptr);  // clears Y again
  fBatch.AddSwitch(tokens[15], tokens[16], nullptr);  // an absent option clears silently
  Add("A");
  EXPECT_EQ(Run(), 0u);
  std::string value;
  EXPECT_EQ(fWorld.Session->esoOptionGet("X", value), 0u);
  EXPECT_EQ(value, "1");
  EXPECT_EQ(fWorld.Session->esoOptionGet("Y", value), 8712u);
  EXPECT_EQ(fWorld.Statement->esoOptionGet("Z", value), 0u);
  EXPECT_EQ(value, "z");
  EXPECT_EQ(fWorld.Database->esoOptionGet("D", value), 0u);
  EXPECT_EQ(value, "d");
  EXPECT_EQ(fWorld.Database->TransContext()->esoOptionGet("T", value), 0u);
  EXPECT_EQ(value, "t");
}

TEST_F(SqlBatch, FailingOptionSwitchesRaiseBeforeAnyStatementRuns) {
  TzbSqlTestTokens tokens("server X '1' statement Y '2' statement Y");
  Add("A");
  struct TCase {
    int First;
    bool WithValue;
    uint32_t SetFails, ClearFails, Code;
    const char* Text;
  };
  const TCase cases[] = {
      {0, true, 0, 0, 8712, "\"server\" is not a valid option owner"},
      {3, true, 12289, 0, 12289, "The option \"Y\" of the owner \"statement\" could not be set"},
      {6, false, 0, 12289, 12289, "The option \"Y\" of the owner \"statement\" could not be cleared"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TzbSqlBlock batch(nullptr);
    batch.SetOwnerStatement(fWorld.Statement);
    batch.AddStatement(std::make_unique<TzbFakeStatement>(&batch, &fWorld.Log, "A"));
    batch.AddSwitch(tokens[c.First], tokens[c.First + 1], c.WithValue ? tokens[c.First + 2] : nullptr);
    fWorld.Statement->SetFailsWith = c.SetFails;
    fWorld.Statement->ClearFailsWith = c.ClearFails;
    TzbSqlContext context(nullptr, zbNow(), nullptr);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    uint32_t code = 0;
    std::string text;
    try {
      batch.Execute(&context, live, cursor, fRead, fAffected);
    } catch (const EzbSqlException& e) {
      code = e.GetErrorCode();
      text = e.GetErrorString();
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(text, c.Text);
    EXPECT_TRUE(fWorld.Log.empty());
    EXPECT_EQ(batch.LockContainer()->UseCount(), 0);
  }
}

TEST_F(SqlBatch, TimeoutDirectiveSetsTheThreadDeadline) {
  TzbSqlTestTokens tokens("100000");
  fBatch.SetTimeoutStr(tokens[0]);
  uint32_t remaining = 0;
  Add("A").OnExecute = [&](TzbSqlContext&) { remaining = zbGetRemainingTime(); };
  EXPECT_EQ(Run(), 0u);
  zbSetDeadline(0, true);
  EXPECT_GT(remaining, 1u);
  EXPECT_LE(remaining, 100000u);
}

TEST_F(SqlBatch, FeatureSwitchesKeepEveryEntryAndTheFirstDecides) {
  EXPECT_TRUE(fBatch.FeatureEnabled("ChooseDriverTableBasedOnFilterOrTemp", true));
  const TzbSqlFeatureSwitches features{{"ChooseDriverTableBasedOnFilterOrTemp", false},
                                       {"ChooseDriverTableBasedOnFilterOrTemp", true}};
  fBatch.SetFeatureSwitches(&features);
  fBatch.SetFeatureSwitches(nullptr);  // changes nothing
  ASSERT_EQ(fBatch.FeatureSwitches()->size(), 2u);
  fBatch.SetVerboseLogging(true);
  EXPECT_FALSE(fBatch.FeatureEnabled("choosedrivertablebasedonfilterortemp", true));
  const TzbSqlLogList& log = *fBatch.LogList();
  ASSERT_EQ(log.Count(), 3);
  EXPECT_EQ(log.Strings(1).substr(9), "Verbose=ON");
  EXPECT_EQ(log.Strings(2).substr(9),
            "Optional setting \"choosedrivertablebasedonfilterortemp\" explicitly changed to False");
}

TEST_F(SqlBatch, SimplifyReportsNoChangeForEachStatement) {
  Add("A");
  Add("B").SetAllowSimplification(false);
  Add("C");
  fBatch.SetVerboseLogging(true);
  const int before = fBatch.LogList()->Count();
  EXPECT_FALSE(fBatch.Simplify());
  std::vector<std::string> lines;
  for (int i = before; i < fBatch.LogList()->Count(); ++i) lines.push_back(fBatch.LogList()->Strings(i).substr(9));
  EXPECT_EQ(lines, (std::vector<std::string>{" ", " ", "Simplifying: A;", "  no change", " ", " ",
                                             "Simplifying: C;", "  no change", " ", " "}));
}

// --- The statement log -------------------------------------------------------

uint64_t gFakeTick = 0;
uint64_t FakeTick() { return gFakeTick; }

class SqlStatementLog : public SqlBatch {
 protected:
  SqlStatementLog() {
    gFakeTick = 1000;
    zbSqlSetLogTickSource(&FakeTick);
  }
  ~SqlStatementLog() override { zbSqlSetLogTickSource(nullptr); }
};

TEST_F(SqlStatementLog, LinesCarryTheMillisecondsSinceThePreviousLine) {
  TzbSqlLogList log;
  log.Add("first");
  gFakeTick += 5;
  log.Add("five");
  gFakeTick += 1234567;
  log.Add("long");
  log.Add("");
  EXPECT_EQ(log.Strings(0), "[000000] first");
  EXPECT_EQ(log.Strings(1), "[000005] five");
  EXPECT_EQ(log.Strings(2), "[1234567] long");
  EXPECT_EQ(log.Strings(3), "[000000] ");
  EXPECT_EQ(log.LastLog(), 1000u + 5 + 1234567);
}

TEST_F(SqlStatementLog, EachStatementAddsFourLinesAtTheCurrentIndentation) {
  TzbFakeStatement& statement = Add("SELECT 1");
  statement.Read = 7;
  statement.Affected = 2;
  statement.OnExecute = [](TzbSqlContext&) { gFakeTick += 5; };
  fBatch.SetLogging(true);
  fBatch.Indent();
  EXPECT_EQ(Run(), 0u);
  fBatch.Outdent();
  fBatch.Outdent();  // never below 0
  fBatch.LogNormal("");
  fBatch.LogNormal("done");
  const std::vector<std::string> expected{
      "[000000] Engine version: 4.1201 Release Server Edition 64-bit",
      "[000000]   " + std::string(62, '='),
      "[000000]   Executing SELECT 1;",
      "[000005]   Rows read:7 Affected:2",
      "[000000]   Elapsed time (ms):5",
      "[000000]  ",
      "[000000] done",
  };
  std::vector<std::string> lines;
  for (int i = 0; i < fBatch.LogList()->Count(); ++i) lines.push_back(fBatch.LogList()->Strings(i));
  EXPECT_EQ(lines, expected);
  fBatch.SetLogging(false);
  EXPECT_EQ(fBatch.LogList(), nullptr);
}

// --- Statement blocks --------------------------------------------------------

class SqlStatementBlock : public SqlBatch {
 protected:
  // A block under the batch with statements A and B.
  TzbSqlStatementBlock& Block(bool aAtomic) {
    auto block = std::make_unique<TzbSqlStatementBlock>(&fBatch);
    block->SetAtomic(aAtomic);
    for (const char* name : {"A", "B"})
      block->AddStatement(std::make_unique<TzbFakeStatement>(block.get(), &fWorld.Log, name));
    TzbSqlStatementBlock& result = *block;
    fBatch.AddStatement(std::move(block));
    return result;
  }
  TzbFakeStatement& In(TzbSqlStatementBlock& aBlock, int32_t aIndex) {
    return *static_cast<TzbFakeStatement*>(aBlock.Statement(aIndex));
  }
  // Runs aBlock alone, as the outermost block or inside a routine's scope.
  uint32_t RunBlock(TzbSqlStatementBlock& aBlock, bool aNested) {
    fBatch.SetDatabase(fWorld.Proxy.get());
    TzbSqlContext context(fWorld.Proxy.get(), zbNow(), nullptr);
    if (aNested) context.PushExecScope(std::make_unique<TzbSqlExecScope>(estMainBlock));
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t result = aBlock.Execute(&context, live, cursor, fRead, fAffected);
    EXPECT_EQ(context.ExecScopeCount(), aNested ? 1 : 0);
    return result;
  }
};

TEST_F(SqlStatementBlock, AtomicBlockRunsInATransactionOfItsOwn) {
  TzbSqlStatementBlock& block = Block(true);
  for (const bool nested : {false, true}) {
    fWorld.Log.clear();
    EXPECT_EQ(RunBlock(block, nested), 0u);
    EXPECT_EQ(fWorld.Log, (TzbCallLog{"StartTransaction(0,1,0)", "exec A", "exec B", "Commit"}));
    EXPECT_FALSE(fWorld.Proxy->ExplicitTransInProgress());
  }
  fWorld.Log.clear();
  In(block, 1).OnExecute = [](TzbSqlContext&) { throw EzbSqlException(1, "B failed"); };
  EXPECT_EQ(zbSqlErrorText([&] { RunBlock(block, false); }), "B failed");
  EXPECT_EQ(fWorld.Log, (TzbCallLog{"StartTransaction(0,1,0)", "exec A", "exec B", "AbortTransaction"}));
  EXPECT_FALSE(fWorld.Proxy->ExplicitTransInProgress());
  EXPECT_EQ(block.LockContainer()->UseCount(), 0);
}

TEST_F(SqlStatementBlock, AtomicBlockThatEndsWithACodeKeepsNothing) {
  TzbSqlStatementBlock& block = Block(true);
  In(block, 1).Result = zbErr::KeyViolation;
  EXPECT_EQ(RunBlock(block, false), zbErr::KeyViolation);
  EXPECT_EQ(fWorld.Log, (TzbCallLog{"StartTransaction(0,1,0)", "exec A", "exec B", "AbortTransaction"}));
  EXPECT_FALSE(fWorld.Proxy->ExplicitTransInProgress());
}

TEST_F(SqlStatementBlock, AtomicBlockRefusesAnExplicitTransactionAndStopsWhenItsOwnCannotStart) {
  TzbSqlStatementBlock& block = Block(true);
  fWorld.Proxy->SetExplicitTransInProgress(true);
  EXPECT_EQ(zbSqlErrorText([&] { RunBlock(block, false); }),
            "Error on ATOMIC request. Explicit transaction already in progress - nested transactions "
            "are not supported");
  fWorld.Proxy->SetExplicitTransInProgress(false);
  EXPECT_TRUE(fWorld.Log.empty());

  fWorld.Proxy->StartResult = 10244;
  EXPECT_EQ(RunBlock(block, false), 10244u);
  EXPECT_EQ(fWorld.Log, (TzbCallLog{"StartTransaction(0,1,0)"}));
  EXPECT_FALSE(fWorld.Proxy->ExplicitTransInProgress());
}

TEST_F(SqlStatementBlock, NestedBlockMayNotLeaveABeginTransactionOpen) {
  TzbSqlStatementBlock& block = Block(false);
  In(block, 0).OnExecute = [&](TzbSqlContext&) { fWorld.Proxy->SetExplicitTransInProgress(true); };
  EXPECT_EQ(zbSqlErrorText([&] { RunBlock(block, true); }),
            "A transaction started with BEGIN TRANSACTION must be explicitly committed or rolled back");
  // One that was open before, or an outermost block, is left alone.
  EXPECT_EQ(RunBlock(block, true), 0u);
  fWorld.Proxy->SetExplicitTransInProgress(false);
  EXPECT_EQ(RunBlock(block, false), 0u);
  fWorld.Proxy->SetExplicitTransInProgress(false);
}

TEST_F(SqlStatementBlock, CodesAndReturnStopTheBlock) {
  TzbSqlStatementBlock& block = Block(false);
  In(block, 0).Result = 5;
  In(block, 0).Read = 9;
  for (const bool nested : {false, true}) {
    fWorld.Log.clear();
    EXPECT_EQ(RunBlock(block, nested), 5u);
    EXPECT_EQ(fWorld.Log, (TzbCallLog{"exec A"}));
  }
  In(block, 0).Result = 0;
  In(block, 0).OnExecute = [](TzbSqlContext& aContext) { aContext.Return(); };
  fWorld.Log.clear();
  EXPECT_EQ(RunBlock(block, true), 0u);
  EXPECT_EQ(fWorld.Log, (TzbCallLog{"exec A"}));
}

// A clock the test moves: the local time for statements and the deadline ticks.
class SqlStatementClock : public SqlStatementBlock {
 protected:
  SqlStatementClock() : fPreviousNow(zbSetNowSource(&Now)) {
    sNow = EncodeDate(2030, 6, 1) + EncodeTime(10, 0, 0, 0);
    sTicks = 1000;
    zbSetDeadlineTickSource(&Ticks);
  }
  ~SqlStatementClock() override {
    zbSetDeadline(0, true);
    zbThreadCancelFlag()->store(0);
    zbSetDeadlineTickSource(nullptr);
    zbSetNowSource(fPreviousNow);
  }
  static TDateTime Now() { return sNow; }
  static uint64_t Ticks() { return sTicks; }

  static inline TDateTime sNow = 0;
  static inline uint64_t sTicks = 0;
  TzbNowSource fPreviousNow;
};

TEST_F(SqlStatementClock, EachStatementSeesTheTimeItStarted) {
  constexpr TDateTime kSecond = 1.0 / 86400;
  const TDateTime batchTime = sNow - 60 * kSecond;
  // Each statement moves the clock on while it runs and reads its start twice.
  auto wire = [&](TzbFakeStatement& aStatement, std::vector<TDateTime>& aSeen) {
    aStatement.OnExecute = [&aSeen](TzbSqlContext& aContext) {
      aSeen.push_back(aContext.StartDateTime());
      sNow += kSecond;
      aSeen.push_back(aContext.StartDateTime());
    };
  };
  struct Case {
    const char* Name;
    bool Block;
    bool Nested;
    bool OwnTimes;  // false: both run at the time the context was made with
  } cases[] = {
      {"batch", false, false, true},
      {"block in a routine", true, true, true},
      {"block written in the batch", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fBatch.Clear();
    const TDateTime start = sNow;
    std::vector<TDateTime> a, b;
    uint32_t result = 0;
    if (c.Block) {
      TzbSqlStatementBlock& block = Block(false);
      wire(In(block, 0), a);
      wire(In(block, 1), b);
      fBatch.SetDatabase(fWorld.Proxy.get());
      TzbSqlContext context(fWorld.Proxy.get(), batchTime, nullptr);
      if (c.Nested) context.PushExecScope(std::make_unique<TzbSqlExecScope>(estMainBlock));
      bool live = false;
      TzbAbstractCursor* cursor = nullptr;
      result = block.Execute(&context, live, cursor, fRead, fAffected);
    } else {
      wire(Add("A"), a);
      wire(Add("B"), b);
      result = Run();
    }
    EXPECT_EQ(result, 0u);
    const TDateTime aTime = c.OwnTimes ? start : batchTime;
    const TDateTime bTime = c.OwnTimes ? start + kSecond : batchTime;
    EXPECT_EQ(a, (std::vector<TDateTime>{aTime, aTime}));
    EXPECT_EQ(b, (std::vector<TDateTime>{bTime, bTime}));
  }
}

TEST_F(SqlStatementClock, APassedDeadlineOrACancelStopsTheBlockWithItsCode) {
  struct Case {
    const char* Name;
    uint64_t Deadline;  // ms from the start; 0: none
    uint64_t Spent;     // ticks the first statement takes
    bool Cancel;
    const char* Error;  // empty: both statements run
  } cases[] = {
      {"deadline passed", 100, 200, false, "The operation could not be completed in the allotted time."},
      {"deadline ahead", 100, 50, false, ""},
      {"no deadline", 0, 1000000, false, ""},
      {"cancelled", 0, 0, true, "Processing cancelled"},
  };
  for (const bool nested : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (nested ? ", nested" : ""));
      fBatch.Clear();
      fWorld.Log.clear();
      TzbSqlStatementBlock& block = Block(false);
      In(block, 0).OnExecute = [&c](TzbSqlContext&) {
        sTicks += c.Spent;
        if (c.Cancel) zbThreadCancelFlag()->store(1);
      };
      zbSetDeadline(static_cast<uint32_t>(c.Deadline), true);
      uint32_t code = 0;
      std::string text;
      try {
        RunBlock(block, nested);
      } catch (const EzbServerException& e) {
        code = e.GetErrorCode();
        text = e.GetErrorString();
      }
      zbSetDeadline(0, true);
      zbThreadCancelFlag()->store(0);
      EXPECT_EQ(text, c.Error);
      EXPECT_EQ(code, *c.Error ? 15461u : 0u);
      const TzbCallLog ran = *c.Error ? TzbCallLog{"exec A"} : TzbCallLog{"exec A", "exec B"};
      EXPECT_EQ(fWorld.Log, ran);
    }
  }
}

}  // namespace
