// Field references: names, arguments, text and stream, and what binding
// makes of a name (function, local variable, column, external column), with
// the type checks that come with it and the reference's value.
#include "sql/expr/zbsqlBaseFieldRef.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/tree/zbsqlAskedQuery.h"

// --- TzbSqlFieldRef ----------------------------------------------------------

namespace {

// The names known to be no function while a lookup scope is open, with the
// hub that answered.
thread_local std::set<std::pair<const void*, std::string>>* tBaseFieldRefNoFunctions = nullptr;

[[noreturn]] void BaseFieldRefAssertionFailure(int aLine) { zbAssertionFailure("zbsqlBaseFieldRef", aLine); }

std::string Trim(const std::string& aText) {
  const size_t first = aText.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return aText.substr(first, aText.find_last_not_of(' ') - first + 1);
}

bool SameTextLocale(const std::string& a, const std::string& b) {
  return zbCompareTextLocale(a, b) == 0;
}

bool SameTextAscii(const std::string& a, const std::string& b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return upper(x) == upper(y); });
}

bool IsIn(TzbFieldType aType, std::initializer_list<TzbFieldType> aTypes) {
  return std::find(aTypes.begin(), aTypes.end(), aType) != aTypes.end();
}

bool IsCharType(TzbFieldType aType) {
  return IsIn(aType, {zbtChar, zbtWideChar, zbtBlobMemo, zbtShortString, zbtNullString,
                      zbtWideString, zbtBlobWideMemo});
}

bool IsNumberType(TzbFieldType aType) {
  return (aType >= zbtByte && aType <= zbtCurrency) || aType == zbtBCD || aType == zbtFmtBCD;
}

// An argument is a value expression; a factor (as tests and special forms
// hand in) answers the same questions.
TzbSqlSimpleExpression* AsExpression(TzbSqlNode* aArg) {
  return dynamic_cast<TzbSqlSimpleExpression*>(aArg);
}

Variant ArgValue(TzbSqlNode* aArg, TzbSqlContext* aContext) {
  if (auto* expression = AsExpression(aArg)) return expression->GetValue(aContext);
  if (auto* factor = dynamic_cast<TzbSqlFac*>(aArg)) return factor->GetValue(aContext);
  TzbSqlNode::NotImplementedError(aArg->ClassName() + ".GetValue");
}

TzbLocaleDescriptor* ArgLocale(TzbSqlNode* aArg, TzbSqlContext* aContext) {
  if (auto* expression = AsExpression(aArg)) return expression->GetLocaleDesc(aContext);
  if (auto* factor = dynamic_cast<TzbSqlFac*>(aArg)) return factor->GetLocaleDesc(aContext);
  return nullptr;
}

// Asks aQuestion of a value-expression argument; other nodes answer aDefault.
template <class F>
bool AskExpression(TzbSqlNode* aArg, bool aDefault, F aQuestion) {
  auto* expression = AsExpression(aArg);
  return expression ? aQuestion(*expression) : aDefault;
}

}  // namespace

TzbSqlFieldRef::TzbSqlFieldRef(TzbSqlNode* aOwner) : TzbSqlNode(aOwner) {}

TzbSqlFieldRef::~TzbSqlFieldRef() {
  ClearArgs();
  ReleaseFunction();
}

void TzbSqlFieldRef::ClearArgs() {
  std::vector<std::unique_ptr<TzbSqlNode>> args;
  args.swap(sfrArgs);
  sfrHasArgs = false;
}

void TzbSqlFieldRef::ReleaseFunction() {
  // The node is counted: a stored function loaded for this reference goes
  // with its last holder, a shared built-in stays with its list.
  sfrFunction.Reset();
  sfrArgValues.Reset();
}

void TzbSqlFieldRef::SetFieldName(PTokenRecord aToken) {
  sfrFieldName = aToken;
  sfrFieldNameStr.clear();
}

std::string TzbSqlFieldRef::FieldNameStr() const {
  if (!sfrFieldNameStr.empty() || !sfrFieldName) return sfrFieldNameStr;
  sfrFieldNameStr = zbTokenName(sfrFieldName);
  const std::string raw = zbTokenText(sfrFieldName);
  const size_t start = raw.find_first_not_of(' ');
  const size_t quote = start == std::string::npos ? std::string::npos : raw.find('"', start);
  if (quote != std::string::npos && quote + 1 != raw.size()) sfrQuoted = true;
  return sfrFieldNameStr;
}

