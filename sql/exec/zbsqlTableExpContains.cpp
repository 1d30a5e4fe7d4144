// The row builder's CONTAINS level: the search runs on the full-text index
// alone, then each found record is read once, in ascending reference order.
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"

void TzbSqlRowBuilder::ScanContainsLevel(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, void* aCookie) {
  // The search records the predicate on the thread while it runs and takes
  // it back on every exit.
  zbSqlFullTextSearch(*ContainsSearch, aContext, *aTable, [&](int64_t aRecordRef) {
    // A record deleted since its words were indexed is not produced.
    if (aTable->GetRecordByIDDirect(aRecordRef) != 0) return true;
    ScanRow(aCookie);
    return !LimitReached;
  });
}
