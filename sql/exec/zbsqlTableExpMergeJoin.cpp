// The merge join's record-reference lists.
#include "sql/exec/zbsqlTableExpMergeJoin.h"

#include <cstdlib>
#include <new>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "engine/zbsrTimeoutHandling.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/access/zbsqlRecordCopier.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/access/zbsqlTableProxy.h"

namespace {

constexpr int32_t kRecPosGrowth = 512;
// The cancel and time-out check costs a clock read: once per this many rows.
constexpr uint32_t kDeadlineEvery = 1024;

}  // namespace

TzbSqlRecPosList::~TzbSqlRecPosList() { std::free(FBuffer); }

void TzbSqlRecPosList::Add(int64_t aRecordRef) {
  if (FCount == FBufferCount) {
    if (FBufferCount > INT32_MAX - kRecPosGrowth) throw std::bad_alloc();
    const int32_t capacity = FBufferCount + kRecPosGrowth;
    void* grown = std::realloc(FBuffer, static_cast<size_t>(capacity) * sizeof(int64_t));
    if (!grown) throw std::bad_alloc();
    FBuffer = static_cast<int64_t*>(grown);
    FBufferCount = capacity;
  }
  FBuffer[FCount++] = aRecordRef;
}

// --- Join indices ---------------------------------------------------------------

namespace {

const char* NullBehaviourText(uint8_t aValue) {
  static const char* const kNames[] = {"nulls at top", "nulls at bottom", "nulls as ascend", "no nulls",
                                       "nulls only"};
  return aValue < 5 ? kNames[aValue] : "";
}

bool KeepsNulls(uint8_t aNullBehaviour) { return aNullBehaviour <= nbAsAscend; }

uint32_t LocaleNumber(const TzbLocaleDescriptor* aLocale) { return aLocale ? aLocale->Locale() : 0; }

struct TIndexShape {
  bool Dups = true;
  bool Filtered = false;
  int32_t Count = 0;
  TzbSqlIndexSegmentInfoArray Segments;
};

TIndexShape Shape(TzbSqlTableProxy* aTable, const std::string& aName) {
  TIndexShape shape;
  std::string constraint;
  aTable->GetIndexProperties(aName, shape.Dups, shape.Filtered, shape.Count, shape.Segments, constraint);
  return shape;
}

uint32_t EstimatedKeys(TzbSqlTableProxy* aTable) {
  uint32_t count = 0;
  if (const uint32_t code = aTable->Cursor()->sbcGetRecordCount(rcoRangedKeyCount, count, true))
    throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  return count;
}

}  // namespace

std::string TzbSqlRowBuilder::FindJoinIndex(TzbSqlTableProxy* aTable, const std::vector<TzbSqlFieldProxy*>& aFields,
                                            bool aStrict, bool aMakeCurrent, bool& aUnique) {
  LogVerbose("Looking for existing join index");
  aUnique = false;
  std::string found;
  for (int32_t i = 0; i < aTable->IndexCount(); ++i) {
    const std::string name = aTable->IndexName(i);
    const TIndexShape shape = Shape(aTable, name);
    if (shape.Filtered || shape.Segments.empty()) continue;
    if (VerboseLogging()) {
      std::string line = "  possible candidate key:" + name;
      for (const TzbSqlIndexSegmentInfo& segment : shape.Segments) {
        line += " " + aTable->FieldNC(segment.FieldNo)->Name() + " [" + NullBehaviourText(segment.NullBehaviour);
        line += segment.siLocale ? ", locale:" + std::to_string(segment.siLocale->Locale()) : ", no expl. locale";
        if (segment.IgnoreCase) line += ", ignore case";
        line += "]";
      }
      LogVerbose(line);
    }
    if (shape.Segments.size() < aFields.size()) continue;
    bool suitable = true;
    for (size_t f = 0; suitable && f < aFields.size(); ++f) {
      const TzbSqlIndexSegmentInfo& segment = shape.Segments[f];
      TzbSqlFieldProxy* field = aFields[f];
      suitable = segment.FieldNo == field->Index() && KeepsNulls(segment.NullBehaviour) &&
                 (!aStrict || (segment.Ascending && (!segment.IsTextKey || !segment.siLocale ||
                                                     segment.siLocale->Locale() ==
                                                         LocaleNumber(field->GetLocaleDesc())))) &&
                 (field->GetType() != zbtGuid || segment.IsTextKey);
    }
    if (!suitable) continue;
    LogVerbose("Found suitable join index: " + name);
    if (aMakeCurrent) aTable->SetIndex(name);
    found = name;
    if (shape.Dups == false && shape.Segments.size() == aFields.size()) {
      LogVerbose("Join index is unique");
      aUnique = true;
      break;
    }
  }
  if (found.empty()) LogVerbose("No suitable index found");
  return found;
}

