// The rewriting of search conditions before they are bound. The statement
// block calls Simplify until nothing changes; each call makes at most one
// step and says whether it made one.
//
// Every rule keeps the condition's three-valued answer for every row (the
// AND and OR of the terms are Kleene's, so reordering, duplicates,
// absorption and distribution are exact), with two provisos:
//   - the derivation of comparisons only keeps whether a row is accepted
//     (True or not True), so it runs only on the terms of a condition whose
//     owner said it is a row filter (TzbSqlRowFilter);
//   - a rule that would evaluate an expression a different number of times
//     leaves alone an expression that calls a function by name: RAND,
//     NEWGUID or a stored function may answer differently on each call, and
//     which function a name means is only known after binding.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/tree/zbsqlAskedQuery.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

// More terms than this and the condition is left as written.
constexpr int32_t kMaxSimplifiedTerms = 30;
// A term of this many factors derives no comparisons (DeriveRelations).
constexpr int32_t kMaxDerivingFactors = 128;
// Distribution copies a term's other factors into every new term: it stops
// before the condition would hold more factors than this, so that a long
// AND with ORs in it is not copied once per OR term, step after step.
constexpr int64_t kMaxDistributedFactors = 1024;

template <class T>
std::unique_ptr<T> CondExpSimplifyCloneAs(const T& aNode, TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aNode.Clone(aParent);
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

// The node as a T, nil when it is none: the class references, which the
// rules ask for at every node, answer faster than dynamic_cast.
template <class T, class N>
T* As(N* aNode) noexcept {
  return aNode && aNode->InheritsFrom(T::StaticClass()) ? static_cast<T*>(aNode) : nullptr;
}

// Whether the subtree calls a function by name, sub-queries included.
bool MayVary(TzbSqlNode* aNode) {
  if (!aNode) return false;
  bool calls = false;
  aNode->Traverse(
      [&calls](TzbSqlNode* aVisited, TObject*) {
        if (const auto* ref = As<TzbSqlFieldRef>(aVisited))
          if (ref->HasArgs() || ref->FunctionRef()) calls = true;
      },
      nullptr, true);
  return calls;
}

bool TermMayVary(TzbSqlCondTerm& aTerm) {
  for (TzbSqlCondFactor* factor : aTerm.CondFactorList())
    if (MayVary(factor)) return true;
  return false;
}

// The condition inside a bare parenthesised condition: a factor whose
// predicate is a bare value of one term of one unsigned parenthesised
// condition factor. Nil for any other factor.
TzbSqlCondExp* BareCondition(const TzbSqlCondFactor& aFactor) {
  auto* value = As<TzbSqlCPSimple>(aFactor.CondPrimary());
  if (!value || !value->IsPlainValue() || value->AllOrAnyClause()) return nullptr;
  TzbSqlSimpleExpression* expression = value->SimpleExp1();
  if (!expression) return nullptr;
  // -(c) is a value with a sign, not the condition itself.
  auto* parenthesised = As<TzbSqlFacCond>(expression->SingleFactor());
  if (!parenthesised || parenthesised->UnaryMinus()) return nullptr;
  return parenthesised->CondExp();
}

// The only term of aFactor's bare parenthesised condition, nil when it has
// none or more than one.
TzbSqlCondTerm* BareSingleTerm(const TzbSqlCondFactor& aFactor) {
  TzbSqlCondExp* inner = BareCondition(aFactor);
  return inner && inner->CondTermCount() == 1 ? inner->GetCondTerm(0) : nullptr;
}

// A key that equal factors share: their text without case. Factors of
// one key are compared in full, so that finding the duplicates of a long
// AND takes time in proportion to its length, not to its square.
std::string FactorKey(const TzbSqlCondFactor& aFactor) {
  std::string key = aFactor.ToString();
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// Removes every factor equal to one before it.
bool RemoveDuplicateFactors(TzbSqlCondTerm& aTerm) {
  // A lone factor has no twin, and its text may hold nested queries whole.
  if (aTerm.CondFactorCount() < 2) return false;
  // Per key the last factor kept under it; per kept factor the one kept
  // under its key before it (-1 for none): no list of its own per key.
  const int32_t count = aTerm.CondFactorCount();
  std::unordered_map<std::string, int32_t> last;
  last.reserve(static_cast<size_t>(count));
  std::vector<int32_t> before(static_cast<size_t>(count), -1);
  std::vector<bool> duplicates(static_cast<size_t>(count), false);
  bool found = false;
  for (int32_t i = 0; i < count; ++i) {
    TzbSqlCondFactor* factor = aTerm.GetCondFactor(i);
    const auto [entry, added] = last.try_emplace(FactorKey(*factor), i);
    if (added) continue;
    bool equal = false;
    for (int32_t k = entry->second; k >= 0 && !equal; k = before[static_cast<size_t>(k)])
      equal = aTerm.GetCondFactor(k)->Equals(factor);
    if (equal && !MayVary(factor)) {
      duplicates[static_cast<size_t>(i)] = found = true;
    } else {
      before[static_cast<size_t>(i)] = entry->second;
      entry->second = i;
    }
  }
  if (found) aTerm.DeleteCondFactors(duplicates);
  return found;
}

// A comparison under aFactor of aLeft with a copy of aRight.
std::unique_ptr<TzbSqlCPSimple> NewComparison(TzbSqlCondFactor* aFactor,
                                              const TzbSqlSimpleExpression& aLeft, TzbSqlRelOp aOperator,
                                              const TzbSqlSimpleExpression& aRight) {
  auto comparison = std::make_unique<TzbSqlCPSimple>(aFactor);
  comparison->SetSimpleExp1(CondExpSimplifyCloneAs(aLeft, comparison.get()));
  comparison->SetRelOp(aOperator);
  comparison->SetSimpleExp2(CondExpSimplifyCloneAs(aRight, comparison.get()));
  return comparison;
}

// x BETWEEN low AND high, not negated in effect, becomes x >= low AND
// x <= high, which key ranges can use. x is evaluated twice afterwards.
bool SplitBetween(TzbSqlCondTerm& aTerm, int32_t aIndex) {
  TzbSqlCondFactor* factor = aTerm.GetCondFactor(aIndex);
  auto* between = As<TzbSqlCPBetween>(factor->CondPrimary());
  if (!between || between->Negated() != factor->UnaryNot()) return false;
  if (!between->SimpleExp() || !between->SimpleLow() || !between->SimpleHigh()) return false;
  if (MayVary(between->SimpleExp())) return false;
  auto lower = std::make_unique<TzbSqlCondFactor>(&aTerm);
  lower->SetLocation(factor->Location());
  lower->SetCondPrimary(
      NewComparison(lower.get(), *between->SimpleExp(), roGE, *between->SimpleLow()));
  std::unique_ptr<TzbSqlCPSimple> upper =
      NewComparison(factor, *between->SimpleExp(), roLE, *between->SimpleHigh());
  aTerm.InsertCondFactor(aIndex, std::move(lower));
  factor->SetUnaryNot(false);
  factor->SetCondPrimary(std::move(upper));
  return true;
}

// (U) among the factors becomes U's factors: the first takes the factor's
// place, the others go to the end of the term.
bool UnwrapFactor(TzbSqlCondTerm& aTerm, int32_t aIndex) {
  TzbSqlCondFactor* factor = aTerm.GetCondFactor(aIndex);
  if (factor->UnaryNot()) return false;
  TzbSqlCondTerm* inner = BareSingleTerm(*factor);
  if (!inner || inner->CondFactorCount() == 0) return false;
  // Copies first: the inner term goes with the factor's predicate.
  std::vector<std::unique_ptr<TzbSqlCondFactor>> copies;
  for (TzbSqlCondFactor* innerFactor : inner->CondFactorList())
    copies.push_back(CondExpSimplifyCloneAs(*innerFactor, &aTerm));
  const bool wasNegated = factor->UnaryNot();
  factor->ClearPrimary();
  factor->Assign(*copies.front());
  factor->SetUnaryNot(wasNegated != copies.front()->UnaryNot());
  for (size_t i = 1; i < copies.size(); ++i) aTerm.AddCondFactor(std::move(copies[i]));
  return true;
}

bool SameName(const std::string& a, const std::string& b) { return zbSameTextAscii(a, b); }

// The column table of one derivation.
struct TDerivedEdge {
  TzbSqlRelOp Operator;
  int32_t Target;                      // a column entry, or -1
  TzbSqlSimpleExpression* Expression;  // when Target is -1; not owned
  bool Derived;
  TzbSqlNotFold Fold;                  // of the comparison, kept by its copies
  TzbSqlCondFactor* Source = nullptr;  // the factor the edge was read from
  int32_t Via = -1;                    // of a derived edge: the column it went through
};

struct TColumnEntry {
  std::string Database, Table, Column;
  std::vector<TDerivedEdge> Edges;
};

class TColumnTable {
 public:
  // The entry of aSide when it is a plain, unsigned column of a named table.
  int32_t EntryOf(TzbSqlSimpleExpression& aSide) {
    TzbSqlFac* factor = aSide.SingleFactor();
    // -t.a is not t.a: the sign would be lost on the derived side.
    if (!factor || factor->UnaryMinus()) return -1;
    std::string database, table, column;
    if (!factor->IsColumn(database, table, column) || table.empty()) return -1;
    for (size_t i = 0; i < Entries.size(); ++i) {
      const TColumnEntry& entry = Entries[i];
      if (SameName(entry.Database, database) && SameName(entry.Table, table) &&
          SameName(entry.Column, column))
        return static_cast<int32_t>(i);
    }
    Entries.push_back({database, table, column, {}});
    return static_cast<int32_t>(Entries.size()) - 1;
  }

  bool HasEdge(int32_t aEntry, const TDerivedEdge& aEdge) const {
    for (const TDerivedEdge& edge : Entries[static_cast<size_t>(aEntry)].Edges)
      if (edge.Operator == aEdge.Operator && edge.Target == aEdge.Target &&
          edge.Fold == aEdge.Fold && TzbSqlNode::NodesIdentical(edge.Expression, aEdge.Expression))
        return true;
    return false;
  }

  std::vector<TColumnEntry> Entries;
};

// A value expression that is the column of aEntry.
std::unique_ptr<TzbSqlSimpleExpression> ColumnExpression(TzbSqlNode* aParent,
                                                         const TColumnEntry& aEntry) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  auto term = std::make_unique<TzbSqlTerm>(expression.get());
  auto factor = std::make_unique<TzbSqlFacColumn>(term.get());
  auto ref = std::make_unique<TzbSqlFieldRef>(factor.get());
  if (!aEntry.Database.empty()) ref->DatabaseName.SetStr(aEntry.Database);
  ref->TableName.SetStr(aEntry.Table);
  ref->SetFieldNameStr(aEntry.Column);
  factor->SetChild(std::move(ref));
  term->AddFactor(std::move(factor));
  expression->AddTerm(std::move(term));
  return expression;
}

}  // namespace

