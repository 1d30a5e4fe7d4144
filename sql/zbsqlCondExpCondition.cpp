// Search conditions: OR-lists of terms, AND-lists of factors, factors that
// may negate one predicate, with three-valued evaluation; the predicate
// base; and the one place where the expression layer's node classes join
// the node-class registry.
#include "sql/zbsqlCondExp.h"

// --- Registration ---------------------------------------------------------------

namespace {

template <class... T>
struct TzbSqlNodeClasses {
  TzbSqlNodeClasses() { (zbRegisterSqlNodeClass<T>(), ...); }
  ~TzbSqlNodeClasses() { (zbUnregisterSqlNodeClass<T>(), ...); }
};

// The classes of the layer in the order the node stream has always listed
// them; the rest of the layer's classes take their places here as they
// come. The full-text predicate and the IS NULL replacement predicate are
// never stored, so they are not registered.
const TzbSqlNodeClasses<TzbSqlBooleanLiteral,
                        TzbSqlFloatLiteral,
                        TzbSqlIntegerLiteral,
                        TzbSqlNullLiteral,
                        TzbSqlSimpleExpression,
                        TzbSqlSimpleExpressionList,
                        TzbSQLStringLiteral,
                        TzbSqlTerm,
                        TzbSqlUnicodeLiteral,
                        TzbSqlCompareFlags>
    sNodeClasses;

}  // namespace
