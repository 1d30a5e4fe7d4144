// Query expressions at run time: the results of the first operand, of
// UNION and EXCEPT terms and of INTERSECT operands, their execution as a
// statement, and the questions enclosing nodes ask of them.
//
// Set results are temporary tables without an index, owned by the node that
// built them. Rows compare by value, column by column (Null equals Null,
// text case-sensitively): each row becomes a key over the values of the
// result's column types, so EXCEPT and INTERSECT match in one pass through
// a hash instead of scanning the other operand for every row. The keys are
// charged to the statement's memory budget; past it the rows are matched in
// passes, each over the keys of one share of the hash values, so that the
// rows and their order stay the same. The operands'
// own results are only read, never changed, so running a set query again
// gives the same rows.
#include "sql/exec/zbsqlTableExpSetOps.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "sql/routines/zbsqlRoutineNodes.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/access/zbsqlRecordCopier.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSorter.h"
#include "sql/tree/zbsqlStatementMemory.h"
#include "storage/zbsrServerServices.h"

namespace {

[[noreturn]] void TableExpSetOpsAssertionFailure(int aLine) { zbAssertionFailure("zbsqlTableExp", aLine); }

// Frees a result whose owner lets go of it.
void TableExpSetOpsFreeTable(TzbSqlTableProxy* aTable) noexcept {
  if (!aTable) return;
  aTable->SetOwner(nullptr);
  delete aTable;
}

using TTableExpSetOpsTableGuard = std::unique_ptr<TzbSqlTableProxy, void (*)(TzbSqlTableProxy*)>;

bool InsideView(const TzbSqlNode* aNode) {
  for (const TzbSqlNode* node = aNode ? aNode->Parent() : nullptr; node; node = node->Parent())
    if (dynamic_cast<const TzbSqlCREATEVIEW*>(node)) return true;
  return false;
}

[[noreturn]] void ColumnNumberMismatch(const std::string& aText) {
  throw EzbInternalSQLException("Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\"" + aText + "\"");
}

void Check(uint32_t aCode) {
  if (aCode != 0) throw EzbSqlException(static_cast<int64_t>(aCode));
}

// The operands' column definitions widened over all of them.
std::unique_ptr<TzbSqlFieldDefList> CombinedDefs(TzbSqlTableProxy& aFirst,
                                                 const std::vector<TzbSqlTableProxy*>& aOthers) {
  std::unique_ptr<TzbSqlFieldDefList> defs(aFirst.ExtractFieldDef());
  for (TzbSqlTableProxy* other : aOthers) {
    std::unique_ptr<TzbSqlFieldDefList> more(other->ExtractFieldDef());
    defs->CoerceTypes(*more);
  }
  return defs;
}

// Appends every row of aSource to aTarget, column by column, in batch mode;
// a failure cancels the rows still waiting in the batch.
void AppendRows(TzbSqlTableProxy& aSource, TzbSqlTableProxy& aTarget, bool aIsView) {
  TzbSqlRecordCopier copier(true, aIsView);
  for (int32_t i = 0; i < aSource.FieldCount(); ++i) copier.Add(aSource.FieldC(i), aTarget.FieldC(i));
  aTarget.BeginBatchPostMode();
  try {
    for (bool more = aSource.First(); more; more = aSource.Next()) {
      aTarget.Insert();
      copier.Execute();
      aTarget.Post();
    }
    aTarget.EndBatchPostMode(false);
  } catch (...) {
    aTarget.EndBatchPostMode(true);
    throw;
  }
}

// Whether a column's record bytes are its value: equal bytes are equal
// values and the other way round, so a key may hold the bytes themselves.
bool BytesAreValue(TzbSqlFieldProxy& aField) {
  if (aField.IsBlob() || aField.CalculatedField() || aField.InMetaTable()) return false;
  switch (aField.GetRealType()) {
    case zbtByte:
    case zbtWord16:
    case zbtWord32:
    case zbtInt8:
    case zbtInt16:
    case zbtInt32:
    case zbtInt64:
    case zbtDouble:
      return aField.GetFieldLength() > 0;
    default:
      return false;
  }
}

// The columns of a table as its row keys read them.
struct TKeyColumn {
  TzbSqlFieldProxy* Field;
  bool Bytes;
};

std::vector<TKeyColumn> KeyColumns(TzbSqlTableProxy& aTable) {
  std::vector<TKeyColumn> columns;
  columns.reserve(static_cast<size_t>(aTable.FieldCount()));
  for (int32_t i = 0; i < aTable.FieldCount(); ++i) {
    TzbSqlFieldProxy* field = aTable.FieldC(i);
    columns.push_back({field, BytesAreValue(*field)});
  }
  return columns;
}

// The current row as a key, written over aKey: per column a Null mark, or
// the value's type and bytes. Keys of two tables compare only when their
// columns have the same types, which also read the same way.
void RowKey(const std::vector<TKeyColumn>& aColumns, std::string& aKey) {
  aKey.clear();
  for (const TKeyColumn& column : aColumns) {
    if (column.Bytes) {
      if (column.Field->IsNull()) {
        aKey += 'N';
      } else {
        aKey += 'B';
        aKey.append(reinterpret_cast<const char*>(column.Field->GetFieldBuffer()),
                    static_cast<size_t>(column.Field->GetFieldLength()));
      }
      continue;
    }
    const Variant value = column.Field->GetValue(true);
    if (value.IsNull() || value.IsEmpty()) {
      aKey += 'N';
      continue;
    }
    const TzbVarType type = value.VarType();
    aKey += 'V';
    aKey.append(reinterpret_cast<const char*>(&type), sizeof(type));
    const size_t lengthAt = aKey.size();
    uint32_t length = 0;
    aKey.append(sizeof(length), '\0');
    if (value.IsArray()) {
      const std::vector<uint8_t> bytes = value.AsBytes();
      aKey.append(bytes.begin(), bytes.end());
    } else if (type == varUString || type == varString || type == varOleStr) {
      aKey += value.AsString();
    } else if (const size_t size = zbVarRawSize(type); size > 0) {
      aKey.resize(aKey.size() + size);
      value.GetRaw(aKey.data() + aKey.size() - size);
    } else {
      aKey += value.AsString();
    }
    length = static_cast<uint32_t>(aKey.size() - lengthAt - sizeof(length));
    std::memcpy(aKey.data() + lengthAt, &length, sizeof(length));
  }
}

// Row keys with a count and a mark each, kept in one buffer and found by
// hash (open addressing), so that a row costs no allocation of its own.
// What the buffers take is charged to the statement's budget (when given)
// before they grow, and given back when the keys go.
class TRowKeys {
 public:
  struct TEntry {
    size_t Hash;
    size_t Offset;
    size_t Length;
    int64_t Count;
    bool Kept;
  };

