// The comparison predicate: a bare value, a comparison of two values, or a
// comparison of a value with ALL or ANY of a sub-query's values.
#include "sql/parse/CocoaBaseW.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/tree/zbsqlAskedQuery.h"

namespace {

// Being noreturn, it lets callers such as SubQueryOf and Left dereference a pointer straight after
// the check, with no fallback path.
[[noreturn]] void CondExpComparisonAssertionFailure(int aLine) {
  zbAssertionFailure("zbsqlCondExpComparison", aLine);
}

// Table qualifiers compare without regard to case; two missing names are
// equal.
bool SameName(const std::string& a, const std::string& b) noexcept {
  // Unequal lengths settle the answer at once, and the loop below relies on this when it indexes b
  // by a's length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only the ASCII letters a to z are folded: 'a' (97) less 32 is 'A' (65). Other bytes must
    // match exactly, so "Orders" equals "ORDERS" but accented letters of different case stay
    // different.
    const char x = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
    const char y = (b[i] >= 'a' && b[i] <= 'z') ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Whether a side reads no column: a filter's value must be the same for
// every row, or it cannot be applied to one table before a join (a
// deterministic CASE over the other table's column is not).
bool ComparisonReadsNoColumn(TzbSqlSimpleExpression& aSide, TzbSqlContext* aContext) {
  // The walk enters nested queries as well (the last argument), so a column read deep inside a
  // sub-query also disqualifies the side.
  bool reads = false;
  aSide.Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode);
        std::string local;
        // A reference with arguments does not count as a column, nor does a local variable of the
        // context. Without a context no name can be recognised as a variable, so each reference
        // without arguments counts as a column.
        if (ref && !ref->HasArgs() && !(aContext && ref->IsLocalVariable(aContext, local))) reads = true;
      },
      nullptr, true);
  return !reads;
}

// The cast is unchecked: it relies on Clone returning a node of the same class as its source.
// Ownership passes through release, so the copy has one owner throughout.
template <class T>
std::unique_ptr<T> CondExpComparisonCloneAs(const T& aNode, TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aNode.Clone(aParent);
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

// Unlike CondExpComparisonCloneAs, this tests the copy's class before the static cast, and reports
// a mismatch in the name of aOwner.
std::unique_ptr<TzbSqlAskedSelect> CloneSelect(const TzbSqlNode& aOwner, const TzbSqlAskedSelect& aSource,
                                          TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aSource.Clone(aParent);
  if (!dynamic_cast<TzbSqlAskedSelect*>(copy.get())) aOwner.NotCompatibleError(*copy);
  return std::unique_ptr<TzbSqlAskedSelect>(static_cast<TzbSqlAskedSelect*>(copy.release()));
}

// The operators that relate a column to an argument for the optimiser.
bool IsFilterOperator(TzbSqlRelOp aOperator) noexcept {
  // This is a range test, so it depends on the order of the enumerators: an operator added between
  // roEQ and roNotInList becomes a filter operator without further change.
  return aOperator >= roEQ && aOperator <= roNotInList;
}

// The decimals of an operand; the NULL literal has none (nor a type).
int32_t DecimalsOf(TzbSqlSimpleExpression& aExpression, TzbSqlContext* aContext) {
  // The null test comes first so that GetDecimals is not asked of a literal without a type.
  // TypeCheck reads a non-zero result as "compare without padding".
  return aExpression.IsNullLiteral() ? 0 : aExpression.GetDecimals(aContext);
}

}  // namespace

// ToString indexes this table by the operator's numeric value, so its order must follow
// TzbSqlRelOp entry for entry.
constinit const std::array<const char*, zbSqlRelOpCount> zbSqlRelOpSymbols = {
    "", "=", "<=", "<", ">", ">=", "<>", "%", "%%", "IN", "NOTIN"};

// --- TzbSqlAllOrAnyClause --------------------------------------------------------

TzbSqlAllOrAnyClause::TzbSqlAllOrAnyClause(TzbSqlNode* aParent) : TzbSqlNode(aParent) {}

TzbSqlAllOrAnyClause::~TzbSqlAllOrAnyClause() = default;

// A null argument drops the held sub-query. Equals, Assign, ToString and Traverse accept a clause
// in that state; the methods that go through SubQueryOf stop with an assertion failure.
void TzbSqlAllOrAnyClause::SetSubQuery(std::unique_ptr<TzbSqlAskedSelect> aSubQuery) {
  FSubQuery = std::move(aSubQuery);
  if (FSubQuery) FSubQuery->SetParent(this);
}

static TzbSqlAskedSelect& SubQueryOf(const TzbSqlAllOrAnyClause& aClause) {
  if (!aClause.SubQuery()) CondExpComparisonAssertionFailure(__LINE__);
  return *aClause.SubQuery();
}

