/*
 * Turns stored default-value settings into bytes and null flags in record buffers. A handler goes
 * through the fields once, has an engine built for each default that applies on its side, and
 * later points those engines at the field's offset in a record. Constants and the user name are
 * converted when their engine is built, so applying them is a plain copy, while the time and GUIDs
 * are produced at each call. The constant descriptor keeps the field's shape beside its bytes and
 * converts through a Variant when the two no longer agree. Engines and handler hold plain pointers
 * to descriptors and fields, which must outlive them.
 */
#include "dictionary/zbsdDefaultValueEngine.h"

#include <cstring>
#include <random>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdValueConversion.h"
#include "foundation/zbllTypes.h"
#include "platform/zbDateTime.h"
#include "platform/zbVariant.h"

namespace {

// Shared by two places in the stream: after the identifier in the base section and again before
// the constant's bytes. Both readers refuse any other number, so raising it affects both.
constexpr int32_t kDefaultValueEngineSectionVersion = 1;
constexpr const char* kSectionIdent = "BDVD";

// Descriptors and engines register in pairs. CreateFor finds an engine by a name made from the
// descriptor's class name, so a new descriptor class without a matching engine entry fails there
// with UnsupportedSubEngine.
const TzbRegistration<TzbConstDefaultValueDescriptor> sConstDescriptor;
const TzbRegistration<TzbCurrentDateTimeDefaultValueDescriptor> sDateTimeDescriptor;
const TzbRegistration<TzbCurrentUserDefaultValueDescriptor> sUserDescriptor;
const TzbRegistration<TzbAutoGuidDefaultValueDescriptor> sGuidDescriptor;
const TzbRegistration<TzbEmptyDefaultValueDescriptor> sEmptyDescriptor;
const TzbRegistration<TzbConstDefaultValueEngine> sConstEngine;
const TzbRegistration<TzbCurrentDateTimeDefaultValueEngine> sDateTimeEngine;
const TzbRegistration<TzbCurrentUserDefaultValueEngine> sUserEngine;
const TzbRegistration<TzbAutoGuidDefaultValueEngine> sGuidEngine;
const TzbRegistration<TzbEmptyDefaultValueEngine> sEmptyEngine;

// These four values must agree with the member initialisers and with the resets in LoadFromReader:
// an older peer is sent no settings at all, and a stream without them is read back as exactly this
// combination.
bool IsDefaultSettings(const TzbBaseDefaultValueDescriptor& aItem) noexcept {
  return aItem.ApplyOnInsert() && !aItem.ApplyOnModify() && !aItem.OverwriteNonNull() &&
         aItem.ApplyAt() == zbcApplyAtBoth;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseDefaultValueDescriptor

TzbBaseDefaultValueDescriptor::TzbBaseDefaultValueDescriptor(TPersistent* aParent)
    : TzbDictionaryItem(aParent) {
  // Only BLOBs are refused here. A virtual call during base construction would reach the base
  // version of GetUnsupportedFieldTypes, so the limits of derived classes wait for CheckValid.
  if (TzbFieldDescriptor* field = FieldDescriptor(); field && zbcBlobTypes.Contains(field->FieldType()))
    RaiseUnsupportedType(field->FieldType());
}

void TzbBaseDefaultValueDescriptor::RaiseUnsupportedType(TzbFieldType aType) const {
  RaiseError(zbErr::InvalidFieldDescriptor, "\"%s\" is not supported for field type \"%s\"",
             {ClassName(), zbFieldTypeMemberNames[aType]});
}

TzbFieldDescriptor* TzbBaseDefaultValueDescriptor::FieldDescriptor() {
  TzbDictionaryItem* field;
  if (FindRelatedDescriptorOfType(TzbFieldDescriptor::StaticClass(), field) && field)
    return static_cast<TzbFieldDescriptor*>(field);
  return nullptr;
}

void TzbBaseDefaultValueDescriptor::SetApplyAt(TzbApplyAtSet aValue) {
  // Runs before the assignment, here and in the other setters, so an error raised by it leaves the
  // old setting in place.
  CheckReadOnly();
  bdvApplyAt = aValue;
}

void TzbBaseDefaultValueDescriptor::SetApplyOnInsert(bool aValue) {
  CheckReadOnly();
  bdvApplyOnInsert = aValue;
}

void TzbBaseDefaultValueDescriptor::SetApplyOnModify(bool aValue) {
  CheckReadOnly();
  bdvApplyOnModify = aValue;
}

void TzbBaseDefaultValueDescriptor::SetOverwriteNonNull(bool aValue) {
  CheckReadOnly();
  bdvOverwriteNonNull = aValue;
}

// An override replaces this set and adds nothing to it, so each derived class has to cover the
// BLOB types itself.
TzbFieldTypes TzbBaseDefaultValueDescriptor::GetUnsupportedFieldTypes() const { return zbcBlobTypes; }

void TzbBaseDefaultValueDescriptor::CheckWritableFor(int32_t aClientVersion) const {
  if (aClientVersion < zbVersionThresholds::DataDictionary && !IsDefaultSettings(*this))
    RaiseError(zbErr::IncompatibleVersion);
}

void TzbBaseDefaultValueDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Comes before the first write, so a refused version leaves nothing of this item in the stream.
  CheckWritableFor(aClientVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // Older peers get only the inherited part from here. The constant class still appends its
  // integer and bytes after this return, so they receive the value without the settings.
  if (aClientVersion < zbVersionThresholds::DataDictionary) return;
  aWriter.WriteIdent(kSectionIdent);
  aWriter.WriteInteger(kDefaultValueEngineSectionVersion);
  aWriter.WriteBoolean(bdvApplyOnInsert);
  aWriter.WriteBoolean(bdvApplyOnModify);
  aWriter.WriteBoolean(bdvOverwriteNonNull);
  aWriter.WriteBoolean(bdvApplyAt.Contains(aaServer));
  aWriter.WriteBoolean(bdvApplyAt.Contains(aaClient));
}

void TzbBaseDefaultValueDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  // Reset first, because the object may hold other settings and a stream from an older writer
  // returns at the next check without supplying any.
  bdvApplyAt = zbcApplyAtBoth;
  bdvApplyOnInsert = true;
  bdvApplyOnModify = false;
  bdvOverwriteNonNull = false;
  // Looks at the kind of the next value without consuming it. What the constant class appends
  // starts with an integer, not an identifier, so its own LoadFromReader can go on from here when
  // the settings are absent.
  if (aReader.NextValue() != vaIdent) return;
  if (aReader.ReadIdent() != kSectionIdent) RaiseError(zbErr::IncompatibleStream);
  if (aReader.ReadInteger() != kDefaultValueEngineSectionVersion) RaiseError(zbErr::IncompatibleStream);
  bdvApplyOnInsert = aReader.ReadBoolean();
  bdvApplyOnModify = aReader.ReadBoolean();
  bdvOverwriteNonNull = aReader.ReadBoolean();
  // Filled in the order of writing, server then client. Two false values give an empty set, and
  // the handler then skips this default on both sides.
  TzbApplyAtSet applyAt;
  if (aReader.ReadBoolean()) applyAt.Include(aaServer);
  if (aReader.ReadBoolean()) applyAt.Include(aaClient);
  bdvApplyAt = applyAt;
}

void TzbBaseDefaultValueDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  // Here the virtual call reaches the derived class. An automatic GUID on a zbtDate field, for
  // example, gets through the constructor but is refused at this point.
  if (TzbFieldDescriptor* field = FieldDescriptor();
      field && GetUnsupportedFieldTypes().Contains(field->FieldType()))
    RaiseUnsupportedType(field->FieldType());
}

bool TzbBaseDefaultValueDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  // The class test must precede the cast below. The cached engine class is left out of the
  // comparison, since it is only a lookup result and not a setting.
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseDefaultValueDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbBaseDefaultValueDescriptor*>(aItem);
  return bdvApplyOnInsert == other->bdvApplyOnInsert && bdvApplyOnModify == other->bdvApplyOnModify &&
         bdvOverwriteNonNull == other->bdvOverwriteNonNull && bdvApplyAt == other->bdvApplyAt;
}

// ---------------------------------------------------------------------------
// The other descriptor classes

TzbFieldTypes TzbCurrentDateTimeDefaultValueDescriptor::GetUnsupportedFieldTypes() const {
  // Starts from a full 32-bit set and removes the supported types, so a field type added later
  // counts as unsupported until it is listed here.
  return TzbFieldTypes::FromBits(~uint32_t{0}) - TzbFieldTypes{zbtDate, zbtTime, zbtDateTime};
}

TzbFieldTypes TzbCurrentUserDefaultValueDescriptor::GetUnsupportedFieldTypes() const {
  return TzbFieldTypes::FromBits(~uint32_t{0}) - TzbFieldTypes{zbtShortString, zbtNullString, zbtWideString};
}

TzbFieldTypes TzbAutoGuidDefaultValueDescriptor::GetUnsupportedFieldTypes() const {
  return TzbFieldTypes::FromBits(~uint32_t{0}) - TzbFieldTypes{zbtGuid};
}