  TRowKeys(TzbSqlStatementMemory* aMemory, int64_t aExpected) : fMemory(aMemory) {
    size_t slots = 16;
    while (aExpected > 0 && slots < static_cast<size_t>(aExpected) * 2 && slots < (size_t{1} << 40)) slots *= 2;
    // A reservation the budget cannot take leaves the keys to grow.
    if (!Charge(static_cast<int64_t>(slots * sizeof(size_t)) + aExpected * int64_t(sizeof(TEntry)))) {
      slots = 16;
      aExpected = 0;
      fRefused = !Charge(static_cast<int64_t>(slots * sizeof(size_t)));
    }
    fSlots.assign(slots, kEmpty);
    fEntries.reserve(aExpected > 0 ? static_cast<size_t>(aExpected) : 0);
  }
  ~TRowKeys() {
    if (fMemory) fMemory->Release(fCharged);
  }
  TRowKeys(const TRowKeys&) = delete;
  TRowKeys& operator=(const TRowKeys&) = delete;

  // The entry of aKey; nil when there is none.
  TEntry* Find(std::string_view aKey, size_t aHash) {
    const size_t slot = SlotOf(aKey, aHash);
    return fSlots[slot] == kEmpty ? nullptr : &fEntries[fSlots[slot]];
  }

  // The entry of aKey, added with no count when there was none; nil when
  // the budget has no room for it (nothing is added then).
  TEntry* Ensure(std::string_view aKey, size_t aHash) {
    if (fRefused) return nullptr;
    size_t slot = SlotOf(aKey, aHash);
    if (fSlots[slot] != kEmpty) return &fEntries[fSlots[slot]];
    const bool grow = (fEntries.size() + 1) * 2 > fSlots.size();
    int64_t more = 0;
    if (grow) more += static_cast<int64_t>(fSlots.size() * sizeof(size_t));
    if (fEntries.size() == fEntries.capacity())
      more += static_cast<int64_t>(std::max<size_t>(fEntries.capacity(), 1) * sizeof(TEntry));
    if (fArena.size() + aKey.size() > fArena.capacity())
      more += static_cast<int64_t>(std::max(fArena.capacity(), aKey.size()));
    if (!Charge(more)) {
      fRefused = true;
      return nullptr;
    }
    if (grow) {
      Grow();
      slot = SlotOf(aKey, aHash);
    }
    fSlots[slot] = fEntries.size();
    fEntries.push_back({aHash, fArena.size(), aKey.size(), 0, false});
    fArena.append(aKey);
    return &fEntries.back();
  }

  bool Empty() const noexcept { return fEntries.empty(); }

 private:
  static constexpr size_t kEmpty = ~size_t{0};

  bool Charge(int64_t aBytes) {
    if (aBytes <= 0) return true;
    if (fMemory && !fMemory->TryCharge(aBytes)) return false;
    if (fMemory) fCharged += aBytes;
    return true;
  }

  size_t SlotOf(std::string_view aKey, size_t aHash) const {
    const size_t mask = fSlots.size() - 1;
    for (size_t slot = aHash & mask;; slot = (slot + 1) & mask) {
      const size_t index = fSlots[slot];
      if (index == kEmpty) return slot;
      const TEntry& entry = fEntries[index];
      if (entry.Hash == aHash && std::string_view(fArena).substr(entry.Offset, entry.Length) == aKey) return slot;
    }
  }

  void Grow() {
    std::vector<size_t> slots(fSlots.size() * 2, kEmpty);
    const size_t mask = slots.size() - 1;
    for (size_t index = 0; index < fEntries.size(); ++index) {
      size_t slot = fEntries[index].Hash & mask;
      while (slots[slot] != kEmpty) slot = (slot + 1) & mask;
      slots[slot] = index;
    }
    fSlots.swap(slots);
  }

