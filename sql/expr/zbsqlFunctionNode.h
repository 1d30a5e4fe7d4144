#pragma once
// Function nodes: what an expression calls by name. TzbSqlAbstractFunc is the
// base of every routine that can stand inside an expression (stored functions
// and the built-in, script and .NET functions); TzbSqlBuiltinFunc is the base
// of the functions that live in a resolver's function list and are shared by
// every statement of every session.
//
// Lifetime: a function node is counted. Whoever keeps a node (a resolver's
// function list, a bound field reference, a caller of a lookup) holds a
// TzbSqlFuncRef; the node is freed through InternalRelease when the last
// reference goes. So dropping a function (DROP ASSEMBLY, DeleteFunction)
// while a statement is bound to it leaves that statement working until it
// unbinds, and only then is the node freed.
//
// Threads: the count is atomic; a shared node's GetValue runs on many threads
// at once and must keep no per-call state in the node.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"
#include "sql/tree/zbsqlBase.h"

class TzbLocaleDescriptor;
class TzbSqlContext;

// How a function's result type is found: rttExplicit takes ReturnType,
// ReturnDecimals and ReturnSize from the node; rttAsArg1x and rttAsArg2x take
// them from the first or second argument.
enum TzbSqlReturnTypeType : uint8_t {
  rttExplicit,
  rttAsArg1x,
  rttAsArg2x,
  rttPromotedInt,
  rttPromotedFloat,
  rttPromotedText,
  rttCursor
};

// ---------------------------------------------------------------------------
// Argument lists

// Values with a locale, a field type and a size per position: a call's
// arguments (the binder sets the types once and the values before every
// call). Positions start empty (Null, no locale, zbtBoolean, size 0); an
// index outside the list raises ERangeError.
class IzbTypedVariantList : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{1F078F89-266D-47AF-81F2-6014B7EF56C1}"};

  virtual int32_t GetCount() = 0;
  virtual Variant GetValue(int32_t aIndex) = 0;
  // The slot itself, valid while the list lives.
  virtual Variant* GetValuePtr(int32_t aIndex) = 0;
  // Not owned; nil when none.
  virtual TzbLocaleDescriptor* GetLocale(int32_t aIndex) = 0;
  virtual TzbFieldType GetType(int32_t aIndex) = 0;
  virtual int32_t GetSize(int32_t aIndex) = 0;
  virtual void SetValue(int32_t aIndex, const Variant& aValue, TzbLocaleDescriptor* aLocale,
                        TzbFieldType aType, int32_t aSize) = 0;
  // The value alone; locale, type and size stay.
  virtual void SetValueOnly(int32_t aIndex, const Variant& aValue) = 0;

 protected:
  ~IzbTypedVariantList() = default;
};

// A list with aCapacity empty positions (a negative capacity: ERangeError).
TzbIntf<IzbTypedVariantList> zbCreateTypedVariantList(int32_t aCapacity);

// ---------------------------------------------------------------------------
// Function nodes

class TzbSqlAbstractFunc;
// A counted reference to a function node.
using TzbSqlFuncRef = TzbIntf<TzbSqlAbstractFunc>;

