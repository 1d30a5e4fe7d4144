// A stored function at work: CREATE FUNCTION's checks and store, and the
// three ways a stored function runs (inside an expression, as a table, as a
// statement). Copying, comparing and streaming the node live with the other
// routines in zbsqlDataDefRoutines.cpp.
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/access/zbsqlTableProxy.h"

namespace {

constexpr const char* kResultName = "$$RESULT$$";

// Names the cursor of a query called for its value. Only the text's shape
// matters to a caller; a count shows no heap address.
std::atomic<uint64_t> sEncapsulatedCursors{0};

std::string EncapsulatedCursorText() {
  const uint64_t number = sEncapsulatedCursors.fetch_add(1, std::memory_order_relaxed) + 1;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016" PRIX64, number);
  return std::string("$$ENCAPSULATED$$CURSOR") + digits;
}

// What the RETURN statements of a block body say, at any depth of its IF,
// ELSEIF and loop blocks.
struct TReturns {
  bool Seen = false;
  bool AllQueries = false;
};

TReturns ScanReturns(TzbSqlStatementBlock& aBlock, const std::string& aName) {
  TReturns returns;
  aBlock.Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        auto* statement = dynamic_cast<TzbSqlRETURN*>(aNode);
        if (!statement) return;
        if (!statement->FCondExp && !statement->FSelect)
          throw EzbSqlPSMException("Semantic error: Return of function \"%s\" must return a value", {aName});
        const bool query = statement->FSelect != nullptr;
        returns.AllQueries = returns.Seen ? returns.AllQueries && query : query;
        returns.Seen = true;
      },
      nullptr, false);
  return returns;
}

// The cursor a body leaves behind, freed on every path unless taken.
struct TCursorHold {
  TzbAbstractCursor* Cursor = nullptr;
  ~TCursorHold() {
    if (Cursor) TzbAbstractServerObject::FreeObject(Cursor);
  }
  TzbAbstractCursor* Take() noexcept {
    TzbAbstractCursor* cursor = Cursor;
    Cursor = nullptr;
    return cursor;
  }
};

void RaiseOnCode(uint32_t aCode) {
  if (aCode != 0) throw EzbSqlDatabaseProxyException(static_cast<int64_t>(aCode));
}

// A USE inside the body lasts until the call ends.
class TDefaultDatabaseKeep {
 public:
  explicit TDefaultDatabaseKeep(TzbSqlDatabaseProxy* aProxy)
      : fProxy(aProxy), fName(aProxy ? aProxy->DefaultDatabaseStr() : std::string()) {}
  ~TDefaultDatabaseKeep() {
    if (fProxy) fProxy->SetDefaultDatabaseName(fName);
  }
  TDefaultDatabaseKeep(const TDefaultDatabaseKeep&) = delete;
  TDefaultDatabaseKeep& operator=(const TDefaultDatabaseKeep&) = delete;

 private:
  TzbSqlDatabaseProxy* fProxy;
  std::string fName;
};

class TMainScope {
 public:
  explicit TMainScope(TzbSqlContext& aContext) : fContext(aContext) {
    fContext.PushExecScope(std::make_unique<TzbSqlExecScope>(estMainBlock));
  }
  ~TMainScope() { fContext.PopExecScope(); }
  TMainScope(const TMainScope&) = delete;
  TMainScope& operator=(const TMainScope&) = delete;

 private:
  TzbSqlContext& fContext;
};

TDateTime StartOf(TzbSqlContext* aContext) { return aContext ? aContext->StartDateTime() : 0; }

TzbLocaleDescriptor* LocaleOf(TzbSqlContext* aContext) {
  return aContext ? aContext->DefaultStringLiteralLocale() : nullptr;
}

}  // namespace

uint32_t TzbSqlCREATEFUNC::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("CREATE FUNCTION not supported in no processing mode"));
  zbSqlCheckRoutineAccess(*this, FCharacteristics);
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  zbSqlCheckStoredCodeRights(own, FSource, {FBlock.get(), FValueExp.get(), FSelect.get()}, false, "function",
                             FuncNameStr());
  TzbSqlDatabaseProxy* target = own->GetDatabase(DatabaseNameStr());
  TzbSqlPSMDictionary* routines = target ? target->PsmDictionary() : nullptr;
  if (!routines) throw EzbSqlPSMException(std::string("No stored procedure table exists for this database"));
  TzbSqlPSMDictionaryHold hold(*routines);
  const std::string name = FuncNameStr();
  if (routines->FunctionExists(name))
    throw EzbSqlPSMException("A function with the name %s already exists", {name});
  if (routines->ProcedureExists(name))
    throw EzbSqlPSMException("A procedure with the name %s already exists", {name});
  if (FBlock) {
    const TReturns returns = ScanReturns(*FBlock, name);
    bool standAlone = false;
    for (int32_t i = 0; i < FBlock->StatementCount(); ++i)
      if (auto* query = dynamic_cast<TzbSqlTableExp*>(FBlock->Statement(i)); query && !query->IsSelectInto())
        standAlone = true;
    if (!returns.Seen) throw EzbSqlPSMException("Semantic error: Function \"%s\" must return a value", {name});
    if (FIsTableFunction != returns.AllQueries)
      throw EzbSqlPSMException("Semantic error on function \"%s\" : Type mismatch between RETURNS and RETURN statement",
                               {name});
    if (standAlone)
      throw EzbSqlPSMException(
          "Semantic error on function \"%s\" : Stand-alone table expressions cannot appear in functions", {name});
  } else if (FIsTableFunction != (FSelect != nullptr)) {
    throw EzbSqlPSMException("Semantic error on function \"%s\" : Type mismatch between RETURNS and RETURN statement",
                             {name});
  }
  routines->StoredProcsResolver().StoreGlobalFunction(target, name, DescriptionStr(), FSource, *this);
  return 0;
}

