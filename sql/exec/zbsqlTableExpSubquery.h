#pragma once
// The answers of a sub-query over the values of its result's rows, which
// every implementation of the sub-query questions gives alike whatever the
// order of the rows (zbsqlTableExp.cpp, zbsqlTableExpSubquery.cpp).
// They are declared with the query a condition asks, whose nodes compile
// without this stage.

#include "sql/tree/zbsqlAskedQuery.h"
