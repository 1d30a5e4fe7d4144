// Column definitions, index segment definitions and Variant lists: the
// small containers the proxies take and hand out.
#include <algorithm>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "sql/access/zbsqlProxies.h"

namespace {

// Callers pass their own __LINE__, so the number names the check that failed. Because of
// [[noreturn]], code after a failed check, such as the dereference in Entry, needs no further
// branch.
[[noreturn]] void ProxiesDefsAssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }

// The BLOB memo types are not counted as text here. CoerceTypes relies on this when it merges the
// decimals of two columns.
bool IsTextType(TzbFieldType aType) {
  switch (aType) {
    case zbtChar: case zbtWideChar: case zbtShortString: case zbtNullString: case zbtWideString:
      return true;
    default:
      return false;
  }
}

// Gives the list a descriptor of its own, so the caller may free or change the one it passed in.
// Null stays null, which stands for a column without a locale.
std::unique_ptr<TzbLocaleDescriptor> CopyLocale(const TzbLocaleDescriptor* aLocale) {
  if (!aLocale) return nullptr;
  auto copy = std::make_unique<TzbLocaleDescriptor>(nullptr);
  copy->Assign(const_cast<TzbLocaleDescriptor*>(aLocale));
  return copy;
}

}  // namespace

// --- TzbSqlFieldDefList -------------------------------------------------------

TzbSqlFieldDefList::~TzbSqlFieldDefList() = default;

// Appends by inserting at position GetCount(). The locale is only borrowed from the caller and
// copied, and the column is entered as not aggregate.
void TzbSqlFieldDefList::AddField(const std::string& aName, const std::string& aDescription, TzbFieldType aType,
                                  int32_t aUnit, int32_t aDec, int32_t aIncStart, int32_t aIncStep, bool aRequired,
                                  TzbSqlDefaultType aDefaultType, const Variant& aDefaultValue, bool aHidden,
                                  const TzbLocaleDescriptor* aLocaleDesc, TObject* aExpression) {
  InsertField(GetCount(), aName, aDescription, aType, aUnit, aDec, aIncStart, aIncStep, aRequired, aDefaultType,
              aDefaultValue, aHidden, CopyLocale(aLocaleDesc), false, aExpression);
}

// Unlike the overload above, this one takes over the locale descriptor. If InsertField refuses the
// column, the descriptor is destroyed with the parameter and the caller does not get it back.
void TzbSqlFieldDefList::AddField(const std::string& aName, const std::string& aDescription, TzbFieldType aType,
                                  int32_t aUnit, int32_t aDec, int32_t aIncStart, int32_t aIncStep, bool aRequired,
                                  TzbSqlDefaultType aDefaultType, const Variant& aDefaultValue, bool aHidden,
                                  std::unique_ptr<TzbLocaleDescriptor> aLocaleDesc, bool aAggregate,
                                  TObject* aExpression) {
  InsertField(GetCount(), aName, aDescription, aType, aUnit, aDec, aIncStart, aIncStep, aRequired, aDefaultType,
              aDefaultValue, aHidden, std::move(aLocaleDesc), aAggregate, aExpression);
}

