/*
 * Keeps the field list of a record layout and reads and writes single values in record buffers
 * laid out by it. Each field descriptor derives its byte length from type, units and decimals, and
 * the fields descriptor places the fields one after another and puts a bit array of null flags
 * behind them. Changes to the list keep numbers, offsets and record lengths in step and tell
 * registered dictionary items before and after fields move. While cached values are active, the
 * record length and a name hash answer lookups. The stream methods write this layout, and reading
 * checks the stored offsets and lengths against the computed ones before the fields are taken.
 */
#include "dictionary/zbsdFieldsDescriptor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdValidationEngine.h"
#include "dictionary/zbsdValueConversion.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

namespace {

// Version 2 adds a flag, and where it is set a class name and body, for the record-level
// validations after the two lengths. LoadFromReader accepts 1 up to this value, so a change to the
// section needs a new number and a version test there.
constexpr int32_t kFieldsSectionVersion = 2;

// Our own registration; the dictionary's unit holds the others.
const TzbRegistration<TzbFieldDescriptor> sFieldDescriptorRegistration;
const TzbRegistration<TzbFieldsDescriptor> sFieldsDescriptorRegistration;

// Folds A to Z and leaves other bytes alone, so the result has the same length and does not depend
// on the locale. "OrderID" becomes "orderid".
std::string LowerAscii(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return aText;
}

// The caller lowers the name first. Building the hash and searching it must both come through
// here, or a field would be looked for in the wrong bucket.
uint32_t NameHash(const std::string& aLowerName) noexcept {
  return zbHashBytes(aLowerName.data(), aLowerName.size());
}

// 10 becomes 13 and loses its low two bits, giving 12; 12 becomes 15 and falls back to 12.
constexpr int64_t RoundUp4(int64_t aValue) noexcept { return (aValue + 3) & ~int64_t{3}; }

// The field area (aFieldArea) and the null flags in whole 32-bit words.
constexpr int64_t RecordLengthFor(int64_t aFieldArea, int64_t aFieldCount) noexcept {
  // The flags take one bit per field: 32 fields need 4 bytes, 33 fields need 8.
  return aFieldArea + 4 * ((aFieldCount + 31) / 32);
}

// With the field area rounded up to 4 bytes: the most a record needs in
// any dictionary version.
constexpr bool RecordLengthFits(int64_t aLogRecLen, int64_t aFieldCount) noexcept {
  // The sum is done in 64 bits so that a length past the int32_t range is seen here instead of
  // wrapping before the comparison.
  return RecordLengthFor(RoundUp4(aLogRecLen), aFieldCount) <= std::numeric_limits<int32_t>::max();
}

const char* BoolText(bool aValue) noexcept { return aValue ? "True" : "False"; }

// Units, decimals and the required flag come in by value, so whatever SetupField adjusts stays in
// these copies and the caller gets just the length.
int32_t SetupLength(TzbFieldType aType, int32_t aUnits, int32_t aDecPl, bool aRequired) {
  int32_t length;
  TzbFieldDescriptor::SetupField(aType, aUnits, aDecPl, aRequired, length);
  return length;
}

}  // namespace

// ---------------------------------------------------------------------------
// Listener registration of dictionary items

void TzbDictionaryItem::RegisterFieldChangeNotify() {
  TzbDictionaryItem* fields;
  // The search can succeed and still hand back a null pointer, so both are tested. The cast holds
  // because the class asked for is the one cast to.
  if (FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields, nullptr) && fields)
    static_cast<TzbFieldsDescriptor*>(fields)->AddFieldChangeNotify(this);
}

void TzbDictionaryItem::UnregisterFieldChangeNotify() {
  // The item is looked up through the same search as on registering, so it must still hang below
  // the same fields descriptor, or its pointer stays in that set.
  TzbDictionaryItem* fields;
  if (FindRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass(), fields, nullptr) && fields)
    static_cast<TzbFieldsDescriptor*>(fields)->RemoveFieldChangeNotify(this);
}

// ---------------------------------------------------------------------------
// TzbFieldDescriptor

TzbFieldDescriptor::TzbFieldDescriptor(TPersistent* aParent, const std::string& aName,
                                       const std::string& aDesc, TzbFieldType aType,
                                       int32_t aUnits, int32_t aDecPl, bool aRequired)
    : TzbLocalizedDictionaryItem(aParent),
      fdDesc(aDesc),
      fdType(aType),
      fdUnits(aUnits),
      fdDecPl(aDecPl),
      fdRequired(aRequired) {
  // The name is refused before it is stored, so a constructed field has a name that passed the
  // identifier check. Whether it is unique is the concern of the fields descriptor, in AddField.
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidFieldName, false, true)) RaiseError(code);
  SetName(aName);
  // The three settings go in by reference, so the members may come out different from the
  // arguments. The length is derived here; number and offset are given by the owner.
  SetupField(fdType, fdUnits, fdDecPl, fdRequired, fdLength);
}

TzbFieldDescriptor::~TzbFieldDescriptor() = default;

void TzbFieldDescriptor::BeforeDestruction() {
  fdValidations.reset();
  fdDefaultValue.reset();
  TzbLocalizedDictionaryItem::BeforeDestruction();
}

// Replaces the default value and returns a pointer that the field still owns. It goes stale at the
// next AddDefaultValue, RemoveDefaultValue or LoadFromReader. A null class selects the constant
// default.
TzbBaseDefaultValueDescriptor* TzbFieldDescriptor::AddDefaultValue(const TzbDefaultValueClass* aClass) {
  CheckReadOnly();
  if (!aClass) aClass = TzbDefaultValueClass::For<TzbConstDefaultValueDescriptor>();
  // Refused before the old default goes, naming the class asked for.
  if (zbcBlobTypes.Contains(fdType))
    RaiseError(zbErr::InvalidFieldDescriptor, "\"%s\" is not supported for field type \"%s\"",
               {aClass->Name(), zbFieldTypeMemberNames[fdType]});
  // Reset first, because plain assignment would create the new default while the old one still
  // hung under this field. If Create throws, the field is left with no default value.
  fdDefaultValue.reset();
  fdDefaultValue = aClass->Create(this);
  return fdDefaultValue.get();
}

void TzbFieldDescriptor::RemoveDefaultValue() {
  CheckReadOnly();
  fdDefaultValue.reset();
}

// Replaces the validations; a null class selects TzbFieldValidationsDescriptor. The old object is
// destroyed before the new one is created, so pointers from an earlier call must not be used
// afterwards.
TzbFieldValidationsDescriptor* TzbFieldDescriptor::AddValidations(const TzbValidationsClass* aClass) {
  CheckReadOnly();
  fdValidations.reset();
  if (!aClass) aClass = TzbValidationsClass::For<TzbFieldValidationsDescriptor>();
  fdValidations = aClass->Create(this);
  return fdValidations.get();
}

void TzbFieldDescriptor::RemoveValidations() {
  CheckReadOnly();
  fdValidations.reset();
}

// Returns the existing validations untouched, and goes through AddValidations, with its read-only
// check, just when there are none.
TzbFieldValidationsDescriptor* TzbFieldDescriptor::EnsureValidations() {
  return fdValidations ? fdValidations.get() : AddValidations();
}