  TzbSqlStatementMemory* fMemory;
  int64_t fCharged = 0;
  bool fRefused = false;
  std::string fArena;
  std::vector<TEntry> fEntries;
  std::vector<size_t> fSlots;
};

// aOperand itself when its columns have the types of aResult's, else a
// copy in aResult's column types (aCopy keeps it), so that row keys of
// both compare.
TzbSqlTableProxy* AlignedOperand(TzbSqlTableProxy& aOperand, TzbSqlTableProxy& aResult, TzbSqlFieldDefList& aDefs,
                                 TObject* aOwner, bool aIsView, TTableExpSetOpsTableGuard& aCopy) {
  bool same = aOperand.FieldCount() == aResult.FieldCount();
  for (int32_t i = 0; same && i < aResult.FieldCount(); ++i)
    same = aOperand.FieldC(i)->GetType() == aResult.FieldC(i)->GetType() &&
           aOperand.FieldC(i)->GetSize() == aResult.FieldC(i)->GetSize() &&
           aOperand.FieldC(i)->GetDecimals() == aResult.FieldC(i)->GetDecimals();
  if (same) return &aOperand;
  TzbSqlDatabaseProxy* database = aResult.Database();
  if (!database) TableExpSetOpsAssertionFailure(__LINE__);
  aCopy.reset(database->CreateTemporaryTableWithoutIndex(aOwner, &aDefs));
  AppendRows(aOperand, *aCopy, aIsView);
  return aCopy.get();
}

enum class TSetMatch : uint8_t { Except, ExceptAll, Intersect, IntersectAll };

// Passes past which a set operation gives up on its budget.
constexpr uint32_t kTableExpSetOpsMaxPasses = 4096;

[[noreturn]] void TableExpSetOpsPastBudget(TzbSqlStatementMemory* aMemory) {
  throw EzbSqlException(zbErr::StatementMemoryExceeded,
                        zbErrorCodeToText(zbErr::StatementMemoryExceeded) + " (EXCEPT or INTERSECT, " +
                            std::to_string(aMemory ? aMemory->Limit() >> 10 : 0) + " KB)");
}

// The share of the hash values a key falls in, of aPasses (a power of two):
// the hash's top bits, as its low ones place it in the table.
uint32_t TableExpSetOpsShare(size_t aHash, uint32_t aPasses) noexcept {
  if (aPasses <= 1) return 0;
  const uint64_t mixed = static_cast<uint64_t>(aHash) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(mixed >> (64 - std::countr_zero(aPasses)));
}

// Marks in aKeep, by position, the rows of aResult that the operation keeps
// against aOther, matching in aPasses passes, each over the rows whose key
// falls in its share. False when a pass finds the budget too small for its
// keys: aKeep is then incomplete.
bool MarkKeptRows(TzbSqlTableProxy& aResult, TzbSqlTableProxy& aOther, TSetMatch aMatch,
                  TzbSqlStatementMemory* aMemory, uint32_t aPasses, std::vector<bool>& aKeep) {
  const std::vector<TKeyColumn> otherColumns = KeyColumns(aOther);
  const std::vector<TKeyColumn> columns = KeyColumns(aResult);
  std::string key;
  for (uint32_t pass = 0; pass < aPasses; ++pass) {
    zbCheckDeadline();
    // How many times each row of the share occurs in aOther.
    TRowKeys counts(aMemory, aOther.GetRecordCount() / aPasses);
    for (bool more = aOther.First(); more; more = aOther.Next()) {
      RowKey(otherColumns, key);
      const size_t hash = std::hash<std::string_view>()(key);
      if (TableExpSetOpsShare(hash, aPasses) != pass) continue;
      TRowKeys::TEntry* entry = counts.Ensure(key, hash);
      if (!entry) {
        if (counts.Empty()) TableExpSetOpsPastBudget(aMemory);
        return false;
      }
      ++entry->Count;
    }
    size_t row = 0;
    for (bool more = aResult.First(); more; more = aResult.Next(), ++row) {
      RowKey(columns, key);
      const size_t hash = std::hash<std::string_view>()(key);
      if (TableExpSetOpsShare(hash, aPasses) != pass) continue;
      bool drop = false;
      switch (aMatch) {
        case TSetMatch::Except: {
          TRowKeys::TEntry* entry = counts.Ensure(key, hash);
          if (!entry) {
            if (counts.Empty()) TableExpSetOpsPastBudget(aMemory);
            return false;
          }
          drop = entry->Count > 0 || entry->Kept;
          entry->Kept = true;
          break;
        }
        case TSetMatch::Intersect: {
          TRowKeys::TEntry* found = counts.Find(key, hash);
          drop = !found || found->Count == 0 || found->Kept;
          if (found) found->Kept = true;
          break;
        }
        case TSetMatch::ExceptAll:
        case TSetMatch::IntersectAll: {
          TRowKeys::TEntry* found = counts.Find(key, hash);
          const bool inOther = found && found->Count > 0;
          if (inOther) --found->Count;
          drop = (aMatch == TSetMatch::ExceptAll) == inOther;
          break;
        }
      }
      if (row >= aKeep.size()) aKeep.resize(row + 1, false);
      aKeep[row] = !drop;
    }
  }
  return true;
}

// The rows of aResult, in its order, that the operation keeps against
// aOther (whose columns have aResult's types), as a new table in aDefs'
// types owned by aOwner:
// - EXCEPT drops rows aOther has, and every repetition of a row kept before;
// - EXCEPT ALL drops per row of aOther the first remaining equal row;
// - INTERSECT drops rows aOther lacks, and repetitions;
// - INTERSECT ALL keeps an equal row as often as aOther has it.
// The first occurrence of each row that stays keeps its place. The kept
// rows are written anew rather than the others deleted, which costs a
// locked read and a delete per row. Keys the budget (aMemory, when given)
// cannot hold at once are matched in more passes, each doubling them.
TzbSqlTableProxy* MatchRows(TzbSqlTableProxy& aResult, TzbSqlTableProxy& aOther, TSetMatch aMatch,
                            TzbSqlFieldDefList& aDefs, TObject* aOwner, bool aIsView,
                            TzbSqlStatementMemory* aMemory) {
  const size_t rows = static_cast<size_t>(std::max<int64_t>(aResult.GetRecordCount(), 0));
  // A mark per row, whatever the passes.
  const int64_t marks = static_cast<int64_t>(rows / 8 + sizeof(std::vector<bool>));
  if (aMemory && !aMemory->TryCharge(marks)) TableExpSetOpsPastBudget(aMemory);
  struct TMarksBack {
    TzbSqlStatementMemory* Memory;
    int64_t Bytes;
    ~TMarksBack() {
      if (Memory) Memory->Release(Bytes);
    }
  } marksBack{aMemory, marks};
  std::vector<bool> keep(rows, false);
  for (uint32_t passes = 1;; passes *= 2) {
    if (passes > kTableExpSetOpsMaxPasses) TableExpSetOpsPastBudget(aMemory);
    if (MarkKeptRows(aResult, aOther, aMatch, aMemory, passes, keep)) break;
  }

  TzbSqlDatabaseProxy* database = aResult.Database();
  if (!database) TableExpSetOpsAssertionFailure(__LINE__);
  TTableExpSetOpsTableGuard kept(database->CreateTemporaryTableWithoutIndex(aOwner, &aDefs), &TableExpSetOpsFreeTable);
  TzbSqlRecordCopier copier(true, aIsView);
  for (int32_t i = 0; i < aResult.FieldCount(); ++i) copier.Add(aResult.FieldC(i), kept->FieldC(i));
  kept->BeginBatchPostMode();
  try {
    size_t row = 0;
    for (bool more = aResult.First(); more && row < keep.size(); more = aResult.Next(), ++row) {
      if (!keep[row]) continue;
      kept->Insert();
      copier.Execute();
      kept->Post();
    }
    kept->EndBatchPostMode(false);
  } catch (...) {
    kept->EndBatchPostMode(true);
    throw;
  }
  return kept.release();
}

}  // namespace