// A Null aValue is handed on unchanged, because the answer then depends on whether the sub-query
// has rows, which the select has to find out.
Variant TzbSqlAllOrAnyClause::CheckValue(TzbSqlContext* aContext, TzbSqlRelOp aOperator,
                                         const Variant& aValue) {
  TzbSqlAskedSelect& select = SubQueryOf(*this);
  return FAll ? select.CheckAllValues(aContext, aOperator, aValue)
              : select.CheckAnyValue(aContext, aOperator, aValue);
}

void TzbSqlAllOrAnyClause::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  SubQueryOf(*this).MatchType(aContext, aExpected, true);
}

bool TzbSqlAllOrAnyClause::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return SubQueryOf(*this).DependsOn(aContext, aTable);
}

bool TzbSqlAllOrAnyClause::Simplify() { return SubQueryOf(*this).Simplify(); }

void TzbSqlAllOrAnyClause::Unbind() { SubQueryOf(*this).Unbind(); }

// The source must be another node, since the clause's own sub-query is released before the
// source's is looked at. The copy gets this clause as its parent.
void TzbSqlAllOrAnyClause::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlAllOrAnyClause>(aSource);
  FAll = source.FAll;
  FSubQuery.reset();
  if (source.FSubQuery) FSubQuery = CloneSelect(*this, *source.FSubQuery, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlAllOrAnyClause::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlAllOrAnyClause>(aParent);
  node->Assign(*this);
  return node;
}

// The class comparison after the cast makes the match exact, so a descendant class is not taken as
// equal. A null aNode fails the cast and answers False.
bool TzbSqlAllOrAnyClause::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlAllOrAnyClause*>(aNode);
  return other && other->ClassType() == ClassType() && other->FAll == FAll &&
         NodesIdentical(other->FSubQuery.get(), FSubQuery.get());
}

// The reading order mirrors SaveToStream: the ALL flag first, then the sub-query. Change both
// together or stored records no longer load.
void TzbSqlAllOrAnyClause::LoadFromStream(TzbSqlPSMReader& aReader) {
  FAll = aReader.ReadBool();
  FSubQuery = aReader.ReadChild<TzbSqlAskedSelect>(this);
}

void TzbSqlAllOrAnyClause::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteBool(FAll);
  aWriter.WriteNode(SubQueryOf(*this));
}

std::string TzbSqlAllOrAnyClause::ToString() const {
  return std::string(FAll ? " ALL " : " ANY ") + "(" +
         (FSubQuery ? FSubQuery->ToString() : std::string()) + ")";
}

// The clause is visited before its sub-query. The sub-query is entered whatever aIncludeNested
// says; the flag is merely passed down to it.
void TzbSqlAllOrAnyClause::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                    bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSubQuery) FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlCPSimple --------------------------------------------------------------

TzbSqlCPSimple::~TzbSqlCPSimple() { Clear(); }

// The three setters leave TypeChecked, the locales and the native comparer as they are, so the
// operands belong in place before the first type check or GetValue.
void TzbSqlCPSimple::SetSimpleExp1(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  FSimpleExp1 = std::move(aExpression);
  if (FSimpleExp1) FSimpleExp1->SetParent(this);
}

void TzbSqlCPSimple::SetSimpleExp2(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  FSimpleExp2 = std::move(aExpression);
  if (FSimpleExp2) FSimpleExp2->SetParent(this);
}

void TzbSqlCPSimple::SetAllOrAnyClause(std::unique_ptr<TzbSqlAllOrAnyClause> aClause) {
  FAllOrAnyClause = std::move(aClause);
  if (FAllOrAnyClause) FAllOrAnyClause->SetParent(this);
}

// Operator, fold and token stay as they were; Assign and LoadFromStream, which start with this
// call, set the operator and the fold again afterwards.
void TzbSqlCPSimple::Clear() {
  FSimpleExp1.reset();
  FAllOrAnyClause.reset();
  FSimpleExp2.reset();
  NativeComparer.reset();
}

// The left operand is mandatory in each form of the predicate, bare value included, so its absence
// is a programming error rather than a case to handle.
static TzbSqlSimpleExpression& Left(const TzbSqlCPSimple& aPredicate) {
  if (!aPredicate.SimpleExp1()) CondExpComparisonAssertionFailure(__LINE__);
  return *aPredicate.SimpleExp1();
}

// The search goes from the operator's own token to the enclosing factor's and then to that
// factor's term. The token found is stored in FRelOpTok, so later calls skip the search and Assign
// copies it along. Under a parent that is not a factor the text stays empty.
std::string TzbSqlCPSimple::RelopLoc() {
  if (!FRelOpTok) {
    if (auto* factor = dynamic_cast<TzbSqlCondFactor*>(Parent())) {
      FRelOpTok = factor->Location();
      if (!FRelOpTok)
        if (auto* term = dynamic_cast<TzbSqlCondTerm*>(factor->Parent()))
          FRelOpTok = term->Location();
    }
  }
  return FRelOpTok ? zbTokenLocation(FRelOpTok) : std::string();
}