// True means that this object is the place to look, not that something was found: the descriptor
// is null when the field has no default value or no validations. Callers must test the pointer
// too. Other classes are left to the inherited search.
bool TzbFieldDescriptor::FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                                     TzbDictionaryItem* aFrom) {
  if (aType->InheritsFrom(TzbBaseDefaultValueDescriptor::StaticClass())) {
    aDescriptor = fdDefaultValue.get();
    return true;
  }
  if (aType->InheritsFrom(TzbFieldValidationsDescriptor::StaticClass())) {
    aDescriptor = fdValidations.get();
    return true;
  }
  return TzbLocalizedDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

HRESULT TzbFieldDescriptor::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbFieldDescriptor>(this, aIID, aObj)) return S_OK;
  return TzbLocalizedDictionaryItem::QueryInterface(aIID, aObj);
}

// The two spellings must change together, because name lookups compare the lower-case one alone.
// Setting fdName directly would leave the field reachable under its old name.
void TzbFieldDescriptor::SetName(const std::string& aName) {
  fdName = aName;
  fdNameLowerCase = LowerAscii(aName);
}

// Null when the field's owner is something other than a fields descriptor, so callers have to
// allow for a field that stands alone. The const_cast is there because GetOwner is not a const
// method.
TzbFieldsDescriptor* TzbFieldDescriptor::Owner() const noexcept {
  TPersistent* owner = const_cast<TzbFieldDescriptor*>(this)->GetOwner();
  return owner && owner->InheritsFrom(TzbFieldsDescriptor::StaticClass())
             ? static_cast<TzbFieldsDescriptor*>(owner)
             : nullptr;
}

void TzbFieldDescriptor::SetupField(TzbFieldType aType, int32_t& aUnits, int32_t& aDecPl,
                                    bool& aRequired, int32_t& aLength) {
  zbSetupFieldType(aType, aUnits, aDecPl, aRequired, aLength);
}

// Derives this field's length again but leaves its offset, the later fields and the record lengths
// as they were. When the length may change, UpdateSetupAndOffsets on the owner redoes the whole
// layout.
void TzbFieldDescriptor::UpdateSetup() {
  CheckReadOnly();
  SetupField(fdType, fdUnits, fdDecPl, fdRequired, fdLength);
}

void TzbFieldDescriptor::SetDesc(const std::string& aValue) {
  CheckReadOnly();
  fdDesc = aValue;
}

// Stores the flag without running SetupField. If the type dictates another value, CheckValid
// reports the difference later.
void TzbFieldDescriptor::SetRequired(bool aValue) {
  CheckReadOnly();
  fdRequired = aValue;
}

// SetupField works on the by-value parameters, and the members take what it leaves in them, not
// what the caller passed. The owner's offsets and record lengths are not touched, so a new length
// calls for UpdateSetupAndOffsets afterwards.
void TzbFieldDescriptor::SetTypeAndSize(TzbFieldType aType, int32_t aUnits, int32_t aDecPl, bool aRequired) {
  CheckReadOnly();
  SetupField(aType, aUnits, aDecPl, aRequired, fdLength);
  fdType = aType;
  fdUnits = aUnits;
  fdDecPl = aDecPl;
  fdRequired = aRequired;
}

void TzbFieldDescriptor::ChangeName(const std::string& aNewName) {
  CheckReadOnly();
  if (uint32_t code = zbCheckValidIdentifier(aNewName, zbErr::InvalidFieldName, false, true))
    RaiseError(code);
  // The lookup ignores ASCII case, so "total" is refused while another field is called "Total". A
  // field without an owner has no neighbours to clash with.
  if (TzbFieldsDescriptor* owner = Owner(); owner && owner->GetFieldFromName(aNewName) >= 0)
    RaiseError(zbErr::NameNotUnique);
  SetName(aNewName);
}

TzbLocaleDescriptor* TzbFieldDescriptor::ldiOuterGetUsedLocaleDescriptor() {
  return GetUsedLocaleDescriptor();
}

uint16_t TzbFieldDescriptor::ldiOuterGetUsedStorageCodePage() { return UsedStorageCodePage(); }

// The pointer addresses the field's first byte, not the record's. Null flags are out of reach
// here, so the record-level callers test them first and a null pointer is the one sign of a
// missing value.
Variant TzbFieldDescriptor::fdGetBufferAsVariant(const uint8_t* aFieldBuffer) {
  if (!aFieldBuffer) return Variant::Null();
  return zbNativeToVariant(fdType, ldiOuterGetUsedStorageCodePage(), fdUnits, fdDecPl, aFieldBuffer,
                           fdLength);
}

// Fills exactly fdLength bytes at the field's own position. The null flag lies elsewhere in the
// record and is set by fsdSetFieldByIndexAsVariant before it calls this.
void TzbFieldDescriptor::fdSetBufferAsVariant(uint8_t* aFieldBuffer, const Variant& aValue) {
  if (zbVarIsNullOrEmpty(aValue)) {
    std::memset(aFieldBuffer, 0, static_cast<size_t>(fdLength));
    return;
  }
  try {
    zbVariantToNative(fdType, ldiOuterGetUsedStorageCodePage(), fdUnits, fdDecPl, aValue,
                      aFieldBuffer, fdLength);
  } catch (...) {
    // The conversion may have stopped half way; zeroing keeps a mix of old and new bytes out of
    // the record before the error goes on to the caller.
    std::memset(aFieldBuffer, 0, static_cast<size_t>(fdLength));
    throw;
  }
}

// Gives text such as "[2] Price - FmtBCD(10,2)". The + 3 steps over the three-letter prefix of the
// type's member name; the stream form keeps the full name.
std::string TzbFieldDescriptor::ToString() const {
  std::string result = "[" + std::to_string(fdNumber) + "] " + fdName + " - " +
                       (zbFieldTypeMemberNames[fdType] + 3);
  if (zbcStringTypes.Contains(fdType))
    result += "(" + std::to_string(fdUnits) + ")";
  else if (fdType == zbtFmtBCD)
    result += "(" + std::to_string(fdUnits) + "," + std::to_string(fdDecPl) + ")";
  return result;
}

// Raises when the given client version could not take this field. It writes nothing, so savers can
// run it over every field before the first byte goes out.
void TzbFieldDescriptor::CheckWritableFor(int32_t aClientVersion) {
  if (aClientVersion < zbVersionThresholds::DataDictionary) {
    // An old peer cannot be told of the field's own locale nor of validations.
    if (LocaleDescriptor() || fdValidations) RaiseError(zbErr::IncompatibleVersion);
  } else if (fdValidations) {
    fdValidations->CheckWritableFor(aClientVersion);
  }
  // Asked for old and new peers alike, since a default value is written in each of the field's
  // stream versions.
  if (fdDefaultValue) fdDefaultValue->CheckWritableFor(aClientVersion);
}

// Writes version 3 for peers that know the data dictionary and version 1 for older ones, which
// ends after the client access flag. The order of the writes is the order in which LoadFromReader
// reads, so the two must change together.
void TzbFieldDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  const int32_t version = aClientVersion >= zbVersionThresholds::DataDictionary ? 3 : 1;
  // Ahead of the first write, so that a refusal does not leave half a field in the stream.
  CheckWritableFor(aClientVersion);
  TzbLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(version);
  aWriter.WriteInteger(fdOffset);
  aWriter.WriteInteger(fdLength);
  aWriter.WriteBoolean(fdDefaultValue != nullptr);
  if (fdDefaultValue) {
    // The class name goes first because the reader has to create the right descriptor before it
    // can let that descriptor read its own part.
    aWriter.WriteString(fdDefaultValue->ClassName());
    fdDefaultValue->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteBoolean(fdNoClientAccess);
  // The locale came with version 2 and the validations with version 3. Version 2 is not written
  // here, but the reader still accepts it.
  if (version >= 2) SaveLocaleToWriter(aWriter, aClientVersion);
  if (version >= 3) {
    aWriter.WriteBoolean(fdValidations != nullptr);
    if (fdValidations) {
      aWriter.WriteString(fdValidations->ClassName());
      fdValidations->SaveToWriter(aWriter, aClientVersion);
    }
  }
}