TzbFieldTypes TzbEmptyDefaultValueDescriptor::GetUnsupportedFieldTypes() const {
  // The matching engine writes zero bytes, and for a date that would be day number 0, one below
  // the first valid day.
  return TzbFieldTypes{zbtDate, zbtTime, zbtDateTime, zbtInterval} | zbcBlobTypes;
}

// ---------------------------------------------------------------------------
// TzbConstDefaultValueDescriptor

TzbConstDefaultValueDescriptor::TzbConstDefaultValueDescriptor(TPersistent* aParent)
    : TzbBaseDefaultValueDescriptor(aParent) {
  // Zero bytes and shape are taken together, so ShapeMatches holds from the start. Without a field
  // the length stays 0 and the value empty.
  if (TzbFieldDescriptor* field = FieldDescriptor()) {
    RecordShape(*field);
    cdvDefaultValue.assign(static_cast<size_t>(field->Length()), 0);
  }
}

TzbFieldTypes TzbConstDefaultValueDescriptor::GetUnsupportedFieldTypes() const { return zbcBlobTypes; }

void TzbConstDefaultValueDescriptor::RecordShape(TzbFieldDescriptor& aField) {
  // These five attributes determine how the bytes are read. ShapeMatches compares the same five,
  // so an attribute added here must be added there too.
  cdvFieldType = aField.FieldType();
  cdvFieldCodePage = aField.UsedStorageCodePage();
  cdvFieldUnits = aField.Units();
  cdvFieldDecPl = aField.DecPl();
  cdvFieldLength = aField.Length();
}

bool TzbConstDefaultValueDescriptor::ShapeMatches(TzbFieldDescriptor& aField) const {
  return cdvFieldType == aField.FieldType() && cdvFieldCodePage == aField.UsedStorageCodePage() &&
         cdvFieldUnits == aField.Units() && cdvFieldDecPl == aField.DecPl() &&
         cdvFieldLength == aField.Length() && cdvDefaultValue.size() == static_cast<size_t>(aField.Length());
}

std::vector<uint8_t> TzbConstDefaultValueDescriptor::ConvertedValue(TzbFieldDescriptor& aField) const {
  // With an unchanged shape the bytes are copied as they are. Otherwise they are decoded with the
  // recorded shape and encoded with the field's: a string constant stored in 11 bytes for a field
  // since grown to 21 becomes a Variant and is then written into 21 zeroed bytes.
  if (ShapeMatches(aField)) return cdvDefaultValue;
  std::vector<uint8_t> result(static_cast<size_t>(aField.Length()), 0);
  try {
    // The old bytes are read in the shape they were stored in.
    if (cdvDefaultValue.size() != static_cast<size_t>(cdvFieldLength))
      RaiseError(zbErr::InvalidFieldTransformation);
    const Variant value = zbNativeToVariant(cdvFieldType, cdvFieldCodePage, cdvFieldUnits, cdvFieldDecPl,
                                            cdvDefaultValue.data(), cdvFieldLength);
    aField.fdSetBufferAsVariant(result.data(), value);
  } catch (const std::exception&) {
    // Any std::exception from the steps above, the size check included, becomes this one error, so
    // callers see a single code whichever step failed.
    RaiseError(zbErr::InvalidFieldTransformation);
  }
  return result;
}

std::vector<uint8_t> TzbConstDefaultValueDescriptor::CurrentValue() {
  TzbFieldDescriptor* field = FieldDescriptor();
  return field ? ConvertedValue(*field) : cdvDefaultValue;
}

void TzbConstDefaultValueDescriptor::SyncWithField() {
  TzbFieldDescriptor* field = FieldDescriptor();
  if (!field || ShapeMatches(*field)) return;
  std::vector<uint8_t> value;
  try {
    // Converted into a local first. On failure the constant becomes zeros in the new shape and the
    // error goes on to the caller; a second call then finds matching shapes and returns quietly.
    value = ConvertedValue(*field);
  } catch (...) {
    // The field's shape is taken whatever follows.
    cdvDefaultValue.assign(static_cast<size_t>(field->Length()), 0);
    RecordShape(*field);
    throw;
  }
  cdvDefaultValue = std::move(value);
  // Must follow the conversion, which reads the old bytes by the recorded shape.
  RecordShape(*field);
}

