// Value expressions: terms of factors joined by * and /, expressions of
// terms joined by +, - and ||, and lists of expressions. Evaluation runs
// left to right and stops at the first Null operand; the type is computed
// once per binding and a constant node is evaluated once.
#include <algorithm>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace {

// Takes the caller's __LINE__; used where an empty list or a factor without interval support shows
// a badly built tree.
[[noreturn]] void CondExpValueAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExp", aLine); }

// Both decimal kinds carry their own size, which TzbSqlTerm::GetSize takes from the factor instead
// of the flat 20 it assumes for other types.
bool IsBcdType(TzbFieldType aType) noexcept { return aType == zbtBCD || aType == zbtFmtBCD; }

// The blob kinds joined as raw bytes. Memo blobs are not among them, so a memo does not by itself
// send CombineTerms down the byte path.
bool IsByteConcatType(TzbFieldType aType) noexcept {
  return aType == zbtBlob || aType == zbtBlobGraphic;
}

// The integer kinds that divide as integers; a 64-bit unsigned one does not.
bool DividesAsInteger(TzbVarType aType) noexcept { return zbVarIsInt64Kind(aType); }

// The SQL text an operand error names: the whole expression's when the node
// belongs to one.
std::string ExpressionText(const TzbSqlNode& aNode) {
  // The search starts at the node itself and stops at the nearest expression, so an error inside
  // parentheses quotes the inner expression, not the outermost one.
  for (const TzbSqlNode* node = &aNode; node; node = node->Parent())
    if (dynamic_cast<const TzbSqlSimpleExpression*>(node)) return node->ToString();
  return aNode.ToString();
}

// Gives a clone its static type back. The cast is unchecked and relies on Clone returning the
// class of the node it was called on.
template <class T>
std::unique_ptr<T> CondExpValueCloneAs(const T& aNode, TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aNode.Clone(aParent);
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

}  // namespace

// --- TzbSqlExprNode and the factor base ---------------------------------------

void TzbSqlExprNode::OperandMismatchError(PTokenRecord aToken, const std::string& aText) {
  // A node built without a token has no position, so the location is then left out of the message
  // and the text alone has to identify the place.
  SQLError("Operator/operand mismatch " + (aToken ? zbTokenLocation(aToken) : std::string()) +
           " [" + aText + "]");
}

// Default for factors that are no intervals. A factor class that reports zbtInterval must override
// this and SubtractIntervalFrom, because CombineTerms calls them on that type.
TDateTime TzbSqlFac::AddIntervalTo(TzbSqlContext*, TDateTime) { CondExpValueAssertionFailure(__LINE__); }

TDateTime TzbSqlFac::SubtractIntervalFrom(TzbSqlContext*, TDateTime) {
  CondExpValueAssertionFailure(__LINE__);
}

// The operator belongs to the factor on its right: in a * b / c, b carries the multiplication and
// c the division. CombineFactors and ToString ignore the operator of the first factor.
void TzbSqlFac::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlFac>(aSource);
  FMulOp = source.FMulOp;
  FUnaryMinus = source.FUnaryMinus;
}

// --- Concatenation of bytes -------------------------------------------------------

Variant zbSqlConcatBytes(const Variant& aLeft, const Variant& aRight) {
  // A byte array is taken as it is and anything else as the bytes of its ANSI text, so "AB" joined
  // with the byte 1 gives the three bytes 0x41, 0x42 and 0x01.
  auto bytesOf = [](const Variant& aValue) {
    if (aValue.VarType() == (varArray | varByte)) return aValue.AsBytes();
    const std::string text = aValue.AsAnsiString();
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  std::vector<uint8_t> result = bytesOf(aLeft);
  const std::vector<uint8_t> right = bytesOf(aRight);
  result.insert(result.end(), right.begin(), right.end());
  return Variant(std::move(result));
}

// --- TzbSqlTerm ---------------------------------------------------------------------

TzbSqlTerm::~TzbSqlTerm() { ClearFactors(); }

// The list holds owning raw pointers, so emptying it without the deletes would leak. An entry may
// be nullptr after Simplify has moved a factor out, and deleting that does nothing.
void TzbSqlTerm::ClearFactors() noexcept {
  for (TzbSqlFac* factor : FactorList) delete factor;
  FactorList.clear();
}

// The pointer is stored before it is released, so if push_back throws, aFactor still owns the
// factor. The parent is not set here; callers create the factor with this term as its parent.
TzbSqlFac* TzbSqlTerm::AddFactor(std::unique_ptr<TzbSqlFac> aFactor) {
  FactorList.push_back(aFactor.get());
  return aFactor.release();
}

void TzbSqlTerm::ReplaceFactor(int32_t aIndex, std::unique_ptr<TzbSqlFac> aFactor) {
  TzbSqlFac*& slot = FactorList.at(static_cast<size_t>(aIndex));
  // The old factor is held until the end of the method and destroyed after the slot has its new
  // content. An index outside the list makes at() throw before anything changes.
  std::unique_ptr<TzbSqlFac> old(slot);
  slot = aFactor.release();
}

// The static check runs on the first call and may itself compute the value. Later calls return the
// constant or combine the factors again.
Variant TzbSqlTerm::GetValue(TzbSqlContext* aContext) {
  if (!FCheckedIfStatic) CheckIfStatic(aContext);
  if (FHasStaticValue) return ConstantValue;
  return CombineFactors(aContext);
}

// Folds the factors from left to right, so with integers 7 / 2 * 2 is 3 * 2 = 6. A Null factor
// ends the calculation with Null, and those after it are not evaluated.
Variant TzbSqlTerm::CombineFactors(TzbSqlContext* aContext) {
  if (FactorList.empty()) CondExpValueAssertionFailure(__LINE__);
  Variant value = FactorList[0]->GetValue(aContext);
  for (size_t i = 1; i < FactorList.size() && !value.IsNull(); ++i) {
    TzbSqlFac* factor = FactorList[i];
    Variant w = factor->GetValue(aContext);
    // Tested before the division check, so dividing by Null gives Null and not an error.
    if (w.IsNull()) return Variant::Null();
    if (w.IsEmpty()) throw EzbInternalSQLException(std::string("Operand is empty."));
    if (factor->MulOp() == moMul) {
      value = VarMultiply(value, w);
      continue;
    }
    // Tested for both kinds of division, before either is tried, so that the error can quote the
    // operand that was 0.
    if (VarCompareValue(w, Variant(int32_t{0})) == vrEqual)
      throw EzbInternalSQLException("Division by 0.\rOperand source: " + factor->ToString());
    // Integer division needs both sides to be integers, where 7 / 2 gives 3. One side of another
    // kind gives 3.5. The running value counts, not the type of the first factor.
    if (DividesAsInteger(value.VarType()) && DividesAsInteger(w.VarType()))
      value = VarIntDivide(value, w);
    else
      value = VarDivide(value, w);
  }
  return value;
}

TzbFieldType TzbSqlTerm::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) CheckTypes(aContext);
  return FType;
}

