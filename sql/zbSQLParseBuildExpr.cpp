// The tree builder: value expressions, conditions and literals.
#include "sql/zbSQLParse.h"
#include "sql/zbSQLParseInternal.h"