void TzbConstDefaultValueDescriptor::AdoptFieldShape() {
  // Relabels the bytes without converting them. If the locale read after the value changes the
  // code page, the recorded one would be stale and the next read would convert bytes that are
  // already right. With a different length nothing is done.
  if (TzbFieldDescriptor* field = FieldDescriptor();
      field && cdvDefaultValue.size() == static_cast<size_t>(field->Length()))
    RecordShape(*field);
}

Variant TzbConstDefaultValueDescriptor::AsVariant() {
  TzbFieldDescriptor* field = FieldDescriptor();
  if (!field) return Variant::Null();
  // Read from a converted copy: a frozen dictionary is read by many threads.
  const std::vector<uint8_t> value = ConvertedValue(*field);
  return field->fdGetBufferAsVariant(value.data());
}

void TzbConstDefaultValueDescriptor::SetAsVariant(const Variant& aValue) {
  CheckReadOnly();
  TzbFieldDescriptor* field = FieldDescriptor();
  if (!field)
    RaiseError(zbErr::ObjectNotFound, "No related Descriptor of type %s could be found",
               {TzbFieldDescriptor::StaticClass()->ClassName()});
  // Buffer and shape are set before the conversion, so if that raises, the constant still has the
  // length and shape of the field.
  cdvDefaultValue.assign(static_cast<size_t>(field->Length()), 0);
  RecordShape(*field);
  field->fdSetBufferAsVariant(cdvDefaultValue.data(), aValue);
}

void TzbConstDefaultValueDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Converted before anything is written, so a failure leaves no half section.
  TzbFieldDescriptor* field = FieldDescriptor();
  const std::vector<uint8_t> value = field ? ConvertedValue(*field) : cdvDefaultValue;
  TzbBaseDefaultValueDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kDefaultValueEngineSectionVersion);
  // No byte count is written. The reader takes it from the field's length, so the value must have
  // exactly that size.
  aWriter.Write(value.data(), static_cast<int32_t>(value.size()));
}

void TzbConstDefaultValueDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseDefaultValueDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kDefaultValueEngineSectionVersion) RaiseError(zbErr::IncompatibleStream);
  // The field section has set the field's length just before.
  TzbFieldDescriptor* field = FieldDescriptor();
  if (field) RecordShape(*field);
  // The count comes from the field or, without one, from the shape last recorded, which is 0 for a
  // new object that never had a field.
  std::vector<uint8_t> value(static_cast<size_t>(field ? field->Length() : cdvFieldLength), 0);
  aReader.Read(value.data(), static_cast<int32_t>(value.size()));
  cdvDefaultValue = std::move(value);
}

void TzbConstDefaultValueDescriptor::CheckValid(bool aForBuild) {
  TzbBaseDefaultValueDescriptor::CheckValid(aForBuild);
  // Validation can change this object: the stored bytes are rewritten when the field's shape has
  // moved on. The type check above comes first, so an unsupported type is reported before any
  // conversion is tried.
  SyncWithField();
}

bool TzbConstDefaultValueDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseDefaultValueDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbConstDefaultValueDescriptor::StaticClass()))
    return false;
  return cdvDefaultValue == static_cast<const TzbConstDefaultValueDescriptor*>(aItem)->cdvDefaultValue;
}

// ---------------------------------------------------------------------------
// Engines

TzbBaseDefaultValueEngine::TzbBaseDefaultValueEngine(TzbBaseDefaultValueDescriptor* aDescriptor,
                                                     TzbAbstractCursor*)
    : bdceDescriptor(aDescriptor), bdceFieldDescriptor(aDescriptor->FieldDescriptor()) {
  // Checked once here, so engines can use FieldDescriptor() without testing for null.
  if (!bdceFieldDescriptor)
    throw EzbBaseDefaultValueEngineException(zbErr::ObjectNotFound,
                                             "No related Descriptor of type %s could be found",
                                             {TzbFieldDescriptor::StaticClass()->ClassName()});
}

std::unique_ptr<TzbBaseDefaultValueEngine> TzbBaseDefaultValueEngine::CreateFor(
    TzbBaseDefaultValueDescriptor* aDescriptor, TzbAbstractCursor* aCursor) {
  // The name lookup runs only until a class is found: TzbConstDefaultValueDescriptor leads to
  // TzbConstDefaultValueEngine. A miss throws before anything is cached, so a later call searches
  // again.
  const auto* cls = static_cast<const TzbFamilyClass*>(aDescriptor->CachedEngineClass());
  if (!cls) {
    const std::string name = zbEngineClassNameFor(aDescriptor->ClassName());
    cls = FindEngineClass(name);
    if (!cls)
      throw EzbBaseDefaultValueEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"",
                                               {"DefaultValue", name});
    aDescriptor->SetCachedEngineClass(cls);
  }
  return cls->Create(aDescriptor, aCursor);
}