void TzbSqlFieldRef::SetFieldNameStr(const std::string& aText) {
  if (aText == FieldNameStr()) return;
  sfrFieldNameStr = aText;
  sfrQuoted = Trim(aText).rfind('"', 0) == 0;
  sfrFieldName = nullptr;
}

std::string TzbSqlFieldRef::DatabaseNameStr() const {
  std::string name = DatabaseName.Str();
  if (name.empty() && TableNameStr().empty())
    if (TzbSqlDatabaseProxy* database = StatementDatabase()) name = database->DefaultDatabaseName();
  return name;
}

bool TzbSqlFieldRef::Quoted() const {
  if (sfrFieldName) return Trim(zbTokenText(sfrFieldName)).rfind('"', 0) == 0;
  return sfrQuoted;
}

std::string TzbSqlFieldRef::LocationStr() const { return zbTokenLocation(sfrFieldName); }

void TzbSqlFieldRef::AddArg(std::unique_ptr<TzbSqlNode> aArg) {
  sfrHasArgs = true;
  if (aArg) sfrArgs.push_back(std::move(aArg));
}

TzbSqlNode* TzbSqlFieldRef::GetArg(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= ArgCount())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return sfrArgs[static_cast<size_t>(aIndex)].get();
}

std::string TzbSqlFieldRef::GetTitle(bool aQualified, bool aQuoted) const {
  std::string table = TableNameStr();
  std::string name = FieldNameStr();
  if (aQuoted) {
    auto quote = [](std::string& aPart) {
      if (zbSqlIsReservedWord(aPart) || zbSqlNeedsQuotes(aPart)) aPart = "\"" + aPart + "\"";
    };
    quote(table);
    quote(name);
  }
  if (aQualified && !table.empty()) return name.empty() ? table + ".*" : table + "." + name;
  return name;
}

TzbSqlDatabaseProxy* TzbSqlFieldRef::StatementDatabase() const {
  return Owner() ? Owner()->Database() : nullptr;
}

// --- Resolution ----------------------------------------------------------------

TzbSqlFunctionLookupScope::TzbSqlFunctionLookupScope() : fOutermost(!tBaseFieldRefNoFunctions) {
  if (fOutermost) tBaseFieldRefNoFunctions = new std::set<std::pair<const void*, std::string>>();
}

TzbSqlFunctionLookupScope::~TzbSqlFunctionLookupScope() {
  if (!fOutermost) return;
  delete tBaseFieldRefNoFunctions;
  tBaseFieldRefNoFunctions = nullptr;
}

TzbSqlFuncRef TzbSqlFieldRef::LookupFunction(TzbBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  TzbSqlDatabaseProxy* proxy = StatementDatabase();
  TzbSqlDatabaseProxy* database = proxy ? proxy->GetDatabase(DatabaseNameStr()) : nullptr;
  TzbBaseSqlFunctionResolver* hub = database ? database->FunctionResolverHub() : nullptr;
  if (!hub) hub = zbSqlServerWideResolverHub();
  const std::string name = FieldNameStr();
  if (tBaseFieldRefNoFunctions && tBaseFieldRefNoFunctions->count({hub, name})) return TzbSqlFuncRef();
  TzbSqlFuncRef found = hub->LookupFunction(name, this, aStorage);
  if (!found && tBaseFieldRefNoFunctions) tBaseFieldRefNoFunctions->emplace(hub, name);
  return found;
}