// A lone factor may have any type, as in a term that is just a string. From two factors on, all
// must be numeric, and the type widens step by step through zbSqlCombinedNumericType.
void TzbSqlTerm::CheckTypes(TzbSqlContext* aContext) {
  if (FactorList.empty()) CondExpValueAssertionFailure(__LINE__);
  TzbFieldType type = FactorList[0]->GetType(aContext);
  if (FactorList.size() >= 2) {
    // The first factor has no operator of its own to point at, so its mismatch is reported at the
    // operator after it.
    if (!zbSqlIsNumericType(type))
      OperandMismatchError(FactorList[1]->MulOpTok(), ExpressionText(*this));
    for (size_t i = 1; i < FactorList.size(); ++i) {
      const TzbFieldType t = FactorList[i]->GetType(aContext);
      if (!zbSqlIsNumericType(t))
        OperandMismatchError(FactorList[i]->MulOpTok(), ExpressionText(*this));
      type = zbSqlCombinedNumericType(type, t);
    }
  }
  // Set only after all factors have passed, so a term that failed is checked again, and fails
  // again, at the next call.
  FType = type;
  TypeKnown = true;
}

int32_t TzbSqlTerm::GetSize(TzbSqlContext* aContext) {
  const TzbFieldType type = GetType(aContext);
  // GetType has run first and refuses an empty list when it checks the types, so the first factor
  // can be read here.
  if (!IsBcdType(type)) return FactorList[0]->GetSize(aContext);
  int32_t size = 0;
  // For decimal terms the widest factor decides, with 20 assumed for factors that are not decimals
  // themselves.
  for (TzbSqlFac* factor : FactorList)
    size = std::max(size, IsBcdType(factor->GetType(aContext)) ? factor->GetSize(aContext) : 20);
  // The decimals take their share of the 20: with 2 decimals the size is at most 20 - 2 = 18.
  if (type == zbtBCD) size = std::min(size, 20 - GetDecimals(aContext));
  return size;
}

// For zbtBCD, multiplication adds the decimals and stops at 4, so 2 and 1 give 3 while 3 and 2
// give 4. A division goes straight to 4. Other types take the largest number among the factors.
int32_t TzbSqlTerm::GetDecimals(TzbSqlContext* aContext) {
  if (GetType(aContext) == zbtBCD) {
    int32_t d = FactorList[0]->GetDecimals(aContext);
    for (size_t i = 1; i < FactorList.size(); ++i)
      d = FactorList[i]->MulOp() == moMul
              ? std::min(d + FactorList[i]->GetDecimals(aContext), 4)
              : 4;
    // Needed for a lone factor, which skips the loop and its limit.
    return std::min(d, 4);
  }
  int32_t decimals = 0;
  for (TzbSqlFac* factor : FactorList) decimals = std::max(decimals, factor->GetDecimals(aContext));
  return decimals;
}

// A product or quotient is numeric and has no locale, so nullptr is the answer for more than one
// factor.
TzbLocaleDescriptor* TzbSqlTerm::GetLocaleDesc(TzbSqlContext* aContext) {
  return FactorList.size() == 1 ? FactorList[0]->GetLocaleDesc(aContext) : nullptr;
}

void TzbSqlTerm::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  for (TzbSqlFac* factor : FactorList) factor->MatchType(aContext, aExpected);
}