// Reads the part that follows the field entry: name, type, units, decimals and required flag were
// already given to the constructor. The length check below rests on those values.
void TzbFieldDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbLocalizedDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 3) RaiseError(zbErr::IncompatibleStream);
  const int32_t offset = aReader.ReadInteger();
  const int32_t length = aReader.ReadInteger();
  // Record access trusts these two: the length must be the one the type
  // gives, and a field that already has its place keeps it (the fields
  // descriptor checks the places of the fields it reads itself).
  const int32_t expected = SetupLength(fdType, fdUnits, fdDecPl, fdRequired);
  if (length != expected)
    RaiseError(zbErr::InvalidRecordStructure, "fdLength is wrong for field %d (%s). Expected %d found %d.",
               {fdNumber, fdName, expected, length});
  // Applies to a field that already stands in its owner's list. While ReadFieldList runs, the list
  // has been cleared and FieldCount is 0, so a field being built passes here and its offset is
  // checked once all fields are read.
  const TzbFieldsDescriptor* owner = Owner();
  if (owner && fdNumber >= 0 && fdNumber < owner->FieldCount() &&
      owner->FieldDescriptor(fdNumber) == this && offset != fdOffset)
    RaiseError(zbErr::InvalidRecordStructure, "fdOffset is wrong for field %d (%s). Expected %d found %d.",
               {fdNumber, fdName, fdOffset, offset});
  fdOffset = offset;
  fdLength = length;
  // The stream says all there is: what it does not carry is not kept.
  fdDefaultValue.reset();
  fdValidations.reset();
  if (aReader.ReadBoolean()) {
    const TzbDefaultValueClass* cls =
        ReadDescriptorClass<TzbBaseDefaultValueDescriptor>(aReader, "DefaultValueDescriptor");
    // Going through AddDefaultValue applies the same refusal of BLOB types to a stream as to a
    // direct call.
    AddDefaultValue(cls)->LoadFromReader(aReader);
  }
  fdNoClientAccess = aReader.ReadBoolean();
  // Version 1 carries no locale, so an existing one has to go before the version test; otherwise
  // it would outlive a load that says nothing of it.
  if (LocaleDescriptor()) RemoveLocaleDescriptor();
  if (version >= 2) LoadLocaleFromReader(aReader);
  // The constant was written in the shape the whole section describes.
  if (fdDefaultValue && fdDefaultValue->InheritsFrom(TzbConstDefaultValueDescriptor::StaticClass()))
    static_cast<TzbConstDefaultValueDescriptor*>(fdDefaultValue.get())->AdoptFieldShape();
  // The version is tested first because the flag is in the stream from version 3 on. Reading it
  // from an older one would consume a value that belongs to the next item.
  if (version >= 3 && aReader.ReadBoolean()) {
    const TzbValidationsClass* cls =
        ReadDescriptorClass<TzbFieldValidationsDescriptor>(aReader, "ValidationsDescriptor");
    // A record-level list has no place under a field.
    if (cls->MetaClass()->InheritsFrom(TzbFieldsValidationsDescriptor::StaticClass()))
      RaiseUnsupportedClass("ValidationsDescriptor", cls->Name());
    AddValidations(cls)->LoadFromReader(aReader);
  }
}

// Runs the set-up again on copies and compares each result with the stored member, so settings
// changed one by one, or left stale, are reported with the expected and the found value. The field
// itself is not altered.
void TzbFieldDescriptor::CheckValid(bool aForBuild) {
  TzbLocalizedDictionaryItem::CheckValid(aForBuild);
  if (uint32_t code = zbCheckValidIdentifier(fdName, zbErr::InvalidFieldName, false, true))
    RaiseError(code);
  int32_t units = fdUnits, decPl = fdDecPl, length = 0;
  bool required = fdRequired;
  SetupField(fdType, units, decPl, required, length);
  if (units != fdUnits)
    RaiseError(zbErr::InvalidRecordStructure, "fdUnits is wrong for field %d (%s). Expected %d found %d.",
               {fdNumber, fdName, units, fdUnits});
  if (decPl != fdDecPl)
    RaiseError(zbErr::InvalidRecordStructure, "fdDecPl is wrong for field %d (%s). Expected %d found %d.",
               {fdNumber, fdName, decPl, fdDecPl});
  if (required != fdRequired)
    RaiseError(zbErr::InvalidRecordStructure, "fdRequired is wrong for field %d (%s). Expected %s found %s.",
               {fdNumber, fdName, BoolText(required), BoolText(fdRequired)});
  if (length != fdLength)
    RaiseError(zbErr::InvalidRecordStructure, "fdLength is wrong for field %d (%s). Expected %d found %d.",
               {fdNumber, fdName, length, fdLength});
  if (fdDefaultValue) fdDefaultValue->CheckValid(aForBuild);
  if (fdValidations) fdValidations->CheckValid(aForBuild);
  // Comes after the set-up comparison, so a units value that disagrees with the set-up is reported
  // as that first.
  if (zbcStringTypes.Contains(fdType) && fdUnits < 1)
    RaiseError(zbErr::InvalidFieldDescriptor, "Units must be > 0");
  if (fdType == zbtInterval)
    RaiseError(zbErr::InvalidFieldDescriptor, "Interval is not supported as a field type");
}

// Names compare with their case, so "Id" and "ID" differ here although a lookup treats them as
// one. Types are matched through the equivalence table instead of by identity. The field number is
// not compared.
bool TzbFieldDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbLocalizedDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbFieldDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbFieldDescriptor*>(aItem);
  return fdName == other->fdName && fdDesc == other->fdDesc &&
         zbFieldTypesEquivalent[fdType][other->fdType] && fdUnits == other->fdUnits &&
         fdDecPl == other->fdDecPl && fdOffset == other->fdOffset &&
         fdLength == other->fdLength && fdRequired == other->fdRequired &&
         zbEqualOrBothNil(fdDefaultValue.get(), other->fdDefaultValue.get()) &&
         zbEqualOrBothNil(fdValidations.get(), other->fdValidations.get()) &&
         fdNoClientAccess == other->fdNoClientAccess;
}

// ---------------------------------------------------------------------------
// TzbFieldsDescriptor: set-up and changes

TzbFieldsDescriptor::TzbFieldsDescriptor(TPersistent* aParent) : TzbDictionaryItem(aParent) {}

TzbFieldsDescriptor::~TzbFieldsDescriptor() {
  // DropHash walks the fields to clear their chain links, so it has to run while they still exist.
  DropHash();
  // Last first, like Clear; each field leaves the children as it goes.
  while (!fsdFields.empty()) fsdFields.pop_back();
}

void TzbFieldsDescriptor::BeforeDestruction() {
  fsdValidations.reset();
  TzbDictionaryItem::BeforeDestruction();
}