void TzbSqlFieldRef::CheckArgumentType(TzbSqlContext* aContext, TzbSqlParmDef& aParm,
                                       int32_t aIndex) {
  TzbSqlNode* arg = GetArg(aIndex);
  // A NULL argument takes the parameter's type.
  if (AskExpression(arg, false, [](TzbSqlSimpleExpression& e) { return e.IsNullLiteral(); })) return;
  const TzbFieldType formal = aParm.DataType;
  const TzbFieldType actual = arg->GetType(aContext);
  if (formal == actual) return;
  bool accepted;
  if (IsIn(formal,
           {zbtByte, zbtWord16, zbtWord32, zbtInt8, zbtInt16, zbtInt32, zbtAutoInc, zbtRecRev}))
    accepted = true;
  else if (formal == zbtInt64)
    accepted = IsIn(actual, {zbtByte, zbtWord16, zbtWord32, zbtInt8, zbtInt16, zbtInt32, zbtInt64});
  else if (IsIn(formal, {zbtSingle, zbtDouble, zbtExtended, zbtCurrency, zbtBCD, zbtFmtBCD}))
    accepted = IsIn(actual, {zbtInt8, zbtInt16, zbtInt32, zbtInt64, zbtSingle, zbtDouble,
                             zbtExtended, zbtCurrency, zbtBCD, zbtFmtBCD});
  else if (IsCharType(formal))
    accepted = IsCharType(actual);
  else if (IsIn(formal, {zbtBlob, zbtBlobGraphic, zbtByteArray}))
    accepted = IsIn(actual, {zbtBlob, zbtBlobGraphic, zbtByteArray});
  else
    accepted = false;
  if (!accepted)
    throw EzbInternalSQLException("Type mismatch between formal and actual argument" +
                                  LocationStr() + " (expression: \"" + arg->ToString() + "\")");
}

void TzbSqlFieldRef::ResolveType(TzbSqlContext* aContext, bool aRaiseExceptions) {
  if (sfrTypeKnown) return;
  const std::string name = FieldNameStr();
  // The location counts lines from the statement's start: only an error
  // pays for it, or binding a long statement grows with its square.
  sfrIsOuterReference = false;
  sfrExternalIndex = -1;
  sfrIsLocalVar = false;
  ReleaseFunction();

  // 1. A function by name: its checks always raise.
  TzbSqlFuncRef function;
  TzbFieldType funcType = zbtBoolean;
  int32_t funcSize = 0, funcDecimals = 0;
  if (TableNameStr().empty() && !Quoted() && !sfrAddedByWildcard) {
    TzbBaseSqlFunctionResolver* storage = nullptr;
    function = LookupFunction(storage);
    if (function) {
      const bool stored = !dynamic_cast<TzbSqlBuiltinFunc*>(function.Get());
      sfrLocaleDesc = function->GetLocaleDesc(aContext);
      if (function->ArgCount() != ArgCount())
        throw EzbInternalSQLException(
            "Incorrect number of arguments between declaration and use:" + name + LocationStr());
      if (stored) {
        const int32_t checked = std::min(function->ParmCount(), ArgCount());
        for (int32_t i = 0; i < checked; ++i) CheckArgumentType(aContext, *function->GetParm(i), i);
      }
      switch (function->ReturnTypeType()) {
        case rttExplicit:
          funcType = function->ReturnType();
          funcSize = function->ReturnSize();
          funcDecimals = function->ReturnDecimals();
          break;
        case rttAsArg1x:
        case rttAsArg2x: {
          const int32_t index = function->ReturnTypeType() == rttAsArg1x ? 0 : 1;
          if (ArgCount() <= index) BaseFieldRefAssertionFailure(__LINE__);
          TzbSqlNode* arg = GetArg(index);
          funcType = arg->GetType(aContext);
          funcSize = arg->GetSize(aContext);
          funcDecimals = arg->GetDecimals(aContext);
          break;
        }
        default:
          throw EzbInternalSQLException(std::string("not impl"));
      }
      sfrType = funcType;
      sfrSize = funcSize;
      sfrDecimals = funcDecimals;
      sfrFunctionType = storage ? storage->FunctionType() : zbsft_Internal;
      if (sfrFunctionType != zbsft_Internal) {
        sfrFunction = std::move(function);
        sfrTypeKnown = true;
        return;
      }
    }
  }

  // 2. A local variable, remembered until a column has had its chance.
  bool wasLocal = false;
  if (aContext && Trim(TableNameStr()).empty()) {
    TzbSqlParmDef* definition = nullptr;
    if (aContext->LookUpLocal(name, definition) && definition) {
      sfrType = definition->DataType;
      sfrSize = definition->Size;
      sfrDecimals = definition->Decimals;
      wasLocal = true;
    }
  }
  const TzbFieldType localType = sfrType;
  const int32_t localSize = sfrSize, localDecimals = sfrDecimals;
  sfrTypeKnown = true;

  try {
    // 3. A column beats a local variable and a built-in function.
    if (TzbSqlFieldProxy* field = GetField(aContext, true)) {
      sfrType = field->GetType();
      sfrSize = field->GetSize();
      sfrDecimals = field->GetDecimals();
      return;
    }
    // 4. An external column beats a built-in function and a local.
    if (aContext && aContext->ExternalColumnResolver) {
      const int32_t index =
          aContext->ExternalColumnResolver(name, sfrType, sfrSize, sfrDecimals, sfrLocaleDesc);
      if (index != -1) {
        sfrExternalIndex = index;
        return;
      }
    }
    // 5. A built-in function beats a local; its own result type counts.
    if (function) {
      sfrFunction = std::move(function);
      sfrType = funcType;
      sfrSize = funcSize;
      sfrDecimals = funcDecimals;
      return;
    }
    if (wasLocal) {
      sfrIsLocalVar = true;
      return;
    }
    if (aRaiseExceptions) UnresolvedIdentifierError(TableNameStr(), name, LocationStr());
  } catch (...) {
    if (wasLocal) {
      sfrIsLocalVar = true;
      sfrType = localType;
      sfrSize = localSize;
      sfrDecimals = localDecimals;
      sfrField = nullptr;
      return;
    }
    sfrTypeKnown = false;
    if (aRaiseExceptions) throw;
  }
}

