// Joined tables at run time: the questions enclosing nodes ask of a join,
// and its result.
#include "dictionary/zbsdServerServices.h"
#include "sql/zbsqlCondExp.h"
#include "sql/zbsqlDatabaseProxy.h"
#include "sql/zbsqlProxies.h"
#include "sql/zbsqlRowRange.h"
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

// --- Binding -----------------------------------------------------------------

namespace {

std::string OperandName(TzbSqlTableRef& aRef) {
  return aRef.AliasStr().empty() ? aRef.TablenameStr() : aRef.AliasStr();
}

bool HasColumnNamed(const std::vector<std::string>& aNames, const std::string& aName) {
  for (const std::string& name : aNames)
    if (zbSqlSameName(name, aName)) return true;
  return false;
}

}  // namespace

void TzbSqlJoinTableExp::Bind(TzbSqlContext* aContext) {
  TzbSqlNodeUse use(*this);
  if (Binding || Bound) return;
  Binding = true;
  FIsDependent = false;
  try {
    if (FNatural && FCondExp) SQLError("ON clause on natural joins not allowed");
    if (FNatural && FUsingList) SQLError("USING clause on natural joins not allowed");
    if (!FNatural && FJoinType != jtCross && !FCondExp && !FUsingList) SQLError("ON or USING clause expected");
    if (!FTableRef1 || !FTableRef2) zbAssertionFailure("zbsqlTableExp", __LINE__);
    const std::string name1 = OperandName(*FTableRef1);
    const std::string name2 = OperandName(*FTableRef2);
    if (!name1.empty() && zbSqlSameName(name1, name2))
      SQLError("Ambiguous table reference:" + name2 + FTableRef2->LocationStr());
    TL2 = FTableRef1->GetResultTable(aContext);
    if (!TL2) TableOpenError(FTableRef1->TablenameStr(), FTableRef1->LocationStr());
    TR2 = FTableRef2->GetResultTable(aContext);
    if (!TR2) TableOpenError(FTableRef2->TablenameStr(), FTableRef2->LocationStr());
    Columns.clear();
    std::vector<std::string> names;
    for (int32_t i = 0; i < TL2->FieldCount(); ++i) {
      Columns.push_back({TL2->FieldC(i)->Name(), TL2->FieldC(i)});
      names.push_back(Columns.back().Name);
    }
    for (int32_t i = 0; i < TR2->FieldCount(); ++i) {
      TzbSqlFieldProxy* field = TR2->FieldC(i);
      std::string name = field->Name();
      if (HasColumnNamed(names, name)) {
        const std::string qualified = TR2->Name().empty() ? name : TR2->Name() + "." + name;
        name = qualified;
        for (int32_t n = 2; HasColumnNamed(names, name); ++n) name = qualified + "_" + std::to_string(n);
      }
      Columns.push_back({name, field});
      names.push_back(name);
    }
    if (FCondExp && FCondExp->GetType(aContext) != zbtBoolean)
      throw EzbInternalSQLException("An ON condition of a JOIN must be an expression of Boolean type: \"" +
                                    zbSqlTrimmed(FCondExp->ToString()) + "\"");
    Bound = true;
    Binding = false;
  } catch (...) {
    Binding = false;
    Columns.clear();
    throw;
  }
}

TzbSqlFieldProxy* TzbSqlJoinTableExp::BindColumn(TzbSqlContext* aContext, bool aInAggregate,
                                                 const std::string& aDatabaseName, const std::string& aTableName,
                                                 const std::string& aColumnName, const std::string& aSourceLoc,
                                                 TzbSqlNode* aBindingNode, TzbSqlBindingStyle aBindingStyle,
                                                 bool& aIsOuterReference, bool aMustSucceed) {
  if (!TL2 || !TR2) Bind(aContext);
  TzbSqlNode* parent = ContextParent();
  auto outer = [&](bool aMust) -> TzbSqlFieldProxy* {
    if (!parent) {
      if (!aMust) return nullptr;
      if (aTableName.empty()) UnknownColumnError(aColumnName + aSourceLoc);
      UnknownQualifiedColumnError(aTableName, aColumnName + aSourceLoc);
    }
    TzbSqlFieldProxy* field = parent->BindColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName,
                                                 aSourceLoc, aBindingNode, bsEmbedded, aIsOuterReference, aMust);
    if (field) FIsDependent = true;
    return field;
  };
  if (!aTableName.empty()) {
    TzbSqlFieldProxy* field = FTableRef1->FindField(aContext, aDatabaseName, aTableName, aColumnName);
    if (!field) field = FTableRef2->FindField(aContext, aDatabaseName, aTableName, aColumnName);
    return field ? field : outer(aMustSucceed);
  }
  TzbSqlFieldProxy* left = TL2->FieldByName(aColumnName);
  TzbSqlFieldProxy* right = TR2->FieldByName(aColumnName);
  if (left && right)
    throw EzbInternalSQLException("Ambiguous column reference: Field \"" + aColumnName + "\" - member of (" +
                                  (TL2->Name().empty() ? std::string("[JoinResult]") : TL2->Name()) + "(" +
                                  TL2->Alias() + ") / " +
                                  (TR2->Name().empty() ? std::string("[JoinResult]") : TR2->Name()) + "(" +
                                  TR2->Alias() + "))");
  if (left || right) return left ? left : right;
  return outer(aMustSucceed);
}