// Both AddField overloads end here. All checks come before the record is built, so a refused
// column leaves the list as it was.
void TzbSqlFieldDefList::InsertField(int32_t aIndex, const std::string& aName, const std::string& aDescription,
                                     TzbFieldType aType, int32_t aUnit, int32_t aDec, int32_t aIncStart,
                                     int32_t aIncStep, bool aRequired, TzbSqlDefaultType aDefaultType,
                                     const Variant& aDefaultValue, bool aHidden,
                                     std::unique_ptr<TzbLocaleDescriptor> aLocaleDesc, bool aAggregate,
                                     TObject* aExpression) {
  // Only auto-increment columns are checked; for other types both numbers are stored as given.
  // Start 10 with step 5 passes, start 0 or step -1 throws. The usual pair 1 and 1 skips the
  // tests.
  if (aType == zbtAutoInc && !(aIncStart == 1 && aIncStep == 1)) {
    if (aIncStart < 1) throw EzbBaseException(std::string("AutoInc start needs to be larger than 0"));
    if (aIncStep < 1) throw EzbBaseException(std::string("AutoInc step needs to be larger than 0"));
  }
  // An index equal to the count is valid and appends: with 3 columns, 0 to 3 are accepted and 4 is
  // an internal error.
  if (aIndex < 0 || aIndex > GetCount()) ProxiesDefsAssertionFailure(__LINE__);
  // Uses the same name comparison as SetRequired, which stops at its first match and so depends on
  // names being unique.
  if (FieldExists(aName)) throw EStringListError("String list does not allow duplicates");
  auto rec = std::make_unique<TzbSqlFieldDefProxyRec>();
  rec->Name = aName;
  rec->Description = aDescription;
  rec->FieldType = aType;
  // A length of 0 means "not given" for the three variable-length text types and becomes 255. A
  // zbtShortString with 40 keeps 40, and a zbtChar with 0 keeps 0.
  rec->Size = aUnit == 0 && (aType == zbtShortString || aType == zbtNullString || aType == zbtWideString) ? 255 : aUnit;
  rec->Decimals = aDec;
  rec->AutoIncStart = aIncStart;
  rec->AutoIncStep = aIncStep;
  rec->Required = aRequired;
  rec->DefaultType = aDefaultType;
  rec->DefaultValue = aDefaultValue;
  rec->Hidden = aHidden;
  rec->Locale = std::move(aLocaleDesc);
  rec->Aggregate = aAggregate;
  rec->Expression = aExpression;
  // Later columns move up by one position. Only the owning pointers move, so a record obtained
  // earlier from GetField stays at its address, though its index may have changed.
  FieldList.insert(FieldList.begin() + aIndex, std::move(rec));
}

// Adapts this list to the result types of a set operation; aOther is only read. Columns are paired
// by position, and their names serve only the error message. An incompatible pair throws after the
// pairs before it have already been changed.
void TzbSqlFieldDefList::CoerceTypes(const TzbSqlFieldDefList& aOther) {
  // The other side holds at least as many columns (the set operation has
  // checked the counts); positions it lacks are an internal error.
  if (aOther.GetCount() < GetCount()) ProxiesDefsAssertionFailure(__LINE__);
  // Runs over this list's own count, so surplus columns in aOther are ignored.
  for (int32_t i = 0; i < GetCount(); ++i) {
    TzbSqlFieldDefProxyRec& mine = *FieldList[static_cast<size_t>(i)];
    const TzbSqlFieldDefProxyRec& other = *aOther.FieldList[static_cast<size_t>(i)];
    // The enum values index the type tables directly, so the order of TzbFieldType and that of the
    // tables must stay in step.
    const auto a = static_cast<size_t>(mine.FieldType);
    const auto b = static_cast<size_t>(other.FieldType);
    if (!zbFieldTypesCompatible[a][b])
      throw EzbInternalSQLException(
          std::string("Union/except/intersect error: Types %s and %s are not compatible. Fields %s / %s"),
          {std::string(zbFieldTypeSqlNames[a].SqlName), std::string(zbFieldTypeSqlNames[b].SqlName), mine.Name,
           other.Name});
    const TzbFieldType combined = zbFieldTypeCombined[a][b];
    mine.FieldType = combined;
    // The switch looks at the combined type, not at either source type. For the types listed the
    // larger size wins, so sizes 20 and 50 give 50 and values from both sides fit.
    switch (combined) {
      case zbtByteArray: case zbtShortString: case zbtNullString: case zbtWideString: case zbtBCD: case zbtFmtBCD:
        mine.Size = std::max(mine.Size, other.Size);
        break;
      default:
        break;
    }
    // For text a 0 on either side wins, otherwise the larger value does. Text with 0 and 5 gives
    // 0; a numeric pair with 2 and 4 gives 4.
    if (IsTextType(combined) && (mine.Decimals == 0 || other.Decimals == 0))
      mine.Decimals = 0;
    else
      mine.Decimals = std::max(mine.Decimals, other.Decimals);
  }
}

