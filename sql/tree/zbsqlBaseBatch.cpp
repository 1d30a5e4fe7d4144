// Running statement blocks and batches: scopes, ATOMIC transactions, the
// batch's option switches, time-out and transaction rules around DDL, what a
// failing statement leaves behind, simplification and the statement log.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllTypes.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/tree/zbsqlBatchTransactions.h"
#include "storage/zbsrServerServices.h"

namespace {

// Shared by the whole process and atomic, so it can be swapped while other threads are logging.
// Null means that the platform's tick count is used.
std::atomic<TzbSqlTickSource> gLogTickSource{nullptr};
// A depth rather than a flag: batches that run inside one another on the same thread each add one
// and take it back, so the mode lasts until the outermost has left it.
thread_local int32_t tNoProcessingDepth = 0;

// Pops the scope a block pushed, also when a statement raises.
class TBaseBatchScopePop {
 public:
  explicit TBaseBatchScopePop(TzbSqlContext& aContext) : fContext(aContext) {}
  ~TBaseBatchScopePop() { fContext.PopExecScope(); }
  TBaseBatchScopePop(const TBaseBatchScopePop&) = delete;
  TBaseBatchScopePop& operator=(const TBaseBatchScopePop&) = delete;

 private:
  TzbSqlContext& fContext;
};

// Runs aCleanup while an error is already on its way out: the first error is
// the one the caller must see.
template <class F>
void CleanUpQuietly(F&& aCleanup) noexcept {
  try {
    aCleanup();
  } catch (...) {
  }
}

// The time-out directive's digits as milliseconds; more than a 32-bit count
// holds is the longest deadline there is.
uint32_t TimeoutMilliseconds(PTokenRecord aToken) {
  // The sum is kept in 64 bits and capped after every digit, so the multiplication cannot overflow
  // however long the text is. For "5000000000" the first nine digits give 500000000; the tenth
  // would make 5000000000, which is cut to 4294967295, and further digits leave it there.
  uint64_t value = 0;
  for (char ch : zbTokenText(aToken)) {
    // Characters other than digits are skipped and do not end the number: "1 500" gives 1500, and
    // a text without digits gives 0.
    if (ch < '0' || ch > '9') continue;
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(ch - '0'),
                               std::numeric_limits<uint32_t>::max());
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// Hands out a reference, so callers raise and lower the calling thread's own counter directly.
int32_t& zbSqlNoProcessingDepth() noexcept { return tNoProcessingDepth; }

void zbSqlSetLogTickSource(TzbSqlTickSource aSource) noexcept { gLogTickSource.store(aSource); }

uint64_t zbSqlLogTick() noexcept {
  // Loaded once into a local, so the pointer that is tested is also the one called, even if
  // another thread resets the source in between.
  const TzbSqlTickSource source = gLogTickSource.load();
  return source ? source() : zbGetTickCount64();
}

// --- TzbSqlLogList -----------------------------------------------------------

TzbSqlLogList::~TzbSqlLogList() = default;

// Prefixes the line with the ticks since the previous line, not since the log began; the first
// line gets 0. The number is padded to six digits, so 42 becomes "[000042] ", while 1234567 keeps
// all seven.
int TzbSqlLogList::Add(const std::string& aLine) {
  const uint64_t now = zbSqlLogTick();
  std::string elapsed = std::to_string(sllAny ? now - sllLastLog : 0);
  if (elapsed.size() < 6) elapsed.insert(0, 6 - elapsed.size(), '0');
  sllAny = true;
  sllLastLog = now;
  return TzbFastStringListIC::Add("[" + elapsed + "] " + aLine);
}

// --- TzbSqlStatementBlock ----------------------------------------------------

uint32_t TzbSqlStatementBlock::Execute(TzbSqlContext* aContext, bool& aLiveResult,
                                       TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                                       int32_t& aRowsAffected) {
  if (!aContext) zbAssertionFailure(__FILE__, __LINE__);
  TzbSqlNodeUse use(*this);
  // Has to be read before ExecuteStatements pushes this block's own scope, after which the answer
  // would be yes for every block.
  const bool nested = aContext->HasExecScopes();
  TzbSqlBatchTransactions* proxy = zbSqlBatchTransactions(Database());
  // Kept for the check at the end, which must tell a transaction begun inside this block from one
  // that was already open on entry.
  const bool inTransactionBefore = proxy && proxy->ExplicitTransInProgress();

  bool startedHere = false;
  if (ssbAtomic) {
    if (!proxy) throw EzbInternalSQLException("Error on ATOMIC request. The block has no database");
    if (proxy->ExplicitTransInProgress())
      throw EzbInternalSQLException(
          "Error on ATOMIC request. Explicit transaction already in progress - nested "
          "transactions are not supported");
    // Statements that asked for a transaction of their own never run
    // outside one: a start that fails ends the block with its code.
    const uint32_t started = proxy->StartTransaction(false, true, false);
    if (started != 0) return started;
    // The flag is raised here by hand and lowered by hand on both ways out, normal and by
    // exception. A new exit between the two has to lower it as well.
    proxy->SetExplicitTransInProgress(true);
    startedHere = true;
  }

  uint32_t result = 0;
  try {
    result = ExecuteStatements(*aContext, nested, aLiveResult, aCursor, aRecordsRead,
                               aRowsAffected);
    // A block that failed keeps nothing of its work.
    if (startedHere && result == 0) proxy->Commit();
    if (startedHere && result != 0) proxy->AbortTransaction();
  } catch (...) {
    if (startedHere) {
      // Lowered before the abort, so the flag is right even when the abort itself raises. That
      // second error is swallowed and the original one goes on to the caller.
      proxy->SetExplicitTransInProgress(false);
      CleanUpQuietly([proxy] { proxy->AbortTransaction(); });
    }
    throw;
  }
  // Must come before the check below: a nested ATOMIC block always entered without a transaction,
  // so with its own flag still up it would be taken for one that left a transaction open.
  if (startedHere) proxy->SetExplicitTransInProgress(false);

  // Applies to nested blocks only; the outermost block may end with a transaction it began still
  // open.
  if (nested && proxy && proxy->ExplicitTransInProgress() && !inTransactionBefore)
    throw EzbInternalSQLException(
        "A transaction started with BEGIN TRANSACTION must be explicitly committed or rolled back");
  return result;
}

uint32_t TzbSqlStatementBlock::ExecuteStatements(TzbSqlContext& aContext, bool aNested,
                                                 bool& aLiveResult, TzbAbstractCursor*& aCursor,
                                                 int32_t& aRecordsRead, int32_t& aRowsAffected) {
  // The scope is pushed before the guard exists, so the guard pops only what was really pushed,
  // and does so on return, break and exception alike.
  aContext.PushExecScope(std::make_unique<TzbSqlExecScope>(aNested ? estBlock : estMainBlock));
  TBaseBatchScopePop pop(aContext);
  aContext.SetEndPC(StatementCount());
  aContext.RowsAffected = 0;
  aContext.RowsRead = 0;
  uint32_t result = 0;
  // The loop does no counting of its own: the context holds the position, and PC() is the index of
  // the statement to run.
  while (aContext.Next()) {
    zbCheckDeadline();
    // Reset for each statement, so one that reports no counts does not pass on those of its
    // predecessor.
    aRecordsRead = 0;
    aRowsAffected = 0;
    // A block written directly in a batch runs at the batch's time; one
    // inside a routine renews it for each statement.
    if (aNested) aContext.UpdateTime();
    result = Statement(aContext.PC())->Execute(&aContext, aLiveResult, aCursor, aRecordsRead,
                                               aRowsAffected);
    // A failing statement in a nested block leaves before its counts are copied, so the context
    // keeps those of the last statement that succeeded. In the outermost block the failing
    // statement's counts are stored first, and the loop stops two lines further down.
    if (result != 0 && aNested) break;
    aContext.RowsAffected = aRowsAffected;
    aContext.RowsRead = aRecordsRead;
    if (result != 0) break;
  }
  return result;
}

// --- TzbSqlBlock -------------------------------------------------------------

TzbSqlBlock::TzbSqlBlock(TzbSqlNode*) : TzbSqlStatementBlock(nullptr) {}

TzbSqlBlock::~TzbSqlBlock() = default;

// Setting the current value again changes nothing, so lines already collected survive a second
// switch-on. Switching off discards them, and the next switch-on starts a new list with the
// version line.
void TzbSqlBlock::SetLogging(bool aValue) {
  if (aValue == Logging()) return;
  if (!aValue) {
    sbLogList.reset();
    return;
  }
  sbLogList = std::make_unique<TzbSqlLogList>();
  sbLogList->Add(Format("Engine version: %5.4f %s",
                        {zbVersionNumber / 10000.0, std::string(zbBuildDescription())}));
}

// Switching verbose on also switches logging on, since LogVerbose writes through LogNormal and
// needs its list. Switching it off leaves the list and its lines in place.
void TzbSqlBlock::SetVerboseLogging(bool aValue) {
  if (aValue == sbVerboseLogging) return;
  sbVerboseLogging = aValue;
  if (!aValue) return;
  SetLogging(true);
  LogNormal("Verbose=ON");
}

// Only collects; ApplySwitches acts on the entries in this order when the batch executes. A null
// aValue asks for the option to be cleared.
void TzbSqlBlock::AddSwitch(PTokenRecord aGroup, PTokenRecord aItem, PTokenRecord aValue) {
  if (!sbSwitches) sbSwitches = std::make_unique<std::vector<TzbSqlCustomSwitch>>();
  sbSwitches->push_back(TzbSqlCustomSwitch{aGroup, aItem, aValue});
}

void TzbSqlBlock::SetFeatureSwitches(const TzbSqlFeatureSwitches* aSwitches) {
  // The block keeps its own copy, so the caller's list may go away afterwards. Null leaves the
  // switches set earlier untouched.
  if (aSwitches) sbFeatureSwitches = std::make_unique<TzbSqlFeatureSwitches>(*aSwitches);
}

// The first entry with a matching name decides. The log mentions it only when it differs from the
// default, so a switch that merely repeats the default stays silent.
bool TzbSqlBlock::FeatureEnabled(const std::string& aFeatureName, bool aDefaultValue) {
  if (!sbFeatureSwitches) return aDefaultValue;
  const auto found = std::find_if(sbFeatureSwitches->begin(), sbFeatureSwitches->end(),
                                  [&](const TzbSqlFeatureSwitch& aSwitch) {
                                    return zbCompareTextAscii(aSwitch.Name, aFeatureName) == 0;
                                  });
  if (found == sbFeatureSwitches->end()) return aDefaultValue;
  if (found->On != aDefaultValue)
    LogVerbose("Optional setting \"" + aFeatureName + "\" explicitly changed to " +
               (found->On ? "True" : "False"));
  return found->On;
}

void TzbSqlBlock::LogNormal(const std::string& aText) {
  if (!sbLogList) return;
  // An empty text is stored as a single blank without indentation.
  sbLogList->Add(aText.empty() ? std::string(" ") : IndentText() + aText);
}

void TzbSqlBlock::LogVerbose(const std::string& aText) {
  if (sbVerboseLogging) LogNormal(aText);
}

void TzbSqlBlock::BindDatabase(TzbSqlDatabaseProxy* aDatabase,
                               TzbLocaleDescriptor* aDefaultStringLiteralLocale) {
  // This context serves the binding only and is destroyed on return; Execute works with the one
  // its caller passes in.
  auto context = std::make_unique<TzbSqlContext>(aDatabase, zbNow(), aDefaultStringLiteralLocale);
  SetDatabase(aDatabase);
  for (auto& statement : ssbStatements) statement->Bind(true, context.get());
}

bool TzbSqlBlock::Simplify() {
  bool result = false;
  // Counted across the whole batch and not per statement: if the first statement takes two rounds,
  // the next one's first round is logged as loop 3.
  int32_t loops = 0;
  LogVerbose("");
  for (auto& statement : ssbStatements) {
    if (!statement->AllowSimplification()) continue;
    LogVerbose("");
    if (Logging()) LogVerbose("Simplifying: " + statement->ToString() + ";");
    bool changed = false;
    // Repeats until the statement reports no further change, because one simplification can open
    // the way for another. A Simplify that kept answering true would never let this loop end.
    while (statement->Simplify()) {
      changed = true;
      ++loops;
      if (Logging()) {
        LogVerbose("Simplification Loop " + std::to_string(loops));
        LogVerbose("New form:" + statement->ToString() + ";");
        LogVerbose("");
      }
    }
    if (changed) {
      result = true;
    } else {
      LogVerbose("  no change");
      LogVerbose("");
    }
  }
  LogVerbose("");
  return result;
}

// Null covers an unknown name as well as an owner that cannot be reached, and ApplySwitches raises
// the same error for both. "statement" is answered before the database is asked for, so it works
// without one.
TzbExtendableServerObject* TzbSqlBlock::OptionOwner(const std::string& aName) const {
  if (!sbOwnerStatement) return nullptr;
  if (zbCompareTextAscii(aName, "statement") == 0) return sbOwnerStatement;
  TzbAbstractDatabase* database = sbOwnerStatement->Database();
  if (!database) return nullptr;
  if (zbCompareTextAscii(aName, "database") == 0) return database;
  if (zbCompareTextAscii(aName, "transcontext") == 0) return database->TransContext();
  if (zbCompareTextAscii(aName, "session") == 0) return database->Session();
  return nullptr;
}

// Switches take effect one by one in the order they were added. When one fails, the error ends the
// loop and those before it stay applied.
void TzbSqlBlock::ApplySwitches() {
  if (!sbSwitches) return;
  for (const TzbSqlCustomSwitch& option : *sbSwitches) {
    const std::string owner = zbTokenText(option.SwitchGroup);
    TzbExtendableServerObject* object = OptionOwner(owner);
    if (!object) throw EzbSqlException(zbErr::ObjectNotFound, "\"" + owner + "\" is not a valid option owner");
    if (option.SwitchValue) {
      SetOption(*object, option);
    } else {
      ClearOption(*object, option);
    }
  }
}

void TzbSqlBlock::SetOption(TzbExtendableServerObject& aOwner, const TzbSqlCustomSwitch& aSwitch) {
  const std::string name = zbTokenText(aSwitch.SwitchName);
  const uint32_t code = aOwner.esoOptionSet(name, zbTokenName(aSwitch.SwitchValue));
  if (code != 0)
    throw EzbSqlException(code, "The option \"" + name + "\" of the owner \"" +
                                    zbTokenText(aSwitch.SwitchGroup) + "\" could not be set");
}

void TzbSqlBlock::ClearOption(TzbExtendableServerObject& aOwner, const TzbSqlCustomSwitch& aSwitch) {
  const std::string name = zbTokenText(aSwitch.SwitchName);
  // Clearing an option that is not set leaves what was asked for.
  const uint32_t code = aOwner.esoOptionClear(name);
  if (code != 0 && code != zbErr::ObjectNotFound)
    throw EzbSqlException(code, "The option \"" + name + "\" of the owner \"" +
                                    zbTokenText(aSwitch.SwitchGroup) + "\" could not be cleared");
}

bool TzbSqlBlock::StatementOption(const std::string& aName, std::string& aValue) const {
  // Cleared first because Execute reuses one string for several options, and a failed lookup must
  // not leave the previous option's value in it.
  aValue.clear();
  return sbOwnerStatement && sbOwnerStatement->OptionGetEffective(aName, aValue) == 0;
}

bool TzbSqlBlock::TransactionActive() const {
  // Any missing link, from the proxy to the transaction context, counts as no active transaction.
  TzbSqlBatchTransactions* proxy = zbSqlBatchTransactions(Database());
  TzbAbstractDatabase* database = proxy ? proxy->ServerDatabase() : nullptr;
  TzbAbstractTransContext* context = database ? database->TransContext() : nullptr;
  if (!context) return false;
  int32_t level = 0;
  // TransactionGetLevel's answer when no transaction runs.
  return context->TransactionGetLevel(level) != zbErr::NoTransactionInProgress;
}

// Walks the batch's own statements in written order without running them, so a violation is raised
// before the first one executes. Starting inactive, begin, DDL raises because the level is 1 at
// the DDL; starting active, end, DDL passes because the level has dropped to 0.
void TzbSqlBlock::CheckDDLOutsideTransactions(bool aActive) const {
  int32_t level = aActive ? 1 : 0;
  for (const auto& statement : ssbStatements) {
    switch (statement->TransactionRole()) {
      case trBegin: ++level; break;
      case trEnd: --level; break;
      case trNone:
        if (level > 0 && statement->IsDDLStatement())
          throw EzbInternalSQLException("DDL statements cannot execute while a transaction is active");
        break;
    }
  }
}

uint32_t TzbSqlBlock::Execute(TzbSqlContext* aContext, bool& aLiveResult,
                              TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                              int32_t& aRowsAffected) {
  if (!aContext) zbAssertionFailure(__FILE__, __LINE__);
  TzbSqlNodeUse use(*this);
  uint32_t result = 0;
  aRowsAffected = 0;
  sbTransactionRolledBack = false;
  // Comes before the options are read below, so that a switch written in the batch can already
  // count for this run.
  ApplySwitches();
  if (sbTimeoutStr) zbSetDeadline(TimeoutMilliseconds(sbTimeoutStr), true);
  sbStartDateTime = zbNow();
  // Splits the moment into its whole and fractional parts: 45000.75 gives 45000 as the date and
  // 0.75 as the time. Both come from one reading of the clock, so they cannot fall on different
  // sides of midnight.
  sbStartDate = std::floor(sbStartDateTime);
  sbStartTime = sbStartDateTime - sbStartDate;
  aContext->RowsAffected = 0;
  aContext->RowsRead = 0;

  std::string value;
  // Any non-empty value that does not begin with "0" switches this on, whereas NO_PROCESSING needs
  // exactly "1". "TRUE" would therefore enable the first but not the second.
  const bool autoCommit = StatementOption("AUTOCOMMITONDDL", value) && !value.empty() && value[0] != '0';
  const bool noProcessing = StatementOption("NO_PROCESSING", value) && value == "1";

  // Leaves no-processing mode with every statement unbound, error or not.
  struct TNoProcessing {
    TzbSqlBlock* Block = nullptr;
    ~TNoProcessing() {
      if (!Block) return;
      // Each Unbind is shielded separately, so one that raises neither keeps the others from
      // running nor escapes the destructor.
      for (auto& statement : Block->ssbStatements) CleanUpQuietly([&] { statement->Unbind(); });
      --zbSqlNoProcessingDepth();
    }
  } noProcessingScope;
  if (noProcessing) {
    ++zbSqlNoProcessingDepth();
    // Set only after the depth was raised: a non-null Block tells the destructor that there is
    // something to undo. As the object lives outside the try below, it unbinds after any rollback
    // there.
    noProcessingScope.Block = this;
  }

  if (!autoCommit) CheckDDLOutsideTransactions(TransactionActive());
  // Used only with auto-commit, where DDL inside a transaction is allowed and the loop has to know
  // whether one is open when it reaches the statement.
  int32_t level = autoCommit && TransactionActive() ? 1 : 0;

  TzbSqlBatchTransactions* proxy = zbSqlBatchTransactions(Database());
  // Taken before the first statement, so a rollback after a failure can tell what this batch began
  // from what was open before it.
  const TzbSqlBatchTransactions::TTransactionMark mark =
      proxy ? proxy->MarkTransaction() : TzbSqlBatchTransactions::TTransactionMark{};
  try {
    for (size_t i = 0; i < ssbStatements.size(); ++i) {
      TzbSqlRootNode& statement = *ssbStatements[i];
      zbCheckDeadline();
      bool restart = false;
      if (autoCommit) {
        switch (statement.TransactionRole()) {
          case trBegin: ++level; break;
          case trEnd: --level; break;
          case trNone:
            if (level > 0 && statement.IsDDLStatement() && proxy) {
              // For begin, insert, DDL, insert, end, the first insert is committed here, the DDL
              // runs outside a transaction, and a new one is started for the second insert and the
              // end. The level stays at 1 throughout, and a later rollback no longer reaches the
              // first insert.
              proxy->Commit();
              restart = true;
            }
            break;
        }
      }
      // Unbinds the statements before this one, the most recent first; for the first statement
      // there are none. The decrement inside the condition lets the unsigned index reach 0 without
      // wrapping round.
      if (statement.NeedsUnbinding())
        for (size_t j = i; j-- > 0;) ssbStatements[j]->Unbind();
      aRecordsRead = 0;
      aRowsAffected = 0;
      uint64_t started = 0;
      if (Logging()) {
        LogNormal(std::string(62, '='));
        LogNormal(Format("Executing %s;", {statement.ToString()}));
        started = zbSqlLogTick();
      }
      aContext->UpdateTime();
      result = statement.Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
      // Copied before the result is looked at, so the context also shows the counts of a statement
      // that failed.
      aContext->RowsAffected = aRowsAffected;
      aContext->RowsRead = aRecordsRead;
      if (Logging()) {
        LogNormal(Format("Rows read:%d Affected:%d", {aRecordsRead, aRowsAffected}));
        LogNormal(Format("Elapsed time (ms):%d", {static_cast<int64_t>(zbSqlLogTick() - started)}));
      }
      // A DDL statement that fails leaves here before the restart, so no new transaction is opened
      // for a batch that is ending.
      if (result != 0) break;
      // The transaction the DDL statement ended goes on; a restart that
      // fails ends the batch with its code rather than running the rest
      // outside the transaction they were written for.
      if (restart) {
        result = proxy->StartTransaction(false, false, false);
        if (result != 0) break;
      }
    }
  } catch (...) {
    if (proxy) {
      // Shielded, so that trouble with the temporary tables neither replaces the error under way
      // nor skips the rollback that follows.
      CleanUpQuietly([proxy] { proxy->ClearTempTables(); });
      sbTransactionRolledBack = proxy->RollbackAfterFailure(mark);
    }
    throw;
  }
  // A code fails the batch as an error does: what the batch began of a
  // transaction does not outlive it, nor does a transaction that can no
  // longer commit. A transaction the session had open before stays open
  // without the failed statement's changes.
  if (result != 0 && proxy) sbTransactionRolledBack = proxy->RollbackAfterFailure(mark);
  return result;
}