// --- TzbSqlTableExp ----------------------------------------------------------

void TzbSqlTableExp::FreeResult() noexcept {
  TzbSqlTableProxy* result = FResultTable;
  FResultTable = nullptr;
  if (result && result->OwnerObject() == this) TableExpSetOpsFreeTable(result);
}

TzbSqlTableProxy* TzbSqlTableExp::FirstOperandResult(TzbSqlContext* aContext, bool aWithData) {
  if (FNestedTableExp) return FNestedTableExp->GetResultTable(aContext, aWithData);
  if (FJoinTableExp) return FJoinTableExp->GetResultTable(aContext);
  if (FNonJoinTableExp) return FNonJoinTableExp->GetResultTable(aContext, aWithData);
  TableExpSetOpsAssertionFailure(__LINE__);
}

TzbSqlTableProxy* TzbSqlTableExp::BuildSetResult(TzbSqlContext* aContext) {
  TzbSqlNodeUse use(*this);
  TzbSqlTableProxy* first = FirstOperandResult(aContext, true);
  if (!first) TableExpSetOpsAssertionFailure(__LINE__);
  std::vector<TzbSqlTableProxy*> operands;
  for (const auto& term : FSetTerms) {
    TzbSqlTableProxy* operand = term->GetResultTable(aContext, true);
    if (!operand) TableExpSetOpsAssertionFailure(__LINE__);
    if (operand->FieldCount() != first->FieldCount()) ColumnNumberMismatch(ToString());
    operands.push_back(operand);
  }
  std::unique_ptr<TzbSqlFieldDefList> defs = CombinedDefs(*first, operands);
  // Refused before any row is written.
  for (const auto& term : FSetTerms) {
    if (term->FSetOp != soExcept) continue;
    for (int32_t i = 0; i < defs->GetCount(); ++i)
      if (!zbIsSortableFieldType(defs->GetField(i)->FieldType))
        throw EzbSqlException("All columns participating in an EXCEPT statement must be sortable (" +
                              defs->GetField(i)->Name + ")");
  }
  TzbSqlDatabaseProxy* database = Database() ? Database() : first->Database();
  if (!database) throw EzbSqlDatabaseProxyException("Database is nil!!");
  TTableExpSetOpsTableGuard result(database->CreateTemporaryTableWithoutIndex(this, defs.get()), &TableExpSetOpsFreeTable);

  // Inside the client's explicit transaction none is started, and a failure
  // leaves that transaction as it was: open, with its earlier rows.
  TzbSqlDatabaseProxy* transactions = first->Database() ? first->Database() : database;
  const bool ownTransaction = !transactions->ExplicitTransInProgress();
  if (ownTransaction) Check(transactions->StartTransaction(false, true, false));
  try {
    const bool isView = InsideView(this);
    AppendRows(*first, *result, isView);
    for (size_t i = 0; i < FSetTerms.size(); ++i) {
      TzbSqlNonJoinTableTerm& term = *FSetTerms[i];
      TzbSqlTableProxy& operand = *operands[i];
      if (term.FSetOp == soUnion) {
        AppendRows(operand, *result, isView);
        if (!term.FAll) {
          // The sort gives the order of an index on all fields, in which
          // equal rows meet, without building the index.
          TzbSqlTableProxy* rows = result.get();
          const bool presorted = zbSqlSortRows(
              aContext ? &aContext->StatementMemory : nullptr, rows,
              [rows](TzbDataDictionary& aScratch, bool aCase, bool aIgnore) {
                return rows->BuildIndexOnAllFields(aScratch, aCase, aIgnore);
              },
              true, -1);
          result->TransplantCursorFrom(result->CopyUnique(this, true, true, false, isView, presorted));
        }
        continue;
      }
      TTableExpSetOpsTableGuard copy(nullptr, &TableExpSetOpsFreeTable);
      TzbSqlTableProxy* other = AlignedOperand(operand, *result, *defs, this, isView, copy);
      TTableExpSetOpsTableGuard kept(
          MatchRows(*result, *other, term.FAll ? TSetMatch::ExceptAll : TSetMatch::Except, *defs, this, isView,
                    aContext ? &aContext->StatementMemory : nullptr),
          &TableExpSetOpsFreeTable);
      result.swap(kept);
    }
    if (ownTransaction) transactions->Commit();
  } catch (...) {
    if (ownTransaction) transactions->AbortTransaction();
    throw;
  }
  return result.release();
}

uint32_t TzbSqlTableExp::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                                 int32_t& aRecordsRead, int32_t& aRowsAffected) {
  TzbSqlNodeUse use(*this);
  if (aCursor) {
    TzbAbstractServerObject::FreeObject(aCursor);
    aCursor = nullptr;
  }
  if (FSetTerms.empty()) {
    if (FNestedTableExp) {
      if (!FNestedTableExp->Database()) FNestedTableExp->SetDatabase(Database());
      return FNestedTableExp->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    }
    if (FJoinTableExp) return FJoinTableExp->Execute(aContext, aLiveResult, aCursor, aRecordsRead);
    if (FNonJoinTableExp) return FNonJoinTableExp->Execute(aContext, aLiveResult, aCursor, aRecordsRead);
    TableExpSetOpsAssertionFailure(__LINE__);
  }
  TTableExpSetOpsTableGuard result(BuildSetResult(aContext), &TableExpSetOpsFreeTable);
  aCursor = result->Cursor();
  aLiveResult = false;
  result->SetLeaveCursorOpen(true);
  return 0;
}