TzbFieldType TzbSqlFieldRef::GetType(TzbSqlContext* aContext) {
  if (!sfrTypeKnown) ResolveType(aContext, true);
  return sfrType;
}

int32_t TzbSqlFieldRef::GetSize(TzbSqlContext* aContext) {
  if (!sfrTypeKnown) ResolveType(aContext, true);
  if (sfrFunction) return sfrFunction->CalcReturnSize(sfrArgs, aContext);
  return sfrSize;
}

int32_t TzbSqlFieldRef::GetDecimals(TzbSqlContext* aContext) {
  if (!sfrTypeKnown) ResolveType(aContext, true);
  return sfrDecimals;
}

TzbSqlFieldProxy* TzbSqlFieldRef::GetField(TzbSqlContext* aContext, bool aRaiseExceptions) {
  if (!sfrTypeKnown) ResolveType(aContext, aRaiseExceptions);
  if (sfrIsLocalVar || sfrFunction || sfrExternalIndex >= 0) return nullptr;
  if (sfrField && sfrFieldMonitor && !sfrFieldMonitor->IsAlive()) {
    sfrField = nullptr;
    sfrFieldMonitor.Reset();
  }
  if (!sfrField && ContextParent()) {
    sfrField = ContextParent()->BindColumn(
        aContext, IsOwnedByAggregate(), DatabaseNameStr(), TableNameStr(),
        zbSqlUnquote(FieldNameStr()), TzbSqlSourceLoc(sfrFieldName), this, bsNormal, sfrIsOuterReference, false);
    if (sfrField) sfrFieldMonitor = sfrField->TableLifetimeMonitor();
  }
  return sfrField;
}

void TzbSqlFieldRef::SetField(TzbSqlFieldProxy* aField) {
  sfrField = aField;
  sfrFieldMonitor = aField ? aField->TableLifetimeMonitor() : nullptr;
}

// --- Values ----------------------------------------------------------------------

Variant TzbSqlFieldRef::GetLocalValue(TzbSqlContext* aContext) {
  if (!aContext) BaseFieldRefAssertionFailure(__LINE__);
  const std::string name = FieldNameStr();
  TzbSqlParmDef* definition = nullptr;
  Variant* value = aContext->LookUpLocal(name, definition);
  if (!value) return aContext->GetValue(name);  // raises the context's error
  if (definition && definition->DataType == zbtNullString && definition->Decimals > 0 &&
      !value->IsNull() && !value->IsEmpty()) {
    // A fixed-length character local reads padded to its size, never cut.
    std::u16string text = value->AsWideString();
    if (definition->Size > 0 && text.size() < static_cast<size_t>(definition->Size))
      text.append(static_cast<size_t>(definition->Size) - text.size(), u' ');
    return Variant(std::move(text));
  }
  return *value;
}