// Marks an existing column after the fact, for instance once a constraint names it. An unknown
// name throws and changes nothing.
void TzbSqlFieldDefList::SetRequired(const std::string& aFieldName) {
  for (auto& rec : FieldList)
    if (zbCompareTextAscii(rec->Name, aFieldName) == 0) {
      rec->Required = true;
      return;
    }
  throw EzbInternalSQLException(std::string("Column not found:\"%s\""), {aFieldName});
}

// The list keeps ownership of the record; the caller may change it in place but must not delete
// it. A bad index raises a range error here, not an assertion as in InsertField.
TzbSqlFieldDefProxyRec* TzbSqlFieldDefList::GetField(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetCount()) throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return FieldList[static_cast<size_t>(aIndex)].get();
}

// A linear scan, so building a list of n columns compares names about n*n/2 times. An empty list
// gives false.
bool TzbSqlFieldDefList::FieldExists(const std::string& aFieldName) const {
  return std::any_of(FieldList.begin(), FieldList.end(),
                     [&](const auto& aRec) { return zbCompareTextAscii(aRec->Name, aFieldName) == 0; });
}

// --- TzbIndexFieldDef ---------------------------------------------------------

TzbIndexFieldDef::TzbIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase, bool aIgnoreKanaType,
                                   bool aIgnoreNonSpace, bool aIgnoreSymbols, bool aIgnoreWidth, uint32_t aLocale,
                                   bool aUseStringSort, TzbNullBehaviour aNullBehaviour)
    : ifdFieldIndex(aFieldIndex),
      ifdDescending(aDescending),
      ifdIgnoreCase(aIgnoreCase),
      ifdIgnoreKanaType(aIgnoreKanaType),
      ifdIgnoreNonSpace(aIgnoreNonSpace),
      ifdIgnoreSymbols(aIgnoreSymbols),
      ifdIgnoreWidth(aIgnoreWidth),
      ifdLocale(aLocale),
      ifdUseStringSort(aUseStringSort),
      ifdNullBehaviour(aNullBehaviour) {}

// Unpacks the flag word into the single switches of the constructor above. For example 0x20002
// sets ignore-width (0x20000) and ignore-nonspace (2) and leaves the rest off. Case is not taken
// from aFlags but from aIgnoreCase, and other bits are dropped.
TzbIndexFieldDef::TzbIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase, uint32_t aFlags,
                                   uint32_t aLocale, TzbNullBehaviour aNullBehaviour)
    : TzbIndexFieldDef(aFieldIndex, aDescending, aIgnoreCase, (aFlags & 0x10000) != 0, (aFlags & 2) != 0,
                       (aFlags & 4) != 0, (aFlags & 0x20000) != 0, aLocale, (aFlags & 0x1000) != 0,
                       aNullBehaviour) {}

// Picks the plainest descriptor that can still express the segment. Locales 0 and 2048 count as no
// special locale, so either one with only ignore-case set gives kfdtSimpleText. Any other locale,
// or one of the further switches, requires kfdtExtendedText, whatever ignore-case says.
TzbSqlKeyFieldDescriptorType TzbIndexFieldDef::DescriptorTypeNeeded() const noexcept {
  if ((ifdLocale != 0 && ifdLocale != 2048) || ifdIgnoreKanaType || ifdIgnoreNonSpace || ifdIgnoreSymbols ||
      ifdIgnoreWidth || ifdUseStringSort)
    return kfdtExtendedText;
  return ifdIgnoreCase ? kfdtSimpleText : kfdtPlain;
}

// --- Variant lists ------------------------------------------------------------

namespace {

// A list of fixed length whose positions start out empty and are filled by SetValue. Three helpers
// set the tone for a missing entry: Find returns null, Entry asserts, and Make creates it.
class TzbVariantList final : public TzbInterfacedObject, public IzbVariantList {
  ZB_CLASS(TzbVariantList, TzbInterfacedObject)