// One Null factor makes the term Null, in line with CombineFactors, but no arithmetic is done to
// find out.
bool TzbSqlTerm::IsNull(TzbSqlContext* aContext) {
  return std::any_of(FactorList.begin(), FactorList.end(),
                     [&](TzbSqlFac* aFactor) { return aFactor->IsNull(aContext); });
}

// A lone factor lends its title to the result column; a calculation has no name of its own and is
// called EXPR.
std::string TzbSqlTerm::GetTitle(bool aQualified) {
  return FactorList.size() == 1 ? FactorList[0]->GetTitle(aQualified) : "EXPR";
}

namespace {

// The factor that parentheses around a lone value add nothing to: (x) is x
// when the condition inside is one bare value of one factor, with no NOT.
// -(x) is left alone so that it keeps its sign.
TzbSqlFac* UnwrappedFactor(TzbSqlFac& aFactor) {
  // The class reference, asked of every factor at every step, answers
  // faster than dynamic_cast.
  if (!aFactor.InheritsFrom(TzbSqlFacCond::StaticClass())) return nullptr;
  auto* parenthesised = static_cast<TzbSqlFacCond*>(&aFactor);
  // Dropping the parentheses would drop this factor with its minus sign, and the value would
  // change sign.
  if (parenthesised->UnaryMinus()) return nullptr;
  TzbSqlCondExp* condition = parenthesised->CondExp();
  // More than one term or factor means that the parentheses hold a combined condition, which has
  // no single value to lift out.
  if (!condition || condition->CondTermCount() != 1) return nullptr;
  TzbSqlCondTerm* term = condition->GetCondTerm(0);
  if (term->CondFactorCount() != 1) return nullptr;
  TzbSqlCondFactor* factor = term->GetCondFactor(0);
  if (factor->UnaryNot() || !factor->CondPrimary() || !factor->CondPrimary()->IsPlainValue())
    return nullptr;
  // SingleFactor answers nullptr for (a + b) or (a * b), so those parentheses stay. The factor
  // returned here still belongs to the tree inside the parentheses.
  auto* value = dynamic_cast<TzbSqlCPSimple*>(factor->CondPrimary());
  return value && value->SimpleExp1() ? value->SimpleExp1()->SingleFactor() : nullptr;
}

}  // namespace

// Makes one change and returns true; false means that nothing was left to do. Each call takes off
// one level, so ((x)) needs two calls that return true, plus whatever x itself can still simplify.
bool TzbSqlTerm::Simplify() {
  for (size_t i = 0; i < FactorList.size(); ++i) {
    TzbSqlFac* factor = FactorList[i];
    if (TzbSqlFac* inner = UnwrappedFactor(*factor)) {
      // The inner factor moves up when its term holds it alone, instead of
      // being copied: a copy per level would make unwrapping parentheses
      // nested n deep cost n squared.
      std::unique_ptr<TzbSqlFac> copy;
      auto* holder = dynamic_cast<TzbSqlTerm*>(inner->Parent());
      // Taking the factor is allowed only if the holder owns it in its sole slot; otherwise the
      // code falls back to a copy.
      if (holder && holder->FactorList.size() == 1 && holder->FactorList[0] == inner) {
        // The slot is emptied because the holder is destroyed with the parentheses in
        // ReplaceFactor and would delete the moved factor along with them.
        holder->FactorList[0] = nullptr;
        copy.reset(inner);
        copy->SetParent(this);
      } else {
        copy = CondExpValueCloneAs(*inner, this);
      }
      // The parenthesised factor carries the operator that links it to its left neighbour: in a /
      // (b), b must take over the division. This has to happen before ReplaceFactor, which
      // destroys factor.
      copy->SetMulOp(factor->MulOp());
      copy->SetMulOpTok(factor->MulOpTok());
      ReplaceFactor(static_cast<int32_t>(i), std::move(copy));
      return true;
    }
    if (factor->Simplify()) return true;
  }
  return false;
}

// The type was derived from the bound factors, so it is forgotten together with their bindings.
void TzbSqlTerm::Unbind() {
  for (TzbSqlFac* factor : FactorList) factor->Unbind();
  TypeKnown = false;
}

// Hands the date to the first factor, and no other factor takes part. at(0) throws on an empty
// term instead of reading past the list.
TDateTime TzbSqlTerm::AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget) {
  return FactorList.at(0)->AddIntervalTo(aContext, aTarget);
}

TDateTime TzbSqlTerm::SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget) {
  return FactorList.at(0)->SubtractIntervalFrom(aContext, aTarget);
}

void TzbSqlTerm::CheckIfStatic(TzbSqlContext* aContext) {
  // Set before the evaluation, so that after a failure GetValue goes straight to CombineFactors
  // and does not repeat the check.
  FCheckedIfStatic = true;
  for (TzbSqlFac* factor : FactorList)
    if (!factor->HasStaticValue(aContext)) return;
  ConstantValue = Variant();
  // A failed evaluation leaves the term not constant, so it fails again on
  // the next row instead of answering a value it never computed.
  ConstantValue = CombineFactors(aContext);
  FHasStaticValue = true;
}