// --- TzbSqlCondFactor ---------------------------------------------------------------

bool TzbSqlCondFactor::Simplify() {
  zbSqlCheckStack();
  if (!FCondPrimary) return false;
  if (TzbSqlCondTerm* inner = BareSingleTerm(*this); inner && inner->CondFactorCount() == 1) {
    // NOT (NOT p) is p: the two NOTs meet here.
    TzbSqlCondFactor& only = *inner->GetCondFactor(0);
    if (!only.CondPrimary()) return false;
    // The predicate moves up instead of being copied: a copy per level
    // would make unwrapping parentheses nested n deep cost n squared.
    std::unique_ptr<TzbSqlCP> taken = std::move(only.FCondPrimary);
    taken->SetParent(this);
    const bool negated = FUnaryNot != only.UnaryNot();
    FCondPrimary->Clear();
    FCondPrimary = std::move(taken);
    FUnaryNot = negated;
    return true;
  }
  auto* comparison = As<TzbSqlCPSimple>(FCondPrimary.get());
  // The inverse operator alone is not NOT for every pair of values, so the
  // comparison keeps answering as NOT did; folding a fold again undoes it.
  // NOT over a value's truth has no comparison form and stays.
  if (FUnaryNot && comparison && comparison->RelOp() != roNone && !comparison->AllOrAnyClause() &&
      comparison->NotFold() != nfTruth) {
    comparison->SetRelOp(zbSqlRelOpInverse[comparison->RelOp()]);
    comparison->SetNotFold(comparison->NotFold() == nfInverse ? nfNone : nfInverse);
    FUnaryNot = false;
    return true;
  }
  return FCondPrimary->Simplify();
}

