// CALL and routine invocation: loading the target routine, the argument
// checks, running the body and copying OUT and INOUT results back, and the
// table a TABLE ( f ( ... ) ) primary reads.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlRoutineNodes.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/routines/zbsqlPSMInternal.h"
#include "sql/access/zbsqlTableProxy.h"

namespace {

constexpr TzbFieldTypes kIntegerActuals{zbtByte, zbtWord16, zbtWord32, zbtInt8, zbtInt16, zbtInt32, zbtInt64};
constexpr TzbFieldTypes kNumericActuals{zbtInt8,     zbtInt16,   zbtInt32, zbtInt64, zbtSingle,
                                        zbtDouble,   zbtExtended, zbtCurrency, zbtBCD, zbtFmtBCD};
constexpr TzbFieldTypes kBinaryTypes{zbtBlob, zbtBlobGraphic, zbtByteArray};
constexpr TzbFieldTypes kCharacterTypes{zbtChar,        zbtWideChar,   zbtBlobMemo,    zbtShortString,
                                        zbtNullString, zbtWideString, zbtBlobWideMemo};

// The value lies within the bounds, compared as values. A Null carries no
// value out of range and passes; a value that does not compare with a
// number does not.
bool WithinRange(const Variant& aValue, int64_t aLow, int64_t aHigh) {
  if (aValue.IsNull()) return true;
  try {
    const TVariantRelationship low = VarCompareValue(aValue, Variant(aLow));
    const TVariantRelationship high = VarCompareValue(aValue, Variant(aHigh));
    return (low == vrEqual || low == vrGreaterThan) && (high == vrEqual || high == vrLessThan);
  } catch (const Exception&) {
    return false;
  }
}

bool Accepts(TzbFieldType aFormal, TzbFieldType aActual, const Variant& aValue) {
  if (aFormal == aActual) return true;
  switch (aFormal) {
    case zbtByte: return WithinRange(aValue, 0, 255);
    case zbtWord16: return WithinRange(aValue, 0, 65535);
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev: return WithinRange(aValue, 0, 4294967295LL);
    case zbtInt8: return WithinRange(aValue, -128, 127);
    case zbtInt16: return WithinRange(aValue, -32768, 32767);
    case zbtInt32: return WithinRange(aValue, -2147483648LL, 2147483647LL);
    case zbtInt64: return kIntegerActuals.Contains(aActual);
    case zbtSingle:
    case zbtDouble:
    case zbtExtended:
    case zbtCurrency:
    case zbtBCD:
    case zbtFmtBCD: return kNumericActuals.Contains(aActual);
    case zbtBlob:
    case zbtBlobGraphic:
    case zbtByteArray: return kBinaryTypes.Contains(aActual);
    case zbtChar:
    case zbtWideChar:
    case zbtBlobMemo:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
    case zbtBlobWideMemo: return kCharacterTypes.Contains(aActual);
    default: return false;
  }
}

void CheckArgumentType(TzbFieldType aFormal, TzbFieldType aActual, const std::string& aLocation,
                       const std::string& aExpression, const Variant& aValue) {
  if (!Accepts(aFormal, aActual, aValue))
    throw EzbInternalSQLException("Type mismatch between formal and actual argument%s (expression: \"%s\")",
                                  {aLocation, aExpression});
}

// The data access the calling routine allows; a batch allows all.
TzbSqlAccessIndicator CallerSqlAccess(const TzbSqlNode& aNode) {
  for (const TzbSqlNode* node = aNode.Parent(); node; node = node->Parent()) {
    if (const auto* function = dynamic_cast<const TzbSqlCREATEFUNC*>(node))
      return function->FCharacteristics.SqlAccess;
    if (const auto* procedure = dynamic_cast<const TzbSqlCREATEPROC*>(node))
      return procedure->FCharacteristics.SqlAccess;
  }
  return saModifiesData;
}

void CheckSqlAccess(const TzbSqlNode& aNode, TzbSqlAccessIndicator aTarget) {
  if (CallerSqlAccess(aNode) < aTarget)
    throw EzbInternalSQLException(
        std::string("You only call procedures and functions with SQL Data access lower or equal to that of the "
                    "calling scope"));
}

void CheckArgumentCount(int32_t aDeclared, int32_t aActual, const std::string& aLocation) {
  if (aDeclared != aActual)
    throw EzbInternalSQLException(
        "Argument count mismatch between declaration (stored procedure: %d) and use (call statement:%d) %s",
        {aDeclared, aActual, aLocation});
}

// One slot per argument, every value checked before anything runs; nil
// without arguments. aFormal gives the definition of position i.
template <class TFormal>
TzbIntf<IzbTypedVariantList> BuildArguments(TzbSqlExecStatement& aNode, TzbSqlContext* aContext,
                                            const std::string& aLocation, TFormal aFormal) {
  const int32_t count = aNode.ExecParmCount();
  if (count == 0) return TzbIntf<IzbTypedVariantList>();
  TzbIntf<IzbTypedVariantList> list = zbCreateTypedVariantList(count);
  for (int32_t i = 0; i < count; ++i) {
    const TzbSqlParmDef& formal = *aFormal(i);
    TzbSqlSimpleExpression* actual = aNode.GetParm(i)->ValueExp();
    if (!actual) continue;
    std::string local;
    if (actual->IsLocalVariable(aContext, local)) {
      if (formal.Mode == pmOut) {
        list->SetValue(i, Variant::Null(), nullptr, formal.DataType, 0);
        continue;
      }
      const Variant value = aContext->GetValue(local);
      const TzbFieldType type = actual->GetType(aContext);
      CheckArgumentType(formal.DataType, type, aLocation, actual->ToString(), value);
      list->SetValue(i, value, aContext->LookUpLocalLocaleDesc(local), type, 0);
    } else {
      const Variant value = actual->GetValue(aContext);
      const TzbFieldType type = actual->GetType(aContext);
      CheckArgumentType(formal.DataType, type, aLocation, actual->ToString(), value);
      list->SetValue(i, value, actual->GetLocaleDesc(aContext), type, 0);
    }
  }
  return list;
}

}  // namespace