void TzbSqlTableExp::EnsureResultTable(TzbSqlContext* aContext, bool aWithData, TzbSqlNode* aSelect) {
  TzbSqlNodeUse use(*this);
  if (FNestedTableExp) FNestedTableExp->EnsureResultTable(aContext, aWithData, aSelect);
  if (FJoinTableExp) FJoinTableExp->EnsureResultTable(aContext, aWithData);
  if (FNonJoinTableExp) FNonJoinTableExp->EnsureResultTable(aContext, aWithData);
  for (const auto& term : FSetTerms) term->EnsureResultTable(aContext, aWithData);
}

TzbSqlTableProxy* TzbSqlTableExp::GetResultTable(TzbSqlContext* aContext, bool aWithData) {
  TzbSqlNodeUse use(*this);
  if (FSetTerms.empty()) return FirstOperandResult(aContext, aWithData);
  TzbSqlTableProxy* fresh = BuildSetResult(aContext);
  if (!FResultTable) {
    FResultTable = fresh;
  } else {
    // The kept proxy stays: enclosing nodes hold its field proxies.
    FResultTable->TransplantCursorFrom(fresh);
  }
  FLastExecution = aContext ? aContext->Execution() : -1;
  return FResultTable;
}

TzbSqlTableRefresher TzbSqlTableExp::GetRefresh() {
  // A set operation's rows are built again once a run of the statement.
  if (!FSetTerms.empty())
    return [this](TzbSqlContext* aContext) {
      if (FResultTable && aContext && aContext->Execution() == FLastExecution) return;
      GetResultTable(aContext, true);
    };
  if (FNonJoinTableExp) return FNonJoinTableExp->GetRefresh();
  if (FNestedTableExp) return FNestedTableExp->GetRefresh();
  if (FJoinTableExp) {
    if (TzbSqlTableRefresher refresh = FJoinTableExp->GetRefresh()) return refresh;
    // Any other join is built once a run of the statement: its result from
    // an earlier run is taken as gone.
    TzbSqlJoinTableExp* join = FJoinTableExp.get();
    return [join](TzbSqlContext* aContext) { join->EnsureResultTable(aContext, true); };
  }
  return {};
}

void TzbSqlTableExp::Refresh(TzbSqlContext* aContext) {
  if (TzbSqlTableRefresher refresh = GetRefresh()) refresh(aContext);
}

bool TzbSqlTableExp::CheckNoDups(TzbSqlContext* aContext) {
  TzbSqlTableProxy* result = GetResultTable(aContext, true);
  if (!result) TableExpSetOpsAssertionFailure(__LINE__);
  return !result->HasDuplicates(true);
}

bool TzbSqlTableExp::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  bool depends = false;
  if (FNestedTableExp)
    depends = FNestedTableExp->DependsOn(aContext, aTable);
  else if (FJoinTableExp)
    depends = FJoinTableExp->DependsOn(aContext, aTable);
  else if (FNonJoinTableExp)
    depends = FNonJoinTableExp->DependsOn(aContext, aTable);
  for (size_t i = 0; !depends && i < FSetTerms.size(); ++i) depends = FSetTerms[i]->DependsOn(aContext, aTable);
  return depends;
}

bool TzbSqlTableExp::RefersTo(const std::string& aTableName) {
  if ((FJoinTableExp && FJoinTableExp->RefersTo(aTableName)) ||
      (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName)) ||
      (FNestedTableExp && FNestedTableExp->RefersTo(aTableName)))
    return true;
  for (const auto& term : FSetTerms)
    if (term->RefersTo(aTableName)) return true;
  return false;
}

bool TzbSqlTableExp::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  if ((FJoinTableExp && FJoinTableExp->RefersTo(aTableName, aColumnName)) ||
      (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName, aColumnName)) ||
      (FNestedTableExp && FNestedTableExp->RefersTo2(aTableName, aColumnName)))
    return true;
  for (const auto& term : FSetTerms)
    if (term->RefersTo(aTableName, aColumnName)) return true;
  return false;
}

bool TzbSqlTableExp::RefersToContextVars(TzbSqlContext* aContext) {
  if ((FJoinTableExp && FJoinTableExp->RefersToContextVars(aContext)) ||
      (FNonJoinTableExp && FNonJoinTableExp->RefersToContextVars(aContext)) ||
      (FNestedTableExp && FNestedTableExp->RefersToContextVars(aContext)))
    return true;
  for (const auto& term : FSetTerms)
    if (term->RefersToContextVars(aContext)) return true;
  return false;
}

bool TzbSqlTableExp::RefersToTemp() {
  if ((FJoinTableExp && FJoinTableExp->RefersToTemp()) || (FNonJoinTableExp && FNonJoinTableExp->RefersToTemp()) ||
      (FNestedTableExp && FNestedTableExp->RefersToTemp()))
    return true;
  for (const auto& term : FSetTerms)
    if (term->RefersToTemp()) return true;
  return false;
}

bool TzbSqlTableExp::Simplify() {
  bool changed = false;
  if (FNestedTableExp)
    changed = FNestedTableExp->Simplify();
  else if (FJoinTableExp)
    changed = FJoinTableExp->Simplify();
  if (!changed && FNonJoinTableExp) changed = FNonJoinTableExp->Simplify();
  for (size_t i = 0; !changed && i < FSetTerms.size(); ++i) changed = FSetTerms[i]->Simplify();
  return changed;
}

void TzbSqlTableExp::Unbind() {
  TzbSqlNodeUse use(*this);
  if (FNestedTableExp) FNestedTableExp->Unbind();
  if (FJoinTableExp) FJoinTableExp->Unbind();
  if (FNonJoinTableExp) FNonJoinTableExp->Unbind();
  FreeResult();
  for (const auto& term : FSetTerms) term->Unbind();
}

