/*
 * Gives the two statement class interfaces their protected, non-virtual destructors.
 */
#include "dictionary/zbsdSqlServices.h"

TzbSqlFilterStatementClass::~TzbSqlFilterStatementClass() = default;
TzbSqlCheckStatementClass::~TzbSqlCheckStatementClass() = default;