bool TzbSqlRowBuilder::FindJoinRangeIndex(const std::vector<TzbSqlFieldProxy*>& aOuterFields,
                                          TzbSqlTableProxy* aInner,
                                          const std::vector<TzbSqlFieldProxy*>& aInnerFields,
                                          std::string& aIndexName, int32_t& aPosition) {
  if (aInnerFields.empty()) return false;
  LogVerbose("Looking for join range index on " + zbSqlTableDisplayName(aInner));
  bool result = false;
  for (int32_t i = 0; i < aInner->IndexCount(); ++i) {
    const std::string name = aInner->IndexName(i);
    const TIndexShape shape = Shape(aInner, name);
    if (shape.Filtered || shape.Segments.empty()) continue;
    if (VerboseLogging()) {
      std::string line = "  possible candidate key:" + name;
      for (const TzbSqlIndexSegmentInfo& segment : shape.Segments) {
        line += " " + aInner->FieldNC(segment.FieldNo)->Name() + " [" + NullBehaviourText(segment.NullBehaviour);
        line += segment.siLocale ? ", locale:" + std::to_string(segment.siLocale->Locale()) : ", no expl. locale";
        if (segment.IgnoreCase) line += ", ignore case";
        if (!segment.Ascending) line += ", descending ";
        line += "]";
      }
      LogVerbose(line);
    }
    const TzbSqlIndexSegmentInfo& first = shape.Segments.front();
    for (size_t f = 0; f < aInnerFields.size(); ++f) {
      TzbSqlFieldProxy* field = aInnerFields[f];
      const TzbLocaleDescriptor* outer = f < aOuterFields.size() ? aOuterFields[f]->GetLocaleDesc() : nullptr;
      const bool locales = (!first.siLocale && !outer) ||
                           (first.siLocale && outer && first.siLocale->Locale() == outer->Locale() &&
                            first.siLocale->GetFlags() == outer->GetFlags());
      if (first.FieldNo != field->Index() || !KeepsNulls(first.NullBehaviour) || first.IgnoreCase ||
          !first.Ascending || (field->GetType() == zbtGuid && !first.IsTextKey) || !locales)
        continue;
      LogVerbose("Found suitable join range index: " + name);
      LogVerbose("Join field:" + field->Name());
      aIndexName = name;
      aPosition = static_cast<int32_t>(f);
      result = true;
      break;
    }
    if (result && aIndexName == name && shape.Segments.size() == 1 && !shape.Dups) {
      LogVerbose("Join index is unique");
      return true;
    }
  }
  if (!result) LogVerbose("No suitable join range index found");
  return result;
}

void TzbSqlRowBuilder::ApplyJoinRange(TzbSqlTableProxy* aTable, const std::string& aIndexName, const Variant& aLow,
                                      const Variant& aHigh) {
  const uint32_t without = EstimatedKeys(aTable);
  aTable->SetIndex(aIndexName);
  aTable->SetRange({aLow}, {aHigh}, 1, 1, true, true, 0);
  const uint32_t with = EstimatedKeys(aTable);
  if (without >= 2ull * with) return;
  LogVerbose("Not applying join range (suboptimal)");
  LogVerbose("- Estimated range count without range: " + std::to_string(without));
  LogVerbose("- Estimated range count with range: " + std::to_string(with));
  aTable->ClearRange();
  aTable->SetIndex("");
}

// --- Merge join -------------------------------------------------------------------

