#include "client/zbStoredProc.h"

#include "client/zbdbConversion.h"

void TzbStoredProc::Prepare() {
  TzbStatementDataSet::Prepare();
  if (Params().Count() == 0) LoadServerParams();
}

void TzbStoredProc::RefreshParam() {
  Params().Clear();
  LoadServerParams();
}

void TzbStoredProc::SetStoredProcName(const std::string& aValue) {
  if (ComponentState() & csLoading) {
    spStoredProcName = aValue;
    return;
  }
  CheckInactive();
  if (aValue == spStoredProcName) return;
  spStoredProcName = aValue;
  Unprepare();
  Params().Clear();
  if (ComponentState() & csDesigning) {
    try {
      LoadServerParams();
    } catch (...) {
      Params().Clear();
    }
  }
}

void TzbStoredProc::LoadServerParams() {
  Cursor().CheckHasDatabase();
  TzbDatabase* database = Cursor().Database();
  TzbSqlParamList list;
  database->GetStoredProcParams(spStoredProcName, list);
  if (list.empty()) database->GetStoredFuncParams(spStoredProcName, list);
  for (const TzbSqlParamDesc& desc : list)
    Params().CreateParam(TzbBaseVclFieldMapper::MapZorbeToParamType(desc.piDataType), desc.piParamName,
                         static_cast<TParamType>(desc.piParamType));
}
