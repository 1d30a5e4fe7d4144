#pragma once
// Field references
//
// A name in an expression (name, table.name, database.table.name, or a name
// with an argument list). What it means is decided when it is first asked
// for a type or value (ResolveType), in this order: a function by name
// (unless quoted, qualified or added by a wildcard), a local variable, a
// column, an external column. A column beats a local of the same name; an
// external column beats a built-in function; a built-in function beats a
// local. Unbind forgets the answer so that the next run binds afresh. Its
// code lives in zbsqlBaseFieldRef.cpp.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/tree/zbsqlBase.h"

class TzbSqlAbstractFunc;
class IzbTypedVariantList;
class TzbBaseSqlFunctionResolver;

// While one is open on a thread, a name that no function resolver knows is
// remembered with the resolver hub that was asked and not asked again, so
// that binding a statement looks each bare name up once (the stored
// routines' dictionary is a table), however often the statement names it.
// Scopes nest; the outermost keeps the names. Binding opens one: nothing it
// does creates a routine, and the next binding asks afresh.
class TzbSqlFunctionLookupScope {
 public:
  TzbSqlFunctionLookupScope();
  ~TzbSqlFunctionLookupScope();
  TzbSqlFunctionLookupScope(const TzbSqlFunctionLookupScope&) = delete;
  TzbSqlFunctionLookupScope& operator=(const TzbSqlFunctionLookupScope&) = delete;

 private:
  bool fOutermost;
};

class TzbSqlFieldRef : public TzbSqlNode {
  ZB_CLASS(TzbSqlFieldRef, TzbSqlNode)

 public:
  explicit TzbSqlFieldRef(TzbSqlNode* aOwner);
  ~TzbSqlFieldRef() override;

  PTokenRecord FieldName() const noexcept { return sfrFieldName; }
  void SetFieldName(PTokenRecord aToken);
  // The text, else the token's text without quotes (then kept as the text).
  std::string FieldNameStr() const;
  void SetFieldNameStr(const std::string& aText);
  TzbSqlName TableName;
  TzbSqlName DatabaseName;
  std::string TableNameStr() const { return TableName.Str(); }
  // Falls back, when both qualifiers are empty, to the default database
  // (USE) of the statement's database proxy.
  std::string DatabaseNameStr() const;
  bool Quoted() const;
  bool WasWildcard() const noexcept { return sfrWasWildcard; }
  void SetWasWildcard(bool aValue) noexcept { sfrWasWildcard = aValue; }
  bool AddedByWildcard() const noexcept { return sfrAddedByWildcard; }
  void SetAddedByWildcard(bool aValue) noexcept { sfrAddedByWildcard = aValue; }
  std::string LocationStr() const;
  std::string FieldNameLoc() const { return LocationStr(); }

  void AddArg(std::unique_ptr<TzbSqlNode> aArg);
  TzbSqlNode* GetArg(int32_t aIndex) const;
  int32_t ArgCount() const noexcept { return static_cast<int32_t>(sfrArgs.size()); }
  bool HasArgs() const noexcept { return sfrHasArgs; }

  // T.N (T.* for an empty name) when qualified, else N; with aQuoted each
  // part that needs it in double quotes.
  std::string GetTitle(bool aQualified, bool aQuoted) const;

  // Resolution and what it found.
  bool TypeKnown() const noexcept { return sfrTypeKnown; }
  // Decides what the name means (once until Unbind). The function checks
  // raise whatever aRaiseExceptions says; other errors only with it.
  void ResolveType(TzbSqlContext* aContext, bool aRaiseExceptions);
  TzbSqlAbstractFunc* FunctionRef() const noexcept { return sfrFunction.Get(); }
  // The kind of the resolver that supplied the function.
  uint8_t FunctionType() const noexcept { return sfrFunctionType; }
  bool IsLocalVar() const noexcept { return sfrIsLocalVar; }
  int32_t ExternalIndex() const noexcept { return sfrExternalIndex; }
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  // The bound column, nil for a local, a function or nothing bound.
  TzbSqlFieldProxy* GetField(TzbSqlContext* aContext, bool aRaiseExceptions);
  // Sets the bound column directly (for references built over a proxy).
  void SetField(TzbSqlFieldProxy* aField);
  Variant GetValue(TzbSqlContext* aContext);
  bool IsNull(TzbSqlContext* aContext);
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  // The node's type mismatch unless the reference's type may be assigned
  // to aExpected.
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow);

  // Binding and optimisation queries.
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aLocalName);
  bool RefersToContextVar(TzbSqlContext* aContext);
  bool IsOuterReference(TzbSqlContext* aContext);
  bool IsColumnRef();
  bool IsAggregate(bool aStrict);
  bool IsOwnedByAggregate() const;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                   TzbSqlFieldProxy*& aFieldReferenced, bool& aSameCase, bool aUpperLowerAccepted,
                   bool aRaiseExceptions);
  // For UPPER(x): True with x; "UPPER expression is empty: %s" without
  // an argument list.
  bool IsUpperExpr(TzbSqlNode*& aArgument);
  bool IsUnqualifiedFunction();
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);
  void Unbind();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // LString FieldNameStr, LString TableNameStr, Int count, the arguments.
  // 2: also the database name, the call marker and the wildcard; 3: also
  // the quoted flag.
  int32_t StreamVersion() const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;

 private:
  void ClearArgs();
  void ReleaseFunction();
  // Looks the name up through the database's hub, or the process-wide hub.
  TzbIntf<TzbSqlAbstractFunc> LookupFunction(TzbBaseSqlFunctionResolver*& aStorage);
  void CheckArgumentType(TzbSqlContext* aContext, TzbSqlParmDef& aParm, int32_t aIndex);
  Variant GetFunctionValue(TzbSqlContext* aContext);
  Variant GetLocalValue(TzbSqlContext* aContext);
  TzbSqlDatabaseProxy* StatementDatabase() const;

  // The flags and small fields lie together: a long condition holds one
  // reference per comparison.
  PTokenRecord sfrFieldName = nullptr;
  mutable std::string sfrFieldNameStr;
  mutable bool sfrQuoted = false;
  bool sfrWasWildcard = false;
  bool sfrAddedByWildcard = false;
  bool sfrHasArgs = false;  // an argument list exists, maybe empty
  bool sfrTypeKnown = false;
  TzbFieldType sfrType = zbtBoolean;
  bool sfrIsLocalVar = false;
  bool sfrIsOuterReference = false;
  std::vector<std::unique_ptr<TzbSqlNode>> sfrArgs;

  int32_t sfrSize = 0;
  int32_t sfrDecimals = 0;
  int32_t sfrExternalIndex = -1;
  uint8_t sfrFunctionType = 0;
  TzbSqlFieldProxy* sfrField = nullptr;
  TzbIntf<IzbLifetimeMonitorRef> sfrFieldMonitor;
  // Counted: a dropped function stays alive while this reference holds it.
  TzbIntf<TzbSqlAbstractFunc> sfrFunction;
  TzbLocaleDescriptor* sfrLocaleDesc = nullptr;
  TzbIntf<IzbTypedVariantList> sfrArgValues;
};
