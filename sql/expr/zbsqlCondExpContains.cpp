// The full-text predicate CONTAINS, its terms and factors, and the row
// builder's full-text search over a table's full-text index.
//
// The predicate never computes a value from a row: the search finds the
// rows, and the predicate only confirms, on the thread doing the search,
// that it is the one being executed.
#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/zbllUtils.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFullTextTable.h"
#include "sql/access/zbsqlRefNrSet.h"

namespace {

// Clones aNode under aParent and hands the copy back as the node's own type. The static_cast
// relies on Clone returning an object of the class it was called on, as the Clone methods here do.
template <class T>
std::unique_ptr<T> ContainsCloneAs(const T& aNode, TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aNode.Clone(aParent);
  // release() gives up ownership inside the same expression that builds the new pointer, so the
  // copy always has exactly one owner.
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

// Not an owning pointer. TExecuting sets and restores it, GetValue compares against it, and each
// thread has its own, so searches on different threads do not disturb one another.
thread_local TzbSqlCPContains* tExecutingContains = nullptr;

}  // namespace

// --- TzbSqlFullTextSearchFactor ------------------------------------------------

TzbSqlFullTextSearchFactor::~TzbSqlFullTextSearchFactor() = default;

// Replaces the word's expression and destroys the previous one. A null argument is accepted and
// leaves the factor without an expression.
void TzbSqlFullTextSearchFactor::SetExpr(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  // The parent has to be set before the move, because aExpression is empty afterwards.
  if (aExpression) aExpression->SetParent(this);
  FExpr = std::move(aExpression);
}

bool TzbSqlFullTextSearchFactor::Simplify() { return FExpr && FExpr->Simplify(); }

void TzbSqlFullTextSearchFactor::Unbind() {
  if (FExpr) FExpr->Unbind();
}

void TzbSqlFullTextSearchFactor::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlFullTextSearchFactor>(aSource);
  // The class must match exactly, and the check comes before anything is changed, so a refused
  // source leaves this factor as it was.
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  FExpr.reset();
  if (source.FExpr) SetExpr(ContainsCloneAs(*source.FExpr, this));
  FNegated = source.FNegated;
  FStartsWith = source.FStartsWith;
}

std::unique_ptr<TzbSqlNode> TzbSqlFullTextSearchFactor::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlFullTextSearchFactor>(aParent);
  node->Assign(*this);
  return node;
}

// A null aNode fails the cast and compares unequal. The ClassType test also keeps a derived class
// from equalling its base.
bool TzbSqlFullTextSearchFactor::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlFullTextSearchFactor*>(aNode);
  return other && other->ClassType() == ClassType() && NodesIdentical(FExpr.get(), other->FExpr.get()) &&
         other->FNegated == FNegated && other->FStartsWith == FStartsWith;
}

void TzbSqlFullTextSearchFactor::LoadFromStream(TzbSqlPSMReader& aReader) {
  // The fields are read in the order SaveToStream writes them: expression, negation, prefix flag.
  // A changed order on one side must be matched on the other.
  SetExpr(aReader.ReadChild<TzbSqlSimpleExpression>(this));
  FNegated = aReader.ReadBool();
  if (aReader.Version() >= 2) {
    FStartsWith = aReader.ReadBool();
    return;
  }
  // An older record never held the flag, so it cannot tell an exact word
  // from a lost STARTS WITH; searched as exact it would drop rows silently.
  FStartsWith = false;
  aReader.MarkLossy();
}

void TzbSqlFullTextSearchFactor::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // A missing expression still writes a marker, so the two flags after it stay where the reader
  // looks for them.
  if (FExpr) aWriter.WriteNode(*FExpr); else aWriter.WriteNoNode();
  aWriter.WriteBool(FNegated);
  aWriter.WriteBool(FStartsWith);
}

std::string TzbSqlFullTextSearchFactor::ToString() const {
  // The text always begins with a blank. For the word "x" the results are " x", " NOT x", " STARTS
  // WITH x" and " NOT STARTS WITH x".
  std::string text = FNegated ? " NOT " : " ";
  const std::string word = FExpr ? FExpr->ToString() : std::string();
  if (FStartsWith) {
    text += "STARTS WITH";
    // A word whose text starts without a blank ("x") must not run into WITH.
    if (!word.empty() && word.front() != ' ') text += ' ';
  }
  return text + word;
}