Variant TzbSqlFieldRef::GetFunctionValue(TzbSqlContext* aContext) {
  TzbSqlAbstractFunc& function = *sfrFunction.Get();
  if (ArgCount() == 0) {
    sfrArgValues.Reset();
  } else {
    if (!sfrArgValues) {
      auto values = zbCreateTypedVariantList(ArgCount());
      for (int32_t i = 0; i < ArgCount(); ++i) {
        TzbSqlNode* arg = GetArg(i);
        TzbFieldType type;
        if (aContext) {
          // A NULL argument answers its type instead of refusing.
          const bool allowNull = aContext->AllowNull;
          aContext->AllowNull = true;
          try {
            type = arg->GetType(aContext);
          } catch (...) {
            aContext->AllowNull = allowNull;
            throw;
          }
          aContext->AllowNull = allowNull;
        } else {
          type = arg->GetType(aContext);
        }
        values->SetValue(i, Variant::Null(), ArgLocale(arg, aContext), type,
                         arg->GetSize(aContext));
      }
      sfrArgValues = std::move(values);
    }
    for (int32_t i = 0; i < ArgCount(); ++i)
      sfrArgValues->SetValueOnly(i, ArgValue(GetArg(i), aContext));
  }
  if (!dynamic_cast<TzbSqlBuiltinFunc*>(&function)) function.SetDatabase(StatementDatabase());
  return function.GetValue(sfrArgValues.Get(), this, aContext);
}

Variant TzbSqlFieldRef::GetValue(TzbSqlContext* aContext) {
  if (!sfrTypeKnown) ResolveType(aContext, true);
  if (sfrIsLocalVar) return GetLocalValue(aContext);
  if (sfrExternalIndex >= 0) {
    if (!aContext || !aContext->ExternalColumnGetter) BaseFieldRefAssertionFailure(__LINE__);
    return aContext->ExternalColumnGetter(sfrExternalIndex);
  }
  if (sfrFunction) return GetFunctionValue(aContext);
  TzbSqlFieldProxy* field = GetField(aContext, true);
  if (!field) throw EzbInternalSQLException(std::string("Invalid field"));
  // A grouping step hands the group's key through the context.
  if (aContext && aContext->IteratorData) return field->GetValue(aContext, false, field->GetType(), true);
  return field->GetValue(true);
}

bool TzbSqlFieldRef::IsNull(TzbSqlContext* aContext) {
  if (!sfrTypeKnown) ResolveType(aContext, true);
  if (sfrIsLocalVar || sfrExternalIndex >= 0 || sfrFunction) return GetValue(aContext).IsNull();
  TzbSqlFieldProxy* field = GetField(aContext, true);
  if (!field) throw EzbInternalSQLException(std::string("Invalid field"));
  return field->IsNull();
}

TzbLocaleDescriptor* TzbSqlFieldRef::GetLocaleDesc(TzbSqlContext* aContext) {
  if (!sfrTypeKnown) ResolveType(aContext, true);
  if (!IsIn(sfrType, {zbtBlobMemo, zbtShortString, zbtNullString, zbtWideString, zbtBlobWideMemo}))
    return nullptr;
  if (sfrIsLocalVar) return aContext ? aContext->LookUpLocalLocaleDesc(FieldNameStr()) : nullptr;
  if (sfrFunction || sfrExternalIndex >= 0) return sfrLocaleDesc;
  TzbSqlFieldProxy* field = GetField(aContext, true);
  return field ? field->GetLocaleDesc() : nullptr;
}