TzbConstDefaultValueEngine::TzbConstDefaultValueEngine(TzbBaseDefaultValueDescriptor* aDescriptor,
                                                       TzbAbstractCursor* aCursor)
    : TzbBaseDefaultValueEngine(aDescriptor, aCursor) {
  if (!aDescriptor->InheritsFrom(TzbConstDefaultValueDescriptor::StaticClass()))
    throw EzbBaseDefaultValueEngineException(zbErr::InvalidParameter, "A constant default value is required");
  // A snapshot: later changes to the descriptor's constant do not reach this engine. A constant
  // that cannot be converted fails the construction, and with it the whole handler.
  cdveValue = static_cast<TzbConstDefaultValueDescriptor*>(aDescriptor)->CurrentValue();
}

bool TzbConstDefaultValueEngine::SetDefaultValue(uint8_t* aFieldValue) {
  // The copy is as long as the field was when the engine was built, so the caller must provide at
  // least that many bytes.
  std::memcpy(aFieldValue, cdveValue.data(), cdveValue.size());
  return true;
}

bool TzbCurrentDateTimeDefaultValueEngine::SetDefaultValue(uint8_t* aFieldValue) {
  TzbFieldDescriptor* field = FieldDescriptor();
  const TzbFieldType type = field->FieldType();
  if (type != zbtDate && type != zbtTime && type != zbtDateTime) return true;
  // The clock is read at each call, so one handler gives each record its own moment, and two such
  // fields in one record may differ slightly.
  zbVariantToNative(type, 0, field->Units(), field->DecPl(), Variant::FromDate(zbNow()), aFieldValue,
                    field->Length());
  return true;
}

TzbCurrentUserDefaultValueEngine::TzbCurrentUserDefaultValueEngine(TzbBaseDefaultValueDescriptor* aDescriptor,
                                                                   TzbAbstractCursor* aCursor)
    : TzbBaseDefaultValueEngine(aDescriptor, aCursor) {
  std::string userName;
  // Cursor and session may each be null; the name then stays empty and is converted like any
  // other.
  if (aCursor && aCursor->Session()) userName = aCursor->Session()->UserName();
  cudveUserName.assign(static_cast<size_t>(FieldDescriptor()->Length()), 0);
  FieldDescriptor()->fdSetBufferAsVariant(cudveUserName.data(), Variant(userName));
}

bool TzbCurrentUserDefaultValueEngine::SetDefaultValue(uint8_t* aFieldValue) {
  std::memcpy(aFieldValue, cudveUserName.data(), cudveUserName.size());
  return true;
}

bool zbCreateRandomGuid(uint8_t (&aGuid)[16]) noexcept {
  try {
    // Inside the try because both creating the device and reading from it can throw, which must
    // not leave a noexcept function. Four 32-bit words fill the 16 bytes.
    std::random_device source;
    for (size_t i = 0; i < 16; i += 4) {
      const uint32_t word = source();
      std::memcpy(aGuid + i, &word, 4);
    }
  } catch (...) {
    // The array may be partly filled by now, so its content must not be used after false.
    return false;
  }
  // Stored form: D1, D2, D3 little-endian, then D4. D3's top nibble is the
  // version, D4[0]'s top bits the variant.
  aGuid[7] = static_cast<uint8_t>((aGuid[7] & 0x0F) | 0x40);
  // Keeps the low six bits and forces the top two to binary 10: 0xE5 becomes 0x25, then 0xA5. The
  // result lies between 0x80 and 0xBF.
  aGuid[8] = static_cast<uint8_t>((aGuid[8] & 0x3F) | 0x80);
  return true;
}

bool TzbAutoGuidDefaultValueEngine::SetDefaultValue(uint8_t* aFieldValue) {
  uint8_t guid[16];
  // The GUID is built in a local array, so a failure leaves the field's bytes as they were, and
  // the handler marks the field null.
  if (!zbCreateRandomGuid(guid)) return false;
  std::memcpy(aFieldValue, guid, std::min<size_t>(16, static_cast<size_t>(FieldDescriptor()->Length())));
  return true;
}