// Visits the factor before its expression, so a callback sees a parent ahead of its children.
void TzbSqlFullTextSearchFactor::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                          bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FExpr) FExpr->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlFullTextSearchTerm ----------------------------------------------------

TzbSqlFullTextSearchTerm::~TzbSqlFullTextSearchTerm() { Clear(); }

// The argument must not be null, as it is dereferenced at once. The returned pointer is only
// borrowed: it survives later additions, since the vector moves the owning pointers and not the
// factors, but ends with Clear, Assign or LoadFromStream.
TzbSqlFullTextSearchFactor* TzbSqlFullTextSearchTerm::AddFactor(
    std::unique_ptr<TzbSqlFullTextSearchFactor> aFactor) {
  aFactor->SetParent(this);
  Factors.push_back(std::move(aFactor));
  return Factors.back().get();
}

// Because it returns at the first change, later factors may not have been looked at yet; a caller
// wanting the whole term simplified repeats the call until it answers false.
bool TzbSqlFullTextSearchTerm::Simplify() {
  for (const auto& factor : Factors)
    if (factor->Simplify()) return true;
  return false;
}

void TzbSqlFullTextSearchTerm::Unbind() {
  for (const auto& factor : Factors) factor->Unbind();
}

void TzbSqlFullTextSearchTerm::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlFullTextSearchTerm>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  Clear();
  for (const auto& factor : source.Factors) AddFactor(ContainsCloneAs(*factor, this));
}

std::unique_ptr<TzbSqlNode> TzbSqlFullTextSearchTerm::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlFullTextSearchTerm>(aParent);
  node->Assign(*this);
  return node;
}

// Factors are compared by position, so "a AND b" and "b AND a" are not equal although they find
// the same rows.
bool TzbSqlFullTextSearchTerm::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlFullTextSearchTerm*>(aNode);
  if (!other || other->ClassType() != ClassType() || other->Factors.size() != Factors.size()) return false;
  for (size_t i = 0; i < Factors.size(); ++i)
    if (!NodesIdentical(Factors[i].get(), other->Factors[i].get())) return false;
  return true;
}

void TzbSqlFullTextSearchTerm::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i) AddFactor(aReader.ReadChild<TzbSqlFullTextSearchFactor>(this));
}

void TzbSqlFullTextSearchTerm::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(FactorCount());
  for (const auto& factor : Factors) aWriter.WriteNode(*factor);
}

// The separators carry a blank on both sides: a word ending in a name
// ("x AND y") must not run into the keyword.
std::string TzbSqlFullTextSearchTerm::ToString() const {
  std::string text;
  // Each factor brings its own leading blank, so the words "x" and "y" give " x AND  y", with two
  // blanks after the keyword.
  for (size_t i = 0; i < Factors.size(); ++i) text += (i > 0 ? " AND " : "") + Factors[i]->ToString();
  return text;
}