void TzbSqlFieldRef::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  const TzbFieldType type = GetType(aContext);
  if (type == aExpected) return;
  bool passes;
  if (IsNumberType(type))
    passes = IsNumberType(aExpected);
  else if (zbSqlIsDateTimeType(type))
    passes = zbSqlIsDateTimeType(aExpected);
  else if (IsCharType(type))
    passes = IsCharType(aExpected);
  else if (type == zbtBlob || type == zbtBlobGraphic)
    passes = IsIn(aExpected, {zbtChar, zbtWideChar, zbtBlob, zbtBlobGraphic, zbtShortString,
                              zbtNullString, zbtWideString});
  else if (type == zbtBoolean)
    passes = zbSqlOptionSet(StatementDatabase(), "NONSTRICTASSIGNMENT");
  else
    passes = false;
  if (!passes) TypeMismatchError(LocationStr());
}

bool TzbSqlFieldRef::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  if (!sfrTypeKnown && aContext) ResolveType(aContext, false);
  if (!sfrTypeKnown) return false;
  if (sfrIsLocalVar) return true;
  if (sfrExternalIndex >= 0) return false;
  if (sfrFunction) {
    if (!sfrFunction->IsDeterministic()) return false;
    for (auto& arg : sfrArgs)
      if (!AskExpression(arg.get(), false, [&](TzbSqlSimpleExpression& e) {
            return e.IsDeterministic(aContext, aWithinRow);
          }))
        return false;
    return true;
  }
  return aWithinRow;
}

// --- Queries ---------------------------------------------------------------------

bool TzbSqlFieldRef::IsLocalVariable(TzbSqlContext* aContext, std::string& aLocalName) {
  if (!sfrTypeKnown) ResolveType(aContext, true);
  if (!sfrIsLocalVar) return false;
  aLocalName = FieldNameStr();
  return true;
}

bool TzbSqlFieldRef::RefersToContextVar(TzbSqlContext* aContext) {
  if (!aContext) BaseFieldRefAssertionFailure(__LINE__);
  if (!sfrTypeKnown) ResolveType(aContext, true);
  return sfrIsLocalVar || sfrExternalIndex >= 0;
}

bool TzbSqlFieldRef::IsOuterReference(TzbSqlContext* aContext) {
  if (!sfrTypeKnown) ResolveType(aContext, true);
  return sfrIsOuterReference;
}

bool TzbSqlFieldRef::IsColumnRef() {
  if (!sfrTypeKnown || sfrIsLocalVar || sfrExternalIndex >= 0) return false;
  if (!sfrFunction) return true;
  for (auto& arg : sfrArgs)
    if (AskExpression(arg.get(), false,
                      [](TzbSqlSimpleExpression& e) { return e.IsColumnRefExpr(); }))
      return true;
  return false;
}

bool TzbSqlFieldRef::IsAggregate(bool aStrict) {
  if (!sfrFunction || sfrArgs.empty()) return false;
  for (auto& arg : sfrArgs)
    if (!AskExpression(arg.get(), false,
                       [&](TzbSqlSimpleExpression& e) { return e.IsAggregate(aStrict); }))
      return false;
  return true;
}

bool TzbSqlFieldRef::IsOwnedByAggregate() const {
  // The aggregate node sits above the value expression of its argument;
  // the aggregate unit lies above this one, so the node says what it is.
  for (const TzbSqlNode* node = Parent(); node; node = node->Parent())
    if (node->IsAggregateNode()) return true;
  return false;
}

bool TzbSqlFieldRef::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  if (!sfrTypeKnown) ResolveType(aContext, true);
  if (sfrFunction) {
    for (auto& arg : sfrArgs)
      if (AskExpression(arg.get(), false,
                        [&](TzbSqlSimpleExpression& e) { return e.DependsOn(aContext, aTable); }))
        return true;
    return false;
  }
  TzbSqlFieldProxy* field = GetField(aContext, true);
  return field && aTable && field->Table() == aTable;
}

bool TzbSqlFieldRef::IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                 TzbSqlFieldProxy*& aFieldReferenced, bool& aSameCase,
                                 bool aUpperLowerAccepted, bool aRaiseExceptions) {
  aFieldReferenced = GetField(aContext, aRaiseExceptions);
  aSameCase = false;
  if (aFieldReferenced) {
    if (aTable && aFieldReferenced->Table() == aTable) {
      aSameCase = true;
      return true;
    }
    return false;
  }
  if (sfrFunction && aUpperLowerAccepted && sfrFunction->CanOptimizeOn() && !sfrArgs.empty()) {
    auto* first = AsExpression(sfrArgs.front().get());
    TzbSqlFieldProxy* field = nullptr;
    bool sameCase = false;
    if (first && first->IsFieldFrom(aContext, aTable, field, sameCase, true, aRaiseExceptions)) {
      aFieldReferenced = field;
      return true;
    }
  }
  return false;
}