bool TzbSqlTableExp::WhereIsValidFilterStatement() {
  if (!FSetTerms.empty() || FNestedTableExp || FJoinTableExp || !FNonJoinTableExp) return false;
  TzbSqlNonJoinTableTerm* term = FNonJoinTableExp->FNonJoinTableTerm.get();
  TzbSqlNonJoinTablePrimary* primary = term ? term->FNonJoinTablePrimary.get() : nullptr;
  return primary && primary->FSelectSt && primary->FSelectSt->WhereIsValidFilterStatement();
}

namespace {

// The SELECT a filter runs, or the error that says why there is none.
TzbSqlSELECT& FilterSelect(TzbSqlTableExp& aExpression) {
  if (aExpression.SetTermCount() > 0)
    throw EzbInternalSQLException(std::string("Set operations are not supported in this context"));
  if (aExpression.FNestedTableExp || aExpression.FJoinTableExp || !aExpression.FNonJoinTableExp)
    throw EzbInternalSQLException(std::string("Only simple SELECTs are supported in SQL filters"));
  TzbSqlNonJoinTableTerm* term = aExpression.FNonJoinTableExp->FNonJoinTableTerm.get();
  if (!term || !term->FNonJoinTablePrimary) TableExpSetOpsAssertionFailure(__LINE__);
  if (!term->FNonJoinTablePrimary->FSelectSt)
    throw EzbInternalSQLException(std::string("Only SELECT is allowed in SQL filter expressions"));
  return *term->FNonJoinTablePrimary->FSelectSt;
}

}  // namespace

void TzbSqlTableExp::BindWhere(TzbSqlContext* aContext) {
  if (TzbSqlSELECT* select = PlainSelect()) select->BindWhere(aContext);
}

TzbSqlTriStateBool TzbSqlTableExp::EvaluateWhere(TzbSqlContext* aContext) {
  return FilterSelect(*this).EvaluateWhere(aContext);
}

Variant TzbSqlTableExp::EvaluateFirst(TzbSqlContext* aContext) { return FilterSelect(*this).EvaluateFirst(aContext); }

// --- TzbSqlNonJoinTableExp ---------------------------------------------------

namespace {

TzbSqlNonJoinTableTerm& TermOf(const TzbSqlNonJoinTableExp& aExpression) {
  if (!aExpression.FNonJoinTableTerm) TableExpSetOpsAssertionFailure(__LINE__);
  return *aExpression.FNonJoinTableTerm;
}

}  // namespace

void TzbSqlNonJoinTableExp::EnsureResultTable(TzbSqlContext* aContext, bool aWithData) {
  TermOf(*this).EnsureResultTable(aContext, aWithData);
}

TzbSqlTableProxy* TzbSqlNonJoinTableExp::GetResultTable(TzbSqlContext* aContext, bool aWithData) {
  return TermOf(*this).GetResultTable(aContext, aWithData);
}

uint32_t TzbSqlNonJoinTableExp::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                                        int32_t& aRecordsRead) {
  return TermOf(*this).Execute(aContext, aLiveResult, aCursor, aRecordsRead);
}

TzbSqlTableRefresher TzbSqlNonJoinTableExp::GetRefresh() {
  return FNonJoinTableTerm ? FNonJoinTableTerm->GetRefresh() : TzbSqlTableRefresher();
}

bool TzbSqlNonJoinTableExp::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return TermOf(*this).DependsOn(aContext, aTable);
}

bool TzbSqlNonJoinTableExp::IsResultTable(TzbSqlTableProxy* aTable) {
  return FNonJoinTableTerm && FNonJoinTableTerm->IsResultTable(aTable);
}

bool TzbSqlNonJoinTableExp::RefersTo(const std::string& aTableName) {
  return FNonJoinTableTerm && FNonJoinTableTerm->RefersTo(aTableName);
}

bool TzbSqlNonJoinTableExp::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  return FNonJoinTableTerm && FNonJoinTableTerm->RefersTo(aTableName, aColumnName);
}

bool TzbSqlNonJoinTableExp::RefersToContextVars(TzbSqlContext* aContext) {
  return FNonJoinTableTerm && FNonJoinTableTerm->RefersToContextVars(aContext);
}

bool TzbSqlNonJoinTableExp::RefersToTemp() { return FNonJoinTableTerm && FNonJoinTableTerm->RefersToTemp(); }

bool TzbSqlNonJoinTableExp::Simplify() { return FNonJoinTableTerm && FNonJoinTableTerm->Simplify(); }

void TzbSqlNonJoinTableExp::Unbind() {
  if (FNonJoinTableTerm) FNonJoinTableTerm->Unbind();
}

// --- TzbSqlNonJoinTableTerm --------------------------------------------------

namespace {

TzbSqlNonJoinTablePrimary& FirstPrimaryOf(const TzbSqlNonJoinTableTerm& aTerm) {
  if (!aTerm.FNonJoinTablePrimary) TableExpSetOpsAssertionFailure(__LINE__);
  return *aTerm.FNonJoinTablePrimary;
}

}  // namespace

void TzbSqlNonJoinTableTerm::FreeResult() noexcept {
  TzbSqlTableProxy* result = FResultTable;
  FResultTable = nullptr;
  if (result && result->OwnerObject() == this) TableExpSetOpsFreeTable(result);
}