class TzbSqlAbstractFunc : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlAbstractFunc, TzbSqlRootNode)

 public:
  // Starts without references: the first TzbSqlFuncRef taken on it holds it.
  explicit TzbSqlAbstractFunc(TzbSqlNode* aParent);
  ~TzbSqlAbstractFunc() override;

  // The counting behind TzbSqlFuncRef. The last _Release calls
  // InternalRelease.
  int32_t _AddRef() noexcept;
  int32_t _Release();
  int32_t RefCount() const noexcept { return safRefCount.load(std::memory_order_acquire); }

  // Names: the token's text without quotes when a token is set, else the
  // stored text; writing stores the text and clears the token.
  PTokenRecord FuncName() const noexcept { return safFuncName.Token(); }
  void SetFuncName(PTokenRecord aToken) { safFuncName.SetToken(aToken); }
  std::string FuncNameStr() const { return safFuncName.Str(); }
  void SetFuncNameStr(const std::string& aText) { safFuncName.SetStr(aText); }
  std::string FuncNameLoc() const { return safFuncName.Location(); }
  PTokenRecord Description() const noexcept { return safDescription.Token(); }
  void SetDescription(PTokenRecord aToken) { safDescription.SetToken(aToken); }
  std::string DescriptionStr() const { return safDescription.Str(); }
  void SetDescriptionStr(const std::string& aText) { safDescription.SetStr(aText); }

  // Result type.
  TzbSqlReturnTypeType ReturnTypeType() const noexcept { return safReturnTypeType; }
  void SetReturnTypeType(TzbSqlReturnTypeType aValue) noexcept { safReturnTypeType = aValue; }
  TzbFieldType ReturnType() const noexcept { return safReturnType; }
  int32_t ReturnDecimals() const noexcept { return safReturnDecimals; }
  int32_t ReturnSize() { return GetReturnSize(); }
  const std::string& ReturnCharacterSet() const noexcept { return safReturnCharacterSet; }
  int32_t ReturnCodePage() const noexcept { return safReturnCodePage; }
  const std::string& ReturnCollationName() const noexcept { return safReturnCollationName; }
  uint32_t ReturnLocale() const noexcept { return safReturnLocale; }
  // Sets the explicit result type; ReturnTypeType stays.
  void SetReturnType(TzbFieldType aDataType, int32_t aDecimalPlaces, int32_t aSize,
                     const std::string& aCharacterSet, int32_t aCodePage,
                     const std::string& aCollationName, uint32_t aLocale);
  // The result's locale descriptor (not owned), nil when none.
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) const;
  void SetLocaleDesc(TzbLocaleDescriptor* aLocale) noexcept { safLocale = aLocale; }

  // Parameters in declaration order; the list does not own them.
  void AddParm(TzbSqlParmDef* aParm);
  int32_t ParmCount() const noexcept { return static_cast<int32_t>(safParmList.size()); }
  // ERangeError outside the list.
  TzbSqlParmDef* GetParm(int32_t aIndex) const;

  int32_t ArgCount() { return GetArgCount(); }
  virtual int32_t GetArgCount() = 0;
  virtual int32_t GetReturnSize() { return safReturnSize; }
  // Whether a call on a column may be matched against an index on that
  // column without regard to letter case.
  virtual bool CanOptimizeOn() { return false; }
  virtual bool IsDeterministic() = 0;
  // The result size of one call, from its argument expressions; ReturnSize
  // unless the function knows better. The answer belongs to the caller: a
  // shared node must not keep it, since other statements bind it at once.
  virtual int32_t CalcReturnSize(const std::vector<std::unique_ptr<TzbSqlNode>>& /*aArgs*/,
                                 TzbSqlContext* /*aContext*/) {
    return GetReturnSize();
  }
  // The value of one call. aArgs holds the evaluated arguments; aOwner is
  // the calling node (a field reference).
  virtual Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) = 0;

  // Every routine tree is a context boundary.
  bool IsContextBoundary() const override { return true; }

 protected:
  // Reached when the last reference goes: frees the node.
  virtual void InternalRelease();
  void SetReturnSizeField(int32_t aValue) noexcept { safReturnSize = aValue; }

 private:
  std::atomic<int32_t> safRefCount{0};
  std::string safReturnCharacterSet;
  int32_t safReturnCodePage = 0;
  std::string safReturnCollationName;
  uint32_t safReturnLocale = 0;
  std::vector<TzbSqlParmDef*> safParmList;  // not owned
  TzbSqlName safFuncName;
  TzbSqlName safDescription;
  TzbFieldType safReturnType = zbtBoolean;
  TzbSqlReturnTypeType safReturnTypeType = rttExplicit;
  int32_t safReturnDecimals = 0;
  int32_t safReturnSize = 0;
  TzbLocaleDescriptor* safLocale = nullptr;  // not owned
};

// The base of the built-in, script and .NET functions: only the value and
// the argument count are ever used. Copying, binding, streaming, printing
// and running it as a statement raise "Method not implemented:".
class TzbSqlBuiltinFunc : public TzbSqlAbstractFunc {
  ZB_CLASS(TzbSqlBuiltinFunc, TzbSqlAbstractFunc)

 public:
  explicit TzbSqlBuiltinFunc(TzbSqlNode* aParent) : TzbSqlAbstractFunc(aParent) {}
  ~TzbSqlBuiltinFunc() override;

  int32_t GetArgCount() override { return FArgCount; }
  bool IsDeterministic() override { return true; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  void Unbind() override {}

  void Assign(const TzbSqlNode& aSource) override;
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  bool Simplify() override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 protected:
  int32_t FArgCount = 0;  // set by each concrete function
};