bool TzbSqlFieldRef::IsUpperExpr(TzbSqlNode*& aArgument) {
  if (!SameTextAscii(FieldNameStr(), "UPPER")) return false;
  if (!sfrHasArgs) throw EzbInternalSQLException("UPPER expression is empty: " + LocationStr());
  if (ArgCount() != 1) return false;
  aArgument = sfrArgs.front().get();
  return true;
}

bool TzbSqlFieldRef::IsUnqualifiedFunction() {
  if (Quoted() || sfrAddedByWildcard || !TableNameStr().empty()) return false;
  TzbBaseSqlFunctionResolver* storage = nullptr;
  // A node loaded only for this question goes with the counted reference.
  return static_cast<bool>(LookupFunction(storage));
}

bool TzbSqlFieldRef::RefersTo(const std::string& aTableName) {
  if (SameTextAscii(TableNameStr(), aTableName)) return true;
  for (auto& arg : sfrArgs)
    if (AskExpression(arg.get(), false,
                      [&](TzbSqlSimpleExpression& e) { return e.RefersTo(aTableName); }))
      return true;
  return sfrHasArgs && TableNameStr().empty() && SameTextAscii(FieldNameStr(), aTableName);
}

bool TzbSqlFieldRef::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  if (SameTextAscii(TableNameStr(), aTableName) && SameTextAscii(FieldNameStr(), aColumnName))
    return true;
  for (auto& arg : sfrArgs)
    if (AskExpression(arg.get(), false, [&](TzbSqlSimpleExpression& e) {
          return e.RefersTo2(aTableName, aColumnName);
        }))
      return true;
  // An unqualified name of the column in a query: its FROM list tells
  // whether the table is the one meant.
  if (!sfrHasArgs && TableNameStr().empty() && SameTextAscii(FieldNameStr(), aColumnName))
    if (auto* select = dynamic_cast<TzbSqlAskedSelect*>(OwnerSelectNode()))
      return select->FromListRefersTo(aTableName);
  return false;
}

bool TzbSqlFieldRef::AllColumnReferencesQualified(const std::string& aAliasName,
                                                  TStringList& aQualRefList) {
  const std::string table = TableNameStr();
  if (table.empty()) return false;
  if (SameTextAscii(table, aAliasName)) aQualRefList.Add(FieldNameStr());
  return true;
}

void TzbSqlFieldRef::Unbind() {
  for (auto& arg : sfrArgs)
    if (auto* expression = AsExpression(arg.get())) expression->Unbind();
  sfrField = nullptr;
  sfrFieldMonitor.Reset();
  ReleaseFunction();
  sfrIsLocalVar = false;
  sfrExternalIndex = -1;
  sfrTypeKnown = false;
}

// --- Node operations ---------------------------------------------------------------

void TzbSqlFieldRef::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlFieldRef>(aSource);
  ClearArgs();
  ReleaseFunction();
  DatabaseName.SetStr(source.DatabaseNameStr());
  TableName.SetStr(source.TableNameStr());
  sfrFieldNameStr = source.FieldNameStr();
  sfrFieldName = source.sfrFieldName;
  sfrQuoted = source.Quoted();
  // Not in the copy the reference is taken for a function otherwise.
  sfrWasWildcard = source.sfrWasWildcard;
  sfrAddedByWildcard = source.sfrAddedByWildcard;
  if (source.sfrHasArgs) {
    sfrHasArgs = true;
    for (const auto& arg : source.sfrArgs) sfrArgs.push_back(arg->Clone(this));
  }
}

std::unique_ptr<TzbSqlNode> TzbSqlFieldRef::Clone(TzbSqlNode* aParent) const {
  auto ref = std::make_unique<TzbSqlFieldRef>(aParent);
  ref->Assign(*this);
  return ref;
}