// --- TzbSqlCondTerm -----------------------------------------------------------------

bool TzbSqlCondTerm::Simplify(const TzbSqlRowFilter* aRowFilter) {
  if (RemoveDuplicateFactors(*this)) return true;
  // Each factor takes its step in the same pass, so that a long AND does
  // not take one pass over all its factors for each factor's step.
  bool changed = false;
  for (int32_t i = 0; i < CondFactorCount(); ++i) {
    if (SplitBetween(*this, i)) {
      changed = true;
      ++i;  // the upper bound, now a comparison, took the factor's place after the lower
      continue;
    }
    if (UnwrapFactor(*this, i) || GetCondFactor(i)->Simplify()) changed = true;
  }
  if (changed) return true;
  // Asking the factors and the duplicates again would find nothing: the
  // pass changed nothing and derivation only answers False when it did not.
  return aRowFilter && DeriveRelations(*aRowFilter);
}

bool TzbSqlCondTerm::IsAutoFilterTable(const std::string& aTableName,
                                       const TzbSqlRowFilter& aRowFilter) {
  auto* condition = As<TzbSqlCondExp>(Parent());
  if (!condition || !As<TzbSqlAskedSelect>(condition->Parent())) return false;
  return std::any_of(aRowFilter.AutoFilterAliases.begin(), aRowFilter.AutoFilterAliases.end(),
                     [&](const std::string& aAlias) { return SameName(aAlias, aTableName); });
}