// Says yes only for a lone aggregate factor: SUM(x) counts, SUM(x) * 2 does not.
// IsAggregateExpression on the whole expression finds an aggregate in either.
bool TzbSqlTerm::IsAggregate(bool aStrict) {
  return FactorList.size() == 1 && FactorList[0]->IsAggregate(aStrict);
}

// A CONTAINS can be handed out only if it is the whole term. Inside a product it raises, and
// nullptr means that there is none.
TzbSqlCPContains* TzbSqlTerm::GetContainsPrimary() {
  if (FactorList.size() == 1) return FactorList[0]->GetContainsPrimary();
  for (TzbSqlFac* factor : FactorList)
    if (factor->GetContainsPrimary())
      throw EzbInternalSQLException(
          std::string("Combining the result of a CONTAINS phrases using OR is currently not supported"));
  return nullptr;
}

// Replaces the factors with clones that have this term as parent. The source's cached type and
// constant are not taken over.
void TzbSqlTerm::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlTerm>(aSource);
  ClearFactors();
  FAddOp = source.FAddOp;
  FAddOpTok = source.FAddOpTok;
  for (const TzbSqlFac* factor : source.FactorList) AddFactor(CondExpValueCloneAs(*factor, this));
}

std::unique_ptr<TzbSqlNode> TzbSqlTerm::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTerm>(aParent);
  node->Assign(*this);
  return node;
}

// Compares factors position by position, so a * b and b * a are different. FAddOp counts too,
// although the first term of an expression does not use it when evaluated.
bool TzbSqlTerm::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlTerm*>(aNode);
  if (!other || other->ClassType() != ClassType() || other->FAddOp != FAddOp ||
      other->FactorList.size() != FactorList.size())
    return false;
  for (size_t i = 0; i < FactorList.size(); ++i)
    if (!FactorList[i]->Equals(other->FactorList[i])) return false;
  return true;
}

void TzbSqlTerm::LoadFromStream(TzbSqlPSMReader& aReader) {
  ClearFactors();
  const int32_t op = aReader.ReadInt();
  // The range is checked on the integer before the cast, because CombineTerms and ToString have no
  // branch for an unknown operator and would silently skip it.
  if (op < aoPlus || op > aoConcat) aReader.StreamError("an additive operator " + std::to_string(op));
  FAddOp = static_cast<TzbSqlAddOp>(op);
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i) AddFactor(aReader.ReadChild<TzbSqlFac>(this));
}

// Additive operator, number of factors, then the factors; LoadFromStream reads them in this order.
void TzbSqlTerm::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(FAddOp);
  aWriter.WriteInt(static_cast<int32_t>(FactorList.size()));
  for (const TzbSqlFac* factor : FactorList) aWriter.WriteNode(*factor);
}

std::string TzbSqlTerm::ToString() const {
  std::string text;
  for (size_t i = 0; i < FactorList.size(); ++i) {
    if (i > 0) text += FactorList[i]->MulOp() == moMul ? " * " : " / ";
    text += FactorList[i]->ToString();
  }
  return text;
}

// The term is reported before its factors, and the factors in the order written.
void TzbSqlTerm::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                          bool aIncludeNested) {
  aCallback(this, aUserData);
  for (TzbSqlFac* factor : FactorList) factor->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlSimpleExpression ----------------------------------------------------------

TzbSqlSimpleExpression::~TzbSqlSimpleExpression() { ClearTerms(); }

// Deletes the terms, which the list owns through raw pointers; each term in turn deletes its
// factors.
void TzbSqlSimpleExpression::ClearTerms() noexcept {
  for (TzbSqlTerm* term : TermList) delete term;
  TermList.clear();
}

// Ownership passes to the list only after push_back has succeeded, as in TzbSqlTerm::AddFactor.
TzbSqlTerm* TzbSqlSimpleExpression::AddTerm(std::unique_ptr<TzbSqlTerm> aTerm) {
  TermList.push_back(aTerm.get());
  return aTerm.release();
}

Variant TzbSqlSimpleExpression::GetValue(TzbSqlContext* aContext) {
  // Nested parentheses lead back into this method, so the stack is checked on every level before
  // going deeper.
  zbSqlCheckStack();
  if (!FCheckedIfStatic) CheckIfStatic(aContext);
  if (FHasStaticValue) return ConstantValue;
  return CombineTerms(aContext);
}

// Folds the terms from left to right, choosing date, byte or ordinary arithmetic for each step by
// type. The first Null ends it.
Variant TzbSqlSimpleExpression::CombineTerms(TzbSqlContext* aContext) {
  if (TermList.empty()) CondExpValueAssertionFailure(__LINE__);
  Variant value = TermList[0]->GetValue(aContext);
  // A lone term is returned as it is, without working out the type, which only the combining steps
  // need.
  if (TermList.size() < 2 || value.IsNull()) return value;
  const TzbFieldType resultType = GetType(aContext);
  for (size_t i = 1; i < TermList.size(); ++i) {
    TzbSqlTerm* term = TermList[i];
    Variant w = term->GetValue(aContext);
    if (w.IsNull()) return Variant::Null();
    const TzbFieldType termType = term->GetType(aContext);
    // Tests the type of the whole expression and not of the value so far. For a date plus an
    // interval, the term changes the date itself, since an interval value cannot simply be added
    // to it.
    const bool dateAndInterval = zbSqlIsDateTimeType(resultType) && termType == zbtInterval;
    // One blob operand is enough to join as bytes; the other side is then converted by
    // zbSqlConcatBytes.
    const bool bytes = IsByteConcatType(resultType) || IsByteConcatType(termType);
    switch (term->AddOp()) {
      case aoPlus:
        if (dateAndInterval)
          value = Variant::FromDate(term->AddIntervalTo(aContext, value.AsDate()));
        else if (bytes)
          value = zbSqlConcatBytes(value, w);
        else
          value = VarAdd(value, w);
        break;
      case aoMinus:
        if (dateAndInterval)
          value = Variant::FromDate(term->SubtractIntervalFrom(aContext, value.AsDate()));
        else
          value = VarSubtract(value, w);
        break;
      case aoConcat:
        // Without a blob on either side both operands are text, and VarAdd joins them.
        value = bytes ? zbSqlConcatBytes(value, w) : VarAdd(value, w);
        break;
    }
  }
  return value;
}

TzbFieldType TzbSqlSimpleExpression::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) CheckTypes(aContext);
  return FType;
}