bool TzbSqlFieldRef::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlFieldRef*>(aNode);
  if (!other) return false;
  if (!SameTextLocale(TableNameStr(), other->TableNameStr()) ||
      !SameTextLocale(DatabaseNameStr(), other->DatabaseNameStr()))
    return false;
  const std::string name = FieldNameStr();
  const std::string otherName = other->FieldNameStr();
  const bool namesMatch = SameTextLocale(name, otherName) ||
                          (other->sfrWasWildcard && name.empty()) ||
                          (otherName.empty() && sfrWasWildcard);
  if (!namesMatch || other->ArgCount() != ArgCount()) return false;
  // "PI" is a column and PI a function, f a column and f() a call.
  if (other->Quoted() != Quoted() || other->sfrHasArgs != sfrHasArgs) return false;
  for (size_t i = 0; i < sfrArgs.size(); ++i)
    if (!sfrArgs[i]->Equals(other->sfrArgs[i].get())) return false;
  return true;
}

void TzbSqlFieldRef::LoadFromStream(TzbSqlPSMReader& aReader) {
  ClearArgs();
  SetFieldNameStr(aReader.ReadLString());
  TableName.SetStr(aReader.ReadLString());
  const int32_t count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i) AddArg(aReader.ReadChild<TzbSqlNode>(this));
  // The first records kept neither the database nor whether the name was a
  // call: db.t.c came back as t.c of the default database, f() as f.
  if (aReader.Version() < 2) return;
  DatabaseName.SetStr(aReader.ReadLString());
  if (aReader.ReadBool()) sfrHasArgs = true;
  sfrWasWildcard = aReader.ReadBool();
  // Version 2 lost the quotes of a name read from its token: "pi" came back
  // as pi, the built-in function.
  if (aReader.Version() < 3) return;
  sfrQuoted = aReader.ReadBool();
}

int32_t TzbSqlFieldRef::StreamVersion() const { return 3; }

void TzbSqlFieldRef::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(FieldNameStr());
  aWriter.WriteLString(TableNameStr());
  aWriter.WriteInt(ArgCount());
  for (const auto& arg : sfrArgs) aWriter.WriteNode(*arg);
  aWriter.WriteLString(DatabaseName.Str());
  aWriter.WriteBool(sfrHasArgs);
  aWriter.WriteBool(sfrWasWildcard);
  aWriter.WriteBool(Quoted());
}

std::string TzbSqlFieldRef::ToString() const {
  if (sfrHasArgs || sfrFunction) {
    std::string text = " " + FieldNameStr();
    if (sfrHasArgs) {
      text += "(";
      for (size_t i = 0; i < sfrArgs.size(); ++i) {
        if (i > 0) text += ", ";
        text += Trim(sfrArgs[i]->ToString());
      }
      text += ")";
    }
    return text;
  }
  std::string text = sfrWasWildcard ? TableNameStr() + ".*" : GetTitle(true, true);
  const std::string database = DatabaseNameStr();
  if (!database.empty()) text = database + "." + text;
  return " " + text;
}

void TzbSqlFieldRef::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                              bool aIncludeNested) {
  aCallback(this, aUserData);
  for (auto& arg : sfrArgs) arg->Traverse(aCallback, aUserData, aIncludeNested);
}

namespace {
TzbSqlNodeRegistration<TzbSqlFieldRef> sRegFieldRef;
}  // namespace

// --- TzbSqlRootNode::QualifyColumns ---------------------------------------------
// Declared with every statement (tree/zbsqlBase.h); it qualifies field
// references, so it is defined with them.

namespace {

// The table name QualifyColumns hands to its visitor.
class TQualifyData : public TObject {
 public:
  explicit TQualifyData(std::string aTableName) : TableName(std::move(aTableName)) {}
  std::string TableName;
};

}  // namespace

void TzbSqlRootNode::QualifyColumns(const std::string& aTableName) {
  if (aTableName.empty()) return;
  TQualifyData data(aTableName);
  Traverse(
      [](TzbSqlNode* aNode, TObject* aUserData) {
        auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode);
        if (ref && ref->TableNameStr().empty())
          ref->TableName.SetStr(static_cast<TQualifyData*>(aUserData)->TableName);
      },
      &data, true);
}