// Record-level counterpart of the field's AddValidations. It insists on a class derived from
// TzbFieldsValidationsDescriptor, which is also what makes the cast below valid.
TzbFieldsValidationsDescriptor* TzbFieldsDescriptor::AddValidations(const TzbValidationsClass* aClass) {
  CheckReadOnly();
  if (!aClass) aClass = TzbValidationsClass::For<TzbFieldsValidationsDescriptor>();
  // Tested before the old validations go, so a wrong class leaves them in place. LoadFromReader
  // asks the stream for the wider TzbFieldValidationsDescriptor and relies on this test to refuse
  // a field-level class.
  if (!aClass->MetaClass()->InheritsFrom(TzbFieldsValidationsDescriptor::StaticClass()))
    RaiseError(zbErr::InvalidParameter, "%s.AddValidations: aClass must be of type %s but is of type %s",
               {ClassName(), TzbFieldsValidationsDescriptor::StaticClass()->ClassName(),
                aClass->MetaClass()->ClassName()});
  fsdValidations.reset();
  // Create returns the base type, so ownership is released and taken up again under the derived
  // type.
  fsdValidations.reset(static_cast<TzbFieldsValidationsDescriptor*>(aClass->Create(this).release()));
  return fsdValidations.get();
}

void TzbFieldsDescriptor::RemoveValidations() {
  CheckReadOnly();
  fsdValidations.reset();
}

TzbFieldsValidationsDescriptor* TzbFieldsDescriptor::EnsureValidations() {
  return fsdValidations ? fsdValidations.get() : AddValidations();
}

HRESULT TzbFieldsDescriptor::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbFieldsSource>(this, aIID, aObj)) return S_OK;
  return TzbDictionaryItem::QueryInterface(aIID, aObj);
}

// Gives the bytes a whole record takes, null flags included. With 3 fields of 10 bytes together,
// the area is rounded to 12 and one flag word makes 16.
int32_t TzbFieldsDescriptor::RecordLength() const {
  if (CacheActive()) return fsdCachedGetRecordLength;
  // From version 2 on the flags start at the stored aligned length, which a
  // stream may leave unrounded; version 1 rounds only the record's length.
  const int64_t fieldArea = DictionaryVersion() >= 2 ? fsdLogRecLenAlign : RoundUp4(fsdLogRecLen);
  // Fits: every change checks it first, and the aligned length is at most
  // the rounded one.
  return static_cast<int32_t>(RecordLengthFor(fieldArea, FieldCount()));
}

// Needs a TzbDataDictionary above this descriptor, since the result is used without a null test.
// AddField and the other methods that work out the aligned length depend on this.
int32_t TzbFieldsDescriptor::DictionaryVersion() const {
  // Finding the parent walks owner links; it changes nothing.
  const auto* dictionary = static_cast<const TzbDataDictionary*>(
      const_cast<TzbFieldsDescriptor*>(this)->GetParentOfType(TzbDataDictionary::StaticClass()));
  return dictionary->Version();
}

// Gives the offset at which the null flags start: 10 bytes of fields yield 12 from version 2 on,
// but stay 10 in version 1, where the flags follow the last field directly.
int32_t TzbFieldsDescriptor::AlignedLength(int32_t aLogRecLen) {
  return DictionaryVersion() >= 2 ? static_cast<int32_t>(RoundUp4(aLogRecLen)) : aLogRecLen;
}

// Renumbers and places the fields from aFrom on, trusting those before it. Lengths 4, 2 and 8 give
// offsets 0, 4 and 6 and a total of 14. With aFrom equal to FieldCount the loop does nothing and
// the total becomes the end of the last field, as after removing the last one. fsdLogRecLenAlign
// is left to the caller.
void TzbFieldsDescriptor::LayOutFrom(int32_t aFrom) {
  int32_t offset = 0;
  if (aFrom > 0) {
    const TzbFieldDescriptor* previous = FieldDescriptor(aFrom - 1);
    offset = previous->fdOffset + previous->fdLength;
  }
  for (int32_t i = aFrom; i < FieldCount(); ++i) {
    TzbFieldDescriptor* field = FieldDescriptor(i);
    field->fdNumber = i;
    field->fdOffset = offset;
    offset += field->fdLength;
  }
  fsdLogRecLen = offset;
}

void TzbFieldsDescriptor::CheckIndex(int32_t aField) const {
  if (aField < 0 || aField >= FieldCount())
    RaiseError(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {aField});
}

// The set keeps bare pointers and does not own the items, so an item has to unregister before it
// is destroyed. Registering twice has no further effect.
void TzbFieldsDescriptor::AddFieldChangeNotify(TzbDictionaryItem* aItem) {
  if (!fsdFieldChangeNotifies) fsdFieldChangeNotifies = std::make_unique<std::set<TzbDictionaryItem*>>();
  fsdFieldChangeNotifies->insert(aItem);
}

void TzbFieldsDescriptor::RemoveFieldChangeNotify(TzbDictionaryItem* aItem) {
  if (!fsdFieldChangeNotifies) return;
  fsdFieldChangeNotifies->erase(aItem);
  // Dropping the empty set lets FieldChangeNotification return at once when nobody listens.
  if (fsdFieldChangeNotifies->empty()) fsdFieldChangeNotifies.reset();
}

// An old number of -1 stands for a field being inserted, a new number of -1 for one being removed;
// two real numbers mean a move.
void TzbFieldsDescriptor::FieldChangeNotification(bool aBefore, int32_t aOldField,
                                                  int32_t aNewField) {
  if (!fsdFieldChangeNotifies) return;
  // A listener may come or go while it is told.
  const std::vector<TzbDictionaryItem*> listeners(fsdFieldChangeNotifies->begin(),
                                                  fsdFieldChangeNotifies->end());
  for (TzbDictionaryItem* item : listeners) item->FieldNumberChanged(aBefore, aOldField, aNewField);
}

// With aNotify, listeners hear of each removal twice: a first round while the fields still exist
// and a second once the list is empty. Both run from the last number down. Loading passes false.
void TzbFieldsDescriptor::Clear(bool aNotify) {
  CheckReadOnly();
  if (aNotify)
    for (int32_t i = FieldCount() - 1; i >= 0; --i) FieldChangeNotification(true, i, -1);
  // Taken now because FieldCount is 0 by the time the second round needs it.
  const int32_t count = FieldCount();
  fsdValidations.reset();
  // Before the fields go, since it follows the list to reset their links and the buckets hold bare
  // pointers to them.
  DropHash();
  fsdLogRecLen = 0;
  fsdLogRecLenAlign = 0;
  while (!fsdFields.empty()) fsdFields.pop_back();
  if (aNotify)
    for (int32_t i = count - 1; i >= 0; --i) FieldChangeNotification(false, i, -1);
}

// Appends a field. The checks, the creation and the version lookup come before the list and
// lengths change, so an error in them leaves the layout as it was. The returned pointer stays
// owned by this descriptor.
TzbFieldDescriptor* TzbFieldsDescriptor::AddField(const std::string& aName,
                                                  const std::string& aDesc, TzbFieldType aType,
                                                  int32_t aUnits, int32_t aDecPl, bool aRequired,
                                                  const TzbFieldClass* aClass) {
  CheckReadOnly();
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidFieldName, false, true))
    RaiseError(code);
  // Checked before creation, so a duplicate does not cost a descriptor. The match ignores ASCII
  // case.
  if (GetFieldFromName(aName) >= 0)
    RaiseError(zbErr::NameNotUnique, "Duplicated field name: %s", {aName});
  if (!aClass) aClass = TzbFieldClass::For<TzbFieldDescriptor>();
  std::unique_ptr<TzbFieldDescriptor> field =
      aClass->Create(this, aName, aDesc, aType, aUnits, aDecPl, aRequired);
  // Widened before adding, so that the range check sees the true sum. The count includes the new
  // field because its null flag may open another 32-bit word.
  const int64_t logRecLen = int64_t{fsdLogRecLen} + field->fdLength;
  if (!RecordLengthFits(logRecLen, int64_t{FieldCount()} + 1))
    RaiseError(zbErr::InvalidRecordStructure, "Record length out of range");
  // Asks the dictionary for its version, which can fail, so it stands ahead of the first change.
  const int32_t align = AlignedLength(static_cast<int32_t>(logRecLen));
  field->fdNumber = FieldCount();
  // The new field starts at the unrounded end of the previous one; there is no padding between
  // fields.
  field->fdOffset = fsdLogRecLen;
  fsdFields.push_back(std::move(field));
  fsdLogRecLen = static_cast<int32_t>(logRecLen);
  fsdLogRecLenAlign = align;
  return fsdFields.back().get();
}