// --- Call depth --------------------------------------------------------------

namespace {

std::atomic<int32_t> sPSMCallMaxDepth{zbSqlDefaultMaxCallDepth};
thread_local int32_t tPSMCallDepth = 0;

}  // namespace

int32_t zbSqlMaxCallDepth() noexcept { return sPSMCallMaxDepth.load(std::memory_order_relaxed); }

void zbSqlSetMaxCallDepth(int32_t aDepth) noexcept {
  sPSMCallMaxDepth.store(std::clamp(aDepth, 1, zbSqlMaxCallDepthCeiling), std::memory_order_relaxed);
}

TzbSqlCallLevel::TzbSqlCallLevel(const char* aKind, const std::string& aName) {
  const int32_t limit = zbSqlMaxCallDepth();
  if (tPSMCallDepth >= limit)
    throw EzbSqlPSMException(zbErr::NotSupported, "Routine calls and views nested more than %d levels deep (%s%s)",
                             {limit, std::string(aKind), aName.empty() ? std::string() : " " + aName});
  ++tPSMCallDepth;
}

TzbSqlCallLevel::~TzbSqlCallLevel() { --tPSMCallDepth; }

// --- CALL ----------------------------------------------------------------------

TzbSqlExecStatement::~TzbSqlExecStatement() { Clear(); }

void TzbSqlExecStatement::Clear() noexcept {
  FParmList.Clear();
  fTargetProc.reset();
  fTargetFunc = TzbIntf<TzbSqlAbstractFunc>();
  SetResultTable(nullptr);
  fHaveData = false;
}

void TzbSqlExecStatement::SetResultTable(TzbSqlTableProxy* aTable) noexcept {
  if (fResultTable && fResultTable->OwnerObject() == this) {
    fResultTable->SetOwner(nullptr);
    delete fResultTable;
  }
  fResultTable = aTable;
}

void TzbSqlExecStatement::Unbind() {
  FParmList.Unbind();
  std::unique_ptr<TzbSqlRootNode> procedure = std::move(fTargetProc);
  TzbIntf<TzbSqlAbstractFunc> function = std::move(fTargetFunc);
  fTargetFunc = TzbIntf<TzbSqlAbstractFunc>();
}

TzbSqlDatabaseProxy* TzbSqlExecStatement::TargetDatabase() {
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  return own->GetDatabase(DatabaseNameStr());
}

TzbSqlCREATEPROC* TzbSqlExecStatement::TargetProc() {
  TzbSqlDatabaseProxy* database = TargetDatabase();
  if (fTargetProc) return static_cast<TzbSqlCREATEPROC*>(fTargetProc.get());
  const std::string name = ProcNameStr();
  TzbSqlPSMDictionary* routines = database ? database->PsmDictionary() : nullptr;
  if (!routines) throw EzbInternalSQLException("A stored procedure with the name %s does not exist", {name});
  std::unique_ptr<TzbSqlRootNode> node = routines->StoredProcsResolver().LoadProcedure(database, name, this, false);
  auto* procedure = dynamic_cast<TzbSqlCREATEPROC*>(node.get());
  if (!procedure)
    throw EzbInternalSQLException(std::string("Only proper stored procedures may be invoked using the CALL construct"));
  CheckSqlAccess(*this, procedure->FCharacteristics.SqlAccess);
  procedure->SetDatabase(database);
  procedure->SetParent(this);
  fTargetProc = std::move(node);
  return procedure;
}

