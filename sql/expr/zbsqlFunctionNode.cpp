#include "sql/expr/zbsqlFunctionNode.h"

#include <vector>

#include "platform/zbRtl.h"

// ---------------------------------------------------------------------------
// Argument lists

namespace {

class TzbTypedVariantList final : public TzbInterfacedObject, public IzbTypedVariantList {
 public:
  explicit TzbTypedVariantList(int32_t aCapacity) : tvlEntries(static_cast<size_t>(aCapacity)) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbTypedVariantList>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }

  int32_t GetCount() override { return static_cast<int32_t>(tvlEntries.size()); }
  Variant GetValue(int32_t aIndex) override { return Entry(aIndex).Value; }
  Variant* GetValuePtr(int32_t aIndex) override { return &Entry(aIndex).Value; }
  TzbLocaleDescriptor* GetLocale(int32_t aIndex) override { return Entry(aIndex).Locale; }
  TzbFieldType GetType(int32_t aIndex) override { return Entry(aIndex).Type; }
  int32_t GetSize(int32_t aIndex) override { return Entry(aIndex).Size; }
  void SetValue(int32_t aIndex, const Variant& aValue, TzbLocaleDescriptor* aLocale,
                TzbFieldType aType, int32_t aSize) override {
    TEntry& entry = Entry(aIndex);
    entry.Value = aValue;
    entry.Locale = aLocale;
    entry.Type = aType;
    entry.Size = aSize;
  }
  void SetValueOnly(int32_t aIndex, const Variant& aValue) override { Entry(aIndex).Value = aValue; }

 private:
  struct TEntry {
    Variant Value = Variant::Null();
    TzbLocaleDescriptor* Locale = nullptr;
    TzbFieldType Type = zbtBoolean;
    int32_t Size = 0;
  };

  TEntry& Entry(int32_t aIndex) {
    if (aIndex < 0 || aIndex >= static_cast<int32_t>(tvlEntries.size()))
      throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
    return tvlEntries[static_cast<size_t>(aIndex)];
  }

  std::vector<TEntry> tvlEntries;
};

}  // namespace

TzbIntf<IzbTypedVariantList> zbCreateTypedVariantList(int32_t aCapacity) {
  if (aCapacity < 0) throw ERangeError(Format("List capacity out of bounds (%d)", {aCapacity}));
  return TzbIntf<IzbTypedVariantList>(zbNew<TzbTypedVariantList>(aCapacity));
}

// ---------------------------------------------------------------------------
// TzbSqlAbstractFunc

TzbSqlAbstractFunc::TzbSqlAbstractFunc(TzbSqlNode* aParent) : TzbSqlRootNode(aParent) {}

TzbSqlAbstractFunc::~TzbSqlAbstractFunc() = default;

int32_t TzbSqlAbstractFunc::_AddRef() noexcept {
  return safRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t TzbSqlAbstractFunc::_Release() {
  // acq_rel: every holder's use of the node happens before the one that frees it.
  const int32_t count = safRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) InternalRelease();
  return count;
}

void TzbSqlAbstractFunc::InternalRelease() { delete this; }

void TzbSqlAbstractFunc::SetReturnType(TzbFieldType aDataType, int32_t aDecimalPlaces, int32_t aSize,
                                       const std::string& aCharacterSet, int32_t aCodePage,
                                       const std::string& aCollationName, uint32_t aLocale) {
  safReturnType = aDataType;
  safReturnDecimals = aDecimalPlaces;
  safReturnSize = aSize;
  safReturnCharacterSet = aCharacterSet;
  safReturnCodePage = aCodePage;
  safReturnCollationName = aCollationName;
  safReturnLocale = aLocale;
}

TzbLocaleDescriptor* TzbSqlAbstractFunc::GetLocaleDesc(TzbSqlContext* /*aContext*/) const {
  return safLocale;
}

void TzbSqlAbstractFunc::AddParm(TzbSqlParmDef* aParm) { safParmList.push_back(aParm); }

TzbSqlParmDef* TzbSqlAbstractFunc::GetParm(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= ParmCount())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return safParmList[static_cast<size_t>(aIndex)];
}

// ---------------------------------------------------------------------------
// TzbSqlBuiltinFunc

TzbSqlBuiltinFunc::~TzbSqlBuiltinFunc() = default;

void TzbSqlBuiltinFunc::Assign(const TzbSqlNode& /*aSource*/) { NotImplementedError(""); }

void TzbSqlBuiltinFunc::Bind(bool /*aPrebinding*/, TzbSqlContext* /*aContext*/) {
  NotImplementedError("");
}

std::unique_ptr<TzbSqlNode> TzbSqlBuiltinFunc::Clone(TzbSqlNode* /*aParent*/) const {
  NotImplementedError("");
}

bool TzbSqlBuiltinFunc::Equals(const TzbSqlNode* /*aNode*/) const { NotImplementedError(""); }

uint32_t TzbSqlBuiltinFunc::Execute(TzbSqlContext* /*aContext*/, bool& /*aLiveResult*/,
                                    TzbAbstractCursor*& /*aCursor*/, int32_t& /*aRecordsRead*/,
                                    int32_t& /*aRowsAffected*/) {
  NotImplementedError("");
}

void TzbSqlBuiltinFunc::LoadFromStream(TzbSqlPSMReader& /*aReader*/) { NotImplementedError(""); }

void TzbSqlBuiltinFunc::SaveToStream(TzbSqlPSMWriter& /*aWriter*/) const { NotImplementedError(""); }

bool TzbSqlBuiltinFunc::Simplify() { NotImplementedError(""); }

std::string TzbSqlBuiltinFunc::ToString() const { NotImplementedError(""); }

void TzbSqlBuiltinFunc::Traverse(const TzbSqlCallback& /*aCallback*/, TObject* /*aUserData*/,
                                 bool /*aIncludeNested*/) {
  NotImplementedError("");
}