// Lets AddField append the field and then rotates it into place. Inserting D at 1 into A, B, C
// first gives A, B, C, D and then A, D, B, C. An index equal to FieldCount is allowed and means
// append.
TzbFieldDescriptor* TzbFieldsDescriptor::InsertFieldAt(int32_t aInx, const std::string& aName,
                                                       const std::string& aDesc,
                                                       TzbFieldType aType, int32_t aUnits,
                                                       int32_t aDecPl, bool aRequired,
                                                       const TzbFieldClass* aClass) {
  CheckReadOnly();
  // AddField makes this check too, but here it comes before listeners are told of an insertion.
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidFieldName, false, true))
    RaiseError(code);
  if (aInx < 0 || aInx > FieldCount())
    RaiseError(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {aInx});
  FieldChangeNotification(true, -1, aInx);
  TzbFieldDescriptor* field = AddField(aName, aDesc, aType, aUnits, aDecPl, aRequired, aClass);
  // Already in place at the end: no other field changed its number, so there is nothing to lay out
  // and no second notification.
  if (field->fdNumber == aInx) return field;
  std::rotate(fsdFields.begin() + aInx, fsdFields.end() - 1, fsdFields.end());
  // The fields before aInx keep their places. The aligned length needs no update, as AddField set
  // it from the total, which does not depend on the order.
  LayOutFrom(aInx);
  FieldChangeNotification(false, -1, aInx);
  return field;
}

// aTo is the number the field has afterwards. In A, B, C, D, E a move from 1 to 3 gives A, C, D,
// B, E, and a move from 3 to 1 gives A, D, B, C, E. Equal numbers end early without notification.
void TzbFieldsDescriptor::MoveField(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  CheckIndex(aFrom);
  CheckIndex(aTo);
  if (aFrom == aTo) return;
  FieldChangeNotification(true, aFrom, aTo);
  auto from = fsdFields.begin() + aFrom;
  auto to = fsdFields.begin() + aTo;
  if (aFrom < aTo)
    std::rotate(from, from + 1, to + 1);
  else
    std::rotate(to, from, from + 1);
  // Fields below the smaller number did not move. The total stays the same, so the aligned length
  // remains right.
  LayOutFrom(std::min(aFrom, aTo));
  FieldChangeNotification(false, aFrom, aTo);
}

void TzbFieldsDescriptor::RemoveField(int32_t aInx) {
  CheckReadOnly();
  // An index out of range is ignored without an error, unlike in MoveField.
  if (aInx < 0 || aInx >= FieldCount()) return;
  // The version is asked first, so that nothing fails once the field is out.
  AlignedLength(0);
  FieldChangeNotification(true, aInx, -1);
  // Decided while the field is still in the list. Removing the last field renumbers no other, and
  // then the second notification is left out.
  const bool followed = aInx < FieldCount() - 1;
  // Held in a local until the method returns, so the field object still exists during the second
  // notification although it has left the list.
  std::unique_ptr<TzbFieldDescriptor> removed = std::move(fsdFields[static_cast<size_t>(aInx)]);
  fsdFields.erase(fsdFields.begin() + aInx);
  LayOutFrom(aInx);
  fsdLogRecLenAlign = AlignedLength(fsdLogRecLen);
  if (followed) FieldChangeNotification(false, aInx, -1);
}

// Rounds up whatever the dictionary version is, where AlignedLength would ask for it.
void TzbFieldsDescriptor::UpdateLogRecLenAlign() {
  CheckReadOnly();
  fsdLogRecLenAlign = static_cast<int32_t>(RoundUp4(fsdLogRecLen));
}

// Derives every field's settings and length again and then lays out the whole record. This is the
// call that restores the layout after fields were changed one by one.
void TzbFieldsDescriptor::UpdateSetupAndOffsets() {
  CheckReadOnly();
  // Everything is computed before anything changes.
  struct TSetup {
    int32_t Units, DecPl, Length;
    bool Required;
  };
  std::vector<TSetup> setups;
  setups.reserve(fsdFields.size());
  int64_t total = 0;
  for (const auto& field : fsdFields) {
    // SetupField may write to its arguments, so it works on this copy; an error or an oversized
    // total then leaves all fields untouched.
    TSetup s{field->fdUnits, field->fdDecPl, 0, field->fdRequired};
    TzbFieldDescriptor::SetupField(field->fdType, s.Units, s.DecPl, s.Required, s.Length);
    total += s.Length;
    setups.push_back(s);
  }
  if (!RecordLengthFits(total, FieldCount()))
    RaiseError(zbErr::InvalidRecordStructure, "Record length out of range");
  for (size_t i = 0; i < setups.size(); ++i) {
    TzbFieldDescriptor& field = *fsdFields[i];
    field.fdUnits = setups[i].Units;
    field.fdDecPl = setups[i].DecPl;
    field.fdRequired = setups[i].Required;
    field.fdLength = setups[i].Length;
  }
  LayOutFrom(0);
  fsdLogRecLenAlign = static_cast<int32_t>(RoundUp4(fsdLogRecLen));
}

// ---------------------------------------------------------------------------
// Questions about the fields

int32_t TzbFieldsDescriptor::GetFieldFromName(const std::string& aFieldName) {
  return GetFieldFromNameFast(LowerAscii(aFieldName));
}

// Expects a name already lowered as LowerAscii does it; other input is simply not found. Gives the
// field number or -1.
int32_t TzbFieldsDescriptor::GetFieldFromNameFast(const std::string& aLowerName) const {
  // The bucket list is empty when there are no fields or the hash has been dropped. Testing it
  // avoids a modulo by zero and falls back to the plain search.
  if (CacheActive() && !fsdFieldHashList.empty()) {
    const size_t bucket = NameHash(aLowerName) % fsdFieldHashList.size();
    // Different names can share a bucket, so the chain is followed and the full name compared.
    for (const TzbFieldDescriptor* f = fsdFieldHashList[bucket]; f; f = f->fdSameHashNext)
      if (f->fdNameLowerCase == aLowerName) return f->fdNumber;
    return -1;
  }
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (FieldDescriptor(i)->fdNameLowerCase == aLowerName) return i;
  return -1;
}

// The strings carry pointers to the field descriptors as their objects. These stay owned by this
// descriptor and are stale once a field is removed.
void TzbFieldsDescriptor::GetFields(TStringList& aStrings) const {
  aStrings.BeginUpdate();
  try {
    aStrings.Clear();
    for (const auto& field : fsdFields) aStrings.AddObject(field->fdName, field.get());
  } catch (...) {
    // Keeps BeginUpdate and EndUpdate paired when adding a string throws.
    aStrings.EndUpdate();
    throw;
  }
  aStrings.EndUpdate();
}

