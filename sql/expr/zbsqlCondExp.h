#pragma once
// The nodes and routines that compute SQL values, whole. The unit is large,
// so its sources and headers are split by what they hold; a user includes
// the headers of the parts it names, and only a user of nearly all of them
// includes this one:
//
//   zbsqlCondExpCompare.h    relational operators, field-type classes and
//                            combinations, the comparability of two types,
//                            the ordering of two values and a relation
//                            between them, native comparers, the compare
//                            flags node
//   zbsqlCondExpDistinct.h   value hashes, the distinct-value set, the
//                            position and segment routines, time-part
//                            addition, the sorts
//   zbsqlCondExpLiteral.h    the literal base and the literals
//   zbsqlCondExpValue.h      the expression base, value expressions, their
//                            terms and lists
//   zbsqlCondExpCondition.h  search conditions and the predicate base
//                            (zbsqlCondExpCondition.cpp, the registration of
//                            the layer's node classes; their rewriting in
//                            zbsqlCondExpSimplify.cpp)
//   zbsqlCondExpAggregate.h  the aggregates and their accumulators
//   zbsqlCondExpFunction.h   the special functions' base, the string
//                            functions, EXTRACT and SYSTEM_ROW#
//   zbsqlCondExpFactor.h     the kinds of factor
//   zbsqlCondExpLike.h       LIKE and its compiled patterns
//   zbsqlCondExpIs.h         IS, EXISTS, UNIQUE and MATCH
//   zbsqlCondExpComparison.h the comparison predicate and the ALL / ANY
//                            clause
//   zbsqlCondExpBetweenIn.h  BETWEEN, IN and the two kinds of IN's right
//                            side
//   zbsqlCondExpContains.h   CONTAINS and the full-text search, over what it
//                            reads of a table (zbsqlFullTextTable.h)
//   zbsqlCondExpCase.h       CASE, COALESCE and NULLIF
//   zbsqlCondExpCast.h       CAST
//
// Values are Variants (platform/zbVariant). Three-valued logic: Null is the
// unknown value; a relation with a Null operand holds for no operator.
// Comparison codes: 0 less, 1 equal, 2 greater, 3 not comparable.
//
// Every routine here is re-entrant; the nodes and sets belong to one
// statement on one thread.

#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCase.h"
#include "sql/expr/zbsqlCondExpCast.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpDistinct.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpLike.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFullTextTable.h"
