// Running the statements with which SQL scripts check themselves: ASSERT
// TABLE compares two tables column by column and row by row, TRY runs a
// block and hands an error to the first CATCH whose condition holds, and
// SIGNAL raises an error of its own text.
#include <memory>
#include <string>

#include "foundation/zbllErrorCodes.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlTableProxy.h"

namespace {

// A table the assertion opened; freed on every way out, its owner cleared
// first so that nothing else frees it twice.
struct TOpenedTable {
  TzbSqlTableProxy* Table = nullptr;
  ~TOpenedTable() { Reset(nullptr); }
  // The held table is deleted before the new pointer is stored, so aTable must never be the table
  // already held. Passing nullptr just frees it, which is how the destructor uses this.
  void Reset(TzbSqlTableProxy* aTable) {
    if (Table) {
      Table->SetOwner(nullptr);
      delete Table;
    }
    Table = aTable;
  }
};

// Renders a value for a failure message. A conversion error becomes a placeholder, so the mismatch
// itself stays the error that is reported.
std::string AssertValueText(const Variant& aValue) {
  if (aValue.IsNull()) return "<null>";
  try {
    return VarToStr(aValue);
  } catch (...) {
    return "<cannot convert to string>";
  }
}

// Null equals null here, unlike in an SQL comparison, and null against a value is a difference.
// Both out parameters are filled before the first return, so the caller can print the values
// whatever the result.
bool SameValues(TzbSqlFieldProxy* aLeft, TzbSqlFieldProxy* aRight, Variant& aLeftValue, Variant& aRightValue) {
  const bool leftNull = aLeft->IsNull();
  const bool rightNull = aRight->IsNull();
  aLeftValue = leftNull ? Variant::Null() : aLeft->GetValue(nullptr, false, aLeft->GetType(), true);
  aRightValue = rightNull ? Variant::Null() : aRight->GetValue(nullptr, false, aRight->GetType(), true);
  if (leftNull && rightNull) return true;
  if (leftNull || rightNull) return false;
  // Fixed-length text comes back padded; its trailing blanks do not count.
  return zbSqlEvalRelation(roEQ, aLeftValue, aRightValue, aLeft->GetLocaleDesc(), aRight->GetLocaleDesc(),
                           aLeft->GetDecimals() != 0, aRight->GetDecimals() != 0, false);
}

// Each push needs a matching PopExecScope; runBlock in TzbSqlTRY::Execute pairs it with
// TPSMTestScopePop.
void PushMainScope(TzbSqlContext& aContext) {
  aContext.PushExecScope(std::make_unique<TzbSqlExecScope>(estMainBlock));
}

// Pops the scope in its destructor, so a block that throws leaves the scope stack as it was found.
struct TPSMTestScopePop {
  TzbSqlContext& Context;
  ~TPSMTestScopePop() { Context.PopExecScope(); }
};

}  // namespace

// --- ASSERT TABLE ---------------------------------------------------------------

uint32_t TzbSqlAssertion::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  TzbSqlDatabaseProxy* database = Database();
  if (!database) SQLError("ASSERT TABLE has no database");
  // Both holders exist before either table is opened, so if opening the second raises, the first
  // is still freed.
  TOpenedTable first, second;
  auto open = [&](const std::string& aName, TOpenedTable& aInto) {
    aInto.Reset(database->TableByName(this, std::string(), aName, std::string(), somReadOnly, false));
    if (!aInto.Table) TableOpenError(aName, std::string());
  };
  open(TableName1Str(), first);
  open(TableName2Str(), second);

  // The counts must agree before the loops below, because they index both tables with the first
  // table's count.
  if (first.Table->FieldCount() != second.Table->FieldCount()) throw EzbSqlTestException(0, "Column counts differ");
  // Columns are paired by position, so the same columns in another order fail on their names. The
  // column number in these messages counts from 0.
  for (int32_t i = 0; i < first.Table->FieldCount(); ++i) {
    TzbSqlFieldProxy* left = first.Table->FieldC(i);
    TzbSqlFieldProxy* right = second.Table->FieldC(i);
    if (left->Name() != right->Name())
      throw EzbSqlTestException(0, "The names of column #%d differs (%s <> %s)", {i, left->Name(), right->Name()});
    if (left->GetType() != right->GetType())
      throw EzbSqlTestException(0, "The type of column #%d (%s) differs", {i, left->Name()});
    if (left->GetSize() != right->GetSize())
      throw EzbSqlTestException(0, "The size of column #%d (%s) differs", {i, left->Name()});
  }

  if (FIgnoreOrder) {
    // The sorted copy is made while the original is still open, since the argument is evaluated
    // before Reset deletes the old table. Sorting on all fields puts equal rows at equal
    // positions, and duplicates still have to occur equally often.
    first.Reset(first.Table->CopySortedOnAllFields(this));
    second.Reset(second.Table->CopySortedOnAllFields(this));
  }

  int64_t rows1 = 0, rows2 = 0;
  bool more1 = first.Table->First();
  bool more2 = second.Table->First();
  // Runs until both tables are exhausted, so both row counts are complete. With 3 rows against 5,
  // three pairs are compared, the loop goes on to rows1 = 3 and rows2 = 5, and the count check
  // below raises. A differing value in a shared row is therefore reported ahead of a differing row
  // count.
  while (more1 || more2) {
    if (more1) ++rows1;
    if (more2) ++rows2;
    if (more1 && more2) {
      for (int32_t i = 0; i < first.Table->FieldCount(); ++i) {
        TzbSqlFieldProxy* left = first.Table->FieldC(i);
        Variant leftValue, rightValue;
        // While both tables still have rows the two counters are equal, so rows1 gives the row
        // number in either table, counted from 1.
        if (!SameValues(left, second.Table->FieldC(i), leftValue, rightValue))
          throw EzbSqlTestException(0, "Value of field %d (%s) differs in row %d (%s vs %s)",
                                    {i, left->Name(), rows1, AssertValueText(leftValue),
                                     AssertValueText(rightValue)});
      }
    }
    // A table that has reached its end is not advanced again; its flag stays false while the other
    // is counted out.
    if (more1) more1 = first.Table->Next();
    if (more2) more2 = second.Table->Next();
  }
  if (rows1 != rows2)
    throw EzbSqlTestException(0, "Number of rows differ. Table %s has %d rows whereas table %s has %d rows",
                              {first.Table->Name(), rows1, second.Table->Name(), rows2});
  return 0;
}

