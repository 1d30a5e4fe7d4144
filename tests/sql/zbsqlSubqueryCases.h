/*
 * Holds a table of sub-query questions with the three-valued answer each must get, and the helpers
 * to put them to a SELECT. A test walks zbSubqueryCases, expands the rows of a case with
 * zbRowOrders, gives the SELECT one of those orders as its result, asks through zbAskSubquery and
 * compares the answer with Expected as zbTruthText. The SELECT must already hold the rows, since
 * the helpers neither load nor check them.
 */
#pragma once
// The answers every sub-query must give, whoever implements it: the
// predicate tests ask them of the fake sub-query, the SELECT's tests of the
// SELECT. Each case holds in every order of its rows.

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/exec/zbsqlTableExpSelect.h"

// Selects the call zbAskSubquery makes. A new question needs a branch there, or it ends in the
// empty Variant after the switch.
enum TzbSubqueryQuestion { sqAll, sqAny, sqIn, sqExists, sqMatch, sqMatchUnique };

struct TzbSubqueryCase {
  std::string Text;  // the question as SQL, for failure messages
  TzbSubqueryQuestion Question;
  // The other questions fill this with roEQ, which zbAskSubquery does not read for them.
  TzbSqlRelOp Operator;  // ALL and ANY only
  // The operand left of the predicate. EXISTS has none, so its cases carry a Null that is not
  // passed on.
  Variant Value;
  // One value per row of a single-column result; an empty list is a sub-query without rows.
  std::vector<Variant> Rows;
  Variant Expected;  // True, False, or Null for unknown
};

inline const std::vector<TzbSubqueryCase>& zbSubqueryCases() {
  const Variant N = Variant::Null();
  const Variant T(true);
  const Variant F(false);
  auto i = [](int32_t aValue) { return Variant(aValue); };
  // Built on the first call and kept until the program ends, so callers may hold pointers to its
  // elements. For ALL a false row outweighs an unknown one: 5 > ALL (1, NULL, 9) is false through
  // 9, while without the 9 it is unknown. ANY mirrors this with true.
  static const std::vector<TzbSubqueryCase> cases = {
      {"5 > ALL ()", sqAll, roG, i(5), {}, T},
      {"NULL > ALL ()", sqAll, roG, N, {}, T},
      {"NULL > ALL (1)", sqAll, roG, N, {i(1)}, N},
      {"5 > ALL (1, 2)", sqAll, roG, i(5), {i(1), i(2)}, T},
      {"5 > ALL (1, NULL, 9)", sqAll, roG, i(5), {i(1), N, i(9)}, F},
      {"5 > ALL (1, NULL)", sqAll, roG, i(5), {i(1), N}, N},
      {"5 = ALL (NULL, NULL)", sqAll, roEQ, i(5), {N, N}, N},
      {"5 = ALL (5, 5)", sqAll, roEQ, i(5), {i(5), i(5)}, T},
      {"5 = ALL (5, 6)", sqAll, roEQ, i(5), {i(5), i(6)}, F},
      {"5 <> ALL (1, 2)", sqAll, roNE, i(5), {i(1), i(2)}, T},
      {"5 <= ALL (5, 6)", sqAll, roLE, i(5), {i(5), i(6)}, T},
      {"5 < ALL (5, 6)", sqAll, roL, i(5), {i(5), i(6)}, F},
      {"5 >= ALL (5, 4)", sqAll, roGE, i(5), {i(5), i(4)}, T},
      {"5 > ANY ()", sqAny, roG, i(5), {}, F},
      {"NULL = ANY ()", sqAny, roEQ, N, {}, F},
      {"NULL = ANY (1)", sqAny, roEQ, N, {i(1)}, N},
      {"5 = ANY (1, NULL)", sqAny, roEQ, i(5), {i(1), N}, N},
      {"5 = ANY (NULL, 5)", sqAny, roEQ, i(5), {N, i(5)}, T},
      {"5 = ANY (1, 2)", sqAny, roEQ, i(5), {i(1), i(2)}, F},
      {"5 > ANY (9, 1)", sqAny, roG, i(5), {i(9), i(1)}, T},
      {"5 < ANY (1, 2, NULL)", sqAny, roL, i(5), {i(1), i(2), N}, N},
      {"5 <> ANY (5, 5)", sqAny, roNE, i(5), {i(5), i(5)}, F},
      {"5 <> ANY (5, 6)", sqAny, roNE, i(5), {i(5), i(6)}, T},
      {"5 >= ANY (6, 5)", sqAny, roGE, i(5), {i(6), i(5)}, T},
      {"5 <= ANY (4)", sqAny, roLE, i(5), {i(4)}, F},
      {"1 IN (1, NULL)", sqIn, roEQ, i(1), {i(1), N}, T},
      {"2 IN (1, NULL)", sqIn, roEQ, i(2), {i(1), N}, N},
      {"2 IN (1, 3)", sqIn, roEQ, i(2), {i(1), i(3)}, F},
      {"2 IN ()", sqIn, roEQ, i(2), {}, F},
      {"NULL IN ()", sqIn, roEQ, N, {}, F},
      {"NULL IN (1)", sqIn, roEQ, N, {i(1)}, N},
      {"NULL IN (NULL)", sqIn, roEQ, N, {N}, N},
      {"'ab' IN ('ab', 'c')", sqIn, roEQ, Variant(u"ab"), {Variant(u"c"), Variant(u"ab")}, T},
      {"EXISTS ()", sqExists, roEQ, N, {}, F},
      {"EXISTS (NULL)", sqExists, roEQ, N, {N}, T},
      {"EXISTS (1, 2)", sqExists, roEQ, N, {i(1), i(2)}, T},
      {"NULL MATCH ()", sqMatch, roEQ, N, {}, T},
      {"NULL MATCH UNIQUE (1, 1)", sqMatchUnique, roEQ, N, {i(1), i(1)}, T},
      {"5 MATCH (5)", sqMatch, roEQ, i(5), {i(5)}, T},
      {"5 MATCH (1, NULL)", sqMatch, roEQ, i(5), {i(1), N}, F},
      {"5 MATCH (5, 5)", sqMatch, roEQ, i(5), {i(5), i(5)}, T},
      {"5 MATCH UNIQUE (5, 5)", sqMatchUnique, roEQ, i(5), {i(5), i(5)}, F},
      {"5 MATCH UNIQUE (5, 1, NULL)", sqMatchUnique, roEQ, i(5), {i(5), i(1), N}, T},
      {"5 MATCH UNIQUE ()", sqMatchUnique, roEQ, i(5), {}, F},
  };
  return cases;
}