// The right locale is null when there is no right operand, as with ALL and ANY. The flag is
// separate from the pointers because a null descriptor may be a valid result and must not cause
// another lookup on each row.
void TzbSqlCPSimple::TakeLocales(TzbSqlContext* aContext) {
  FLocale1 = Left(*this).GetLocaleDesc(aContext);
  FLocale2 = FSimpleExp2 ? FSimpleExp2->GetLocaleDesc(aContext) : nullptr;
  fLocalesTaken = true;
}

// The order of steps matters: locales and padding rules must be ready before CheckIfStatic,
// because folding runs Evaluate, which uses them, and the comparer comes last because it depends
// on whether the value was folded.
void TzbSqlCPSimple::TypeCheck(TzbSqlContext* aContext) {
  TzbSqlSimpleExpression& left = Left(*this);
  // The NULL literal has no type of its own: it compares with every type,
  // and the comparison is unknown.
  const bool untyped = left.IsNullLiteral() || (FSimpleExp2 && FSimpleExp2->IsNullLiteral());
  // NOT flag took any value's truth; its rewriting checks no more than it.
  if (FRelOp != roNone && !untyped && FNotFold != nfTruth) {
    const TzbFieldType leftType = left.GetType(aContext);
    // With ALL or ANY the values on the right come from the sub-query, so it is the sub-query that
    // is matched to the left type.
    if (FAllOrAnyClause) {
      FAllOrAnyClause->MatchType(aContext, leftType);
    } else if (FSimpleExp2) {
      // The comparison's own text comes first, so that two operands that
      // cannot meet are named as such rather than as a column's mismatch.
      CheckComparable(leftType, FSimpleExp2->GetType(aContext),
                      RelopLoc() + " [" + ToString() + "]");
      FSimpleExp2->MatchType(aContext, leftType);
    }
  }
  TakeLocales(aContext);
  if (!zbSqlLocalesCompatible(FLocale1, FLocale2))
    throw EzbInternalSQLException(std::string("Incompatible locales"));
  // Fixed-length text is compared without its padding; a literal takes the
  // rule of the operand it meets.
  FPad1 = DecimalsOf(left, aContext) != 0;
  FPad2 = FSimpleExp2 && DecimalsOf(*FSimpleExp2, aContext) != 0;
  // For name = 'ab' with a fixed-length name, FPad1 is true and the literal's FPad2 is set to true
  // as well. For 'ab' = name the first branch copies the other way. With two literals the first
  // branch wins and the left takes the right's rule.
  if (left.IsLiteral())
    FPad1 = FPad2;
  else if (FSimpleExp2 && FSimpleExp2->IsLiteral())
    FPad2 = FPad1;
  // This must be set before the next call: CheckIfStatic runs TypeCheck when the flag is off, and
  // the two would otherwise call each other without end.
  TypeChecked = true;
  CheckIfStatic(aContext);

  // A repeated check starts without a comparer, so one made for earlier operands does not survive
  // when the conditions below no longer hold. It is built for = and <> between two fields of one
  // type, neither in a meta table; otherwise Evaluate works on the values themselves.
  NativeComparer.reset();
  TzbSqlFieldProxy* field1 = nullptr;
  TzbSqlFieldProxy* field2 = nullptr;
  // A value's truth is no equality of two fields.
  if (!FHasStaticValue && (FRelOp == roEQ || FRelOp == roNE) && FNotFold != nfTruth &&
      !FAllOrAnyClause && FSimpleExp2 && left.IsField(aContext, field1) &&
      FSimpleExp2->IsField(aContext, field2) &&
      field1->GetType() == field2->GetType() && !field1->InMetaTable() && !field2->InMetaTable())
    NativeComparer = zbSqlCreateNativeComparer(field1, field2);
}

void TzbSqlCPSimple::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  // Cleared before anything can fail, so that an exception on the way leaves the predicate to be
  // evaluated per row.
  FHasStaticValue = false;
  TzbSqlSimpleExpression& left = Left(*this);
  // A bare value needs a constant left side, a comparison needs both sides constant: 3 > 2 folds,
  // a > 2 does not. A comparison with ALL or ANY is not folded, even when its left value is
  // constant.
  const bool constant =
      left.HasStaticValue(aContext) &&
      (FRelOp == roNone || (!FAllOrAnyClause && FSimpleExp2 && FSimpleExp2->HasStaticValue(aContext)));
  if (!constant) return;
  // The type check folds the value once it has run.
  if (!TypeChecked) {
    // TypeCheck sets TypeChecked and calls this method again, and that inner call does the
    // folding. Going on here would evaluate a second time.
    TypeCheck(aContext);
    return;
  }
  ConstantValue = Variant();
  // A failed evaluation leaves the predicate not constant: it fails again
  // at the next row instead of answering a value it never computed.
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