TzbSqlAbstractFunc* TzbSqlExecStatement::TargetFunc() {
  TzbSqlDatabaseProxy* database = TargetDatabase();
  if (fTargetFunc) return fTargetFunc.Get();
  TzbBaseSqlFunctionResolver* hub = database ? database->FunctionResolverHub() : nullptr;
  TzbBaseSqlFunctionResolver* storage = nullptr;
  TzbSqlFuncRef found = hub ? hub->LookupFunction(ProcNameStr(), this, storage) : TzbSqlFuncRef();
  if (!found) throw EzbInternalSQLException("Unknown function:\"%s\"", {ProcNameStr()});
  if (auto* stored = dynamic_cast<TzbSqlCREATEFUNC*>(found.Get())) {
    CheckSqlAccess(*this, stored->FCharacteristics.SqlAccess);
    stored->SetDatabase(database);
    stored->SetParent(this);
    while (stored->Simplify()) {
    }
  } else {
    // The other kinds are refused by the run; their nodes do not simplify.
    found->SetParent(this);
  }
  fTargetFunc = found;
  return fTargetFunc.Get();
}

uint32_t TzbSqlExecStatement::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                                      int32_t& aRecordsRead, int32_t& aRowsAffected) {
  if (!aContext) zbAssertionFailure(__FILE__, __LINE__);
  TzbSqlNodeUse use(*this);
  return FFunctionCall ? ExecuteFunction(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected)
                       : ExecuteProcedure(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

uint32_t TzbSqlExecStatement::ExecuteProcedure(TzbSqlContext* aContext, bool& aLiveResult,
                                               TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                                               int32_t& aRowsAffected) {
  TzbSqlCREATEPROC& target = *TargetProc();
  const std::string location = ProcName.Location();
  const int32_t count = ExecParmCount();
  CheckArgumentCount(target.ProcParmCount(), count, location);
  TzbIntf<IzbTypedVariantList> arguments =
      BuildArguments(*this, aContext, location, [&](int32_t i) { return target.GetParm(i); });
  const uint32_t result =
      target.ExecuteBody(aContext, arguments.Get(), aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  if (!arguments) return result;

  // Every target is found before any is assigned, so an unknown column
  // leaves all of them as they were.
  struct TCopy {
    int32_t Slot;
    std::string Local;
    TzbSqlFieldProxy* Field;
  };
  std::vector<TCopy> copies;
  for (int32_t i = 0; i < count; ++i) {
    const TzbSqlParmMode mode = target.GetParm(i)->Mode;
    if (mode != pmOut && mode != pmInOut) continue;
    TzbSqlSimpleExpression* actual = GetParm(i)->ValueExp();
    if (!actual) continue;
    std::string local;
    if (actual->IsLocalVariable(aContext, local)) {
      copies.push_back({i, local, nullptr});
      continue;
    }
    const std::string text = zbSqlTrimmed(actual->ToString());
    const size_t dot = text.find('.');
    const std::string table = dot == std::string::npos ? std::string() : text.substr(0, dot);
    const std::string column = dot == std::string::npos ? text : text.substr(dot + 1);
    bool outer = false;
    TzbSqlFieldProxy* field =
        Parent() ? Parent()->BindColumn(aContext, false, "", table, column, location, nullptr, bsNormal, outer, true)
                 : nullptr;
    if (!field) throw EzbInternalSQLException("Unknown column:%s%s", {text, location});
    copies.push_back({i, std::string(), field});
  }
  for (const TCopy& copy : copies) {
    const Variant value = arguments->GetValue(copy.Slot);
    if (copy.Field)
      copy.Field->SetValue(value, false, true);
    else
      aContext->SetValue(copy.Local, value, nullptr);
  }
  return result;
}

uint32_t TzbSqlExecStatement::ExecuteFunction(TzbSqlContext* aContext, bool& aLiveResult,
                                              TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                                              int32_t& aRowsAffected) {
  TzbSqlNodeUse use(*this);
  TzbSqlAbstractFunc* target = TargetFunc();
  const std::string location = ProcName.Location();
  auto* stored = dynamic_cast<TzbSqlCREATEFUNC*>(target);
  if (!stored) throw EzbSqlPSMException(std::string("Only functions returning cursors may be called this way"));
  CheckArgumentCount(stored->GetArgCount(), ExecParmCount(), location);
  TzbIntf<IzbTypedVariantList> arguments =
      BuildArguments(*this, aContext, location, [&](int32_t i) { return stored->GetParm(i); });
  return stored->ExecuteBody(aContext, arguments.Get(), aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

TzbSqlTableProxy* TzbSqlExecStatement::GetResultTable(TzbSqlContext* aContext) {
  if (fHaveData) return fResultTable;
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  const uint32_t code = Execute(aContext, live, cursor, read, affected);
  if (code != 0) {
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    throw EzbSqlDatabaseProxyException(static_cast<int32_t>(code));
  }
  if (cursor)
    SetResultTable(zbNew<TzbSqlTableProxy>(this, Database(), static_cast<TzbSqlAbstractCursor*>(cursor), "", "",
                                           somReadOnly, false));
  fHaveData = true;
  return fResultTable;
}