// --- TRY / CATCH -----------------------------------------------------------------

void TzbSqlTRY::Bind(bool, TzbSqlContext* aContext) {
  for (const std::unique_ptr<TzbSqlCatchBlock>& block : FCatchBlocks)
    if (!block->FCatchPhrase || block->FCatchPhrase->GetType(aContext) != zbtBoolean)
      throw EzbSqlTestException(0, "CATCH phrases must be Boolean expressions");
}

uint32_t TzbSqlTRY::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                            int32_t& aRecordsRead, int32_t& aRowsAffected) {
  // Declared at function level because the protected block, the CATCH conditions and the handler
  // all work on the same context.
  std::unique_ptr<TzbSqlContext> ownContext;
  if (!aContext) {
    ownContext = std::make_unique<TzbSqlContext>(Database(), zbNow(), nullptr);
    aContext = ownContext.get();
  }
  TzbSqlContext& context = *aContext;
  auto runBlock = [&](TzbSqlStatementBlock& aBlock) {
    // The push comes before the guard is built, so a push that throws is not followed by a pop.
    PushMainScope(context);
    TPSMTestScopePop pop{context};
    aBlock.SetDatabase(Database());
    return aBlock.Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  };

  // The error the protected block ended with: its text and code go to the
  // context before the CATCH conditions look at them.
  std::exception_ptr failure;
  try {
    if (!FProtectedBlock) return 0;
    // A nonzero result code is turned into an exception inside the try, so it reaches the CATCH
    // conditions by the same path as an error that was thrown.
    const uint32_t code = runBlock(*FProtectedBlock);
    if (code == 0) return 0;
    throw EzbSqlTestException(static_cast<int64_t>(code));
  } catch (const EzbBaseException& e) {
    failure = std::current_exception();
    if (e.GetErrorCode() == zbErr::Signal) {
      context.ExceptionMessage = e.GetProcessedErrorString();
    } else {
      context.ExceptionMessage = e.Message();
    }
    context.ExceptionErrorCode = e.GetErrorCode();
  } catch (const std::exception& e) {
    failure = std::current_exception();
    context.ExceptionMessage = e.what();
    // A standard exception carries no code of its own; storing 0 keeps the code of an earlier
    // error from being seen by the conditions.
    context.ExceptionErrorCode = 0;
  }

  for (const std::unique_ptr<TzbSqlCatchBlock>& block : FCatchBlocks) {
    // Anything but tsbTrue passes the block over. Later conditions are not evaluated once one has
    // matched.
    if (!block->FCatchPhrase || block->FCatchPhrase->AsBoolean(aContext) != tsbTrue) continue;
    // An error of the handler is not this TRY's to catch.
    return block->FHandler ? runBlock(*block->FHandler) : 0;
  }
  // Reached only through one of the catch clauses above, so failure is set. The caller gets the
  // original exception object, and a nonzero result code that no CATCH took arrives as an
  // exception, not as a return value.
  std::rethrow_exception(failure);
}

// --- SIGNAL ------------------------------------------------------------------------

uint32_t TzbSqlTHROW::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  const Variant text = FExceptionTextExp ? FExceptionTextExp->GetValue(aContext) : Variant::Null();
  // The Signal code is what makes TzbSqlTRY::Execute take the processed error string as the
  // message for its CATCH conditions.
  throw EzbSqlSignalException(static_cast<int64_t>(zbErr::Signal), VarToStr(text));
}