// GetValue calls this for each row and CheckIfStatic once for folding. The shortcuts are tried in
// order: native comparer, bare value, ALL or ANY, Null operands, folded NOT, and then the general
// relation.
Variant TzbSqlCPSimple::Evaluate(TzbSqlContext* aContext) {
  if (NativeComparer) {
    // Result 0 gives an unknown answer, 1 means the fields differ and any other result means they
    // are equal. For 1, a <> b is True and a = b is False. Only = and <> reach this switch, so no
    // ordering is needed.
    switch (NativeComparer->Compare()) {
      case 0:
        return Variant::Null();
      case 1:
        return Variant(FRelOp == roNE);
      default:
        return Variant(FRelOp == roEQ);
    }
  }
  const Variant left = Left(*this).GetValue(aContext);
  if (FRelOp == roNone) return left;
  // ALL and ANY decide a Null left value themselves: an empty result still
  // answers.
  if (FAllOrAnyClause) return FAllOrAnyClause->CheckValue(aContext, FRelOp, left);
  if (!FSimpleExp2) CondExpComparisonAssertionFailure(__LINE__);
  // A Null on the left settles the answer before the right operand is evaluated, so any cost or
  // error of the right side does not arise.
  if (left.IsNull()) return Variant::Null();
  // The right operand, the literal FALSE put there by Simplify, is not read. A flag holding 5 is
  // true, so the answer is False, just as NOT flag gave; the Null test above keeps NOT of Null
  // unknown.
  if (FNotFold == nfTruth) return Variant(!left.AsBoolean());
  const Variant right = FSimpleExp2->GetValue(aContext);
  if (right.IsNull()) return Variant::Null();
  // Unbind drops the locales but leaves TypeChecked set, so GetValue can arrive here without a new
  // type check. The flag makes the first such row fetch them from the newly bound operands.
  if (!fLocalesTaken) TakeLocales(aContext);
  // Take NOT a >= 1, folded to a < 1, with a NaN in a: the inverse >= is evaluated, gives False,
  // and is negated to True. Evaluating < directly would give False and change the answer of the
  // original NOT.
  if (FNotFold == nfInverse)
    return Variant(!zbSqlEvalRelation(zbSqlRelOpInverse[FRelOp], left, right, FLocale1, FLocale2,
                                      FPad1, FPad2, true));
  return Variant(
      zbSqlEvalRelation(FRelOp, left, right, FLocale1, FLocale2, FPad1, FPad2, true));
}

// The first call does the type check, which may fold the value. From then on a constant predicate
// returns the stored value without touching its operands.
Variant TzbSqlCPSimple::GetValue(TzbSqlContext* aContext) {
  if (!TypeChecked) TypeCheck(aContext);
  if (FHasStaticValue) return ConstantValue;
  return Evaluate(aContext);
}

// Asking for the type has a side effect: for a comparison with a right operand, that operand is
// matched to the left type. NULL literals are left out as they have no type, and so is a truth
// fold, which accepts a left value of any type.
TzbFieldType TzbSqlCPSimple::GetType(TzbSqlContext* aContext) {
  TzbSqlSimpleExpression& left = Left(*this);
  if (FRelOp == roNone) return left.GetType(aContext);
  if (!FAllOrAnyClause && FSimpleExp2 && FNotFold != nfTruth && !left.IsNullLiteral() &&
      !FSimpleExp2->IsNullLiteral())
    FSimpleExp2->MatchType(aContext, left.GetType(aContext));
  return zbtBoolean;
}

int32_t TzbSqlCPSimple::GetSize(TzbSqlContext* aContext) {
  return FRelOp != roNone ? 1 : Left(*this).GetSize(aContext);
}

int32_t TzbSqlCPSimple::GetDecimals(TzbSqlContext* aContext) {
  return DecimalsOf(Left(*this), aContext);
}

bool TzbSqlCPSimple::IsAggregate(bool aStrict) {
  return FRelOp == roNone && !FAllOrAnyClause && Left(*this).IsAggregate(aStrict);
}

TzbSqlCPContains* TzbSqlCPSimple::GetContainsPrimary() {
  return Left(*this).GetContainsPrimary();
}

void TzbSqlCPSimple::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  TzbSqlSimpleExpression& left = Left(*this);
  // The expected type concerns the operand itself only when the predicate is a bare value. Below,
  // the operands are matched to each other and the expected type is held against the Boolean
  // result.
  if (FRelOp == roNone) {
    left.MatchType(aContext, aExpected);
    return;
  }
  if (FAllOrAnyClause || !FSimpleExp2) return;
  if (FNotFold != nfTruth && !left.IsNullLiteral() && !FSimpleExp2->IsNullLiteral())
    FSimpleExp2->MatchType(aContext, left.GetType(aContext));
  if (aExpected != zbtBoolean) TypeMismatchError("");
}

std::string TzbSqlCPSimple::GetTitle(bool aQualified) {
  return FRelOp != roNone ? "COND" : Left(*this).GetTitle(aQualified);
}

TzbLocaleDescriptor* TzbSqlCPSimple::GetLocaleDesc(TzbSqlContext* aContext) {
  if (FRelOp != roNone || FAllOrAnyClause) return nullptr;
  return Left(*this).GetLocaleDesc(aContext);
}