bool TzbSqlCREATEFUNC::ReturnsTable() {
  if (!FBlock) return FSelect != nullptr;
  const TReturns returns = ScanReturns(*FBlock, FuncNameStr());
  return returns.Seen && returns.AllQueries;
}

TzbFastStringListIC& TzbSqlCREATEFUNC::BuildLocalList() {
  if (fLocals) return *fLocals;
  auto locals = zbDataDefDetail::RoutineLocals(fParms, FBlock.get());
  auto result = std::make_unique<TzbSqlParmDef>();
  result->NameStr = kResultName;
  result->Mode = pmOut;
  result->DefaultType = dtNull;
  result->Decimals = ReturnDecimals();
  result->Size = GetReturnSize();
  switch (ReturnTypeType()) {
    case rttExplicit:
      result->DataType = ReturnType();
      break;
    case rttAsArg1x:
    case rttAsArg2x: {
      const int32_t index = ReturnTypeType() == rttAsArg1x ? 0 : 1;
      if (ParmCount() <= index) zbAssertionFailure(__FILE__, __LINE__);
      result->DataType = GetParm(index)->DataType;
      break;
    }
    default:
      throw EzbSqlPSMException(std::string("not impl"));
  }
  if (locals->IndexOf(result->NameStr) < 0) locals->AddObject(result->NameStr, result.get());
  FResultDef = std::move(result);
  fLocals = std::move(locals);
  return *fLocals;
}

Variant TzbSqlCREATEFUNC::GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext* aContext) {
  const TzbSqlCallLevel level("function", FuncNameStr());
  TzbSqlContext context(aContext ? aContext->DatabaseProxy() : Database(), StartOf(aContext), LocaleOf(aContext));
  const TzbSqlStoredCodeScope rights(FCodeRights, context.DatabaseProxy());
  if (aContext) context.ExecDirect = aContext->ExecDirect;
  TDefaultDatabaseKeep keep(Database());
  context.DefineLocals(BuildLocalList());
  bool nullArgument = false;
  // A parameter's own locale stands in for an argument without one.
  std::vector<std::unique_ptr<TzbLocaleDescriptor>> locales;
  const int32_t count = ParmCount();
  if (aArgs)
    for (int32_t i = 0; i < count && i < aArgs->GetCount(); ++i) {
      const TzbSqlParmDef& parm = *fParms[static_cast<size_t>(i)];
      const Variant value = aArgs->GetValue(i);
      if (value.IsNull()) nullArgument = true;
      TzbLocaleDescriptor* locale = aArgs->GetLocale(i);
      if (!locale && parm.Locale != 0) {
        locales.push_back(std::make_unique<TzbLocaleDescriptor>(nullptr));
        locales.back()->SetLocale(parm.Locale);
        locale = locales.back().get();
      }
      context.SetValue(parm.NameStr, value, locale);
    }
  if (nullArgument && FCharacteristics.NullBehavior == nbNullOnNull) return Variant::Null();
  if (FBlock) {
    bool live = false;
    TCursorHold cursor;
    int32_t read = 0, affected = 0;
    {
      TMainScope scope(context);
      FBlock->Unbind();
      RaiseOnCode(FBlock->Execute(&context, live, cursor.Cursor, read, affected));
    }
    return context.GetValue(kResultName);
  }
  if (auto* value = dynamic_cast<TzbSqlCondExp*>(FValueExp.get())) {
    // A Null operand gives a Null value, as RETURN's does.
    const bool allowNull = context.AllowNull;
    context.AllowNull = true;
    Variant result = value->GetValue(&context);
    context.AllowNull = allowNull;
    return result;
  }
  if (auto* query = dynamic_cast<TzbSqlRootNode*>(FSelect.get())) {
    bool live = false;
    TCursorHold cursor;
    int32_t read = 0, affected = 0;
    // In the call's own context, where the parameters are.
    RaiseOnCode(query->Execute(&context, live, cursor.Cursor, read, affected));
    return Variant(EncapsulatedCursorText());
  }
  return Variant::Null();
}

