// Errors, the state table, field definitions, fields, parameters, index
// definitions, data sources and data links.
#include "client/zbDB.h"

#include <algorithm>
#include <cstring>

namespace {

bool SameName(std::string_view a, std::string_view b) noexcept { return zbCompareTextAscii(a, b) == 0; }

std::string Trimmed(std::string_view aText) {
  size_t b = 0, e = aText.size();
  while (b < e && static_cast<unsigned char>(aText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(aText[e - 1]) <= ' ') --e;
  return std::string(aText.substr(b, e - b));
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

void DatabaseError(const std::string& aMessage, const TComponent* aComponent) {
  if (aComponent && !aComponent->Name().empty()) throw EDatabaseError(aComponent->Name() + ": " + aMessage);
  throw EDatabaseError(aMessage);
}

void DatabaseErrorFmt(std::string_view aFormat, TzbFormatArgs aArgs, const TComponent* aComponent) {
  DatabaseError(Format(aFormat, aArgs), aComponent);
}

// ---------------------------------------------------------------------------
// States

std::string DataSetStateName(TDataSetState aState) {
  static const char* const kNames[] = {"inactive", "browse",     "edit",      "insert",
                                       "set-key",  "calc-fields", "filter",   "new-value",
                                       "old-value", "block-read", "internal-calc"};
  return aState < std::size(kNames) ? kNames[aState] : "unknown";
}

TDataSetGuard DataSetGuardFor(TDataSetState aState, TDataSetOperation aOperation, bool aUnidirectional) {
  const bool editing = aState == dsEdit || aState == dsInsert;
  switch (aOperation) {
    case doOpen:
    case doClose:
      return dgAllowed;  // opening an open dataset and closing a closed one do nothing
    case doSetDefinitions:
      return aState == dsInactive ? dgAllowed : dgCheckInactive;
    default:
      break;
  }
  if (aState == dsInactive) return dgCheckActive;
  switch (aOperation) {
    case doNavigateBack:
      if (aUnidirectional) return dgCheckBiDirectional;
      [[fallthrough]];
    case doNavigate:
      // Navigating posts a pending edit first; the temporary states cannot.
      return aState == dsBrowse || aState == dsBlockRead || editing ? dgAllowed : dgCheckBrowseMode;
    case doEdit:
    case doInsert:
    case doDelete:
      if (aUnidirectional) return dgCheckBiDirectional;
      return aState == dsBrowse || editing ? dgAllowed : dgCheckBrowseMode;
    case doPost:
    case doCancel:
      // Outside edit and insert both do nothing; the temporary states refuse.
      return aState == dsBrowse || aState == dsBlockRead || editing ? dgAllowed : dgCheckEditing;
    default:
      return dgAllowed;
  }
}

std::string FieldTypeName(TFieldType aType) {
  static const char* const kNames[] = {
      "Unknown",   "String",     "SmallInt",     "Integer",    "Word",      "Boolean",  "Float",
      "Currency",  "BCD",        "Date",         "Time",       "DateTime",  "Bytes",    "VarBytes",
      "AutoInc",   "Blob",       "Memo",         "Graphic",    "FmtMemo",   "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor",   "FixedChar",    "WideString", "Largeint",  "ADT",      "Array",
      "Reference", "DataSet",    "OraBlob",      "OraClob",    "Variant",   "Interface", "IDispatch",
      "Guid",      "TimeStamp",  "FMTBcd",       "FixedWideChar", "WideMemo", "OraTimeStamp",
      "OraInterval", "LongWord", "Shortint",     "Byte",       "Extended",  "Connection", "Params",
      "Stream",    "TimeStampOffset", "Object",  "Single"};
  return aType < std::size(kNames) ? kNames[aType] : "Unknown";
}

// ---------------------------------------------------------------------------
// Field definitions

TFieldDef* TFieldDefs::Add(const std::string& aName, TFieldType aType, int32_t aSize, bool aRequired) {
  if (IndexOf(aName) >= 0) DatabaseErrorFmt("Duplicate name '%s' in %s", {aName, "TFieldDefs"});
  auto def = std::make_unique<TFieldDef>();
  def->Name = aName;
  def->DataType = aType;
  def->Size = aSize;
  def->Required = aRequired;
  def->FieldNo = Count() + 1;
  fItems.push_back(std::move(def));
  return fItems.back().get();
}

int TFieldDefs::IndexOf(std::string_view aName) const noexcept {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (SameName(fItems[i]->Name, aName)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view aName) const {
  const int i = IndexOf(aName);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, {std::string(aName)});
  return Items(i);
}

// ---------------------------------------------------------------------------
// Fields

TField::TField(TComponent* aOwner) : TComponent(aOwner) {}

TField::TField(TComponent* aOwner, TFieldType aType, int32_t aSize)
    : TComponent(aOwner), fDataType(aType), fSize(aSize) {}

void TField::BeforeDestruction() {
  if (fDataSet) fDataSet->RemoveField(this);
  fDataSet = nullptr;
  TComponent::BeforeDestruction();
}

void TField::SetDataSet(TDataSet* aDataSet) {
  if (aDataSet == fDataSet) return;
  if (fDataSet) fDataSet->CheckInactive();
  if (aDataSet) aDataSet->CheckInactive();
  if (fDataSet) fDataSet->RemoveField(this);
  fDataSet = nullptr;
  if (aDataSet) {
    if (aDataSet->FindField(FieldName)) DatabaseErrorFmt("Duplicate field name '%s'", {FieldName}, aDataSet);
    aDataSet->AddField(this);
    fDataSet = aDataSet;
  }
}

void TField::SetSize(int32_t aSize) {
  if (fDataSet) fDataSet->CheckInactive();
  if (aSize < 0) DatabaseErrorFmt("Invalid field size %d", {aSize});
  fSize = aSize;
}

bool TField::GetData(void* aBuffer) const {
  if (!fDataSet) DatabaseErrorFmt("Field '%s' has no dataset", {FieldName});
  if (fValidating) {
    if (aBuffer && !fValidatingNull) std::memcpy(aBuffer, fValidating, static_cast<size_t>(DataSize()));
    return !fValidatingNull;
  }
  return fDataSet->GetFieldData(const_cast<TField*>(this), aBuffer);
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::SetData(const void* aBuffer) {
  if (!fDataSet) DatabaseErrorFmt("Field '%s' has no dataset", {FieldName});
  const TDataSetState state = fDataSet->State();
  if (ReadOnly && FieldKind == fkData && state != dsSetKey && state != dsFilter)
    DatabaseErrorFmt(SFieldReadOnly, {FieldName}, fDataSet);
  fDataSet->SetFieldData(this, aBuffer);
}

void TField::Validate(const void* aBuffer) {
  if (!OnValidate) return;
  // OnValidate sees the new value through the field; it may raise to refuse.
  fValidating = aBuffer ? aBuffer : this;
  fValidatingNull = aBuffer == nullptr;
  try {
    OnValidate(this);
  } catch (...) {
    fValidating = nullptr;
    throw;
  }
  fValidating = nullptr;
}

Variant TField::GetAsVariant() const {
  std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()));
  if (DataType() == ftVariant) {
    // The buffer form is a live Variant object.
    Variant value;
    if (!GetData(&value)) return Variant::Null();
    return value;
  }
  if (!GetData(buffer.data())) return Variant::Null();
  return FromBuffer(buffer.data());
}

Variant TField::NewValue() const { return AsVariant(); }

void TField::SetVarValue(const Variant& aValue) {
  if (aValue.IsNull() || aValue.IsEmpty()) {
    SetData(nullptr);
    return;
  }
  if (DataType() == ftVariant) {
    SetData(&aValue);
    return;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()));
  try {
    ToBuffer(aValue, buffer.data());
  } catch (const EDatabaseError&) {
    throw;
  } catch (const Exception& e) {
    // A value the field cannot hold: nothing is written.
    DatabaseErrorFmt("Invalid value for field '%s': %s", {FieldName, e.Message()}, fDataSet);
  }
  SetData(buffer.data());
}

std::string TField::GetAsString() const {
  const Variant v = AsVariant();
  return v.IsNull() ? std::string() : v.AsString();
}

std::u16string TField::GetAsWideString() const {
  const Variant v = AsVariant();
  return v.IsNull() ? std::u16string() : v.AsWideString();
}

bool TField::IsIndexField() const { return fDataSet && FieldNo > 0 && fDataSet->GetIsIndexField(const_cast<TField*>(this)); }

int32_t TField::AsInteger() const {
  const Variant v = AsVariant();
  return v.IsNull() ? 0 : v.AsInteger();
}

double TField::AsFloat() const {
  const Variant v = AsVariant();
  return v.IsNull() ? 0.0 : v.AsDouble();
}

bool TField::AsBoolean() const {
  const Variant v = AsVariant();
  return v.IsNull() ? false : v.AsBoolean();
}

TStringField::TStringField(TComponent* aOwner, TFieldType aType) : TField(aOwner, aType, 20) {}

Variant TStringField::FromBuffer(const void* aBuffer) const {
  const char* p = static_cast<const char*>(aBuffer);
  return Variant(std::string(p, strnlen(p, static_cast<size_t>(Size()))));
}

void TStringField::ToBuffer(const Variant& aValue, void* aBuffer) const {
  const std::string text = aValue.AsString();
  // Longer texts are cut to the field's size, as an 8-bit column stores them.
  const size_t n = std::min(text.size(), static_cast<size_t>(Size()));
  std::memset(aBuffer, 0, static_cast<size_t>(DataSize()));
  std::memcpy(aBuffer, text.data(), n);
}

TWideStringField::TWideStringField(TComponent* aOwner, TFieldType aType) : TField(aOwner, aType, 20) {}

Variant TWideStringField::FromBuffer(const void* aBuffer) const {
  std::u16string text;
  const auto* p = static_cast<const uint8_t*>(aBuffer);
  for (int32_t i = 0; i < Size(); ++i) {
    char16_t c;
    std::memcpy(&c, p + 2 * i, 2);
    if (c == 0) break;
    text += c;
  }
  return Variant(std::move(text));
}

void TWideStringField::ToBuffer(const Variant& aValue, void* aBuffer) const {
  const std::u16string text = aValue.AsWideString();
  const size_t n = std::min(text.size(), static_cast<size_t>(Size()));
  std::memset(aBuffer, 0, static_cast<size_t>(DataSize()));
  std::memcpy(aBuffer, text.data(), 2 * n);
}

TIntegerField::TIntegerField(TComponent* aOwner, TFieldType aType) : TField(aOwner, aType, 0) {}

int32_t TIntegerField::DataSize() const {
  switch (DataType()) {
    case ftShortint:
    case ftByte:
      return 1;
    case ftSmallint:
    case ftWord:
      return 2;
    case ftLargeint:
      return 8;
    default:
      return 4;
  }
}

Variant TIntegerField::FromBuffer(const void* aBuffer) const {
  const auto* p = static_cast<const uint8_t*>(aBuffer);
  auto load = [p](auto aValue) {
    std::memcpy(&aValue, p, sizeof aValue);
    return Variant(aValue);
  };
  switch (DataType()) {
    case ftShortint: return load(int8_t{});
    case ftByte: return load(uint8_t{});
    case ftSmallint: return load(int16_t{});
    case ftWord: return load(uint16_t{});
    case ftLongWord: return load(uint32_t{});
    case ftLargeint: return load(int64_t{});
    default: return load(int32_t{});
  }
}

void TIntegerField::ToBuffer(const Variant& aValue, void* aBuffer) const {
  auto store = [aBuffer](auto aValue) { std::memcpy(aBuffer, &aValue, sizeof aValue); };
  // VarAsType raises the overflow error for a value outside the type.
  switch (DataType()) {
    case ftShortint: store(static_cast<int8_t>(VarAsType(aValue, varShortInt).AsInteger())); break;
    case ftByte: store(static_cast<uint8_t>(VarAsType(aValue, varByte).AsInteger())); break;
    case ftSmallint: store(static_cast<int16_t>(VarAsType(aValue, varSmallint).AsInteger())); break;
    case ftWord: store(static_cast<uint16_t>(VarAsType(aValue, varWord).AsInteger())); break;
    case ftLongWord: store(static_cast<uint32_t>(VarAsType(aValue, varLongWord).AsInt64())); break;
    case ftLargeint: store(aValue.AsInt64()); break;
    default: store(aValue.AsInteger()); break;
  }
}

TFloatField::TFloatField(TComponent* aOwner, TFieldType aType) : TField(aOwner, aType, 0) {}

Variant TFloatField::FromBuffer(const void* aBuffer) const {
  double d;
  std::memcpy(&d, aBuffer, 8);
  return Variant(d);
}

void TFloatField::ToBuffer(const Variant& aValue, void* aBuffer) const {
  const double d = aValue.AsDouble();
  std::memcpy(aBuffer, &d, 8);
}

TBooleanField::TBooleanField(TComponent* aOwner) : TField(aOwner, ftBoolean, 0) {}

Variant TBooleanField::FromBuffer(const void* aBuffer) const {
  uint16_t w;
  std::memcpy(&w, aBuffer, 2);
  return Variant(w != 0);
}

void TBooleanField::ToBuffer(const Variant& aValue, void* aBuffer) const {
  const uint16_t w = aValue.AsBoolean() ? 1 : 0;
  std::memcpy(aBuffer, &w, 2);
}

TDateTimeField::TDateTimeField(TComponent* aOwner, TFieldType aType) : TField(aOwner, aType, 0) {}

Variant TDateTimeField::FromBuffer(const void* aBuffer) const {
  double d;
  std::memcpy(&d, aBuffer, 8);
  return Variant::FromDate(d);
}

void TDateTimeField::ToBuffer(const Variant& aValue, void* aBuffer) const {
  const double d = aValue.AsDate();
  std::memcpy(aBuffer, &d, 8);
}

TBCDField::TBCDField(TComponent* aOwner, TFieldType aType) : TField(aOwner, aType, 4) {}

Variant TBCDField::FromBuffer(const void* aBuffer) const {
  TzbBcd b;
  std::memcpy(&b, aBuffer, sizeof b);
  return Variant(b);
}

void TBCDField::ToBuffer(const Variant& aValue, void* aBuffer) const {
  const TzbBcd b = aValue.AsBcd();
  std::memcpy(aBuffer, &b, sizeof b);
}

TBytesField::TBytesField(TComponent* aOwner, TFieldType aType) : TField(aOwner, aType, 16) {}

Variant TBytesField::FromBuffer(const void* aBuffer) const {
  const auto* p = static_cast<const uint8_t*>(aBuffer);
  if (DataType() != ftVarBytes) return Variant::FromBytes({p, static_cast<size_t>(Size())});
  uint16_t n;
  std::memcpy(&n, p, 2);
  return Variant::FromBytes({p + 2, std::min<size_t>(n, static_cast<size_t>(Size()))});
}

void TBytesField::ToBuffer(const Variant& aValue, void* aBuffer) const {
  const std::vector<uint8_t> bytes = aValue.AsBytes();
  auto* p = static_cast<uint8_t*>(aBuffer);
  std::memset(p, 0, static_cast<size_t>(DataSize()));
  const size_t n = std::min(bytes.size(), static_cast<size_t>(Size()));
  if (DataType() == ftVarBytes) {
    const auto len = static_cast<uint16_t>(n);
    std::memcpy(p, &len, 2);
    p += 2;
  }
  if (n) std::memcpy(p, bytes.data(), n);
}

TVariantField::TVariantField(TComponent* aOwner) : TField(aOwner, ftVariant, 0) {}

Variant TVariantField::FromBuffer(const void* aBuffer) const { return *static_cast<const Variant*>(aBuffer); }

void TVariantField::ToBuffer(const Variant& aValue, void* aBuffer) const { *static_cast<Variant*>(aBuffer) = aValue; }

TField* CreateFieldOfType(TComponent* aOwner, TFieldType aType, int32_t aSize) {
  TField* field = nullptr;
  switch (aType) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      field = new TStringField(aOwner, aType);
      break;
    case ftWideString:
    case ftFixedWideChar:
      field = new TWideStringField(aOwner, aType);
      break;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
    case ftLongWord: case ftShortint: case ftByte:
      field = new TIntegerField(aOwner, aType);
      break;
    case ftFloat: case ftCurrency: case ftSingle: case ftExtended:
      field = new TFloatField(aOwner, aType);
      break;
    case ftBoolean:
      field = new TBooleanField(aOwner);
      break;
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      field = new TDateTimeField(aOwner, aType);
      break;
    case ftBCD: case ftFMTBcd:
      field = new TBCDField(aOwner, aType);
      break;
    case ftBytes: case ftVarBytes:
      field = new TBytesField(aOwner, aType);
      break;
    case ftVariant:
      field = new TVariantField(aOwner);
      break;
    default:
      return nullptr;
  }
  if (aSize > 0 && (dynamic_cast<TStringField*>(field) || dynamic_cast<TWideStringField*>(field) ||
                    dynamic_cast<TBytesField*>(field)))
    field->SetSize(aSize);
  return field;
}