bool TzbSqlCPSimple::IsBoolean(TzbSqlContext* aContext) {
  return FRelOp != roNone || Left(*this).IsBoolean(aContext);
}

bool TzbSqlCPSimple::IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                 TzbSqlFieldProxy*& aField, bool& aSameCase) {
  // A comparison is not a field even if one operand is, so the question goes to the left
  // expression just for a bare value.
  return FRelOp == roNone && !FAllOrAnyClause &&
         Left(*this).IsFieldFrom(aContext, aTable, aField, aSameCase, true, true);
}

bool TzbSqlCPSimple::IsLocalVariable(TzbSqlContext* aContext, std::string& aName) {
  return FRelOp == roNone && !FAllOrAnyClause && Left(*this).IsLocalVariable(aContext, aName);
}

// --- Questions of the optimiser ----------------------------------------------------

bool TzbSqlCPSimple::IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                  TzbSqlFieldProxy*& aField, TzbSqlRelOp& aOperator,
                                  TzbSqlNode*& aArgExpression, bool& aSameCase, bool& aIsNullTest,
                                  bool aRaiseExceptions) {
  aIsNullTest = false;
  aArgExpression = nullptr;
  // Bare values and comparisons with ALL or ANY offer no single argument expression to relate a
  // field to.
  if (!HasComparison() || !FSimpleExp2) return false;
  if (Left(*this).IsFieldFrom(aContext, aTable, aField, aSameCase, true, aRaiseExceptions)) {
    // The caller gets a plain pointer into this tree; the predicate still owns the expression, so
    // it must not be freed or kept beyond the predicate's life.
    aArgExpression = FSimpleExp2.get();
    aOperator = FRelOp;
    return true;
  }
  if (FSimpleExp2->IsFieldFrom(aContext, aTable, aField, aSameCase, true, aRaiseExceptions)) {
    aArgExpression = FSimpleExp1.get();
    // The answer is phrased with the field on the left, so 3 < a is reported as a > 3. An operator
    // whose swapped entry is roNone cannot be turned round and answers False, with the output
    // arguments already written; they count only on True.
    aOperator = zbSqlRelOpSwapped[FRelOp];
    return aOperator != roNone;
  }
  return false;
}

bool TzbSqlCPSimple::IsSimpleRelationBetween(TzbSqlContext* aContext, TzbSqlTableProxy* aTable1,
                                             TzbSqlTableProxy* aTable2, TzbSqlFieldProxy*& aT1Col,
                                             TzbSqlFieldProxy*& aT2Col, bool aUpperLowerAccepted) {
  if (FRelOp != roEQ || FAllOrAnyClause || !FSimpleExp2) return false;
  TzbSqlSimpleExpression& left = Left(*this);
  bool sameCase = false;
  // Once the left side is a field of aTable1, the right side alone decides. For t2.b = t1.a this
  // test fails and the next one tries the sides the other way round, so aT1Col still receives the
  // field of aTable1.
  if (left.IsFieldFrom(aContext, aTable1, aT1Col, sameCase, aUpperLowerAccepted, true))
    return FSimpleExp2->IsFieldFrom(aContext, aTable2, aT2Col, sameCase, aUpperLowerAccepted, true);
  if (FSimpleExp2->IsFieldFrom(aContext, aTable1, aT1Col, sameCase, aUpperLowerAccepted, true))
    return left.IsFieldFrom(aContext, aTable2, aT2Col, sameCase, aUpperLowerAccepted, true);
  return false;
}

bool TzbSqlCPSimple::IsRelationOnlyTo(const std::string& aTableName) {
  std::string table, column, table2, column2;
  // The right side must not be a column at all, even of the same table: t.a = 5 qualifies, t.a =
  // t.b does not.
  if (Left(*this).IsColumn(table, column))
    return SameName(table, aTableName) && !(FSimpleExp2 && FSimpleExp2->IsColumn(table2, column2));
  return FSimpleExp2 && FSimpleExp2->IsColumn(table2, column2) && SameName(table2, aTableName);
}

bool TzbSqlCPSimple::IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                                     std::string& aCorrelatedColumn) {
  if (FRelOp != roEQ || FAllOrAnyClause || !FSimpleExp2) return false;
  std::string table1, column1, table2, column2;
  if (!Left(*this).IsColumn(table1, column1) || !FSimpleExp2->IsColumn(table2, column2))
    return false;
  // aColumnName is both input and output. For M.ID = D.MasterId, asked with "m" and "id", it comes
  // back as "ID", in the predicate's spelling, and aCorrelatedColumn becomes "MasterId". Without a
  // match both arguments keep their values.
  if (SameName(table1, aMasterTable) && SameName(column1, aColumnName)) {
    aColumnName = column1;
    aCorrelatedColumn = column2;
    return true;
  }
  if (SameName(table2, aMasterTable) && SameName(column2, aColumnName)) {
    aColumnName = column2;
    aCorrelatedColumn = column1;
    return true;
  }
  return false;
}