uint32_t TzbSqlCREATEFUNC::ExecuteBody(TzbSqlContext* aContext, IzbTypedVariantList* aArgs, bool& aLiveResult,
                                       TzbAbstractCursor*& aCursor, int32_t& aRecordsRead, int32_t& aRowsAffected) {
  TzbSqlNodeUse use(*this);
  const TzbSqlCallLevel level("function", FuncNameStr());
  TzbSqlContext context(Database(), StartOf(aContext), LocaleOf(aContext));
  const TzbSqlStoredCodeScope rights(FCodeRights, Database());
  if (aContext) context.ExecDirect = aContext->ExecDirect;
  TDefaultDatabaseKeep keep(Database());
  context.DefineLocals(BuildLocalList());
  bool nullArgument = false;
  if (aArgs)
    for (int32_t i = 0; i < ParmCount() && i < aArgs->GetCount(); ++i) {
      const Variant value = aArgs->GetValue(i);
      if (value.IsNull()) nullArgument = true;
      context.SetValue(fParms[static_cast<size_t>(i)]->NameStr, value, nullptr);
    }
  if (nullArgument && FCharacteristics.NullBehavior == nbNullOnNull) {
    if (aCursor) TzbAbstractServerObject::FreeObject(aCursor);
    aCursor = nullptr;
    aLiveResult = false;
    return 0;
  }
  if (FBlock) {
    TMainScope scope(context);
    return FBlock->Execute(&context, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  }
  if (auto* value = dynamic_cast<TzbSqlCondExp*>(FValueExp.get())) {
    // Evaluated for its failures; the value is no status and goes.
    context.AllowNull = true;
    value->GetValue(&context);
    return 0;
  }
  if (auto* query = dynamic_cast<TzbSqlRootNode*>(FSelect.get())) {
    aLiveResult = false;
    return query->Execute(&context, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  }
  return 0;
}

TzbSqlTableProxy* TzbSqlCREATEFUNC::GetResultTable(TzbSqlContext* aContext, IzbTypedVariantList* aArgs) {
  const TzbSqlCallLevel level("function", FuncNameStr());
  ReleaseResultTable();
  TzbSqlContext context(Database(), StartOf(aContext), LocaleOf(aContext));
  const TzbSqlStoredCodeScope rights(FCodeRights, Database());
  if (aContext) context.ExecDirect = aContext->ExecDirect;
  context.DefineLocals(BuildLocalList());
  if (aArgs)
    for (int32_t i = 0; i < ParmCount() && i < aArgs->GetCount(); ++i)
      context.SetValue(fParms[static_cast<size_t>(i)]->NameStr, aArgs->GetValue(i), nullptr);
  bool live = false;
  TCursorHold cursor;
  int32_t read = 0, affected = 0;
  uint32_t code = 0;
  if (FBlock) {
    TMainScope scope(context);
    code = FBlock->Execute(&context, live, cursor.Cursor, read, affected);
  } else if (FValueExp) {
    throw EzbInternalSQLException(std::string("Invalid function call"));
  } else if (auto* query = dynamic_cast<TzbSqlRootNode*>(FSelect.get())) {
    code = query->Execute(&context, live, cursor.Cursor, read, affected);
  }
  RaiseOnCode(code);
  if (!cursor.Cursor) return nullptr;
  auto* rows = dynamic_cast<TzbSqlAbstractCursor*>(cursor.Cursor);
  if (!rows) throw EInvalidCast("a function's query gave no SQL cursor");
  cursor.Take();
  fResultTable = zbNew<TzbSqlTableProxy>(this, Database(), rows, "", "", somReadOnly, false);
  fResultTable->AddDestroyNotifification(this, [this](TzbSqlTableProxy* aSender) { RequestDestroy(aSender); });
  return fResultTable;
}

void TzbSqlCREATEFUNC::RequestDestroy(TzbSqlTableProxy* aSender) noexcept {
  if (aSender == fResultTable) fResultTable = nullptr;
}

void TzbSqlCREATEFUNC::ReleaseResultTable() noexcept {
  TzbSqlTableProxy* table = fResultTable;
  fResultTable = nullptr;
  if (!table) return;
  table->RemoveDestroyNotifification(this);
  if (table->OwnerObject() == this) {
    table->SetOwner(nullptr);
    delete table;
  }
}

void TzbSqlCREATEFUNC::SetDatabase(TzbSqlDatabaseProxy* aDatabase) {
  TzbSqlAbstractFunc::SetDatabase(aDatabase);
  if (FBlock) FBlock->SetDatabase(aDatabase);
  if (auto* query = dynamic_cast<TzbSqlRootNode*>(FSelect.get())) query->SetDatabase(aDatabase);
}