bool TzbSqlCondTerm::DeriveRelations(const TzbSqlRowFilter& aRowFilter) {
  // Joins that share a column derive a comparison for every pair of their
  // tables: past this many factors a term derives no more, so that the
  // closure stays small and the statement prepares at once.
  if (CondFactorCount() >= kMaxDerivingFactors) return false;
  // Collect the comparisons of columns with columns or values.
  TColumnTable columns;
  for (TzbSqlCondFactor* factor : fCondFactorList) {
    auto* comparison = As<TzbSqlCPSimple>(factor->CondPrimary());
    if (!comparison || factor->UnaryNot() || comparison->AllOrAnyClause()) continue;
    const TzbSqlRelOp op = comparison->RelOp();
    if (op != roEQ && op != roLE && op != roL && op != roG && op != roGE) continue;
    TzbSqlSimpleExpression* left = comparison->SimpleExp1();
    TzbSqlSimpleExpression* right = comparison->SimpleExp2();
    if (!left || !right) continue;
    const TzbSqlNotFold fold = comparison->NotFold();
    const int32_t l = columns.EntryOf(*left);
    const int32_t r = columns.EntryOf(*right);
    // A value's truth speaks of the left side only.
    if (fold == nfTruth && (l < 0 || r >= 0)) continue;
    auto& entries = columns.Entries;
    if (l >= 0 && r >= 0) {
      entries[static_cast<size_t>(l)].Edges.push_back({op, r, nullptr, false, fold, factor});
      entries[static_cast<size_t>(r)].Edges.push_back(
          {zbSqlRelOpSwapped[op], l, nullptr, false, fold, factor});
    } else if (l >= 0) {
      entries[static_cast<size_t>(l)].Edges.push_back({op, -1, right, false, fold, factor});
    } else if (r >= 0) {
      entries[static_cast<size_t>(r)].Edges.push_back(
          {zbSqlRelOpSwapped[op], -1, left, false, fold, factor});
    }
  }

  // Derive one step: P = Q and Q op X give P op X.
  auto& entries = columns.Entries;
  std::vector<size_t> before(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) before[i] = entries[i].Edges.size();
  bool derived = false;
  for (size_t p = 0; p < entries.size(); ++p)
    for (size_t k = before[p]; k-- > 0;) {
      const TDerivedEdge equality = entries[p].Edges[k];
      // A folded NOT a <> b holds also for values that cannot be ordered,
      // so it does not make the two columns one.
      if (equality.Operator != roEQ || equality.Target < 0 || equality.Fold != nfNone) continue;
      const auto q = static_cast<size_t>(equality.Target);
      for (size_t d = 0; d < before[q]; ++d) {
        TDerivedEdge edge = entries[q].Edges[d];
        if (edge.Target == static_cast<int32_t>(p)) continue;
        edge.Derived = true;
        edge.Via = static_cast<int32_t>(q);
        if (columns.HasEdge(static_cast<int32_t>(p), edge)) continue;
        // The copy would be a second call.
        if (edge.Expression && MayVary(edge.Expression)) continue;
        entries[p].Edges.push_back(edge);
        derived = true;
      }
    }
  if (!derived) return false;

  // Build the new factors.
  bool appended = false;
  for (const TColumnEntry& entry : entries)
    for (const TDerivedEdge& edge : entry.Edges) {
      if (!edge.Derived) continue;
      if (IsAutoFilterTable(entry.Table, aRowFilter)) continue;
      if (edge.Target >= 0 &&
          IsAutoFilterTable(entries[static_cast<size_t>(edge.Target)].Table, aRowFilter))
        continue;
      auto factor = std::make_unique<TzbSqlCondFactor>(this);
      auto comparison = std::make_unique<TzbSqlCPSimple>(factor.get());
      comparison->SetSimpleExp1(ColumnExpression(comparison.get(), entry));
      comparison->SetRelOp(edge.Operator);
      comparison->SetNotFold(edge.Fold);
      comparison->SetSimpleExp2(
          edge.Target >= 0
              ? ColumnExpression(comparison.get(), entries[static_cast<size_t>(edge.Target)])
              : CondExpSimplifyCloneAs(*edge.Expression, comparison.get()));
      factor->SetCondPrimary(std::move(comparison));
      // Where = is not transitive the new comparison must not decide alone:
      // it keeps the columns it went through, those of its source included.
      factor->DerivedVia.push_back(ColumnExpression(factor.get(), entries[static_cast<size_t>(edge.Via)]));
      if (edge.Source)
        for (const auto& via : edge.Source->DerivedVia)
          factor->DerivedVia.push_back(CondExpSimplifyCloneAs(*via, factor.get()));
      const bool present = std::any_of(fCondFactorList.begin(), fCondFactorList.end(),
                                       [&](TzbSqlCondFactor* f) { return f->Equals(factor.get()); });
      if (present) continue;
      AddCondFactor(std::move(factor));
      appended = true;
      if (CondFactorCount() >= kMaxDerivingFactors) return true;
    }
  return appended;
}