// One input of the merge: its table walked in join-column order (the table
// itself through a join index, or an indirection table of join values and
// record references), the comparison over its join columns and the current
// key group.
struct TzbSqlMergeInput {
  TzbSqlRowBuilder& RB;
  TzbSqlTableProxy* Base = nullptr;     // the joined table
  TzbSqlTableProxy* Walked = nullptr;   // Base, or the indirection table
  std::unique_ptr<TzbSqlTableProxy> Indirection;
  bool Direct = false;
  std::vector<TzbSqlFieldProxy*> BaseFields;    // join columns of Base
  std::vector<TzbSqlFieldProxy*> WalkedFields;  // the same values in Walked
  TzbSqlFieldProxy* RecNo = nullptr;
  TzbSqlRecPosList Group;
  int64_t NextRef = 0;
  bool HasRow = false;
  int64_t RowsRead = 0;

  explicit TzbSqlMergeInput(TzbSqlRowBuilder& aBuilder) : RB(aBuilder) {}
  ~TzbSqlMergeInput() {
    if (Indirection) Indirection->SetOwner(nullptr);
  }

  std::vector<Variant> Key() const {
    std::vector<Variant> key;
    for (TzbSqlFieldProxy* field : WalkedFields) key.push_back(field->GetValue(false));
    return key;
  }
  // The join values of the row current in Base.
  std::vector<Variant> BaseKey() const {
    std::vector<Variant> key;
    for (TzbSqlFieldProxy* field : BaseFields) key.push_back(field->GetValue(false));
    return key;
  }

  // The order of two keys: -1, 0 or 1; 0 with aNull at the first column
  // where either holds a Null.
  int Compare(const std::vector<Variant>& aLeft, const std::vector<Variant>& aRight,
              const std::vector<TzbSqlFieldProxy*>& aRightFields, bool& aNull) const {
    aNull = false;
    for (size_t i = 0; i < aLeft.size(); ++i) {
      // Past a Null the later columns say nothing of the order.
      if (aLeft[i].IsNull() || aLeft[i].IsEmpty() || aRight[i].IsNull() || aRight[i].IsEmpty()) {
        aNull = true;
        return 0;
      }
      const TzbLocaleDescriptor* left = WalkedFields[i]->GetLocaleDesc();
      const TzbLocaleDescriptor* right = aRightFields[i]->GetLocaleDesc();
      if (zbSqlEvalRelation(roL, aLeft[i], aRight[i], left, right, false, false, false)) return -1;
      if (zbSqlEvalRelation(roG, aLeft[i], aRight[i], left, right, false, false, false)) return 1;
    }
    return 0;
  }

  // Equal keys, a Null equal only to a Null: Nulls sort together, so a
  // group of them is passed over as a whole.
  bool SameGroup(const std::vector<Variant>& aLeft, const std::vector<Variant>& aRight) const {
    for (size_t i = 0; i < aLeft.size(); ++i) {
      const bool null1 = aLeft[i].IsNull() || aLeft[i].IsEmpty();
      const bool null2 = aRight[i].IsNull() || aRight[i].IsEmpty();
      if (null1 != null2) return false;
      if (null1) continue;
      const TzbLocaleDescriptor* locale = WalkedFields[i]->GetLocaleDesc();
      if (zbSqlEvalRelation(roL, aLeft[i], aRight[i], locale, locale, false, false, false) ||
          zbSqlEvalRelation(roG, aLeft[i], aRight[i], locale, locale, false, false, false))
        return false;
    }
    return true;
  }

  bool Position(int64_t aRef) {
    Walked->ClearNoRecordFlag();
    return Walked->GetRecordByID(aRef, zbltNoLock) == 0;
  }

  // The key group at the current row: that row and the rows after it with
  // an equal key, read once, in one walk forward. The walk stops on the row
  // after them (HasRow False: none), where the next group starts. A direct
  // input keeps the group's record images while they fit in a small
  // buffer, so that its rows are written without positioning on them
  // again; an indirection table keeps the joined table's references.
  void CollectKeyGroup() {
    GroupKey = Key();
    Group.Clear();
    Images.clear();
    ByImage = Direct;
    NextRef = 0;
    Moved = false;
    const auto length = static_cast<size_t>(Walked->RecordLen());
    do {
      if (Direct) {
        Group.Add(Walked->GetCurrentRecordID());
        if (ByImage && Images.size() + length <= kGroupImageBytes) {
          const uint8_t* image = Walked->RecordBuffer();
          Images.insert(Images.end(), image, image + length);
        } else {
          ByImage = false;
        }
      } else {
        Group.Add(RecNo->GetValue(false).AsInt64());
      }
      HasRow = Walked->Next();
    } while (HasRow && SameGroup(Key(), GroupKey));
    if (HasRow && !ByImage) NextRef = Walked->GetCurrentRecordID();
    HasGroup = true;
  }