// ---------------------------------------------------------------------------
// Parameters

void TParam::SetValue(const Variant& aValue) {
  fValue = aValue;
  Bound = true;
  if (DataType != ftUnknown) return;
  switch (aValue.VarType()) {
    case varSmallint: case varShortInt: case varByte: DataType = ftSmallint; break;
    case varInteger: case varWord: DataType = ftInteger; break;
    case varLongWord: DataType = ftLongWord; break;
    case varInt64: case varUInt64: DataType = ftLargeint; break;
    case varSingle: case varDouble: DataType = ftFloat; break;
    case varCurrency: DataType = ftCurrency; break;
    case varDate: DataType = ftDateTime; break;
    case varBoolean: DataType = ftBoolean; break;
    case varString: case varUString: DataType = ftString; break;
    case varOleStr: DataType = ftWideString; break;
    case varBcd: DataType = ftFMTBcd; break;
    case varArray | varByte: DataType = ftBytes; break;
    default: break;
  }
}

void TParam::AssignField(const TField* aField) {
  if (!aField) return;
  if (Name.empty()) Name = aField->FieldName;
  DataType = aField->DataType();
  Size = aField->Size();
  fValue = aField->AsVariant();
  Bound = true;
}

void TParam::Assign(TPersistent* aSource) {
  if (auto* p = dynamic_cast<TParam*>(aSource)) {
    Name = p->Name;
    DataType = p->DataType;
    ParamType = p->ParamType;
    Size = p->Size;
    Precision = p->Precision;
    Bound = p->Bound;
    fValue = p->fValue;
    return;
  }
  if (auto* f = dynamic_cast<TField*>(aSource)) {
    AssignField(f);
    return;
  }
  TPersistent::Assign(aSource);
}