// --- TzbSqlCondExp ------------------------------------------------------------------

bool TzbSqlCondExp::RemoveDuplicateTerms() {
  const auto count = static_cast<int32_t>(CondTermList.size());
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = count - 1; j > i; --j) {
      TzbSqlCondTerm* later = CondTermList[static_cast<size_t>(j)];
      if (CondTermList[static_cast<size_t>(i)]->Equals(later) && !TermMayVary(*later)) {
        CondTermList.erase(CondTermList.begin() + j);
        delete later;
        return true;
      }
    }
  return false;
}

bool TzbSqlCondExp::UnwrapOrDistributeTerm(int32_t aIndex) {
  TzbSqlCondTerm* term = CondTermList[static_cast<size_t>(aIndex)];
  // (U) as the whole term: the term becomes U.
  if (term->CondFactorCount() == 1 && !term->GetCondFactor(0)->UnaryNot())
    if (TzbSqlCondTerm* inner = BareSingleTerm(*term->GetCondFactor(0))) {
      if (inner->CondFactorCount() == 1) {
        // A lone factor moves up instead of being copied: a copy per level
        // would make unwrapping parentheses nested n deep cost n squared.
        std::unique_ptr<TzbSqlCondFactor> moved = inner->RemoveFactor(inner->GetCondFactor(0));
        moved->SetParent(term);
        term->ClearFactors();
        term->AddCondFactor(std::move(moved));
        return true;
      }
      std::vector<std::unique_ptr<TzbSqlCondFactor>> copies;
      for (TzbSqlCondFactor* factor : inner->CondFactorList())
        copies.push_back(CondExpSimplifyCloneAs(*factor, term));
      term->ClearFactors();
      for (auto& copy : copies) term->AddCondFactor(std::move(copy));
      return true;
    }

  // (A OR B) AND C becomes A AND C OR B AND C, at the end of the list.
  TzbSqlCondFactor* distributed = nullptr;
  TzbSqlCondExp* inner = nullptr;
  for (TzbSqlCondFactor* factor : term->CondFactorList()) {
    if (factor->UnaryNot()) continue;
    inner = BareCondition(*factor);
    // An empty condition is Unknown, not nothing: it stays.
    if (inner && inner->CondTermCount() > 0 && !inner->RequiresTableScan()) {
      distributed = factor;
      break;
    }
  }
  if (!distributed) return false;
  int64_t factors = 0;
  for (TzbSqlCondTerm* other : CondTermList) factors += other->CondFactorCount();
  factors -= term->CondFactorCount();
  for (TzbSqlCondTerm* innerTerm : inner->CondTermList)
    factors += innerTerm->CondFactorCount() + term->CondFactorCount() - 1;
  if (factors > kMaxDistributedFactors) return false;
  // C is evaluated once per new term afterwards.
  for (TzbSqlCondFactor* factor : term->CondFactorList())
    if (factor != distributed && MayVary(factor)) return false;
  std::vector<std::unique_ptr<TzbSqlCondTerm>> terms;
  for (TzbSqlCondTerm* innerTerm : inner->CondTermList) {
    auto copy = std::make_unique<TzbSqlCondTerm>(this);
    copy->SetLocation(term->Location());
    for (TzbSqlCondFactor* factor : innerTerm->CondFactorList())
      copy->AddCondFactor(CondExpSimplifyCloneAs(*factor, copy.get()));
    for (TzbSqlCondFactor* factor : term->CondFactorList())
      if (factor != distributed) copy->AddCondFactor(CondExpSimplifyCloneAs(*factor, copy.get()));
    terms.push_back(std::move(copy));
  }
  CondTermList.erase(CondTermList.begin() + aIndex);
  delete term;
  for (auto& copy : terms) AddCondTerm(std::move(copy));
  return true;
}