// Works out the type from left to right and refuses operands that do not suit their operator. The
// running type is what each new term is compared with, so the order of the terms matters.
void TzbSqlSimpleExpression::CheckTypes(TzbSqlContext* aContext) {
  zbSqlCheckStack();
  if (TermList.empty()) CondExpValueAssertionFailure(__LINE__);
  TzbFieldType type = TermList[0]->GetType(aContext);
  if (TermList.size() >= 2) {
    TzbSqlTerm* second = TermList[1];
    // The first term has no operator, so it is judged by the one that follows it: plus needs an
    // addable type, minus a number or a date, and || a string or blob.
    const bool accepted = second->AddOp() == aoPlus    ? zbSqlIsAddableType(type)
                          : second->AddOp() == aoMinus ? zbSqlIsNumericType(type) ||
                                                             zbSqlIsDateTimeType(type)
                                                       : zbSqlIsStringOrBlobType(type);
    if (!accepted) OperandMismatchError(second->AddOpTok(), ToString());
  }
  for (size_t i = 1; i < TermList.size(); ++i) {
    TzbSqlTerm* term = TermList[i];
    const TzbFieldType t = term->GetType(aContext);
    if (term->AddOp() == aoConcat) {
      if (zbSqlIsStringType(t)) {
        if (!zbSqlIsStringType(type)) OperandMismatchError(term->AddOpTok(), ToString());
        // Every string term is compared with the first term's locale, not with its neighbour's.
        if (!zbSqlLocalesCompatible(TermList[0]->GetLocaleDesc(aContext),
                                    term->GetLocaleDesc(aContext)))
          throw EzbInternalSQLException(
              std::string("Incompatible locale information in concatenation"));
      } else if (!((t == zbtBlob || t == zbtBlobGraphic) && type == t)) {
        OperandMismatchError(term->AddOpTok(), ToString());
      }
    } else {
      // Once the running type is a date, only an interval may follow, so date + 1 is refused. A
      // date on the right-hand side is not accepted by the first test.
      const bool accepted = (zbSqlIsNonDateAddableType(t) || t == zbtInterval) &&
                            (!zbSqlIsDateTimeType(type) || t == zbtInterval);
      if (!accepted) OperandMismatchError(term->AddOpTok(), ToString());
    }
    // A term that is neither numeric nor a string leaves the running type unchanged.
    if (zbSqlIsNumericType(t))
      type = zbSqlCombinedNumericType(type, t);
    else if (zbSqlIsStringType(t))
      type = zbSqlCombinedStringType(type, t);
  }
  FType = type;
  TypeKnown = true;
}

// Adds up the sizes of the terms, as joined text needs: 'ab' || 'cde' takes 2 + 3 = 5.
int32_t TzbSqlSimpleExpression::GetSize(TzbSqlContext* aContext) {
  int32_t size = 0;
  for (TzbSqlTerm* term : TermList) size += term->GetSize(aContext);
  return size;
}

int32_t TzbSqlSimpleExpression::GetDecimals(TzbSqlContext* aContext) {
  const bool character = zbSqlIsStringType(GetType(aContext));
  int32_t decimals = 0;
  for (TzbSqlTerm* term : TermList) {
    const int32_t d = term->GetDecimals(aContext);
    // For text, one term without decimals settles the answer at 0 for the whole expression; for
    // numbers the largest count wins.
    if (character && d == 0) return 0;
    decimals = std::max(decimals, d);
  }
  return decimals;
}

// Returns the first term's locale after checking the others against it. An expression without
// terms has none, and a conflict raises an error that quotes the expression.
TzbLocaleDescriptor* TzbSqlSimpleExpression::GetLocaleDesc(TzbSqlContext* aContext) {
  if (TermList.empty()) return nullptr;
  TzbLocaleDescriptor* locale = TermList[0]->GetLocaleDesc(aContext);
  for (size_t i = 1; i < TermList.size(); ++i)
    if (!zbSqlLocalesCompatible(locale, TermList[i]->GetLocaleDesc(aContext)))
      throw EzbInternalSQLException("Incompatible locales in expression:" + ToString());
  return locale;
}