TzbSqlFieldProxy* TzbSqlJoinTableExp::FindField(TzbSqlContext* aContext, const std::string& aDatabaseName,
                                                const std::string& aTableName, const std::string& aColumnName) {
  TzbSqlNodeUse use(*this);
  EnsureResultTable(aContext, false);
  if (!FResultTable) return nullptr;
  if (aTableName.empty()) {
    for (size_t i = 0; i < Columns.size(); ++i)
      if (zbSqlSameName(Columns[i].Name, aColumnName)) return FResultTable->FieldC(static_cast<int32_t>(i));
    return nullptr;
  }
  TzbSqlFieldProxy* field = FTableRef1->FindField(aContext, aDatabaseName, aTableName, aColumnName);
  if (!field) field = FTableRef2->FindField(aContext, aDatabaseName, aTableName, aColumnName);
  if (!field) return nullptr;
  for (size_t i = 0; i < Columns.size(); ++i)
    if (Columns[i].Field == field) return FResultTable->FieldC(static_cast<int32_t>(i));
  return nullptr;
}

bool TzbSqlJoinTableExp::IsAmbiguousColumn(const std::string& aColumnName) {
  return !FNatural && FTableRef1 && FTableRef2 && FTableRef1->HasColumn(aColumnName) &&
         FTableRef2->HasColumn(aColumnName);
}

// --- The result --------------------------------------------------------------

TzbSqlTableProxy* TzbSqlJoinTableExp::BuildResult(TzbSqlContext* aContext, bool aNeedData, int32_t& aRecordsRead,
                                                  TzbSqlTableProxy* aReuse) {
  TzbSqlNodeUse use(*this);
  std::unique_ptr<TzbSqlTableProxy, void (*)(TzbSqlTableProxy*)> result(aReuse, &FreeTable);
  if (FNatural && FCondExp) SQLError("ON clause on natural joins not allowed");
  if (FNatural && FUsingList) SQLError("USING clause on natural joins not allowed");
  // USING and NATURAL joins give no rows yet.
  if (FNatural || FUsingList) return nullptr;
  if (!Bound) Bind(aContext);
  TzbSqlRootNode* owner = Owner();
  if (!owner) zbAssertionFailure("zbsqlTableExp", __LINE__);
  TzbSqlDatabaseProxy* database = owner->Database() ? owner->Database() : TL2->Database();
  if (!database) throw EzbSqlDatabaseProxyException("Database is nil!!");
  {
    TzbSqlFieldDefList defs;
    for (const TzbSqlJoinColumn& column : Columns) {
      const std::string safe = zbSqlSafeTableName(column.Name);
      std::string name = safe;
      for (int32_t n = 2; defs.FieldExists(name); ++n) name = safe + std::to_string(n);
      defs.AddField(name, "", column.Field->GetType(), column.Field->GetSize(), column.Field->GetDecimals(), 1, 1,
                    false, dtNull, Variant::Null(), false, column.Field->GetLocaleDesc(), nullptr);
    }
    // A refill keeps the proxy: enclosing nodes hold its field proxies.
    TzbSqlTableProxy* fresh = database->CreateTemporaryTableWithoutIndex(this, &defs);
    if (result)
      result->TransplantCursorFrom(fresh);
    else
      result.reset(fresh);
  }
  if (!FRowBuilder) {
    FRowBuilder = std::make_unique<TzbSqlRowBuilder>(aContext, nullptr, this, database, owner->ParentBlock(),
                                                     FCondExp.get(), owner->CopyBlobs(), false);
    FRowBuilder->Sources().Add(std::make_unique<TzbSqlRowRange>(TL2));
    FRowBuilder->Sources().Add(std::make_unique<TzbSqlRowRange>(TR2));
  }
  FRowBuilder->ClearColumnList();
  for (size_t i = 0; i < Columns.size(); ++i)
    FRowBuilder->AddColumnField(Columns[i].Field, result->FieldC(static_cast<int32_t>(i)));
  if (aNeedData) {
    FRowBuilder->SetTargetTable(result.get());
    database->StartTransaction({}, false, true, false, false);
    try {
      const TzbSqlOuterJoinMode mode = FJoinType == jtLeftOuter    ? jmLeft
                                       : FJoinType == jtRightOuter ? jmRight
                                       : FJoinType == jtFullOuter  ? jmFull
                                                                   : jmNone;
      result->BeginBatchPostMode();
      try {
        FRowBuilder->Execute(aContext, owner->UseIndexes(), {}, mode, nullptr, aRecordsRead);
        result->EndBatchPostMode(false);
      } catch (...) {
        result->EndBatchPostMode(true);
        throw;
      }
      database->Commit();
    } catch (...) {
      database->AbortTransaction();
      throw;
    }
    FLastContext = aContext;
    FLastGeneration = aContext ? aContext->Generation() : -1;
    FLastRecordsRead = aContext ? aContext->RecordsRead : -1;
  }
  return result.release();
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

TzbSqlTableRefresher TzbSqlJoinTableExp::GetRefresh() {
  if (!FIsDependent) return {};
  return [this](TzbSqlContext* aContext) {
    if (HaveData && FResultTable && aContext && aContext == FLastContext &&
        aContext->Generation() == FLastGeneration && aContext->RecordsRead == FLastRecordsRead)
      return;
    HaveData = false;
    EnsureResultTable(aContext, true);
  };
}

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
  Columns.clear();
  FRowBuilder.reset();
  TL2 = nullptr;
  TR2 = nullptr;
  Bound = false;
  if (FCondExp) FCondExp->Unbind();
  if (FTableRef1) FTableRef1->Unbind();
  if (FTableRef2) FTableRef2->Unbind();
  FreeResult();
}