bool TzbSqlCPSimple::IsCorrelationTo(const std::string& aDetailTable) {
  if (FRelOp != roEQ || FAllOrAnyClause || !FSimpleExp2) return false;
  std::string table1, column1, table2, column2;
  if (!Left(*this).IsColumn(table1, column1) || !FSimpleExp2->IsColumn(table2, column2))
    return false;
  // The inequality of the two answers is an exclusive or: d.x = m.y gives True, while d.x = d.y
  // and m.x = n.y give False.
  return SameName(table1, aDetailTable) != SameName(table2, aDetailTable);
}

bool TzbSqlCPSimple::IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  if (FAllOrAnyClause || !IsFilterOperator(FRelOp) || !FSimpleExp2) return false;
  TzbSqlFieldProxy* field = nullptr;
  bool sameCase = false;
  // The opposite side must give the same value for each row: t.a = 5 passes, t.a = t.b fails
  // because the right side reads a column.
  if (Left(*this).IsFieldFrom(aContext, aTable, field, sameCase, true, true))
    return FSimpleExp2->IsDeterministic(aContext, false) && ComparisonReadsNoColumn(*FSimpleExp2, aContext);
  if (FSimpleExp2->IsFieldFrom(aContext, aTable, field, sameCase, true, true))
    return Left(*this).IsDeterministic(aContext, false) && ComparisonReadsNoColumn(Left(*this), aContext);
  return false;
}

bool TzbSqlCPSimple::IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                        std::string& aColumnName) {
  if (FAllOrAnyClause || !IsFilterOperator(FRelOp) || !FSimpleExp2) return false;
  // A side belongs to the table when its column binds to one of the
  // table's fields.
  TzbSqlSimpleExpression* sides[2] = {FSimpleExp1.get(), FSimpleExp2.get()};
  // For 5 = t.a the first side is no column and is skipped; the second matches, and side 1 - 1 = 0
  // is tested as the value. aColumnName is overwritten by each side that is a column, so it has
  // meaning only when the answer is True.
  for (int i = 0; i < 2; ++i) {
    std::string table;
    if (!sides[i]->IsColumn(table, aColumnName)) continue;
    TzbSqlFieldProxy* field = nullptr;
    bool sameCase = false;
    if (sides[i]->IsFieldFrom(aContext, aTable, field, sameCase, true, true))
      return sides[1 - i]->IsDeterministic(aContext, false) && ComparisonReadsNoColumn(*sides[1 - i], aContext);
  }
  return false;
}

// This form has no context and works on names alone, so it accepts just a literal or a parameter
// as the value, where the forms with a context accept any deterministic expression that reads no
// column.
bool TzbSqlCPSimple::IsConstantFilterOn(const std::string& aTableName) {
  if (FAllOrAnyClause || !IsFilterOperator(FRelOp) || !FSimpleExp2) return false;
  std::string table, column;
  if (Left(*this).IsColumn(table, column) && SameName(table, aTableName))
    return FSimpleExp2->IsLiteral() || FSimpleExp2->IsParameter();
  if (FSimpleExp2->IsColumn(table, column) && SameName(table, aTableName))
    return Left(*this).IsLiteral() || Left(*this).IsParameter();
  return false;
}

bool TzbSqlCPSimple::IsNonNullFilterOn(const std::string& aTableName) {
  // Folded NOTs are no exception: Evaluate returns Null for a Null operand before it looks at
  // FNotFold.
  if (FAllOrAnyClause || !IsFilterOperator(FRelOp) || !FSimpleExp2) return false;
  // A comparison is never True for a Null column.
  std::string table, column;
  return (Left(*this).IsColumn(table, column) && SameName(table, aTableName)) ||
         (FSimpleExp2->IsColumn(table, column) && SameName(table, aTableName));
}

bool TzbSqlCPSimple::AlterTableRef(const std::string& aNewTableName,
                                   const std::string& aNewColumnName) {
  if (FAllOrAnyClause || !IsFilterOperator(FRelOp) || !FSimpleExp2) return false;
  std::string table, column;
  // One side is renamed per call, and the left has precedence: with columns on both sides the
  // right one stays untouched.
  if (Left(*this).IsColumn(table, column))
    return Left(*this).AlterTableRef(aNewTableName, aNewColumnName);
  if (FSimpleExp2->IsColumn(table, column))
    return FSimpleExp2->AlterTableRef(aNewTableName, aNewColumnName);
  return false;
}

bool TzbSqlCPSimple::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  if (Left(*this).DependsOn(aContext, aTable)) return true;
  // The sub-query of ALL or ANY is asked too, since it may refer to a table of the outer query.
  if (FAllOrAnyClause) return FAllOrAnyClause->DependsOn(aContext, aTable);
  return FSimpleExp2 && FSimpleExp2->DependsOn(aContext, aTable);
}