// Gives the first such field; CheckValid refuses a second one. aField is left unset when the
// answer is false.
bool TzbFieldsDescriptor::HasAutoIncField(int32_t& aField) const {
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (FieldDescriptor(i)->fdType == zbtAutoInc) {
      aField = i;
      return true;
    }
  return false;
}

bool TzbFieldsDescriptor::HasRecRevField(int32_t& aField) const {
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (FieldDescriptor(i)->fdType == zbtRecRev) {
      aField = i;
      return true;
    }
  return false;
}

// Without a list, the search ends at the first BLOB field. With one, all fields are visited and
// their numbers gathered in ascending order, after old contents are cleared.
bool TzbFieldsDescriptor::HasBlobFields(std::vector<int32_t>* aBlobFields) const {
  if (aBlobFields) aBlobFields->clear();
  bool found = false;
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (zbcBlobTypes.Contains(FieldDescriptor(i)->fdType)) {
      if (!aBlobFields) return true;
      aBlobFields->push_back(i);
      found = true;
    }
  return found;
}

// Compares count, lengths and equivalent types in order, but no names, so a renamed field still
// counts as the same. Two empty lists give false. On false, aBlobFields may already hold the
// numbers met before the mismatch.
bool TzbFieldsDescriptor::HasSameFields(const TzbFieldsDescriptor& aSource,
                                        std::vector<int32_t>* aBlobFields) const {
  if (aBlobFields) aBlobFields->clear();
  if (FieldCount() != aSource.FieldCount() || FieldCount() == 0) return false;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TzbFieldDescriptor* a = FieldDescriptor(i);
    const TzbFieldDescriptor* b = aSource.FieldDescriptor(i);
    if (a->fdLength != b->fdLength || !zbFieldTypesEquivalent[a->fdType][b->fdType]) return false;
    if (aBlobFields && zbcBlobTypes.Contains(a->fdType)) aBlobFields->push_back(i);
  }
  return true;
}

TzbIntf<IzbFieldDescriptor> TzbFieldsDescriptor::GetFieldDescriptor(int32_t aIndex) {
  CheckIndex(aIndex);
  return TzbIntf<IzbFieldDescriptor>(FieldDescriptor(aIndex));
}

// ---------------------------------------------------------------------------
// Record buffers

void TzbFieldsDescriptor::InitRecord(uint8_t* aData) const {
  if (!aData || FieldCount() == 0) return;
  std::memset(aData, 0, static_cast<size_t>(RecordLength()));
  // One bit per field, set meaning null: 3 fields set one whole byte, so unused bits of the last
  // byte are set as well. The words behind it stay zero from the fill above.
  std::memset(aData + fsdLogRecLenAlign, 0xFF, static_cast<size_t>((FieldCount() + 7) / 8));
}

// No index check, so the caller must pass a valid number. Field 10 is bit 2 of the second flag
// byte. A missing buffer counts as null.
bool TzbFieldsDescriptor::IsRecordFieldNullFast(int32_t aField, const uint8_t* aData) const noexcept {
  if (!aData) return true;
  return (aData[fsdLogRecLenAlign + aField / 8] & (1u << (aField % 8))) != 0;
}

bool TzbFieldsDescriptor::IsRecordFieldNull(int32_t aField, const uint8_t* aData) const {
  CheckIndex(aField);
  return IsRecordFieldNullFast(aField, aData);
}

// aValue may be null when just the null state is wanted. Otherwise it needs room for fdLength
// bytes, and it is left unwritten when the field is null.
void TzbFieldsDescriptor::GetRecordField(int32_t aField, const uint8_t* aData, bool& aIsNull,
                                         void* aValue) const {
  CheckIndex(aField);
  aIsNull = IsRecordFieldNullFast(aField, aData);
  if (aIsNull || !aValue) return;
  const TzbFieldDescriptor* field = FieldDescriptor(aField);
  std::memcpy(aValue, aData + field->fdOffset, static_cast<size_t>(field->fdLength));
}

// Setting null also zeroes the value bytes, so no old value stays behind the flag. Clearing it
// leaves the bytes alone, and the caller is expected to write them. aData must be a real buffer.
void TzbFieldsDescriptor::SetRecordFieldNull(int32_t aField, uint8_t* aData, bool aIsNull) const {
  CheckIndex(aField);
  uint8_t& flags = aData[fsdLogRecLenAlign + aField / 8];
  const auto bit = static_cast<uint8_t>(1u << (aField % 8));
  if (aIsNull) {
    flags |= bit;
    const TzbFieldDescriptor* field = FieldDescriptor(aField);
    std::memset(aData + field->fdOffset, 0, static_cast<size_t>(field->fdLength));
  } else {
    flags &= static_cast<uint8_t>(~bit);
  }
}

void TzbFieldsDescriptor::SetRecordField(int32_t aField, uint8_t* aData, const void* aValue) const {
  // Checks the index for the whole method and, for a null aValue, does all the work.
  SetRecordFieldNull(aField, aData, aValue == nullptr);
  if (!aValue) return;
  const TzbFieldDescriptor* field = FieldDescriptor(aField);
  std::memcpy(aData + field->fdOffset, aValue, static_cast<size_t>(field->fdLength));
}

// Points into the record itself, so the result lives no longer than the buffer. The number is not
// checked here; the overload below does that for callers that cannot vouch for it.
const uint8_t* TzbFieldsDescriptor::GetRecordFieldForFilter(int32_t aField,
                                                            const uint8_t* aData) const noexcept {
  if (!aData || IsRecordFieldNullFast(aField, aData)) return nullptr;
  return aData + FieldDescriptor(aField)->fdOffset;
}

bool TzbFieldsDescriptor::GetRecordFieldForFilter(int32_t aField, const uint8_t* aData,
                                                  TzbFieldType& aType, uint16_t& aSize,
                                                  const uint8_t*& aValue) const {
  if (aField < 0 || aField >= FieldCount()) return false;
  const TzbFieldDescriptor* field = FieldDescriptor(aField);
  // Type and size are filled in even if the field turns out null. False therefore covers both a
  // bad number and a null value.
  aType = field->fdType;
  aSize = static_cast<uint16_t>(field->fdLength);
  aValue = GetRecordFieldForFilter(aField, aData);
  return aValue != nullptr;
}

// False means a bad field number and nothing else; null is reported through aIsNull, while aValue
// still points at the field's bytes. The size is in units rather than bytes, except for the short
// string case.
bool TzbFieldsDescriptor::GetFieldForFilter(int32_t aField, std::string_view, const uint8_t* aData,
                                            uint16_t& aType, uint16_t& aSize, bool& aIsNull,
                                            const uint8_t*& aValue, uint16_t& aCodePage) {
  if (aField < 0 || aField >= FieldCount()) return false;
  TzbFieldDescriptor* field = FieldDescriptor(aField);
  aIsNull = IsRecordFieldNullFast(aField, aData);
  aType = field->fdType;
  aSize = static_cast<uint16_t>(field->fdUnits);
  aValue = aData ? aData + field->fdOffset : nullptr;
  aCodePage = field->ldiOuterGetUsedStorageCodePage();
  if (field->fdType == zbtShortString && aData) {
    // The length byte is record data: it is never allowed to reach past
    // the field.
    const int32_t room = std::max(field->fdLength - 1, 0);
    // With a field length of 11 there is room for 10 characters: a stored length of 5 gives 5, a
    // stored 200 is cut to 10. The pointer then moves past the length byte to the text.
    aSize = field->fdLength > 0 ? static_cast<uint16_t>(std::min<int32_t>(*aValue, room)) : 0;
    if (field->fdLength > 0) ++aValue;
  }
  return true;
}