TParam* TParams::CreateParam(TFieldType aType, const std::string& aName, TParamType aParamType) {
  auto p = std::make_unique<TParam>();
  p->Name = aName;
  p->DataType = aType;
  p->ParamType = aParamType;
  fItems.push_back(std::move(p));
  return fItems.back().get();
}

TParam* TParams::FindParam(std::string_view aName) const noexcept {
  for (const auto& p : fItems)
    if (SameName(p->Name, aName)) return p.get();
  return nullptr;
}

TParam* TParams::ParamByName(std::string_view aName) const {
  TParam* p = FindParam(aName);
  if (!p) DatabaseErrorFmt("Parameter '%s' not found", {std::string(aName)});
  return p;
}

void TParams::AssignValues(const TParams& aSource) {
  for (const auto& source : aSource.fItems) {
    TParam* p = FindParam(source->Name);
    if (!p) continue;
    p->SetValue(source->Value());
    p->Bound = source->Bound;
  }
}

// ---------------------------------------------------------------------------
// Index definitions

void TIndexDef::Assign(TPersistent* aSource) {
  if (auto* d = dynamic_cast<TIndexDef*>(aSource)) {
    AssignIndexDef(*d);
    return;
  }
  TPersistent::Assign(aSource);
}

void TIndexDef::AssignIndexDef(const TIndexDef& aSource) {
  Name = aSource.Name;
  Fields = aSource.Fields;
  Expression = aSource.Expression;
  CaseInsFields = aSource.CaseInsFields;
  DescFields = aSource.DescFields;
  Options = aSource.Options;
}

