#pragma once
// The answers of a sub-query over the values of its result's rows, which
// every implementation of the sub-query questions gives alike whatever the
// order of the rows (zbsqlTableExp.cpp, zbsqlTableExpSubquery.cpp).

#include <cstdint>
#include <functional>
#include <string>

#include "platform/zbVariant.h"

enum TzbSqlRelOp : uint8_t;
class TzbSqlTableProxy;

// The answers over a result's rows. aNextRow puts the next row's value in
// its argument and returns true, or returns false after the last row.

using TzbSqlRowReader = std::function<bool(Variant& aRowValue)>;
// Whether two values (neither Null) count as equal.
using TzbSqlValuesEqual = std::function<bool(const Variant& aLeft, const Variant& aRight)>;

// aValue aOperator ALL: True without rows (whatever aValue); else Null for
// a Null aValue; else False when a row fails, Null when a row is Null, True
// otherwise. Rows compare by the general Variant ordering (no locale, no
// trimming, no tolerance), whose conversion errors propagate.
Variant zbSqlAllValues(TzbSqlRelOp aOperator, const Variant& aValue,
                       const TzbSqlRowReader& aNextRow);
// aValue aOperator ANY: False without rows; else Null for a Null aValue;
// else True when a row holds, Null when a row is Null, False otherwise.
Variant zbSqlAnyValue(TzbSqlRelOp aOperator, const Variant& aValue,
                      const TzbSqlRowReader& aNextRow);
// aValue IN: a Null aValue gives False without rows, else Null; otherwise
// True when a row equals it, else Null when a row is Null, else False.
Variant zbSqlInValues(const Variant& aValue, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual);
// aValue MATCH: True for a Null aValue; otherwise whether a row equals it
// (with aUnique: exactly one row). Null rows equal nothing.
bool zbSqlMatchValues(const Variant& aValue, bool aUnique, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual);
// A value as error texts show it: "<null>" for Null.
std::string zbSqlValueText(const Variant& aValue);
// The table has a first row and no second one.
bool HasExactlyOneRow(TzbSqlTableProxy* aTable);