  // The next key group, or none.
  void Advance() {
    // Rows written by position moved the walk off the next group's row.
    if (Moved) HasRow = NextRef != 0 && Position(NextRef);
    HasGroup = false;
    if (HasRow) CollectKeyGroup();
  }

  // Makes row aIndex of the group current in Base until the returned
  // buffer is given back (Restore).
  uint8_t* Output(int32_t aIndex) {
    if (!Direct) {
      Base->GetRecordByIDDirect(Group.Buffer()[aIndex]);
      return nullptr;
    }
    if (ByImage)
      return Base->SwapRecordBuffer(Images.data() + static_cast<size_t>(aIndex) * static_cast<size_t>(Base->RecordLen()));
    Moved = true;
    Position(Group.Buffer()[aIndex]);
    return nullptr;
  }
  void Restore(uint8_t* aBuffer) {
    if (aBuffer) Base->SwapRecordBuffer(aBuffer);
  }

  static constexpr size_t kGroupImageBytes = 64 * 1024;
  std::vector<Variant> GroupKey;
  std::vector<uint8_t> Images;
  bool ByImage = false;
  bool Moved = false;
  bool HasGroup = false;
};

namespace {

bool IsText(const Variant& aValue) noexcept {
  const TzbVarType type = aValue.VarType() & varTypeMask;
  return !aValue.IsArray() && (type == varOleStr || type == varString || type == varUString);
}

// The storage code page of the dictionary aTable's fields belong to: 0
// without one; False when the dictionary's locale cannot tell it.
bool StorageCodePage(TzbSqlTableProxy* aTable, uint16_t& aCodePage) {
  aCodePage = 0;
  TzbSqlFieldProxy* field = aTable->FieldCount() > 0 ? aTable->FieldNC(0) : nullptr;
  TPersistent* item = field ? field->Descriptor() : nullptr;
  while (item && !dynamic_cast<TzbBaseTableDescriptor*>(item)) {
    auto* owned = dynamic_cast<TzbDictionaryItem*>(item);
    item = owned ? owned->GetOwner() : nullptr;
  }
  auto* dictionary = dynamic_cast<TzbBaseTableDescriptor*>(item);
  if (!dictionary) return true;
  try {
    aCodePage = dictionary->UsedStorageCodePage();
  } catch (const Exception&) {
    return false;
  }
  return true;
}

bool PassesAll(TzbSqlContext* aContext, const std::vector<TzbSqlCondFactor*>& aFilters) {
  for (TzbSqlCondFactor* filter : aFilters)
    if (filter->AsBoolean(aContext) != tsbTrue) return false;
  return true;
}

}  // namespace

bool TzbSqlRowBuilder::TryMergeJoin(bool aUseIndex, bool aLoopProcGiven, void* aUserData, int32_t& aRecordsRead) {
  if (!FOwnerJoin) return false;
  LogVerbose("");
  LogVerbose("Considering merge join");
  const Variant off = FContext->TryGetValue("$SQL$NO_MERGE_JOIN");
  if (!off.IsNull() && !off.IsEmpty() && off.AsBoolean()) {
    LogNormal("Mergejoin disabled: $SQL$NO_MERGE_JOIN = true");
    return false;
  }
  if (FOuterJoinMode != jmNone) {
    LogNormal("Mergejoin not possible with outer join.");
    return false;
  }
  const char* refusal =
      FOwnerJoin->FNatural || (FOwnerJoin->UsingList() && FOwnerJoin->UsingList()->Count() > 0)
          ? "Join is natural or using -> Can't use merge join."
      : !aUseIndex                ? "optimization disabled"
      : aUserData                 ? "UserData is <> nil"
      : !FJoinCondition           ? "No join condition"
      : FSources->Count() != 2    ? "Not a binary join"
                                  : nullptr;
  TzbSqlTableProxy* t1 = refusal ? nullptr : FSources->GetItem(0)->Table();
  TzbSqlTableProxy* t2 = refusal ? nullptr : FSources->GetItem(1)->Table();
  if (!refusal && !zbSqlMergeSizesFit(t1->GetRecordCount(), t2->GetRecordCount()))
    refusal = "Mismatched table sizes - merge-joined deemed sub-optimal";
  if (!refusal && (t1->IsMetaTable() || t2->IsMetaTable()))
    refusal = "One more table is a meta-table, cannot merge-join those";
  if (!refusal && FJoinCondition->CondTermCount() != 1) refusal = "More than one logical term in join condition";
  if (!refusal && aLoopProcGiven) refusal = "Loop proc assigned (not a row-producing expression)";
  if (refusal) {
    LogVerbose(refusal);
    return false;
  }
  TzbSqlKeptJoin& kept = KeptJoin(fKeptMergeJoin, t1, t2);
  TzbSqlCondTerm* term = FJoinCondition->GetCondTerm(0);
  if (!KeptSplit(kept, term, t1, t2, jmNone)) {
    const int32_t failed = kept.FailedFactor;
    if (failed < term->CondFactorCount())
      LogVerbose(term->GetCondFactor(failed)->ToString() + " is not a simple relation between " +
                 zbSqlTableDisplayName(t1) + " and " + zbSqlTableDisplayName(t2));
    return false;
  }
  if (!MergeJoin(kept, aRecordsRead)) {
    LogVerbose("Simple merge join execution failed or was deemed sub-optimal");
    return false;
  }
  return true;
}