void TzbSqlFullTextSearchTerm::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                        bool aIncludeNested) {
  aCallback(this, aUserData);
  for (const auto& factor : Factors) factor->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlCPContains ------------------------------------------------------------

TzbSqlCPContains::TExecuting::TExecuting(TzbSqlCPContains* aPredicate) noexcept
    : fSaved(tExecutingContains) {
  // The previous predicate is already in fSaved here, as the initializer list runs before the
  // body. Instances must end in the reverse order of their creation, which scoped locals
  // guarantee.
  tExecutingContains = aPredicate;
}

TzbSqlCPContains::TExecuting::~TExecuting() { tExecutingContains = fSaved; }

TzbSqlCPContains* TzbSqlCPContains::Executing() noexcept { return tExecutingContains; }

TzbSqlCPContains::~TzbSqlCPContains() { Clear(); }

std::string TzbSqlCPContains::IndexNameStr() const {
  // A held token takes precedence over FIndexNameStr, so code that changes the text must also drop
  // the token or the new name stays hidden.
  return FIndexName ? zbTokenName(FIndexName) : FIndexNameStr;
}

void TzbSqlCPContains::SetIndexNameStr(const std::string& aName) {
  // The comparison is with the effective name, so setting the name the token already carries keeps
  // the token.
  if (aName == IndexNameStr()) return;
  FIndexName = nullptr;
  FIndexNameStr = aName;
}

TzbSqlFullTextSearchTerm* TzbSqlCPContains::AddTerm(std::unique_ptr<TzbSqlFullTextSearchTerm> aTerm) {
  aTerm->SetParent(this);
  Terms.push_back(std::move(aTerm));
  return Terms.back().get();
}

// The test is on the node's identity, not its content: an equal clone is refused. The condition
// evaluated for a row must therefore hold the very object given to zbSqlFullTextSearch. During a
// nested search the outer predicate is refused too, until the inner one ends.
Variant TzbSqlCPContains::GetValue(TzbSqlContext*) {
  if (tExecutingContains != this)
    throw EzbInternalSQLException(std::string("CONTAINS cannot be called in this context"));
  return Variant(true);
}

bool TzbSqlCPContains::Simplify() {
  for (const auto& term : Terms)
    if (term->Simplify()) return true;
  return false;
}

void TzbSqlCPContains::Unbind() {
  for (const auto& term : Terms) term->Unbind();
}

void TzbSqlCPContains::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCPContains>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  Clear();
  FIndexName = nullptr;
  // IndexNameStr turns a token held by the source into plain text, so the copy does not depend on
  // that token.
  FIndexNameStr = source.IndexNameStr();
  for (const auto& term : source.Terms) AddTerm(ContainsCloneAs(*term, this));
}

std::unique_ptr<TzbSqlNode> TzbSqlCPContains::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCPContains>(aParent);
  node->Assign(*this);
  return node;
}

// Index names are compared with zbCompareTextLocale, unlike the exact comparison in
// SetIndexNameStr. Terms must match in number and order.
bool TzbSqlCPContains::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCPContains*>(aNode);
  if (!other || other->ClassType() != ClassType() ||
      zbCompareTextLocale(IndexNameStr(), other->IndexNameStr()) != 0 || other->Terms.size() != Terms.size())
    return false;
  for (size_t i = 0; i < Terms.size(); ++i)
    if (!NodesIdentical(Terms[i].get(), other->Terms[i].get())) return false;
  return true;
}

void TzbSqlCPContains::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  // A token left from before the load would override the name read next.
  FIndexName = nullptr;
  FIndexNameStr = aReader.ReadLString();
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i) AddTerm(aReader.ReadChild<TzbSqlFullTextSearchTerm>(this));
}

void TzbSqlCPContains::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(IndexNameStr());
  aWriter.WriteInt(TermCount());
  for (const auto& term : Terms) aWriter.WriteNode(*term);
}

std::string TzbSqlCPContains::ToString() const {
  std::string text = "CONTAINS(" + IndexNameStr() + ",";
  // With index "ix" and the one-word terms "x" and "y" the result is "CONTAINS(ix, x OR  y)"; the
  // blank after the comma comes from the first factor's text.
  for (size_t i = 0; i < Terms.size(); ++i) text += (i > 0 ? " OR " : "") + Terms[i]->ToString();
  return text + ")";
}

void TzbSqlCPContains::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  for (const auto& term : Terms) term->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- The full-text search ----------------------------------------------------------

namespace {

using TRefSet = std::unique_ptr<TzbSqlRefNrSet>;

// Walks whatever range is in force on the table, so the caller sets or clears it first. The
// callback answers true each time to keep the walk going to its end.
void CollectRefs(TzbSqlFullTextTable& aTable, TzbSqlRefNrSet& aInto) {
  aTable.IterateIndex([&aInto](int64_t aRef) {
    aInto.Add(aRef);
    return true;
  });
}

// The references of the entries holding aWord, or every word beginning
// with it (a partial key of the word's length in characters).
TRefSet WordRefs(TzbSqlFullTextTable& aTable, const std::u16string& aWord, bool aPrefix) {
  auto refs = std::make_unique<TzbSqlRefNrSet>();
  const int32_t length = static_cast<int32_t>(aWord.size());
  // Every word begins with the empty text.
  if (aPrefix && length == 0) {
    // A range still set on the table would cut the walk short of the full index.
    aTable.ClearRange();
    CollectRefs(aTable, *refs);
    return refs;
  }
  const std::vector<Variant> key{Variant(aWord)};
  // The same key bounds both ends. For the word "data" a prefix search passes 4 as the partial
  // length and so also takes "database"; an exact search passes 0.
  aTable.SetRange(key, key, 1, 1, true, true, aPrefix ? length : 0);
  // Clears the range on every way out, including an exception during the walk, so the next lookup
  // does not inherit it.
  struct TClear {
    TzbSqlFullTextTable& Table;
    ~TClear() { Table.ClearRange(); }
  } clear{aTable};
  CollectRefs(aTable, *refs);
  return refs;
}

}  // namespace

