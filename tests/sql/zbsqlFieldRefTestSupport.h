#pragma once
// The world a field reference binds in, faked: a statement whose table
// columns are fake field proxies, a database proxy with a USE default and a
// function resolver of its own, a resolver that answers the functions a
// test gives it, and built-in and stored function nodes.

#include <map>
#include <memory>
#include <string>

#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

// A column with a value of its own and the table it belongs to.
class TzbRefField : public TzbFakeFieldProxy {
  ZB_CLASS(TzbRefField, TzbFakeFieldProxy)

 public:
  TzbRefField(TzbFieldType aType, Variant aValue, int32_t aSize = 4)
      : TzbFakeFieldProxy(aType, aSize), Value(std::move(aValue)) {}
  Variant GetValue(bool) override { return Value; }
  bool IsNull() override { return Value.IsNull(); }
  int32_t GetSize() override { return static_cast<int32_t>(Buffer.size()); }
  TzbSqlTableProxy* Table() override { return TableTag; }

  Variant Value;
  TzbSqlTableProxy* TableTag = nullptr;
};

// A statement whose FROM list holds the columns in Columns (by name,
// ignoring the qualifier).
class TzbColumnsStatement : public TzbFakeStatement {
  ZB_CLASS(TzbColumnsStatement, TzbFakeStatement)

 public:
  explicit TzbColumnsStatement(TzbSqlNode* aParent = nullptr)
      : TzbFakeStatement(aParent, &Log, "stmt") {}
  TzbSqlFieldProxy* BindColumn(TzbSqlContext*, bool, const std::string&, const std::string&,
                               const std::string& aColumnName, const TzbSqlSourceLoc&, TzbSqlNode*,
                               TzbSqlBindingStyle, bool&, bool) override {
    ++BindCalls;
    if (auto proxy = ProxyColumns.find(aColumnName); proxy != ProxyColumns.end()) return proxy->second;
    auto it = Columns.find(aColumnName);
    return it == Columns.end() ? nullptr : it->second.get();
  }

  TzbCallLog Log;
  std::map<std::string, std::unique_ptr<TzbRefField>> Columns;
  // Columns of real table proxies (not owned), asked first.
  std::map<std::string, TzbSqlFieldProxy*> ProxyColumns;
  int32_t BindCalls = 0;
};

// A database proxy with a USE default and a function resolver.
class TzbRefProxy : public TzbFakeDatabaseProxy {
  ZB_CLASS(TzbRefProxy, TzbFakeDatabaseProxy)

 public:
  using TzbFakeDatabaseProxy::TzbFakeDatabaseProxy;
  std::string DefaultDatabaseName() const override { return Default; }
  TzbSqlDatabaseProxy* GetDatabase(const std::string&) override { return this; }
  TzbBaseSqlFunctionResolver* FunctionResolverHub() override { return Hub; }

  std::string Default;
  TzbBaseSqlFunctionResolver* Hub = nullptr;
};

// Answers the functions of its map (names as given); of the kind given.
class TzbRefResolver : public TzbBaseSqlFunctionResolver {
  ZB_CLASS(TzbRefResolver, TzbBaseSqlFunctionResolver)

 public:
  explicit TzbRefResolver(TzbSqlFunctionType aKind = zbsft_Internal)
      : TzbBaseSqlFunctionResolver(nullptr) {
    SetFunctionType(aKind);
  }
  TzbSqlFuncRef LookupFunction(const std::string& aFuncName, TzbSqlNode*,
                               TzbBaseSqlFunctionResolver*& aStorage) override {
    ++Lookups;
    auto it = Functions.find(aFuncName);
    aStorage = it == Functions.end() ? nullptr : this;
    return it == Functions.end() ? TzbSqlFuncRef() : it->second;
  }

  std::map<std::string, TzbSqlFuncRef> Functions;
  int32_t Lookups = 0;
};

// A built-in that adds its arguments (none: 42); counts the nodes alive.
class TzbRefAddFunc : public TzbSqlBuiltinFunc {
  ZB_CLASS(TzbRefAddFunc, TzbSqlBuiltinFunc)

 public:
  explicit TzbRefAddFunc(int32_t aArgCount, int32_t* aAlive = nullptr)
      : TzbSqlBuiltinFunc(nullptr), Alive(aAlive) {
    FArgCount = aArgCount;
    SetReturnType(zbtInt64, 0, 8, "", 0, "", 0);
    if (Alive) ++*Alive;
  }
  ~TzbRefAddFunc() override {
    if (Alive) --*Alive;
  }
  Variant GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) override {
    if (!aArgs) return Variant(int64_t{42});
    Variant sum(int64_t{0});
    for (int32_t i = 0; i < aArgs->GetCount(); ++i) {
      LastTypes.push_back(aArgs->GetType(i));
      sum = VarAdd(sum, aArgs->GetValue(i));
    }
    return sum;
  }

  int32_t* Alive;
  std::vector<TzbFieldType> LastTypes;
};

// A stored function: declared parameters, an explicit Int32 result, and
// the database it was last given before a call.
class TzbRefStoredFunc : public TzbSqlAbstractFunc {
  ZB_CLASS(TzbRefStoredFunc, TzbSqlAbstractFunc)

 public:
  explicit TzbRefStoredFunc(std::initializer_list<TzbFieldType> aParmTypes)
      : TzbSqlAbstractFunc(nullptr) {
    for (TzbFieldType type : aParmTypes) {
      auto parm = std::make_unique<TzbSqlParmDef>();
      parm->DataType = type;
      AddParm(parm.get());
      Parms.push_back(std::move(parm));
    }
    SetReturnType(zbtInt32, 0, 4, "", 0, "", 0);
  }
  int32_t GetArgCount() override { return ParmCount(); }
  bool IsDeterministic() override { return true; }
  Variant GetValue(IzbTypedVariantList*, TObject*, TzbSqlContext*) override {
    SeenDatabase = Database();
    return Variant(int32_t{7});
  }
  void Assign(const TzbSqlNode&) override {}
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode*) const override { return nullptr; }
  bool Equals(const TzbSqlNode*) const override { return false; }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return "stored"; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) override {
    return 0;
  }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}

  std::vector<std::unique_ptr<TzbSqlParmDef>> Parms;
  TzbSqlDatabaseProxy* SeenDatabase = nullptr;
};

// A value expression of one factor over aValue, as an argument.
inline std::unique_ptr<TzbSqlSimpleExpression> zbTestValueExpr(TzbSqlNode* aParent, Variant aValue,
                                                               TzbFieldType aType,
                                                               std::string aText = "v") {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  zbTestAddValue(*zbTestAddTerm(*expression), std::move(aValue), aType, moMul, std::move(aText));
  return expression;
}