bool TzbSqlCPSimple::RefersTo(const std::string& aTableName) {
  return Left(*this).RefersTo(aTableName) || (FSimpleExp2 && FSimpleExp2->RefersTo(aTableName));
}

bool TzbSqlCPSimple::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return Left(*this).RefersTo2(aTableName, aColumnName) ||
         (FSimpleExp2 && FSimpleExp2->RefersTo2(aTableName, aColumnName));
}

bool TzbSqlCPSimple::RefersToContextVars(TzbSqlContext* aContext) {
  return Left(*this).RefersToContextVars(aContext) ||
         (FSimpleExp2 && FSimpleExp2->RefersToContextVars(aContext));
}

bool TzbSqlCPSimple::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return Left(*this).IsCorrelatedSubquery(aContext) ||
         (FSimpleExp2 && FSimpleExp2->IsCorrelatedSubquery(aContext));
}

bool TzbSqlCPSimple::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return Left(*this).IsDeterministic(aContext, aWithinRow) &&
         (!FSimpleExp2 || FSimpleExp2->IsDeterministic(aContext, aWithinRow));
}

bool TzbSqlCPSimple::AllColumnReferencesQualified(const std::string& aAliasName,
                                                  TStringList& aQualRefList) {
  return Left(*this).AllColumnReferencesQualified(aAliasName, aQualRefList) &&
         (!FSimpleExp2 || FSimpleExp2->AllColumnReferencesQualified(aAliasName, aQualRefList));
}

// --- Rewriting, binding ----------------------------------------------------------

bool TzbSqlCPSimple::Simplify() {
  // The method stops at the first change and reports True, so one call performs at most one step
  // and a caller has to repeat it until it answers False.
  if (Left(*this).Simplify()) return true;
  if (FSimpleExp2 && FSimpleExp2->Simplify()) return true;
  auto* factor = dynamic_cast<TzbSqlCondFactor*>(Parent());
  if (FRelOp == roNone && !FAllOrAnyClause && factor && factor->UnaryNot()) {
    // NOT flag becomes flag = FALSE, which the optimiser can use; it still
    // answers by the value's truth, as the NOT did.
    auto expression = std::make_unique<TzbSqlSimpleExpression>(this);
    // Each child is given its parent as a plain pointer. Moving the unique_ptr later does not move
    // the node itself, so these pointers stay valid.
    auto term = std::make_unique<TzbSqlTerm>(expression.get());
    auto literalFactor = std::make_unique<TzbSqlFacLit>(term.get());
    literalFactor->SetChild(std::make_unique<TzbSqlBooleanLiteral>(literalFactor.get()));
    term->AddFactor(std::move(literalFactor));
    expression->AddTerm(std::move(term));
    FRelOp = roEQ;
    // The fold must go with the new operator; without it Evaluate would compare the value with
    // FALSE and could answer differently from NOT for a value that is not Boolean.
    FNotFold = nfTruth;
    FSimpleExp2 = std::move(expression);
    // The NOT now lives in the comparison. Leaving it on the factor as well would negate the
    // answer twice.
    factor->SetUnaryNot(false);
    return true;
  }
  return FAllOrAnyClause && FAllOrAnyClause->Simplify();
}

void TzbSqlCPSimple::Unbind() {
  Left(*this).Unbind();
  if (FSimpleExp2) FSimpleExp2->Unbind();
  if (FAllOrAnyClause) FAllOrAnyClause->Unbind();
  // The comparer was built from the field proxies of the old binding and must not outlive it.
  // Until the next type check makes another, Evaluate takes the general path.
  NativeComparer.reset();
  // The locales belong to the bound operands; they are taken again.
  FLocale1 = nullptr;
  FLocale2 = nullptr;
  fLocalesTaken = false;
}

void TzbSqlCPSimple::Validate(TzbSqlContext* aContext) {
  TzbSqlSimpleExpression& left = Left(*this);
  // A NULL literal has nothing to validate, in line with TypeCheck, which asks it for no type.
  if (!left.IsNullLiteral()) left.Validate(aContext);
  if (FSimpleExp2 && !FSimpleExp2->IsNullLiteral()) FSimpleExp2->Validate(aContext);
  if (FSimpleExp2 && FRelOp != roNone &&
      !zbSqlLocalesCompatible(left.GetLocaleDesc(aContext), FSimpleExp2->GetLocaleDesc(aContext)))
    throw EzbInternalSQLException(std::string("Incompatible locales"));
  TypeCheck(aContext);
}

// --- Tree operations -----------------------------------------------------------

