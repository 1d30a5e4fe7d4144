// Joined tables at run time: the questions enclosing nodes ask of a join,
// and its result.
#include "dictionary/zbsdServerServices.h"
#include "sql/zbsqlCondExp.h"
#include "sql/zbsqlDatabaseProxy.h"
#include "sql/zbsqlProxies.h"
#include "sql/zbsqlTableExpInternal.h"

namespace {

void FreeTable(TzbSqlTableProxy* aTable) noexcept {
  if (!aTable) return;
  aTable->SetOwner(nullptr);
  delete aTable;
}

}  // namespace

void TzbSqlJoinTableExp::FreeResult() noexcept {
  TzbSqlTableProxy* result = FResultTable;
  FResultTable = nullptr;
  HaveData = false;
  if (result && result->OwnerObject() == this) FreeTable(result);
}

// No rows yet: a join answers without a result.
TzbSqlTableProxy* TzbSqlJoinTableExp::BuildResult(TzbSqlContext*, bool, int32_t&, TzbSqlTableProxy* aReuse) {
  FreeTable(aReuse);
  return nullptr;
}

void TzbSqlJoinTableExp::EnsureResultTable(TzbSqlContext* aContext, bool aNeedData) {
  TzbSqlNodeUse use(*this);
  TzbSqlTableProxy* reuse = nullptr;
  if (aNeedData && !HaveData && FResultTable) {
    reuse = FResultTable;
    FResultTable = nullptr;
  }
  if (FResultTable) return;
  int32_t recordsRead = 0;
  try {
    FResultTable = BuildResult(aContext, aNeedData, recordsRead, reuse);
  } catch (...) {
    FreeTable(reuse);
    throw;
  }
  HaveData = aNeedData;
}

TzbSqlTableProxy* TzbSqlJoinTableExp::GetResultTable(TzbSqlContext* aContext) {
  EnsureResultTable(aContext, true);
  return FResultTable;
}

uint32_t TzbSqlJoinTableExp::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                                     int32_t& aRecordsRead) {
  TzbSqlNodeUse use(*this);
  if (aCursor) {
    TzbAbstractServerObject::FreeObject(aCursor);
    aCursor = nullptr;
  }
  aLiveResult = false;
  std::unique_ptr<TzbSqlTableProxy, void (*)(TzbSqlTableProxy*)> result(
      BuildResult(aContext, true, aRecordsRead, nullptr), &FreeTable);
  if (!result) NotImplementedError(ClassName() + ".Execute");
  aCursor = result->Cursor();
  result->SetLeaveCursorOpen(true);
  return 0;
}

TzbSqlTableRefresher TzbSqlJoinTableExp::GetRefresh() { return {}; }

bool TzbSqlJoinTableExp::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return FCondExp && FCondExp->DependsOn(aContext, aTable);
}

bool TzbSqlJoinTableExp::RefersTo(const std::string& aTableName) {
  return (FTableRef1 && FTableRef1->RefersTo(aTableName)) || (FTableRef2 && FTableRef2->RefersTo(aTableName)) ||
         (FCondExp && FCondExp->RefersTo(aTableName));
}

bool TzbSqlJoinTableExp::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  return (FTableRef1 && FTableRef1->RefersTo(aTableName, aColumnName)) ||
         (FTableRef2 && FTableRef2->RefersTo(aTableName, aColumnName)) ||
         (FCondExp && FCondExp->RefersTo2(aTableName, aColumnName)) ||
         (FUsingList && FUsingList->RefersTo(aTableName, aColumnName));
}

bool TzbSqlJoinTableExp::RefersToContextVars(TzbSqlContext* aContext) {
  return (FTableRef1 && FTableRef1->RefersToContextVars(aContext)) ||
         (FTableRef2 && FTableRef2->RefersToContextVars(aContext)) ||
         (FCondExp && FCondExp->RefersToContextVars(aContext));
}

bool TzbSqlJoinTableExp::RefersToTemp() {
  return (FTableRef1 && FTableRef1->RefersToTemp()) || (FTableRef2 && FTableRef2->RefersToTemp());
}

bool TzbSqlJoinTableExp::Simplify() {
  return (FCondExp && FCondExp->Simplify()) || (FTableRef1 && FTableRef1->Simplify()) ||
         (FTableRef2 && FTableRef2->Simplify());
}

void TzbSqlJoinTableExp::Unbind() {
  TzbSqlNodeUse use(*this);
  if (FCondExp) FCondExp->Unbind();
  if (FTableRef1) FTableRef1->Unbind();
  if (FTableRef2) FTableRef2->Unbind();
  FreeResult();
}
