/*
 * Gives the table expression and SELECT nodes their copying, printing and default answers, and
 * computes the ALL, ANY, IN and MATCH predicates from a stream of row values. The nodes run no
 * query: their questions about a result raise NotImplementedError, and those about structure
 * mostly answer False. The predicate functions do not depend on the nodes. They pull rows one at a
 * time through the reader they are given, stop at the first row that decides, and otherwise
 * remember whether a Null was met.
 */
#include "sql/zbsqlTableExp.h"

#include "sql/zbsqlCondExp.h"

TzbSqlTableExp::~TzbSqlTableExp() { Child.reset(); }

// Assign clones the child with the new node as its parent, so the copy shares no nodes with the
// original.
std::unique_ptr<TzbSqlNode> TzbSqlTableExp::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTableExp>(aParent);
  node->Assign(*this);
  return node;
}

std::string TzbSqlTableExp::ToString() const {
  return Child ? " (" + Child->ToString() + " )" : std::string(" ()");
}

bool TzbSqlTableExp::CheckNoDups(TzbSqlContext*) {
  NotImplementedError(ClassName() + ".CheckNoDups");
}

bool TzbSqlTableExp::DependsOn(TzbSqlContext*, TzbSqlTableProxy*) { return false; }

TzbSqlSELECT::~TzbSqlSELECT() { Child.reset(); }

std::unique_ptr<TzbSqlNode> TzbSqlSELECT::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlSELECT>(aParent);
  node->Assign(*this);
  return node;
}

std::string TzbSqlSELECT::ToString() const {
  return Child ? " SELECT * WHERE" + Child->ToString() : std::string(" SELECT *");
}

// Gives nullptr both without a child and when the child is some other kind of node.
TzbSqlCondExp* TzbSqlSELECT::CondExpWhere() const {
  return dynamic_cast<TzbSqlCondExp*>(Child.get());
}

bool TzbSqlSELECT::DependsOn(TzbSqlContext*, TzbSqlTableProxy*) { return false; }

bool TzbSqlSELECT::IsCorrelatedSubquery(TzbSqlContext*) { return FIsDependent; }

bool TzbSqlSELECT::AllColumnReferencesQualified(const std::string&, TStringList&) { return false; }

bool TzbSqlSELECT::SingleTableRef(std::string&, std::string&) { return false; }

bool TzbSqlSELECT::SingleColumnItem(std::string&) { return false; }

void TzbSqlSELECT::MatchType(TzbSqlContext*, TzbFieldType, bool) {
  NotImplementedError(ClassName() + ".MatchType");
}

Variant TzbSqlSELECT::CheckAllValues(TzbSqlContext*, TzbSqlRelOp, const Variant&) {
  NotImplementedError(ClassName() + ".CheckAllValues");
}

Variant TzbSqlSELECT::CheckAnyValue(TzbSqlContext*, TzbSqlRelOp, const Variant&) {
  NotImplementedError(ClassName() + ".CheckAnyValue");
}

Variant TzbSqlSELECT::CheckForValue(TzbSqlContext*, const Variant&, bool) {
  NotImplementedError(ClassName() + ".CheckForValue");
}

bool TzbSqlSELECT::CheckNonEmpty(TzbSqlContext*) {
  NotImplementedError(ClassName() + ".CheckNonEmpty");
}

bool TzbSqlSELECT::Match(TzbSqlContext*, const Variant&, bool, TzbSqlMatchOption) {
  NotImplementedError(ClassName() + ".Match");
}

// --- Answers over rows ----------------------------------------------------------

namespace {

// Whether aLeft aOperator aRight holds by the general Variant ordering; Null
// for a Null row value.
TzbSqlTriStateBool RowHolds(TzbSqlRelOp aOperator, const Variant& aLeft, const Variant& aRight) {
  if (aRight.IsNull()) return tsbUnknown;
  // The comparison answers 0 for less, 1 for equal and 2 for greater, as the cases below read it.
  const int32_t order = zbSqlCompareVariantsGeneral(aLeft, aRight);
  bool holds = false;
  switch (aOperator) {
    case roEQ: holds = order == 1; break;
    case roLE: holds = order == 0 || order == 1; break;
    case roL: holds = order == 0; break;
    case roG: holds = order == 2; break;
    case roGE: holds = order == 1 || order == 2; break;
    // An operator not listed above is taken as "not equal".
    default: holds = order == 0 || order == 2; break;
  }
  return holds ? tsbTrue : tsbFalse;
}

Variant TruthValue(TzbSqlTriStateBool aTruth) {
  return aTruth == tsbUnknown ? Variant::Null() : Variant(aTruth == tsbTrue);
}

}  // namespace

Variant zbSqlAllValues(TzbSqlRelOp aOperator, const Variant& aValue,
                       const TzbSqlRowReader& aNextRow) {
  Variant row;
  if (!aNextRow(row)) return Variant(true);
  // Tested only after a first row has been read, because an empty result answers True even for a
  // Null value.
  if (aValue.IsNull()) return Variant::Null();
  // A failing row decides; a Null row only keeps the answer from True, so
  // the rows after it are still read for a failing one.
  TzbSqlTriStateBool result = tsbTrue;
  do {
    const TzbSqlTriStateBool holds = RowHolds(aOperator, aValue, row);
    // For 5 > ALL (3, Null, 7) the 3 holds, the Null makes the answer unknown and the 7 fails,
    // giving False. Without the 7 the answer is Null.
    if (holds == tsbFalse) return Variant(false);
    if (holds == tsbUnknown) result = tsbUnknown;
  } while (aNextRow(row));
  return TruthValue(result);
}

Variant zbSqlAnyValue(TzbSqlRelOp aOperator, const Variant& aValue, const TzbSqlRowReader& aNextRow) {
  Variant row;
  if (!aNextRow(row)) return Variant(false);
  if (aValue.IsNull()) return Variant::Null();
  TzbSqlTriStateBool result = tsbFalse;
  do {
    const TzbSqlTriStateBool holds = RowHolds(aOperator, aValue, row);
    // The mirror of ALL: a row that holds decides at once, even after a Null. 5 = ANY (Null, 5) is
    // True, and 5 = ANY (Null, 4) is Null.
    if (holds == tsbTrue) return Variant(true);
    if (holds == tsbUnknown) result = tsbUnknown;
  } while (aNextRow(row));
  return TruthValue(result);
}

Variant zbSqlInValues(const Variant& aValue, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual) {
  Variant row;
  if (!aNextRow(row)) return Variant(false);
  if (aValue.IsNull()) return Variant::Null();
  TzbSqlTriStateBool result = tsbFalse;
  do {
    // Null rows are kept away from aEqual, which expects two values that are not Null.
    if (row.IsNull())
      result = tsbUnknown;
    else if (aEqual(aValue, row))
      return Variant(true);
  } while (aNextRow(row));
  return TruthValue(result);
}

// Gives a plain yes or no, so a Null row is passed over and does not make the answer unknown.
bool zbSqlMatchValues(const Variant& aValue, bool aUnique, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual) {
  if (aValue.IsNull()) return true;
  int32_t matches = 0;
  Variant row;
  while (aNextRow(row)) {
    if (row.IsNull() || !aEqual(aValue, row)) continue;
    ++matches;
    // One match answers; with UNIQUE a second one does.
    if (!aUnique || matches > 1) break;
  }
  // With aUnique the loop stops at the second match, so the count is 0, 1 or 2 and only 1 answers
  // true.
  return aUnique ? matches == 1 : matches > 0;
}