void TzbSqlCPSimple::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCPSimple>(aSource);
  // The operands are released before the source is read, so the source must be another node. Type
  // check results, locales, padding rules and the folded value are not copied; a clone works them
  // out for its own operands.
  Clear();
  if (source.FSimpleExp1) FSimpleExp1 = CondExpComparisonCloneAs(*source.FSimpleExp1, this);
  FRelOp = source.FRelOp;
  FRelOpTok = source.FRelOpTok;
  FNotFold = source.FNotFold;
  if (source.FSimpleExp2) FSimpleExp2 = CondExpComparisonCloneAs(*source.FSimpleExp2, this);
  if (source.FAllOrAnyClause) FAllOrAnyClause = CondExpComparisonCloneAs(*source.FAllOrAnyClause, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlCPSimple::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCPSimple>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCPSimple::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCPSimple*>(aNode);
  // The fold takes part because two comparisons with the same operator and operands can answer
  // differently when one stands for a NOT. The token, which is just a position in the text, does
  // not.
  return other && other->ClassType() == ClassType() && other->FRelOp == FRelOp &&
         other->FNotFold == FNotFold &&
         NodesIdentical(other->FSimpleExp1.get(), FSimpleExp1.get()) &&
         NodesIdentical(other->FSimpleExp2.get(), FSimpleExp2.get()) &&
         NodesIdentical(other->FAllOrAnyClause.get(), FAllOrAnyClause.get());
}

void TzbSqlCPSimple::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  FSimpleExp1 = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  const int32_t relOp = aReader.ReadInt();
  // The range is checked before the cast because the operator later serves as an index into the
  // symbol, inverse and swapped tables.
  if (relOp < 0 || relOp >= zbSqlRelOpCount) aReader.StreamError("a relational operator");
  FRelOp = static_cast<TzbSqlRelOp>(relOp);
  if (aReader.ReadInt() == 1) FSimpleExp2 = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  if (aReader.ReadInt() == 1) FAllOrAnyClause = aReader.ReadChild<TzbSqlAllOrAnyClause>(this);
  // A bare value has neither; a comparison exactly one of the two.
  const bool shapeValid = FRelOp == roNone ? !FSimpleExp2 && !FAllOrAnyClause
                                           : (FSimpleExp2 != nullptr) != (FAllOrAnyClause != nullptr);
  if (!shapeValid) aReader.StreamError("a comparison of this shape");
  FNotFold = nfNone;
  // A version 1 record ends here. Reading another integer would take data that belongs to whatever
  // follows.
  if (aReader.Version() < 2) return;
  const int32_t fold = aReader.ReadInt();
  if (fold < 0 || fold >= zbSqlNotFoldCount) aReader.StreamError("a folded NOT");
  FNotFold = static_cast<TzbSqlNotFold>(fold);
  // A NOT folds only into a comparison with a right operand; a value's
  // truth is compared with FALSE.
  const bool foldValid =
      FNotFold == nfNone || (FSimpleExp2 && (FNotFold == nfInverse || FRelOp == roEQ));
  // A fold on a bare value or on ALL or ANY is rejected because there is no right operand, and a
  // truth fold is rejected with any operator but =. Evaluate relies on these shapes.
  if (!foldValid) aReader.StreamError("a folded NOT of this shape");
}

// The version is the lowest that can hold the content, so a comparison without a fold keeps the
// older record layout.
int32_t TzbSqlCPSimple::StreamVersion() const { return FNotFold != nfNone ? 2 : 1; }

void TzbSqlCPSimple::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNode(Left(*this));
  aWriter.WriteInt(FRelOp);
  aWriter.WriteInt(FSimpleExp2 ? 1 : 0);
  if (FSimpleExp2) aWriter.WriteNode(*FSimpleExp2);
  aWriter.WriteInt(FAllOrAnyClause ? 1 : 0);
  if (FAllOrAnyClause) aWriter.WriteNode(*FAllOrAnyClause);
  // The same test as the version number decides on the extra integer, which keeps the record in
  // step with what LoadFromStream expects.
  if (StreamVersion() >= 2) aWriter.WriteInt(FNotFold);
}

std::string TzbSqlCPSimple::ToString() const {
  std::string text = FSimpleExp1 ? FSimpleExp1->ToString() : std::string();
  if (FRelOp == roNone) return text;
  // One blank precedes the operator and none follows it here; the ALL or ANY clause brings its own
  // leading blank, as in a > ALL (...).
  text += std::string(" ") + zbSqlRelOpSymbols[FRelOp];
  if (FAllOrAnyClause)
    text += FAllOrAnyClause->ToString();
  else if (FSimpleExp2)
    text += FSimpleExp2->ToString();
  return text;
}

void TzbSqlCPSimple::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                              bool aIncludeNested) {
  // The predicate is visited before its operands, left before right. A missing left operand is
  // tolerated here, unlike in the methods that use Left.
  aCallback(this, aUserData);
  if (FSimpleExp1) FSimpleExp1->Traverse(aCallback, aUserData, aIncludeNested);
  if (FRelOp == roNone) return;
  if (FSimpleExp2)
    FSimpleExp2->Traverse(aCallback, aUserData, aIncludeNested);
  else if (FAllOrAnyClause)
    FAllOrAnyClause->Traverse(aCallback, aUserData, aIncludeNested);
}