std::vector<std::string> SplitFieldNames(std::string_view aList) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i <= aList.size()) {
    const size_t j = std::min(aList.find(';', i), aList.size());
    std::string name = Trimmed(aList.substr(i, j - i));
    if (!name.empty()) names.push_back(std::move(name));
    i = j + 1;
  }
  return names;
}

TIndexDef* TIndexDefs::AddIndexDef() {
  std::unique_ptr<TIndexDef> def(fFactory ? fFactory() : new TIndexDef);
  fItems.push_back(std::move(def));
  return fItems.back().get();
}

TIndexDef* TIndexDefs::Add(const std::string& aName, const std::string& aFields, TIndexOptions aOptions) {
  if (IndexOf(aName) >= 0) DatabaseErrorFmt("Duplicate name '%s' in %s", {aName, "TIndexDefs"});
  TIndexDef* def = AddIndexDef();
  def->Name = aName;
  def->Fields = aFields;
  def->Options = aOptions;
  return def;
}

int TIndexDefs::IndexOf(std::string_view aName) const noexcept {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (SameName(fItems[i]->Name, aName)) return static_cast<int>(i);
  return -1;
}

TIndexDef* TIndexDefs::Find(std::string_view aName) const {
  const int i = IndexOf(aName);
  if (i < 0) DatabaseErrorFmt("Index '%s' not found", {std::string(aName)});
  return Items(i);
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view aFields, bool aCaseInsensitive) const {
  const std::vector<std::string> wanted = SplitFieldNames(aFields);
  if (wanted.empty()) return nullptr;
  auto ignoresCase = [&](const TIndexDef& aDef) {
    if (aDef.Options & ixCaseInsensitive) return true;
    const std::vector<std::string> caseIns = SplitFieldNames(aDef.CaseInsFields);
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
      return std::any_of(caseIns.begin(), caseIns.end(), [&](const std::string& c) { return SameName(c, w); });
    });
  };
  auto matches = [&](const TIndexDef& aDef, bool aWhole) {
    if (aDef.Options & ixExpression) return false;
    const std::vector<std::string> have = SplitFieldNames(aDef.Fields);
    if (have.size() < wanted.size() || (aWhole && have.size() != wanted.size())) return false;
    for (size_t i = 0; i < wanted.size(); ++i)
      if (!SameName(have[i], wanted[i])) return false;
    return !aCaseInsensitive || ignoresCase(aDef);
  };
  for (bool whole : {true, false})
    for (const auto& def : fItems)
      if (matches(*def, whole)) return def.get();
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view aFields) const {
  TIndexDef* def = GetIndexForFields(aFields, false);
  if (!def) DatabaseErrorFmt(SNoIndexForFields, {std::string(aFields)});
  return def;
}