void TzbSqlSimpleExpression::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  for (TzbSqlTerm* term : TermList) term->MatchType(aContext, aExpected);
}

bool TzbSqlSimpleExpression::IsNull(TzbSqlContext* aContext) {
  return std::any_of(TermList.begin(), TermList.end(),
                     [&](TzbSqlTerm* aTerm) { return aTerm->IsNull(aContext); });
}

// A bare NULL is excluded first, so it is never taken for a boolean and its type is not asked for.
bool TzbSqlSimpleExpression::IsBoolean(TzbSqlContext* aContext) {
  return !IsNullLiteral() && GetType(aContext) == zbtBoolean;
}

// One blob term of any of the four kinds is enough, including the memo kinds that CombineTerms
// does not join as bytes.
bool TzbSqlSimpleExpression::IsBLOBExpression(TzbSqlContext* aContext) {
  return std::any_of(TermList.begin(), TermList.end(), [&](TzbSqlTerm* aTerm) {
    const TzbFieldType t = aTerm->GetType(aContext);
    return t == zbtBlob || t == zbtBlobMemo || t == zbtBlobGraphic || t == zbtBlobWideMemo;
  });
}

std::string TzbSqlSimpleExpression::GetTitle(bool aQualified) {
  return TermList.size() == 1 ? TermList[0]->GetTitle(aQualified) : "EXPR";
}

// any_of stops at the first term that changed, so one call makes one change and the caller repeats
// until it gets false.
bool TzbSqlSimpleExpression::Simplify() {
  zbSqlCheckStack();
  return std::any_of(TermList.begin(), TermList.end(),
                     [](TzbSqlTerm* aTerm) { return aTerm->Simplify(); });
}

void TzbSqlSimpleExpression::Unbind() {
  for (TzbSqlTerm* term : TermList) term->Unbind();
  TypeKnown = false;
}

namespace {

// Whether aTest holds for any factor of any term.
template <class F>
bool AnyFactor(const std::vector<TzbSqlTerm*>& aTerms, F aTest) {
  for (TzbSqlTerm* term : aTerms)
    for (int32_t i = 0; i < term->FactorCount(); ++i)
      if (aTest(term->GetFactor(i))) return true;
  return false;
}

}  // namespace

// The gate for the questions that make sense only for a bare value, such as IsColumn or IsLiteral.
// The factor stays owned by its term, and its sign is not looked at here.
TzbSqlFac* TzbSqlSimpleExpression::SingleFactor() const {
  if (TermList.size() != 1 || TermList[0]->FactorCount() != 1) return nullptr;
  return TermList[0]->GetFactor(0);
}

bool TzbSqlSimpleExpression::IsColumn(std::string& aTableName, std::string& aColumnName) {
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->IsColumn(aTableName, aColumnName);
}

bool TzbSqlSimpleExpression::IsColumn(std::string& aDatabaseName, std::string& aTableName,
                                      std::string& aColumnName) {
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->IsColumn(aDatabaseName, aTableName, aColumnName);
}

bool TzbSqlSimpleExpression::IsField(TzbSqlContext* aContext, TzbSqlFieldProxy*& aField) {
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->IsField(aContext, aField);
}

bool TzbSqlSimpleExpression::IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                         TzbSqlFieldProxy*& aField, bool& aSameCase,
                                         bool aUpperLowerAccepted, bool aRaiseExceptions) {
  TzbSqlFac* factor = SingleFactor();
  // -c is not the column c: a key range or join on c would read other rows.
  return factor && !factor->UnaryMinus() &&
         factor->IsFieldFrom(aContext, aTable, aField, aSameCase, aUpperLowerAccepted, aRaiseExceptions);
}

bool TzbSqlSimpleExpression::IsLocalVariable(TzbSqlContext* aContext, std::string& aName) {
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->IsLocalVariable(aContext, aName);
}

// The output is cleared first, so an expression of several factors does not leave the caller with
// an old pointer.
bool TzbSqlSimpleExpression::IsFunction(TzbSqlContext* aContext, TzbSqlFac*& aFuncFactor) {
  aFuncFactor = nullptr;
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->IsFunction(aContext, aFuncFactor);
}

bool TzbSqlSimpleExpression::IsUpperExpr(TzbSqlNode*& aArgument) {
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->IsUpperExpr(aArgument);
}

// Changes a reference only when it is the whole expression; for x + 1 it returns false and touches
// nothing.
bool TzbSqlSimpleExpression::AlterTableRef(const std::string& aNewTableName,
                                           const std::string& aNewColumnName) {
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->AlterTableRef(aNewTableName, aNewColumnName);
}

bool TzbSqlSimpleExpression::ContainsOuterReference(TzbSqlContext* aContext) {
  return AnyFactor(TermList, [&](TzbSqlFac* f) { return f->ContainsOuterReference(aContext); });
}

bool TzbSqlSimpleExpression::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return AnyFactor(TermList, [&](TzbSqlFac* f) { return f->IsCorrelatedSubquery(aContext); });
}