bool TzbSqlCondExp::AbsorbTerm() {
  // A OR A AND B is A; a lone term absorbs nothing, and asking whether it
  // may vary would walk all of it at every step.
  if (CondTermList.size() < 2) return false;
  for (TzbSqlCondTerm* smaller : CondTermList) {
    // Whether the smaller term may vary is asked only once a term it
    // implies is found: the walk goes through every query nested in it,
    // and asking it of a lone term at every level of queries nested in
    // one another cost the square of their depth.
    int mayVary = -1;
    for (size_t d = 0; d < CondTermList.size(); ++d) {
      TzbSqlCondTerm* larger = CondTermList[d];
      if (larger == smaller || smaller->CondFactorCount() >= larger->CondFactorCount()) continue;
      const bool implied = std::all_of(
          smaller->CondFactorList().begin(), smaller->CondFactorList().end(),
          [&](TzbSqlCondFactor* f) {
            return std::any_of(larger->CondFactorList().begin(), larger->CondFactorList().end(),
                               [&](TzbSqlCondFactor* g) { return f->Equals(g); });
          });
      if (!implied) continue;
      if (mayVary < 0) mayVary = TermMayVary(*smaller) ? 1 : 0;
      if (mayVary == 1) break;
      CondTermList.erase(CondTermList.begin() + static_cast<std::ptrdiff_t>(d));
      delete larger;
      return true;
    }
  }
  return false;
}

bool TzbSqlCondExp::Simplify(const TzbSqlRowFilter* aRowFilter) {
  if (CondTermCount() > kMaxSimplifiedTerms || GetContainsPrimary()) return false;
  if (RemoveDuplicateTerms()) return true;
  for (int32_t i = 0; i < CondTermCount(); ++i)
    if (UnwrapOrDistributeTerm(i)) return true;
  for (TzbSqlCondTerm* term : CondTermList)
    if (term->Simplify(aRowFilter)) return true;
  // Nothing changed since the duplicates were looked for.
  return AbsorbTerm();
}

// --- Conditions nested in values ----------------------------------------------------

bool TzbSqlFacCond::Simplify() { return CondExp() && CondExp()->Simplify(); }