bool TzbEmptyDefaultValueEngine::SetDefaultValue(uint8_t* aFieldValue) {
  std::memset(aFieldValue, 0, static_cast<size_t>(FieldDescriptor()->Length()));
  // True makes the handler mark the field as not null: it holds a zero value, which differs from
  // having none.
  return true;
}

// ---------------------------------------------------------------------------
// TzbDefaultValueHandler

TzbDefaultValueHandler::TzbDefaultValueHandler(TzbFieldsDescriptor* aFieldsDescriptor)
    : dvhFieldsDescriptor(aFieldsDescriptor) {}

TzbDefaultValueHandler::~TzbDefaultValueHandler() = default;

std::unique_ptr<TzbDefaultValueHandler> TzbDefaultValueHandler::CreateFor(
    TzbFieldsDescriptor* aFieldsDescriptor, TzbApplyAt aApplyAt, TzbAbstractCursor* aCursor) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<TzbDefaultValueHandler> handler(new TzbDefaultValueHandler(aFieldsDescriptor));
  handler->dvhEnginesByIndex.assign(static_cast<size_t>(aFieldsDescriptor->FieldCount()), nullptr);
  for (int32_t i = 0; i < aFieldsDescriptor->FieldCount(); ++i) {
    TzbBaseDefaultValueDescriptor* descriptor = aFieldsDescriptor->FieldDescriptor(i)->DefaultValue();
    if (!descriptor || !descriptor->ApplyAt().Contains(aApplyAt)) continue;
    // dvhEngines owns the engines. The other lists keep plain pointers, which stay valid when this
    // vector grows because only the unique_ptrs move.
    handler->dvhEngines.push_back(TzbBaseDefaultValueEngine::CreateFor(descriptor, aCursor));
    TzbBaseDefaultValueEngine* engine = handler->dvhEngines.back().get();
    // Picks the list: 0 fills nulls only, 1 overwrites. An engine may be in both the insert and
    // modify lists; with neither flag set it can be reached only through SetDefaultValue by field
    // number.
    const int overwrite = descriptor->OverwriteNonNull() ? 1 : 0;
    if (descriptor->ApplyOnInsert()) handler->dvhEnginesInsert[overwrite].push_back(engine);
    if (descriptor->ApplyOnModify()) handler->dvhEnginesModify[overwrite].push_back(engine);
    handler->dvhEnginesByIndex[static_cast<size_t>(i)] = engine;
  }
  if (handler->dvhEngines.empty()) return nullptr;
  return handler;
}

void TzbDefaultValueHandler::Apply(TzbBaseDefaultValueEngine& aEngine, uint8_t* aRecord) {
  TzbFieldDescriptor* field = aEngine.FieldDescriptor();
  const bool produced = aEngine.SetDefaultValue(aRecord + field->Offset());
  // The flag is set either way: a null field becomes non-null once a value was produced, and a
  // filled one becomes null when none was.
  dvhFieldsDescriptor->SetRecordFieldNull(field->Number(), aRecord, !produced);
}

void TzbDefaultValueHandler::ApplyLists(const std::vector<TzbBaseDefaultValueEngine*> (&aLists)[2],
                                        uint8_t* aRecord) {
  // An engine is in just one of the two lists, so a field is written at most once per pass. With a
  // default of 7, a field holding 5 keeps it under the first list and becomes 7 under the second.
  for (TzbBaseDefaultValueEngine* engine : aLists[0])
    if (dvhFieldsDescriptor->IsRecordFieldNull(engine->FieldDescriptor()->Number(), aRecord))
      Apply(*engine, aRecord);
  for (TzbBaseDefaultValueEngine* engine : aLists[1]) Apply(*engine, aRecord);
}

void TzbDefaultValueHandler::SetDefaultValuesInsert(uint8_t* aRecord) {
  ApplyLists(dvhEnginesInsert, aRecord);
}

void TzbDefaultValueHandler::SetDefaultValuesModify(uint8_t* aRecord) {
  ApplyLists(dvhEnginesModify, aRecord);
}

bool TzbDefaultValueHandler::SetDefaultValue(uint8_t* aRecord, int32_t aField) {
  if (aField < 0 || aField >= static_cast<int32_t>(dvhEnginesByIndex.size()))
    throw EzbBaseDefaultValueEngineException(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {aField});
  // The entry is null when the field has no default or its default does not apply on this side;
  // the record is then left untouched.
  TzbBaseDefaultValueEngine* engine = dvhEnginesByIndex[static_cast<size_t>(aField)];
  if (!engine) return false;
  Apply(*engine, aRecord);
  return true;
}