bool TzbSqlSimpleExpression::IsLiteral() {
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->IsLiteral();
}

bool TzbSqlSimpleExpression::IsNullLiteral() {
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->IsNullLiteral();
}

bool TzbSqlSimpleExpression::IsParameter() {
  TzbSqlFac* factor = SingleFactor();
  return factor && factor->IsParameter();
}

bool TzbSqlSimpleExpression::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return AnyFactor(TermList, [&](TzbSqlFac* f) { return f->DependsOn(aContext, aTable); });
}

bool TzbSqlSimpleExpression::HasFieldRef() {
  return AnyFactor(TermList, [](TzbSqlFac* f) { return f->HasFieldRef(); });
}

// Finds an aggregate in any factor, so SUM(x) + 1 counts here, while IsAggregate below requires it
// of every term.
bool TzbSqlSimpleExpression::IsAggregateExpression(bool aStrict) {
  return AnyFactor(TermList, [&](TzbSqlFac* f) { return f->IsAggregate(aStrict); });
}

bool TzbSqlSimpleExpression::IsColumnRefExpr() {
  return AnyFactor(TermList, [](TzbSqlFac* f) { return f->IsColumnRefExpr(); });
}

bool TzbSqlSimpleExpression::RefersTo(const std::string& aTableName) {
  return AnyFactor(TermList, [&](TzbSqlFac* f) { return f->RefersTo(aTableName); });
}

bool TzbSqlSimpleExpression::RefersTo2(const std::string& aTableName,
                                       const std::string& aColumnName) {
  return AnyFactor(TermList, [&](TzbSqlFac* f) { return f->RefersTo2(aTableName, aColumnName); });
}

bool TzbSqlSimpleExpression::RefersToContextVars(TzbSqlContext* aContext) {
  return AnyFactor(TermList, [&](TzbSqlFac* f) { return f->RefersToContextVars(aContext); });
}

// "All factors are independent" is written as "no factor is dependent", so the search can stop at
// the first one that is.
bool TzbSqlSimpleExpression::IsIndependent() {
  return !AnyFactor(TermList, [](TzbSqlFac* f) { return !f->IsIndependent(); });
}

bool TzbSqlSimpleExpression::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return !AnyFactor(TermList,
                    [&](TzbSqlFac* f) { return !f->IsDeterministic(aContext, aWithinRow); });
}

// Stops at the first factor with an unqualified reference, and later factors then get no chance to
// add to aQualRefList.
bool TzbSqlSimpleExpression::AllColumnReferencesQualified(const std::string& aAliasName,
                                                          TStringList& aQualRefList) {
  return !AnyFactor(TermList, [&](TzbSqlFac* f) {
    return !f->AllColumnReferencesQualified(aAliasName, aQualRefList);
  });
}

// Same scheme as for a term: one term that is not constant ends the check, and FHasStaticValue is
// set only after the calculation has succeeded.
void TzbSqlSimpleExpression::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  for (TzbSqlTerm* term : TermList)
    if (!term->HasStaticValue(aContext)) return;
  ConstantValue = Variant();
  ConstantValue = CombineTerms(aContext);
  FHasStaticValue = true;
}

bool TzbSqlSimpleExpression::IsAggregate(bool aStrict) {
  return std::all_of(TermList.begin(), TermList.end(),
                     [&](TzbSqlTerm* aTerm) { return aTerm->IsAggregate(aStrict); });
}

TzbSqlCPContains* TzbSqlSimpleExpression::GetContainsPrimary() {
  if (TermList.size() == 1) return TermList[0]->GetContainsPrimary();
  for (TzbSqlTerm* term : TermList)
    if (term->GetContainsPrimary())
      throw EzbInternalSQLException(
          std::string("Combining the result of a CONTAINS phrases using OR is currently not supported"));
  return nullptr;
}

void TzbSqlSimpleExpression::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlSimpleExpression>(aSource);
  // The present terms are destroyed before the copies are made, so pointers to them held elsewhere
  // become invalid.
  ClearTerms();
  FLocation = source.FLocation;
  for (const TzbSqlTerm* term : source.TermList) AddTerm(CondExpValueCloneAs(*term, this));
}

std::unique_ptr<TzbSqlNode> TzbSqlSimpleExpression::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlSimpleExpression>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlSimpleExpression::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlSimpleExpression*>(aNode);
  // The location is not compared, so the same expression written at two places in a statement is
  // equal.
  if (!other || other->ClassType() != ClassType() || other->TermList.size() != TermList.size())
    return false;
  for (size_t i = 0; i < TermList.size(); ++i)
    if (!TermList[i]->Equals(other->TermList[i])) return false;
  return true;
}

// Replaces the terms with those of the stream. FLocation is not part of the record and keeps its
// value.
void TzbSqlSimpleExpression::LoadFromStream(TzbSqlPSMReader& aReader) {
  ClearTerms();
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i) AddTerm(aReader.ReadChild<TzbSqlTerm>(this));
}

void TzbSqlSimpleExpression::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(static_cast<int32_t>(TermList.size()));
  for (const TzbSqlTerm* term : TermList) aWriter.WriteNode(*term);
}