TzbSqlTableProxy* TzbSqlNonJoinTableTerm::BuildSetResult(TzbSqlContext* aContext) {
  TzbSqlNodeUse use(*this);
  TzbSqlTableProxy* first = FirstPrimaryOf(*this).GetResultTable(aContext, true);
  if (!first) TableExpSetOpsAssertionFailure(__LINE__);
  std::vector<TzbSqlTableProxy*> operands;
  for (const auto& primary : FSetPrimaries) {
    TzbSqlTableProxy* operand = primary->GetResultTable(aContext, true);
    if (!operand) TableExpSetOpsAssertionFailure(__LINE__);
    if (operand->FieldCount() != first->FieldCount()) ColumnNumberMismatch(ToString());
    operands.push_back(operand);
  }
  std::unique_ptr<TzbSqlFieldDefList> defs = CombinedDefs(*first, operands);
  TzbSqlDatabaseProxy* database = Owner() && Owner()->Database() ? Owner()->Database() : first->Database();
  if (!database) throw EzbSqlDatabaseProxyException("Database is nil!!");
  TTableExpSetOpsTableGuard result(database->CreateTemporaryTableWithoutIndex(this, defs.get()), &TableExpSetOpsFreeTable);
  const bool isView = InsideView(this);
  // The copy of the first operand runs in a transaction of its own, nested
  // within the client's; its failure rolls back only that one.
  database->StartTransaction({}, false, true, false, false);
  try {
    AppendRows(*first, *result, isView);
    database->Commit();
  } catch (...) {
    database->AbortTransaction();
    throw;
  }
  for (size_t i = 0; i < FSetPrimaries.size(); ++i) {
    TTableExpSetOpsTableGuard copy(nullptr, &TableExpSetOpsFreeTable);
    TzbSqlTableProxy* other = AlignedOperand(*operands[i], *result, *defs, this, isView, copy);
    const TSetMatch match = FSetPrimaries[i]->FAll ? TSetMatch::IntersectAll : TSetMatch::Intersect;
    database->StartTransaction({}, false, true, false, false);
    try {
      TTableExpSetOpsTableGuard kept(
          MatchRows(*result, *other, match, *defs, this, isView, aContext ? &aContext->StatementMemory : nullptr),
          &TableExpSetOpsFreeTable);
      database->Commit();
      result.swap(kept);
    } catch (...) {
      database->AbortTransaction();
      throw;
    }
  }
  return result.release();
}

void TzbSqlNonJoinTableTerm::EnsureResultTable(TzbSqlContext* aContext, bool aWithData) {
  FirstPrimaryOf(*this).EnsureResultTable(aContext, aWithData);
}

TzbSqlTableProxy* TzbSqlNonJoinTableTerm::GetResultTable(TzbSqlContext* aContext, bool aWithData) {
  TzbSqlNodeUse use(*this);
  if (FSetPrimaries.empty()) return FirstPrimaryOf(*this).GetResultTable(aContext, aWithData);
  TzbSqlTableProxy* fresh = BuildSetResult(aContext);
  FreeResult();
  FResultTable = fresh;
  return FResultTable;
}

uint32_t TzbSqlNonJoinTableTerm::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                                         int32_t& aRecordsRead) {
  TzbSqlNodeUse use(*this);
  if (FSetPrimaries.empty()) return FirstPrimaryOf(*this).Execute(aContext, aLiveResult, aCursor, aRecordsRead);
  if (aCursor) {
    TzbAbstractServerObject::FreeObject(aCursor);
    aCursor = nullptr;
  }
  TTableExpSetOpsTableGuard result(BuildSetResult(aContext), &TableExpSetOpsFreeTable);
  aCursor = result->Cursor();
  aLiveResult = false;
  result->SetLeaveCursorOpen(true);
  return 0;
}

TzbSqlTableRefresher TzbSqlNonJoinTableTerm::GetRefresh() {
  if (!FSetPrimaries.empty() || !FNonJoinTablePrimary) return {};
  return FNonJoinTablePrimary->GetRefresh();
}

bool TzbSqlNonJoinTableTerm::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return FirstPrimaryOf(*this).DependsOn(aContext, aTable);
}

bool TzbSqlNonJoinTableTerm::IsResultTable(TzbSqlTableProxy* aTable) {
  if (aTable && aTable == FResultTable) return true;
  if (FNonJoinTablePrimary && FNonJoinTablePrimary->IsResultTable(aTable)) return true;
  for (const auto& primary : FSetPrimaries)
    if (primary->IsResultTable(aTable)) return true;
  return false;
}

bool TzbSqlNonJoinTableTerm::RefersTo(const std::string& aTableName) {
  if (FNonJoinTablePrimary && FNonJoinTablePrimary->RefersTo(aTableName)) return true;
  for (const auto& primary : FSetPrimaries)
    if (primary->RefersTo(aTableName)) return true;
  return false;
}

bool TzbSqlNonJoinTableTerm::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  if (FNonJoinTablePrimary && FNonJoinTablePrimary->RefersTo(aTableName, aColumnName)) return true;
  for (const auto& primary : FSetPrimaries)
    if (primary->RefersTo(aTableName, aColumnName)) return true;
  return false;
}

bool TzbSqlNonJoinTableTerm::RefersToContextVars(TzbSqlContext* aContext) {
  if (FNonJoinTablePrimary && FNonJoinTablePrimary->RefersToContextVars(aContext)) return true;
  for (const auto& primary : FSetPrimaries)
    if (primary->RefersToContextVars(aContext)) return true;
  return false;
}

bool TzbSqlNonJoinTableTerm::RefersToTemp() {
  if (FNonJoinTablePrimary && FNonJoinTablePrimary->RefersToTemp()) return true;
  for (const auto& primary : FSetPrimaries)
    if (primary->RefersToTemp()) return true;
  return false;
}

bool TzbSqlNonJoinTableTerm::Simplify() { return FNonJoinTablePrimary && FNonJoinTablePrimary->Simplify(); }

void TzbSqlNonJoinTableTerm::Unbind() {
  if (FNonJoinTablePrimary) FNonJoinTablePrimary->Unbind();
  FreeResult();
  for (const auto& primary : FSetPrimaries) primary->Unbind();
}

// --- TzbSqlNonJoinTablePrimary -----------------------------------------------

void TzbSqlNonJoinTablePrimary::EnsureResultTable(TzbSqlContext* aContext, bool aWithData) {
  if (FSelectSt) {
    if (!FSelectSt->Database() && Owner()) FSelectSt->SetDatabase(Owner()->Database());
    FSelectSt->EnsureResultTable(aContext, aWithData, false);
  }
  if (FNonJoinTableExp) FNonJoinTableExp->EnsureResultTable(aContext, aWithData);
}