void zbSqlFullTextSearch(TzbSqlCPContains& aPredicate, TzbSqlContext* aContext, TzbSqlFullTextTable& aTable,
                         const std::function<bool(int64_t aRecordRef)>& aRow) {
  const std::string indexName = aPredicate.IndexNameStr();
  // The index has to be selected before the check below, which asks about the current one. It
  // stays selected when the search returns.
  aTable.SetIndex(indexName);
  if (!aTable.CurrentIndexIsFulltext())
    throw EzbSqlException(
        "The index \"%s\" is not a full-text index. Only full-text indices can be used in a CONTAINS clause",
        {indexName});
  // Lives to the end of the function, so it covers both the evaluation of the words and every aRow
  // call, and an exception from either still restores the previous predicate.
  const TzbSqlCPContains::TExecuting executing(&aPredicate);
  auto found = std::make_unique<TzbSqlRefNrSet>();
  // For "a AND NOT b OR c" with a in {3,7,9}, b in {7} and c in {2,9}, the first term leaves
  // {3,9}, the second adds {2,9}, and the rows go out as 2, 3, 9.
  for (int32_t t = 0; t < aPredicate.TermCount(); ++t) {
    const TzbSqlFullTextSearchTerm& term = *aPredicate.GetTerm(t);
    TRefSet termRefs;
    for (int32_t f = 0; f < term.FactorCount(); ++f) {
      const TzbSqlFullTextSearchFactor& factor = *term.GetFactor(f);
      // Evaluated once per factor for the whole search, not once per row.
      const std::u16string word = factor.Expr()->GetValue(aContext).AsWideString();
      TRefSet refs = WordRefs(aTable, word, factor.StartsWith());
      if (f > 0) {
        // With the second argument true the matches are taken out instead of kept. termRefs is set
        // by this point, because both branches for the first factor fill it.
        termRefs->Intersect(*refs, factor.Negated());
      } else if (!factor.Negated()) {
        termRefs = std::move(refs);
      } else {
        // Everything indexed except the matches.
        termRefs = std::make_unique<TzbSqlRefNrSet>();
        // A leading NOT has no earlier set to subtract from, so it starts from the full index:
        // entries {1,2,3} with matches {2} leave {1,3}.
        aTable.ClearRange();
        CollectRefs(aTable, *termRefs);
        termRefs->Intersect(*refs, true);
      }
    }
    // A term without factors has no set and adds nothing; a predicate without terms finds no rows.
    if (termRefs) found->Add(*termRefs);
  }
  // The set's own order is its chains'; rows go out by ascending reference.
  std::vector<int64_t> refs;
  // The lambda captures nothing and receives the vector through the user pointer, which must be
  // cast back to the type passed in.
  found->Iterate([](int64_t aRef, void* aRefs) { static_cast<std::vector<int64_t>*>(aRefs)->push_back(aRef); },
                 &refs);
  // All references are copied out by now, so the set is freed before the row callbacks, which may
  // run for long. The index walks are finished as well, and aRow does not run inside one.
  found.reset();
  std::sort(refs.begin(), refs.end());
  for (int64_t ref : refs)
    if (!aRow(ref)) break;
}

namespace {
// Nothing uses these three objects by name; their constructors do the work during static
// initialization. A new node class in this family needs its own entry.
TzbSqlNodeRegistration<TzbSqlCPContains> sRegContains;
TzbSqlNodeRegistration<TzbSqlFullTextSearchTerm> sRegFullTextSearchTerm;
TzbSqlNodeRegistration<TzbSqlFullTextSearchFactor> sRegFullTextSearchFactor;
}  // namespace