// ---------------------------------------------------------------------------
// Data links and data sources

TDataLink::~TDataLink() {
  if (fDataSource) fDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* aSource) {
  if (aSource == fDataSource) return;
  // A link whose dataset feeds its own source would loop on every event.
  if (fDataSource) fDataSource->RemoveDataLink(this);
  fDataSource = nullptr;
  if (aSource) aSource->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const noexcept { return fDataSource ? fDataSource->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int aValue) {
  if (aValue < 1) aValue = 1;
  if (aValue == fBufferCount) return;
  fBufferCount = aValue;
  if (TDataSet* ds = DataSet(); ds && fActive) ds->UpdateBufferCount();
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!ds || !fActive) return 0;
  return std::clamp(ds->ActiveRecord() - fFirstRecord, 0, std::max(0, fBufferCount - 1));
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!ds || !fActive) return 0;
  return std::min(fBufferCount, ds->RecordCount());
}

void TDataLink::UpdateState() {
  TDataSet* ds = DataSet();
  const bool active = fDataSource && fDataSource->Enabled() && ds && ds->Active();
  if (active != fActive) {
    fActive = active;
    fFirstRecord = 0;
    if (ds && active) ds->UpdateBufferCount();
    ActiveChanged();
  }
  const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
  if (editing != fEditing) {
    fEditing = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent aEvent, intptr_t aInfo) {
  if (aEvent == deUpdateState) {
    UpdateState();
    return;
  }
  if (!fActive) return;
  switch (aEvent) {
    case deFieldChange:
    case deRecordChange:
      RecordChanged(reinterpret_cast<TField*>(aInfo));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // Keep the link's own view around the dataset's active record.
      TDataSet* ds = DataSet();
      const int active = ds->ActiveRecord();
      const int before = fFirstRecord;
      if (active < fFirstRecord) fFirstRecord = active;
      if (active >= fFirstRecord + fBufferCount) fFirstRecord = active - fBufferCount + 1;
      if (aEvent == deDataSetScroll)
        DataSetScrolled(before - fFirstRecord);
      else if (aEvent == deLayoutChange)
        LayoutChanged();
      else
        DataSetChanged();
      break;
    }
    case deUpdateRecord:
      UpdateData();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

std::vector<TField*> TMasterDataLink::Fields() const {
  TDataSet* ds = DataSet();
  if (!ds) return {};
  return ds->GetFieldList(FieldNames);
}

void TMasterDataLink::ActiveChanged() {
  if (Active()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::RecordChanged(TField* aField) {
  if (!OnMasterChange || !DataSet()) return;
  TDataSetState state = DataSet()->State();
  if (state == dsEdit || state == dsInsert || state == dsSetKey) return;
  // A change of a field the link does not follow leaves the detail alone.
  if (aField) {
    const std::vector<std::string> names = SplitFieldNames(FieldNames);
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameName(n, aField->FieldName); }))
      return;
  }
  OnMasterChange();
}

TDataSource::TDataSource(TComponent* aOwner) : TComponent(aOwner) {}

void TDataSource::BeforeDestruction() {
  SetDataSet(nullptr);
  while (!fLinks.empty()) fLinks.back()->SetDataSource(nullptr);
  TComponent::BeforeDestruction();
}

void TDataSource::SetDataSet(TDataSet* aDataSet) {
  if (aDataSet == fDataSet) return;
  if (fDataSet) fDataSet->RemoveDataSource(this);
  fDataSet = aDataSet;
  if (fDataSet) fDataSet->AddDataSource(this);
  fState = fDataSet ? fDataSet->State() : dsInactive;
  for (TDataLink* link : std::vector<TDataLink*>(fLinks)) link->UpdateState();
}

void TDataSource::SetEnabled(bool aValue) {
  if (aValue == fEnabled) return;
  fEnabled = aValue;
  for (TDataLink* link : std::vector<TDataLink*>(fLinks)) link->UpdateState();
}

void TDataSource::AddDataLink(TDataLink* aLink) {
  fLinks.push_back(aLink);
  aLink->fDataSource = this;
}

void TDataSource::RemoveDataLink(TDataLink* aLink) {
  std::erase(fLinks, aLink);
  aLink->fDataSource = nullptr;
  aLink->fActive = false;
  if (fDataSet && fDataSet->Active()) fDataSet->UpdateBufferCount();
}

void TDataSource::NotifyLinks(TDataEvent aEvent, intptr_t aInfo) {
  for (TDataLink* link : std::vector<TDataLink*>(fLinks)) link->DataEvent(aEvent, aInfo);
}

void TDataSource::DataEvent(TDataEvent aEvent, intptr_t aInfo) {
  if (aEvent == deUpdateState) {
    const TDataSetState state = fDataSet ? fDataSet->State() : dsInactive;
    if (state != fState) {
      fState = state;
      NotifyLinks(deUpdateState, 0);
      if (OnStateChange) OnStateChange(this);
    }
    return;
  }
  if (!fEnabled) return;
  NotifyLinks(aEvent, aInfo);
  if (aEvent == deUpdateRecord && OnUpdateData) OnUpdateData(this);
  if ((aEvent == deFieldChange || aEvent == deRecordChange || aEvent == deDataSetChange ||
       aEvent == deDataSetScroll || aEvent == deLayoutChange) &&
      OnDataChange)
    OnDataChange(this, aEvent == deFieldChange ? reinterpret_cast<TField*>(aInfo) : nullptr);
}