TzbSqlTableProxy* TzbSqlNonJoinTablePrimary::GetResultTable(TzbSqlContext* aContext, bool aWithData) {
  if (FSelectSt) {
    if (!FSelectSt->Database() && Owner()) FSelectSt->SetDatabase(Owner()->Database());
    return FSelectSt->GetResultTable(aContext, aWithData);
  }
  if (FNonJoinTableExp) return FNonJoinTableExp->GetResultTable(aContext, aWithData);
  if (auto* call = dynamic_cast<TzbSqlExecStatement*>(FExecStatement.get())) {
    if (!call->Database() && Owner()) call->SetDatabase(Owner()->Database());
    return call->GetResultTable(aContext);
  }
  TableExpSetOpsAssertionFailure(__LINE__);
}

uint32_t TzbSqlNonJoinTablePrimary::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                                            int32_t& aRecordsRead) {
  int32_t rowsAffected = 0;
  TzbSqlRootNode* statement = FExecStatement ? FExecStatement.get() : FSelectSt.get();
  if (statement) {
    if (!statement->Database() && Owner()) statement->SetDatabase(Owner()->Database());
    return statement->Execute(aContext, aLiveResult, aCursor, aRecordsRead, rowsAffected);
  }
  if (FNonJoinTableExp) return FNonJoinTableExp->Execute(aContext, aLiveResult, aCursor, aRecordsRead);
  TableExpSetOpsAssertionFailure(__LINE__);
}

TzbSqlTableRefresher TzbSqlNonJoinTablePrimary::GetRefresh() {
  return FSelectSt ? FSelectSt->GetRefresh() : TzbSqlTableRefresher();
}

bool TzbSqlNonJoinTablePrimary::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  if (FSelectSt) return FSelectSt->DependsOn(aContext, aTable);
  return FNonJoinTableExp && FNonJoinTableExp->DependsOn(aContext, aTable);
}

bool TzbSqlNonJoinTablePrimary::IsResultTable(TzbSqlTableProxy* aTable) {
  if (FSelectSt) return FSelectSt->IsResultTable(aTable);
  return FNonJoinTableExp && FNonJoinTableExp->IsResultTable(aTable);
}

bool TzbSqlNonJoinTablePrimary::RefersTo(const std::string& aTableName) {
  return (FExecStatement && FExecStatement->RefersTo(aTableName)) || (FSelectSt && FSelectSt->RefersTo(aTableName)) ||
         (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName));
}

bool TzbSqlNonJoinTablePrimary::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  return (FExecStatement && FExecStatement->RefersTo2(aTableName, aColumnName)) ||
         (FSelectSt && FSelectSt->RefersTo2(aTableName, aColumnName)) ||
         (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName, aColumnName));
}

bool TzbSqlNonJoinTablePrimary::RefersToContextVars(TzbSqlContext* aContext) {
  return (FExecStatement && FExecStatement->RefersToContextVars(aContext)) ||
         (FSelectSt && FSelectSt->RefersToContextVars(aContext)) ||
         (FNonJoinTableExp && FNonJoinTableExp->RefersToContextVars(aContext));
}

bool TzbSqlNonJoinTablePrimary::RefersToTemp() {
  if (FExecStatement) return true;
  if (FSelectSt) return FSelectSt->RefersToTemp();
  return FNonJoinTableExp && FNonJoinTableExp->RefersToTemp();
}

bool TzbSqlNonJoinTablePrimary::Simplify() {
  if (FSelectSt) return FSelectSt->Simplify();
  return FNonJoinTableExp && FNonJoinTableExp->Simplify();
}

void TzbSqlNonJoinTablePrimary::Unbind() {
  if (FSelectSt) FSelectSt->Unbind();
  if (FNonJoinTableExp) FNonJoinTableExp->Unbind();
}

bool TzbSqlTableExp::IsResultTable(TzbSqlTableProxy* aTable) {
  if (!aTable) return false;
  if (aTable == FResultTable) return true;
  if (FJoinTableExp && (aTable == FJoinTableExp->ResultTable() ||
                        (FJoinTableExp->TableRef1() && FJoinTableExp->TableRef1()->IsResultTable(aTable)) ||
                        (FJoinTableExp->TableRef2() && FJoinTableExp->TableRef2()->IsResultTable(aTable))))
    return true;
  if ((FNonJoinTableExp && FNonJoinTableExp->IsResultTable(aTable)) ||
      (FNestedTableExp && FNestedTableExp->IsResultTable(aTable)))
    return true;
  for (const auto& term : FSetTerms)
    if (term->IsResultTable(aTable)) return true;
  return false;
}

// --- INTO and ORDER BY of the operand --------------------------------------

bool TzbSqlTableExp::IsSelectInto() { return FNonJoinTableExp && FNonJoinTableExp->IsSelectInto(); }

bool TzbSqlNonJoinTableExp::IsSelectInto() { return FNonJoinTableTerm && FNonJoinTableTerm->IsSelectInto(); }

bool TzbSqlNonJoinTableExp::IsOrdered() { return FNonJoinTableTerm && FNonJoinTableTerm->IsOrdered(); }

bool TzbSqlNonJoinTableTerm::IsSelectInto() {
  return FSetPrimaries.empty() && FNonJoinTablePrimary && FNonJoinTablePrimary->IsSelectInto();
}

bool TzbSqlNonJoinTableTerm::IsOrdered() {
  return FSetPrimaries.empty() && FNonJoinTablePrimary && FNonJoinTablePrimary->IsOrdered();
}

bool TzbSqlNonJoinTablePrimary::IsSelectInto() { return FSelectSt && !FSelectSt->TargetTablestr().empty(); }

bool TzbSqlNonJoinTablePrimary::IsOrdered() {
  if (FSelectSt) return FSelectSt->FOrderList && FSelectSt->FOrderList->Count() > 0;
  return FNonJoinTableExp && FNonJoinTableExp->IsOrdered();
}