bool zbSqlMergeSizesFit(uint32_t aCount1, uint32_t aCount2) {
  return uint64_t(aCount1) <= 50ull * aCount2 && uint64_t(aCount2) <= 50ull * aCount1;
}

namespace {

// The input's table in join-column order: through a join index when it has
// no filters, else an indirection table of the passing rows' join values
// and references, indexed on the values.
void PrepareMergeInput(TzbSqlRowBuilder& aRB, TzbSqlMergeInput& aInput, TzbSqlKeptFilterRange& aRange,
                  std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters, TzbSqlContext* aContext,
                  TzbSqlDatabaseProxy* aDatabase, bool aIsView,
                  const std::function<std::string(TzbSqlTableProxy*, bool&)>& aFindJoinIndex) {
  TzbSqlTableProxy* table = aInput.Base;
  aRB.LogVerbose("Preparing " + zbSqlTableDisplayName(table));
  if (aFilters.empty()) {
    aRB.LogVerbose("No filters");
    bool unique = false;
    if (!aFindJoinIndex(table, unique).empty()) {
      aRB.LogVerbose("Table seems to have a join index");
      aInput.Direct = true;
      aInput.Walked = table;
      aInput.WalkedFields = aInput.BaseFields;
      return;
    }
  } else {
    aRB.LogVerbose("Filters:");
    for (const auto& filter : aFilters) aRB.LogVerbose(filter->ToString());
  }
  aRB.LogVerbose("Table has no join index - building indirection table");
  TzbSqlFieldDefList defs;
  std::vector<std::string> names;
  for (TzbSqlFieldProxy* field : aInput.BaseFields) {
    defs.AddField(field->Name(), "", field->GetType(), field->GetSize(), 0, 0, 0, false, dtNull, Variant(), false,
                  field->GetLocaleDesc(), nullptr);
    names.push_back(field->Name());
  }
  defs.AddField("recno", "", zbtInt64, 8, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
  aInput.Indirection.reset(aDatabase->CreateTemporaryTableWithoutIndex(nullptr, &defs));
  TzbSqlTableProxy* target = aInput.Indirection.get();
  TzbSqlRecordCopier copier(false, aIsView);
  for (size_t i = 0; i < aInput.BaseFields.size(); ++i) {
    TzbSqlFieldProxy* field = target->FieldNC(static_cast<int32_t>(i));
    copier.Add(aInput.BaseFields[i], field);
    aInput.WalkedFields.push_back(field);
  }
  aInput.RecNo = target->FieldNC(static_cast<int32_t>(aInput.BaseFields.size()));
  bool planned = false;
  if (!aFilters.empty()) aRange.Apply(aContext, table, aFilters, planned);
  std::vector<TzbSqlCondFactor*> filters;
  for (const auto& filter : aFilters) filters.push_back(filter.get());
  int64_t copied = 0;
  aDatabase->StartTransaction({}, false, false, true, false);
  try {
    for (bool more = table->First(); more; more = table->Next()) {
      if (++aInput.RowsRead % kDeadlineEvery == 0) zbCheckDeadline();
      if (!PassesAll(aContext, filters)) continue;
      target->Insert();
      copier.Execute();
      aInput.RecNo->SetValue(Variant(table->GetCurrentRecordID()), false, true);
      target->Post();
      ++copied;
    }
    aDatabase->Commit();
  } catch (...) {
    aDatabase->AbortTransaction();
    throw;
  }
  table->ClearRange();
  table->SetIndex("");
  aRB.LogVerbose("Rows copied:" + std::to_string(copied));
  target->AddIndex("SortIndex", names, idAll, false, false);
  if (!target->IndexExists("SortIndex")) throw EzbInternalSQLException(std::string("Merge input cannot be sorted"));
  target->SetIndex("SortIndex");
  aInput.Walked = target;
}

}  // namespace

bool TzbSqlRowBuilder::MergeJoin(TzbSqlKeptJoin& aKept, int32_t& aRecordsRead) {
  const std::vector<TzbSqlCondFactor*>& aJoins = aKept.Joins;
  LogVerbose("Preparing for possible merge join");
  auto* select = dynamic_cast<TzbSqlSELECT*>(FOwnerSelect);
  LogVerbose("Outer filter expression: " +
             (select && select->FCondExpWhere ? select->FCondExpWhere->ToString() : std::string()));
  TzbSqlTableProxy* t1 = FSources->GetItem(0)->Table();
  TzbSqlTableProxy* t2 = FSources->GetItem(1)->Table();
  // The key order of two dictionaries is comparable only under one code
  // page: a text stored under another sorts otherwise.
  uint16_t page1 = 0, page2 = 0;
  if (!StorageCodePage(t1, page1) || !StorageCodePage(t2, page2) || page1 != page2) {
    LogVerbose("Codepages of tables don't match. Can't merge join.");
    return false;
  }
  LogVerbose("Simple outer join between " + zbSqlTableDisplayName(t1) + " and " + zbSqlTableDisplayName(t2));
  LogVerbose(zbSqlTableDisplayName(t1) + " - Rows in table:" + Format("%.0n", {double(t1->GetRecordCount())}));
  LogVerbose(zbSqlTableDisplayName(t2) + " - Rows in table:" + Format("%.0n", {double(t2->GetRecordCount())}));
  TzbSqlMergeInput in1(*this), in2(*this);
  in1.Base = t1;
  in2.Base = t2;
  for (TzbSqlCondFactor* factor : aJoins) {
    TzbSqlFieldProxy* f1 = nullptr;
    TzbSqlFieldProxy* f2 = nullptr;
    if (!factor->IsSimpleRelationBetween(FContext, t1, t2, f1, f2, false) || !f1 || !f2) return false;
    if (f1->GetType() != f2->GetType() || f1->GetSize() != f2->GetSize()) {
      LogVerbose("Join field types are no exact match. Can't use merge join");
      return false;
    }
    // An indirection table names its columns after the join columns.
    for (TzbSqlFieldProxy* seen : in1.BaseFields)
      if (seen == f1) return false;
    for (TzbSqlFieldProxy* seen : in2.BaseFields)
      if (seen == f2) return false;
    in1.BaseFields.push_back(f1);
    in2.BaseFields.push_back(f2);
  }
  LogVerbose("Join attributes:");
  for (size_t i = 0; i < in1.BaseFields.size(); ++i)
    LogVerbose(" " + in1.BaseFields[i]->Name() + " and " + in2.BaseFields[i]->Name());
  LogVerbose("");

  const uint64_t start = zbSqlLogTick();
  TzbSqlNaturalOrder natural(t1, t2);
  // The filters' copies (the ON condition's and the outer WHERE's) and
  // their plans are kept for the later executions.
  KeptFilters(aKept, t1, t2, false);
  std::vector<std::unique_ptr<TzbSqlCondFactor>>& owned1 = aKept.Filters1;
  std::vector<std::unique_ptr<TzbSqlCondFactor>>& owned2 = aKept.Filters2;
  const uint32_t c1 = t1->GetRecordCount();
  const uint32_t c2 = t2->GetRecordCount();
  const bool view = FIsView;
  auto finder = [&](TzbSqlMergeInput& aInput, int32_t aSide) {
    return [&, aSide](TzbSqlTableProxy* aTable, bool& aUnique) {
      return KeptJoinIndex(aKept, aSide, aTable, aInput.BaseFields, true, true, aUnique);
    };
  };
  PrepareMergeInput(*this, in1, aKept.Ranges[0], owned1, FContext, FDatabase, view, finder(in1, 0));
  LogVerbose("");
  PrepareMergeInput(*this, in2, aKept.Ranges[1], owned2, FContext, FDatabase, view, finder(in2, 1));

  // A direct input with the other side ten times smaller: looking its rows
  // up beats walking both.
  const uint32_t n1 = in1.Walked->GetRecordCount();
  const uint32_t n2 = in2.Walked->GetRecordCount();
  if ((in2.Direct && uint64_t(n1) * 10 < n2 && n1 >= c1 / 10 && n2 >= c2 / 10) ||
      (in1.Direct && uint64_t(n2) * 10 < n1 && n2 >= c2 / 10 && n1 >= c1 / 10)) {
    natural.Restore();
    return false;
  }

  const int64_t prepared = in1.RowsRead + in2.RowsRead;
  LogNormal("");
  LogNormal("Merge join");
  LogNormal("");
  LogNormal("Prep-time:" + std::to_string(zbSqlLogTick() - start));
  const int64_t read = static_cast<int64_t>(aRecordsRead) + prepared;
  aRecordsRead = read > 2147483647 ? 2147483647 : static_cast<int32_t>(read);
  LogNormal("Records read:" + std::to_string(aRecordsRead));

  bool textKey = false;
  for (TzbSqlFieldProxy* field : in1.BaseFields) textKey = textKey || zbSqlIsStringType(field->GetType());
  int64_t written = 0;
  uint32_t steps = 0;
  in1.HasRow = in1.Walked->First();
  in2.HasRow = in2.Walked->First();
  if (in1.HasRow) in1.CollectKeyGroup();
  if (in2.HasRow) in2.CollectKeyGroup();
  while (in1.HasGroup && in2.HasGroup) {
    if (++steps % kDeadlineEvery == 0) zbCheckDeadline();
    bool null = false;
    const std::vector<Variant>& key1 = in1.GroupKey;
    const std::vector<Variant>& key2 = in2.GroupKey;
    const int order = in1.Compare(key1, key2, in2.WalkedFields, null);
    if (null && order == 0) {
      // A key with a Null matches nothing; only its own group goes.
      bool null1 = false, null2 = false;
      for (size_t i = 0; i < key1.size(); ++i) {
        null1 = null1 || key1[i].IsNull() || key1[i].IsEmpty();
        null2 = null2 || key2[i].IsNull() || key2[i].IsEmpty();
      }
      if (null1) in1.Advance();
      if (null2) in2.Advance();
      continue;
    }
    // Only the side behind moves on: the other keeps the group it read.
    if (order < 0) {
      in1.Advance();
      continue;
    }
    if (order > 0) {
      in2.Advance();
      continue;
    }
    for (int32_t i = 0; i < in1.Group.Count(); ++i) {
      uint8_t* back1 = in1.Output(i);
      try {
        std::vector<Variant> values1;
        if (textKey) values1 = in1.BaseKey();
        for (int32_t j = 0; j < in2.Group.Count(); ++j) {
          uint8_t* back2 = in2.Output(j);
          try {
            bool same = true;
            if (textKey) {
              // Texts equal under the collation join, as the ON predicate
              // compares two text columns, only when their characters are.
              const std::vector<Variant> values2 = in2.BaseKey();
              for (size_t k = 0; same && k < values1.size(); ++k)
                if (IsText(values1[k]) && IsText(values2[k]))
                  same = values1[k].AsWideString() == values2[k].AsWideString();
            }
            if (same) {
              InnerRowHandler(nullptr);
              ++written;
            }
          } catch (...) {
            in2.Restore(back2);
            throw;
          }
          in2.Restore(back2);
        }
      } catch (...) {
        in1.Restore(back1);
        throw;
      }
      in1.Restore(back1);
    }
    in1.Advance();
    in2.Advance();
  }
  LogNormal("Elapsed:" + std::to_string(zbSqlLogTick() - start));
  LogNormal("Records written:" + std::to_string(written));
  LogNormal("");
  natural.Restore();
  return true;
}