Variant TzbFieldsDescriptor::fsdGetFieldByIndexAsVariant(const uint8_t* aRecordBuffer,
                                                         int32_t aIndex) {
  // Checks the index as well, so -1 from a failed name lookup raises an error here. A null buffer
  // yields Null through the same call, before any offset is added to it.
  if (IsRecordFieldNull(aIndex, aRecordBuffer)) return Variant::Null();
  TzbFieldDescriptor* field = FieldDescriptor(aIndex);
  return field->fdGetBufferAsVariant(aRecordBuffer + field->fdOffset);
}

Variant TzbFieldsDescriptor::fsdGetFieldByNameAsVariant(const uint8_t* aRecordBuffer,
                                                        const std::string& aName) {
  return fsdGetFieldByIndexAsVariant(aRecordBuffer, GetFieldFromName(aName));
}

void TzbFieldsDescriptor::fsdSetFieldByIndexAsVariant(uint8_t* aRecordBuffer, int32_t aIndex,
                                                      const Variant& aValue) {
  if (zbVarIsNullOrEmpty(aValue)) {
    SetRecordFieldNull(aIndex, aRecordBuffer, true);
    return;
  }
  // Must come before FieldDescriptor is used, as it carries the index check. The flag is cleared
  // first and the value bytes are written after it.
  SetRecordFieldNull(aIndex, aRecordBuffer, false);
  TzbFieldDescriptor* field = FieldDescriptor(aIndex);
  field->fdSetBufferAsVariant(aRecordBuffer + field->fdOffset, aValue);
}

void TzbFieldsDescriptor::fsdSetFieldByNameAsVariant(uint8_t* aRecordBuffer,
                                                     const std::string& aName,
                                                     const Variant& aValue) {
  // An unknown name arrives as -1 and is refused by the index check in SetRecordFieldNull, before
  // the buffer is written.
  fsdSetFieldByIndexAsVariant(aRecordBuffer, GetFieldFromName(aName), aValue);
}

Variant TzbFieldsDescriptor::GetFieldAsVariant(const uint8_t* aBuffer, int32_t aField) {
  return fsdGetFieldByIndexAsVariant(aBuffer, aField);
}

// One line per field in the form "Name: value", ended by CR and LF, with "<?>" for null.
std::string TzbFieldsDescriptor::RecordBufferToString(const uint8_t* aRecordBuffer) {
  std::string result;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const Variant value = fsdGetFieldByIndexAsVariant(aRecordBuffer, i);
    result += FieldDescriptor(i)->fdName + ": " + (value.IsNull() ? std::string("<?>") : VarToStr(value)) +
              "\r\n";
  }
  return result;
}

// ---------------------------------------------------------------------------
// Cached values

void TzbFieldsDescriptor::ActivateCachedValues() {
  if (CacheActive()) return;
  // Ahead of the inherited call, because RecordLength answers from this very member once
  // CacheActive reports true.
  fsdCachedGetRecordLength = RecordLength();
  TzbDictionaryItem::ActivateCachedValues();
  const size_t count = fsdFields.size();
  if (count == 0) return;
  // As many buckets as fields. With 3 fields, a hash of 7 falls into bucket 1.
  fsdFieldHashList.assign(count, nullptr);
  for (const auto& field : fsdFields) {
    // A reference to the bucket, so the field can be put at the head of its chain: its link takes
    // the old head, then the bucket takes the field. The links live in the fields, so no nodes are
    // allocated.
    TzbFieldDescriptor*& head = fsdFieldHashList[NameHash(field->fdNameLowerCase) % count];
    field->fdSameHashNext = head;
    head = field.get();
  }
}

void TzbFieldsDescriptor::DeactivateCachedValues() {
  DropHash();
  TzbDictionaryItem::DeactivateCachedValues();
}

// Clears the links in the fields too, so that no chain from an earlier activation remains. Lookups
// then use the plain search.
void TzbFieldsDescriptor::DropHash() noexcept {
  fsdFieldHashList.clear();
  for (const auto& field : fsdFields) field->fdSameHashNext = nullptr;
}

// ---------------------------------------------------------------------------
// Validity and comparison

void TzbFieldsDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (FieldCount() < 1)
    RaiseError(zbErr::InvalidRecordStructure, "FieldsDescriptor requires a minimum of one field");
  // Names compare as the locale compares them, ignoring case.
  auto less = [](const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) < 0; };
  // Wider than the ASCII folding that AddField uses, so names it accepted as different may still
  // collide here.
  std::set<std::string, decltype(less)> names(less);
  int64_t offset = 0;
  bool autoInc = false, recRev = false;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TzbFieldDescriptor* field = FieldDescriptor(i);
    // Each field must start exactly where the previous one ended, with the first at 0, so gaps and
    // overlaps are both refused.
    if (field->fdOffset != offset)
      RaiseError(zbErr::InvalidRecordStructure, "fdOffset is wrong for field %d (%s). Expected %d found %d.",
                 {i, field->fdName, offset, field->fdOffset});
    if (!names.insert(field->fdName).second)
      RaiseError(zbErr::NameNotUnique, "Duplicated field name: %s", {field->fdName});
    // Written only when wrong: a check of a frozen, shared dictionary
    // changes nothing its other readers see.
    if (field->fdNumber != i) field->fdNumber = i;
    field->CheckValid(aForBuild);
    // At most one field of each of these two types may exist, which is why HasAutoIncField and
    // HasRecRevField can stop at the first.
    if (field->fdType == zbtAutoInc) {
      if (autoInc) RaiseError(zbErr::DuplicatedAutoInc);
      autoInc = true;
    } else if (field->fdType == zbtRecRev) {
      if (recRev) RaiseError(zbErr::DuplicatedRecRev);
      recRev = true;
    }
    offset += field->fdLength;
  }
}

// The lengths are compared before the fields because that is cheap. The aligned length counts too,
// so equal fields with a rounded and an unrounded flag offset are not equal.
bool TzbFieldsDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) || !aItem->InheritsFrom(TzbFieldsDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbFieldsDescriptor*>(aItem);
  if (FieldCount() != other->FieldCount() || fsdLogRecLen != other->fsdLogRecLen ||
      fsdLogRecLenAlign != other->fsdLogRecLenAlign)
    return false;
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (!FieldDescriptor(i)->IsEqual(other->FieldDescriptor(i))) return false;
  return zbEqualOrBothNil(fsdValidations.get(), other->fsdValidations.get());
}

// ---------------------------------------------------------------------------
// Stream form

namespace {

// The part that a reader needs before it can create the field. ReadFieldList reads these seven
// values in the same order. The type goes out by name, so the stream does not depend on the
// enumeration's numeric values.
void WriteFieldEntry(TzbWriter& aWriter, const TzbFieldDescriptor& aField) {
  aWriter.WriteString(aField.ClassName());
  aWriter.WriteString(aField.Name());
  aWriter.WriteString(aField.Desc());
  aWriter.WriteString(zbFieldTypeMemberNames[aField.FieldType()]);
  aWriter.WriteInteger(aField.Units());
  aWriter.WriteInteger(aField.DecPl());
  aWriter.WriteBoolean(aField.Required());
}

}  // namespace

void TzbFieldsDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
  // Covers all fields and the validations before anything is written, so an unsuitable item far
  // down the list cannot leave a truncated section behind.
  CheckWritableFor(aClientVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kFieldsSectionVersion);
  aWriter.WriteInteger(FieldCount());
  for (const auto& field : fsdFields) {
    WriteFieldEntry(aWriter, *field);
    field->SaveToWriter(aWriter, aClientVersion);
  }
  // Both lengths follow the fields, so the reader can compare them with what it has just added up.
  aWriter.WriteInteger(fsdLogRecLen);
  aWriter.WriteInteger(fsdLogRecLenAlign);
  aWriter.WriteBoolean(fsdValidations != nullptr);
  if (fsdValidations) {
    aWriter.WriteString(fsdValidations->ClassName());
    fsdValidations->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzbFieldsDescriptor::CheckWritableFor(int32_t aClientVersion) {
  for (const auto& field : fsdFields) field->CheckWritableFor(aClientVersion);
  if (fsdValidations) fsdValidations->CheckWritableFor(aClientVersion);
}

void TzbFieldsDescriptor::CheckLegacyWritable() {
  // The legacy layout names no type after the BLOB types.
  for (const auto& field : fsdFields)
    if (field->fdType == zbtGuid || field->fdType == zbtBCD || field->fdType == zbtFmtBCD)
      RaiseError(zbErr::IncompatibleStream, "Higher dictionary version required");
  // The legacy layout has no place for record-level validations.
  if (fsdValidations) RaiseError(zbErr::IncompatibleStream, "Higher dictionary version required");
}

// Writes just the count and the fields: no section version and no record lengths. On reading, the
// lengths come back through LoadLegacyRecordLengths.
void TzbFieldsDescriptor::SaveLegacyToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  CheckLegacyWritable();
  for (const auto& field : fsdFields) field->CheckWritableFor(aClientVersion);
  aWriter.WriteInteger(FieldCount());
  for (const auto& field : fsdFields) {
    WriteFieldEntry(aWriter, *field);
    field->SaveToWriter(aWriter, aClientVersion);
  }
}

// Reads aCount fields and hands them to the caller with their summed length, leaving the
// descriptor's own list alone. If anything fails, the local vector destroys the fields read so
// far.
std::vector<std::unique_ptr<TzbFieldDescriptor>> TzbFieldsDescriptor::ReadFieldList(
    TzbReader& aReader, int32_t aCount, int32_t& aLogRecLen) {
  if (aCount < 0) RaiseError(zbErr::IncompatibleStream, "Invalid field count: %d", {aCount});
  // The fields are read aside and taken only once the stored layout has
  // been checked against them: a stream that is short of its count ends in
  // the reader's error, not in a huge allocation.
  std::vector<std::unique_ptr<TzbFieldDescriptor>> fields;
  for (int32_t i = 0; i < aCount; ++i) {
    const TzbFieldClass* cls = ReadDescriptorClass<TzbFieldDescriptor>(aReader, "FieldDescriptor");
    const std::string name = aReader.ReadString();
    const std::string desc = aReader.ReadString();
    const std::string typeName = aReader.ReadString();
    TzbFieldType type;
    if (!zbTryFieldTypeFromMemberName(typeName, type))
      RaiseError(zbErr::InvalidFieldType, "Unknown field type name: %s", {typeName});
    const int32_t units = aReader.ReadInteger();
    const int32_t decPl = aReader.ReadInteger();
    const bool required = aReader.ReadBoolean();
    // The field gets this descriptor as its parent although it is not in the list yet, so its
    // owner is known while it loads.
    std::unique_ptr<TzbFieldDescriptor> field = cls->Create(this, name, desc, type, units, decPl, required);
    // Set before loading, so that errors raised there name the right field.
    field->fdNumber = i;
    field->LoadFromReader(aReader);
    fields.push_back(std::move(field));
  }
  // Offsets can be checked only against the running sum of the lengths, which LoadFromReader has
  // already matched with the types. The sum is 64 bits wide so a long list cannot wrap it.
  int64_t offset = 0;
  for (const auto& field : fields) {
    if (field->fdOffset != offset)
      RaiseError(zbErr::InvalidRecordStructure, "fdOffset is wrong for field %d (%s). Expected %d found %d.",
                 {field->fdNumber, field->fdName, offset, field->fdOffset});
    offset += field->fdLength;
  }
  if (!RecordLengthFits(offset, aCount))
    RaiseError(zbErr::InvalidRecordStructure, "Record length out of range");
  aLogRecLen = static_cast<int32_t>(offset);
  return fields;
}

// The aligned length may be stored plain or rounded, because version 1 does not round it: for 10,
// both 10 and 12 pass and 11 is refused. The null flags are found through this value.
void TzbFieldsDescriptor::CheckRecordLengths(int32_t aExpected, int32_t aLogRecLen,
                                             int32_t aLogRecLenAlign) const {
  if (aLogRecLen != aExpected)
    RaiseError(zbErr::InvalidRecordStructure, "fsdLogRecLen is wrong. Expected %d found %d.",
               {aExpected, aLogRecLen});
  if (aLogRecLenAlign != aLogRecLen && aLogRecLenAlign != RoundUp4(aLogRecLen))
    RaiseError(zbErr::InvalidRecordStructure, "fsdLogRecLenAlign is wrong. Expected %d or %d found %d.",
               {aLogRecLen, RoundUp4(aLogRecLen), aLogRecLenAlign});
}

void TzbFieldsDescriptor::LoadFromReader(TzbReader& aReader) {
  // Clearing first means that an error further down leaves an empty descriptor, and that the
  // fields being read do not meet the old ones.
  Clear(false);
  TzbDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > kFieldsSectionVersion) RaiseError(zbErr::IncompatibleStream);
  int32_t expected = 0;
  std::vector<std::unique_ptr<TzbFieldDescriptor>> fields =
      ReadFieldList(aReader, aReader.ReadInteger(), expected);
  const int32_t logRecLen = aReader.ReadInteger();
  const int32_t logRecLenAlign = aReader.ReadInteger();
  CheckRecordLengths(expected, logRecLen, logRecLenAlign);
  // From here on the layout has been checked, and list and lengths are taken together.
  fsdFields = std::move(fields);
  fsdLogRecLen = logRecLen;
  fsdLogRecLenAlign = logRecLenAlign;
  if (version >= 2 && aReader.ReadBoolean()) {
    try {
      AddValidations(ReadDescriptorClass<TzbFieldValidationsDescriptor>(aReader, "ValidationsDescriptor"))
          ->LoadFromReader(aReader);
    } catch (...) {
      // The fields are already in place at this point, so they are taken out again rather than
      // kept without the validations that belong to them.
      Clear(false);
      throw;
    }
  }
}

void TzbFieldsDescriptor::LoadLegacyFromReader(TzbReader& aReader) {
  Clear(false);
  int32_t logRecLen = 0;
  std::vector<std::unique_ptr<TzbFieldDescriptor>> fields =
      ReadFieldList(aReader, aReader.ReadInteger(), logRecLen);
  // The lengths follow later in this layout; until then the fields' own.
  fsdFields = std::move(fields);
  fsdLogRecLen = logRecLen;
  // Provisional: derived from the dictionary version until LoadLegacyRecordLengths brings the
  // stored value.
  fsdLogRecLenAlign = AlignedLength(logRecLen);
}

// Call it after LoadLegacyFromReader, whose sum of the field lengths serves as the expected value.
// The plain length has to equal that sum, so just the aligned one is stored.
void TzbFieldsDescriptor::LoadLegacyRecordLengths(int32_t aLogRecLen, int32_t aLogRecLenAlign) {
  CheckRecordLengths(fsdLogRecLen, aLogRecLen, aLogRecLenAlign);
  fsdLogRecLenAlign = aLogRecLenAlign;
}