std::string TzbSqlSimpleExpression::ToString() const {
  std::string text;
  for (size_t i = 0; i < TermList.size(); ++i) {
    // The first term's operator is not printed, because nothing stands to its left.
    if (i > 0) {
      switch (TermList[i]->AddOp()) {
        case aoPlus:
          text += " + ";
          break;
        case aoMinus:
          text += " - ";
          break;
        case aoConcat:
          text += " || ";
          break;
      }
    }
    text += TermList[i]->ToString();
  }
  return text;
}

void TzbSqlSimpleExpression::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                      bool aIncludeNested) {
  aCallback(this, aUserData);
  for (TzbSqlTerm* term : TermList) term->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlSimpleExpressionList ----------------------------------------------------

TzbSqlSimpleExpression* TzbSqlSimpleExpressionList::GetItem(int32_t aIndex) const {
  // The base list stores plain nodes; the unchecked cast relies on nothing but expressions being
  // put into this list.
  return static_cast<TzbSqlSimpleExpression*>(TzbSqlNodeList::GetItem(aIndex));
}

// Worked out once, stopping at the first item that is not constant; an empty list is constant. The
// flag is set last, so a check that raised is repeated.
bool TzbSqlSimpleExpressionList::HasStaticValue(TzbSqlContext* aContext) {
  if (!FCheckedIfStatic) {
    FHasStaticValue = true;
    for (int32_t i = 0; i < Count() && FHasStaticValue; ++i)
      FHasStaticValue = GetItem(i)->HasStaticValue(aContext);
    FCheckedIfStatic = true;
  }
  return FHasStaticValue;
}

// Items that stay the same during one execution: constants and bare parameters. A parameter inside
// a calculation, such as :p + 1, does not qualify.
bool TzbSqlSimpleExpressionList::HasJustStaticsAndParms(TzbSqlContext* aContext) {
  for (int32_t i = 0; i < Count(); ++i) {
    TzbSqlSimpleExpression* item = GetItem(i);
    if (!item->HasStaticValue(aContext) && !item->IsParameter()) return false;
  }
  return true;
}

// Evaluates the items one by one until one equals aValue; later items are not evaluated.
bool TzbSqlSimpleExpressionList::ContainsValue(TzbSqlContext* aContext, const Variant& aValue,
                                               bool aTrimItems) {
  for (int32_t i = 0; i < Count(); ++i) {
    Variant item = GetItem(i)->GetValue(aContext);
    // A Null item matches nothing, not even a Null aValue.
    if (item.IsNull()) continue;
    if (aTrimItems) {
      // Trimming compares the item as text with blanks and control characters removed at both
      // ends. aValue is used as given, so the caller has to trim it beforehand.
      std::u16string text = item.AsWideString();
      const auto blank = [](char16_t c) { return c <= u' '; };
      const auto first = std::find_if_not(text.begin(), text.end(), blank);
      const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
      // For an item of blanks alone, first is at the end and last at the beginning; the test
      // prevents building a text from that reversed range.
      item = Variant(first < last ? std::u16string(first, last) : std::u16string());
    }
    if (VarSameValue(item, aValue)) return true;
  }
  return false;
}

void TzbSqlSimpleExpressionList::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  for (int32_t i = 0; i < Count(); ++i) GetItem(i)->MatchType(aContext, aExpected);
}

// As for a single expression, the first item that changes ends the call, and further calls are
// needed for the rest.
bool TzbSqlSimpleExpressionList::Simplify() {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->Simplify()) return true;
  return false;
}

void TzbSqlSimpleExpressionList::Unbind() {
  for (int32_t i = 0; i < Count(); ++i) GetItem(i)->Unbind();
}

bool TzbSqlSimpleExpressionList::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->DependsOn(aContext, aTable)) return true;
  return false;
}

bool TzbSqlSimpleExpressionList::RefersTo(const std::string& aTableName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo(aTableName)) return true;
  return false;
}

bool TzbSqlSimpleExpressionList::RefersTo2(const std::string& aTableName,
                                           const std::string& aColumnName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo2(aTableName, aColumnName)) return true;
  return false;
}

bool TzbSqlSimpleExpressionList::RefersToContextVars(TzbSqlContext* aContext) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersToContextVars(aContext)) return true;
  return false;
}

// Asks the items with aWithinRow set to true, which callers of the list cannot choose.
bool TzbSqlSimpleExpressionList::IsDeterministic(TzbSqlContext* aContext) {
  for (int32_t i = 0; i < Count(); ++i)
    if (!GetItem(i)->IsDeterministic(aContext, true)) return false;
  return true;
}

// An item that fails ends the search, so aQualRefList has been offered to all items only when the
// answer is true.
bool TzbSqlSimpleExpressionList::AllColumnRefencesQualified(const std::string& aAliasName,
                                                            TStringList& aQualRefList) {
  for (int32_t i = 0; i < Count(); ++i)
    if (!GetItem(i)->AllColumnReferencesQualified(aAliasName, aQualRefList)) return false;
  return true;
}

std::unique_ptr<TzbSqlNode> TzbSqlSimpleExpressionList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlSimpleExpressionList>(aParent);
  list->Assign(*this);
  return list;
}