 public:
  // The capacity is the count from the start, with all positions null. It must not be negative,
  // which zbCreateVariantList checks.
  explicit TzbVariantList(int32_t aCapacity) : List(static_cast<size_t>(aCapacity)) {}

  // The two list interfaces are tried first; all others are left to the base class.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbVariantList, IzbVariantListSimple>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Forwards to the one reference count in the base, so references taken through the list
  // interface and through the object keep the same instance alive.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  int32_t GetCount() override { return static_cast<int32_t>(List.size()); }
  // Skips every check for speed: the index must be in range and the position already filled, since
  // an empty one holds a null pointer.
  Variant GetValueFast(int32_t aIndex) override { return List[static_cast<size_t>(aIndex)]->Value; }
  Variant GetValue(int32_t aIndex) override { return Entry(aIndex).Value; }
  // The tolerant form: a position out of range or not yet filled gives Null with a null locale.
  // The locale is cleared first, so the caller does not see a stale pointer.
  Variant GetValue(int32_t aIndex, TzbLocaleDescriptor*& aLocale) override {
    aLocale = nullptr;
    TVariantListEntry* entry = Find(aIndex);
    if (!entry) return Variant::Null();
    aLocale = entry->Locale;
    return entry->Value;
  }
  // The pointer stays good as long as the list lives, because an entry, once made, is not
  // replaced. A later SetValue shows through it.
  Variant* GetValuePtr(int32_t aIndex) override {
    TVariantListEntry* entry = Find(aIndex);
    return entry ? &entry->Value : nullptr;
  }
  TzbLocaleDescriptor* GetLocale(int32_t aIndex) override { return Entry(aIndex).Locale; }
  // Replaces the locale too, even with null. The descriptor is not owned and must outlive its use
  // through the list.
  void SetValue(int32_t aIndex, const Variant& aValue, TzbLocaleDescriptor* aLocale) override {
    TVariantListEntry& entry = Make(aIndex);
    entry.Value = aValue;
    entry.Locale = aLocale;
  }
  // Leaves a locale set earlier at this position in place.
  void SetValue(int32_t aIndex, const Variant& aValue) override { Make(aIndex).Value = aValue; }

 private:
  // One filled position; the field type and size serve typed lists.
  struct TVariantListEntry {
    Variant Value;
    TzbLocaleDescriptor* Locale = nullptr;  // not owned
    TzbFieldType FieldType = zbtBoolean;
    int32_t Size = 0;
  };
  // Null covers two cases that callers cannot tell apart: an index out of range and a position not
  // yet filled.
  TVariantListEntry* Find(int32_t aIndex) {
    if (aIndex < 0 || aIndex >= GetCount()) return nullptr;
    return List[static_cast<size_t>(aIndex)].get();
  }
  TVariantListEntry& Entry(int32_t aIndex) {
    TVariantListEntry* entry = Find(aIndex);
    if (!entry) ProxiesDefsAssertionFailure(__LINE__);
    return *entry;
  }
  // Creates the entry on first use but does not grow the list; an index beyond the capacity
  // throws.
  TVariantListEntry& Make(int32_t aIndex) {
    if (aIndex < 0 || aIndex >= GetCount()) throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
    auto& slot = List[static_cast<size_t>(aIndex)];
    if (!slot) slot = std::make_unique<TVariantListEntry>();
    return *slot;
  }

  std::vector<std::unique_ptr<TVariantListEntry>> List;
};

}  // namespace

// The check has to come before the constructor's cast to size_t, where -1 would turn into a huge
// length. A capacity of 0 is allowed and gives an empty list.
TzbIntf<IzbVariantList> zbCreateVariantList(int32_t aCapacity) {
  if (aCapacity < 0) throw ERangeError(Format("List capacity out of bounds (%d)", {aCapacity}));
  return TzbIntf<IzbVariantList>(zbNew<TzbVariantList>(aCapacity));
}