// Every order of aRows (one order for fewer than two rows).
inline std::vector<std::vector<Variant>> zbRowOrders(const std::vector<Variant>& aRows) {
  std::vector<size_t> index(aRows.size());
  // Starting from the sorted order 0, 1, 2 is what lets next_permutation reach every order before
  // it returns false. Positions are permuted, not values, so Variants need no ordering and equal
  // rows still count apart: (5, 5) gives two orders, three rows give six.
  std::iota(index.begin(), index.end(), size_t{0});
  std::vector<std::vector<Variant>> orders;
  // The body runs before the test, so an empty aRows still yields one empty order and its case is
  // not skipped.
  do {
    std::vector<Variant> order;
    for (size_t k : index) order.push_back(aRows[k]);
    orders.push_back(std::move(order));
  } while (std::next_permutation(index.begin(), index.end()));
  return orders;
}

// The case's question asked of aSelect, whose result holds the case's rows.
inline Variant zbAskSubquery(TzbSqlSELECT& aSelect, TzbSqlContext* aContext,
                             const TzbSubqueryCase& aCase) {
  switch (aCase.Question) {
    case sqAll: return aSelect.CheckAllValues(aContext, aCase.Operator, aCase.Value);
    case sqAny: return aSelect.CheckAnyValue(aContext, aCase.Operator, aCase.Value);
    case sqIn: return aSelect.CheckForValue(aContext, aCase.Value, false);
    // EXISTS and MATCH come back as a plain truth value, so their cases never expect unknown.
    case sqExists: return Variant(aSelect.CheckNonEmpty(aContext));
    case sqMatch: return Variant(aSelect.Match(aContext, aCase.Value, false, moUnspec));
    // True asks for a single matching row: 5 over (5, 5) is false here but true for the plain
    // MATCH above.
    case sqMatchUnique: return Variant(aSelect.Match(aContext, aCase.Value, true, moUnspec));
  }
  return Variant();
}

// "NULL", "TRUE" or "FALSE", so that answers compare as text.
inline std::string zbTruthText(const Variant& aValue) {
  // Null has to be tested first, because AsBoolean has only two results and would lose unknown.
  if (aValue.IsNull()) return "NULL";
  return aValue.AsBoolean() ? "TRUE" : "FALSE";
}
