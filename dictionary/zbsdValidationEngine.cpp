/*
 * Defines the checks that a column or a whole table places on its records, keeps them in the
 * dictionary stream and runs them against record buffers. Descriptors hold the settings and are
 * saved, loaded, compared and validated; for one side, server or client, the CreateFor functions
 * build matching engines, finding each engine class by a name derived from the descriptor's class
 * name. A handler owns the resulting engines and passes old and new record buffers down to them,
 * and a failed check leaves as an exception. Engines hold plain pointers to descriptors, so the
 * descriptors must outlive them. Min/max bounds also depend on the owning field's current type and
 * length, and are converted when that shape has changed.
 */
#include "dictionary/zbsdValidationEngine.h"

#include <cstring>
#include <functional>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyFieldEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "dictionary/zbsdSqlServices.h"
#include "dictionary/zbsdValueConversion.h"
#include "foundation/zbllTypes.h"
#include "foundation/zbllUtils.h"
#include "platform/zbVariant.h"

namespace {

// Written by every descriptor level right after its base class's part of the stream, and compared
// on load. The levels share this one constant, so raising it changes the layout number of all of
// them at once and makes streams with the former number fail with IncompatibleStream.
constexpr int32_t kSectionVersion = 1;
// Column numbers handed to a compiled condition carry two facts: which column, and whether the old
// or the new record is meant. Plain indexes stand for the new record, and adding kOldColumnBase
// selects the old one. 65535 is reserved for the checked field itself, so OLD becomes 65536 +
// 65535 = 131071. Real field indexes must stay below 65535 for the ranges not to overlap.
constexpr int32_t kNewColumn = 65535;
constexpr int32_t kOldColumnBase = 65536;
constexpr int32_t kOldColumn = kOldColumnBase + kNewColumn;

// These objects exist for the effect of their constructors during static initialisation. Loading a
// stream and creating engines both look classes up by name, so a new descriptor needs its own
// entry here as well as one for the engine whose name is derived from it.
const TzbRegistration<TzbMinMaxValidationDescriptor> sMinMaxDescriptor;
const TzbRegistration<TzbNoChangeValidationDescriptor> sNoChangeDescriptor;
const TzbRegistration<TzbSqlCheckValidationDescriptor> sSqlCheckDescriptor;
const TzbRegistration<TzbFieldValidationsDescriptor> sFieldValidations({"TzbValidationsDescriptor"});
const TzbRegistration<TzbFieldsValidationsDescriptor> sFieldsValidations;
const TzbRegistration<TzbFieldsValidationsEngine> sFieldsValidationsEngine;
const TzbRegistration<TzbFieldValidationsEngine> sFieldValidationsEngine;
const TzbRegistration<TzbMinMaxValidationEngine> sMinMaxEngine;
const TzbRegistration<TzbNoChangeValidationEngine> sNoChangeEngine;
const TzbRegistration<TzbNotNullValidationEngine> sNotNullEngine;
const TzbRegistration<TzbSqlCheckValidationEngine> sSqlCheckEngine;

using TzbKeyFieldClass = TzbKeyFieldDescriptor::TzbFamilyClass;

// Changes a to z only and ignores the C locale, so bytes of multi-byte characters pass through
// untouched.
char UpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Takes its argument by value and edits that copy, so the caller keeps the original spelling.
// ResolveColumn relies on this when it passes the name on to the field lookup.
std::string UpperText(std::string aText) {
  for (char& c : aText) c = UpperAscii(c);
  return aText;
}

// The name reported is the derived engine name, not the descriptor's: a min/max descriptor without
// a registered engine gives Unknown Validation engine: "TzbMinMaxValidationEngine".
[[noreturn]] void RaiseUnknownEngine(const std::string& aKind, const std::string& aName) {
  throw EzbBaseFieldValidationEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {aKind, aName});
}

// The order of two values of aField: -1, 0, +1. With a key field's engine
// the key order decides (collation, case, direction); a validation that was
// never checked has no key field and compares the plain values.
int8_t CompareFieldValues(const TzbCompositeKeyFieldEngine* aKeyFieldEngine, TzbFieldDescriptor& aField,
                          const uint8_t* a, const uint8_t* b) {
  // Both buffers must hold a value in the field's stored form, of the field's current length.
  // Nulls have to be sorted out by the caller, as there is no null test here.
  if (aKeyFieldEngine) return aKeyFieldEngine->CompareFieldDirect(a, b);
  const Variant va = aField.fdGetBufferAsVariant(a);
  const Variant vb = aField.fdGetBufferAsVariant(b);
  switch (VarCompareValue(va, vb)) {
    case vrEqual:
      return 0;
    case vrLessThan:
      return -1;
    case vrGreaterThan:
      return 1;
    case vrNotEqual:
      break;
  }
  // Reached when the two values differ but have no order as Variants. The bytes then decide, which
  // still gives a repeatable answer. memcmp may return any int, so the sign is taken before
  // narrowing: a plain cast of 256 to int8_t would give 0 and report the values as equal.
  const int c = std::memcmp(a, b, static_cast<size_t>(aField.Length()));
  return static_cast<int8_t>((c > 0) - (c < 0));
}

// A key field of aClass for the field that owns aParent.
std::unique_ptr<TzbKeyFieldDescriptor> CreateOwnKeyField(TzbDictionaryItem* aParent,
                                                         const TzbKeyFieldClass* aClass) {
  // A null class means the plain TzbKeyFieldDescriptor. The parent passed on is the validation,
  // through which the key field can reach the owning field.
  if (!aClass) aClass = TzbKeyFieldClass::For<TzbKeyFieldDescriptor>();
  return aClass->Create(aParent, zbKeyFieldOwnField);
}

// Writes a presence flag, then the class name, then the key field's own data. ReadKeyField takes
// them back in this order, so the two functions must change together.
void WriteKeyField(TzbWriter& aWriter, int32_t aClientVersion, TzbKeyFieldDescriptor* aKeyField) {
  aWriter.WriteBoolean(aKeyField != nullptr);
  if (!aKeyField) return;
  aWriter.WriteString(aKeyField->ClassName());
  aKeyField->SaveToWriter(aWriter, aClientVersion);
}

}  // namespace

// The link to the SQL engine: while it is null, SQL check engines can still be created but hold no
// statement, and their ValidateField raises NotSupported. The value is read once per engine, in
// its constructor, so setting it later has no effect on engines that already exist.
std::atomic<const TzbSqlCheckStatementClass*> SqlCheckStatementClass{nullptr};

// ---------------------------------------------------------------------------
// TzbBaseFieldValidationDescriptor

TzbBaseFieldValidationDescriptor::TzbBaseFieldValidationDescriptor(TPersistent* aParent,
                                                                   const std::string& aName)
    : TzbDictionaryItem(aParent) {
  // The identifier check returns 0 for an acceptable name and otherwise the error code to raise.
  // The same test runs again in CheckValid.
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidName, false, true)) RaiseError(code);
  bvdName = aName;
}

TzbApplyAtSet TzbBaseFieldValidationDescriptor::GetApplyAt() const { return bvdApplyAt; }

void TzbBaseFieldValidationDescriptor::SetApplyAt(TzbApplyAtSet aValue) {
  CheckReadOnly();
  bvdApplyAt = aValue;
}

// The default refuses the four BLOB types, whose record bytes are only a handle and so cannot be
// compared as a value. CheckKeyFieldValidation consults this set.
TzbFieldTypes TzbBaseFieldValidationDescriptor::GetUnsupportedFieldTypes() const { return zbcBlobTypes; }

// Walks up the parents to the nearest field descriptor. The result is null for a validation that
// belongs to the table as a whole, so callers must either handle null or go through a method that
// raises.
TzbFieldDescriptor* TzbBaseFieldValidationDescriptor::OwningField() {
  TPersistent* field;
  if (FindParentOfType(TzbFieldDescriptor::StaticClass(), field))
    return static_cast<TzbFieldDescriptor*>(field);
  return nullptr;
}

void TzbBaseFieldValidationDescriptor::CheckWritableFor(int32_t aClientVersion) {
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
}

// The name is not part of this section: the owning list writes class name and name ahead of it,
// because both are needed to create the object before its data can be loaded. The two sides are
// written as separate flags, server first, which keeps the stream independent of the bit layout of
// the set.
void TzbBaseFieldValidationDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  CheckWritableFor(aClientVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteBoolean(bvdApplyAt.Contains(aaServer));
  aWriter.WriteBoolean(bvdApplyAt.Contains(aaClient));
}

// Collects the flags in a local set and assigns it only once both have been read, so a read that
// fails between them leaves the previous setting in place. The set is stored directly, without
// SetApplyAt and its read-only check.
void TzbBaseFieldValidationDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  TzbApplyAtSet applyAt;
  if (aReader.ReadBoolean()) applyAt.Include(aaServer);
  if (aReader.ReadBoolean()) applyAt.Include(aaClient);
  bvdApplyAt = applyAt;
}

void TzbBaseFieldValidationDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (uint32_t code = zbCheckValidIdentifier(bvdName, zbErr::InvalidName, false, true)) RaiseError(code);
}

bool TzbBaseFieldValidationDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseFieldValidationDescriptor::StaticClass()))
    return false;
  // Compares what GetApplyAt reports rather than the stored member, so a side that a descriptor
  // masks out makes no difference.
  return GetApplyAt() == static_cast<const TzbBaseFieldValidationDescriptor*>(aItem)->GetApplyAt();
}

// ---------------------------------------------------------------------------
// Key fields of min/max and no-change validations

namespace {

// The type check and default key field both validations make in CheckValid.
void CheckKeyFieldValidation(TzbBaseFieldValidationDescriptor& aItem, TzbKeyFieldDescriptor*& aKeyField,
                             const std::function<TzbKeyFieldDescriptor*()>& aAddKeyField, bool aForBuild,
                             const std::function<void(int64_t, const std::string&, TzbFormatArgs)>& aRaise) {
  // A validation without an owning field skips the type test, since there is no type to judge. On
  // a memo field a min/max validation is refused with the text "TzbMinMaxValidationDescriptor" is
  // not supported for field type "zbtBlobMemo".
  TzbFieldDescriptor* field = aItem.OwningField();
  if (field && aItem.GetUnsupportedFieldTypes().Contains(field->FieldType()))
    aRaise(zbErr::InvalidFieldDescriptor, "\"%s\" is not supported for field type \"%s\"",
           {aItem.ClassName(), zbFieldTypeMemberNames[field->FieldType()]});
  // aKeyField refers to the caller's local pointer and owns nothing; the callback stores the new
  // key field in the descriptor. Checking a validation can therefore change it: afterwards it has
  // a key field, and engines built from it compare in key order instead of by plain values.
  if (!aKeyField) aKeyField = aAddKeyField();
  aKeyField->CheckValid(aForBuild);
}

void ReadKeyField(TzbReader& aReader, TzbDictionaryItem* aParent,
                  std::unique_ptr<TzbKeyFieldDescriptor>& aKeyField,
                  const std::function<void(const std::string&)>& aUnsupported) {
  // Dropped before the flag is read, so that a stream without a key field leaves none behind from
  // an earlier state.
  aKeyField.reset();
  if (!aReader.ReadBoolean()) return;
  const std::string name = aReader.ReadString();
  const TzbKeyFieldClass* cls = TzbKeyFieldDescriptor::FindDescriptorClass(name);
  // The callback has to raise. If it returned, the null class would make CreateOwnKeyField fall
  // back to the plain key field class, which would then read data written by a different class and
  // put the rest of the stream out of step.
  if (!cls) aUnsupported(name);
  aKeyField = CreateOwnKeyField(aParent, cls);
  aKeyField->LoadFromReader(aReader);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbMinMaxValidationDescriptor

TzbMinMaxValidationDescriptor::TzbMinMaxValidationDescriptor(TPersistent* aParent, const std::string& aName)
    : TzbBaseFieldValidationDescriptor(aParent, aName) {}

TzbMinMaxValidationDescriptor::~TzbMinMaxValidationDescriptor() = default;

// The key field has this object as its parent, so it is released while the descriptor is still
// whole and before the base class begins its own teardown.
void TzbMinMaxValidationDescriptor::BeforeDestruction() {
  mmvdKeyField.reset();
  TzbBaseFieldValidationDescriptor::BeforeDestruction();
}

// For the operations that cannot work without a field, because the length and meaning of a bound
// come from it. Raises ObjectNotFound instead of returning null.
TzbFieldDescriptor& TzbMinMaxValidationDescriptor::RequireField() {
  TzbFieldDescriptor* field = OwningField();
  if (!field)
    RaiseError(zbErr::ObjectNotFound, "No Parent of type %s could be found",
               {TzbFieldDescriptor::StaticClass()->ClassName()});
  return *field;
}

// Remembers how the stored bound bytes are to be read. One record serves both bounds, so whoever
// calls this must make sure that neither bound is still held in an earlier shape.
void TzbMinMaxValidationDescriptor::RecordShape(TzbFieldDescriptor& aField) {
  mmvdFieldType = aField.FieldType();
  mmvdFieldCodePage = aField.UsedStorageCodePage();
  mmvdFieldUnits = aField.Units();
  mmvdFieldDecPl = aField.DecPl();
  mmvdFieldLength = aField.Length();
}

// All five parts must agree. Length alone would not do: two types of equal length, or a string
// field with another code page, would give the same bytes a different meaning.
bool TzbMinMaxValidationDescriptor::ShapeMatches(TzbFieldDescriptor& aField) const {
  return mmvdFieldType == aField.FieldType() && mmvdFieldCodePage == aField.UsedStorageCodePage() &&
         mmvdFieldUnits == aField.Units() && mmvdFieldDecPl == aField.DecPl() &&
         mmvdFieldLength == aField.Length();
}

// Returns the bound in the field's present shape without touching the stored copy. Example: a
// bound was stored as 2 bytes for a zbtInt16 field that has since become zbtInt32. The shapes
// differ, so the 2 bytes are read as a Variant by the recorded type and written into a fresh
// zero-filled buffer of the new length. An absent bound gives an empty vector.
std::vector<uint8_t> TzbMinMaxValidationDescriptor::Current(const TBound& aBound) {
  if (!aBound.Present) return {};
  TzbFieldDescriptor& field = RequireField();
  if (ShapeMatches(field) && aBound.Bytes.size() == static_cast<size_t>(field.Length())) return aBound.Bytes;
  // Carried over through a Variant read in the shape the bound was stored in.
  std::vector<uint8_t> result(static_cast<size_t>(field.Length()), 0);
  // Any failure on the way, such as a value that does not fit the new type, leaves under the
  // single code InvalidFieldTransformation, so callers need not know which conversion step refused
  // it.
  try {
    // The conversion reads mmvdFieldLength bytes from the buffer, so a size that disagrees with
    // the record must be refused before the pointer is handed over.
    if (aBound.Bytes.size() != static_cast<size_t>(mmvdFieldLength)) RaiseError(zbErr::InvalidFieldTransformation);
    const Variant value = zbNativeToVariant(mmvdFieldType, mmvdFieldCodePage, mmvdFieldUnits, mmvdFieldDecPl,
                                            aBound.Bytes.data(), mmvdFieldLength);
    field.fdSetBufferAsVariant(result.data(), value);
  } catch (const std::exception&) {
    RaiseError(zbErr::InvalidFieldTransformation);
  }
  return result;
}

std::vector<uint8_t> TzbMinMaxValidationDescriptor::Min() { return Current(mmvdMin); }
std::vector<uint8_t> TzbMinMaxValidationDescriptor::Max() { return Current(mmvdMax); }

// Absence is reported as Null, the same value that removes a bound when passed to the setter, so
// reading a bound and setting it again keeps its state.
Variant TzbMinMaxValidationDescriptor::BoundAsVariant(const TBound& aBound) {
  if (!aBound.Present) return Variant::Null();
  const std::vector<uint8_t> bytes = Current(aBound);
  return RequireField().fdGetBufferAsVariant(bytes.data());
}

Variant TzbMinMaxValidationDescriptor::MinAsVariant() { return BoundAsVariant(mmvdMin); }
Variant TzbMinMaxValidationDescriptor::MaxAsVariant() { return BoundAsVariant(mmvdMax); }

// Null and empty Variants remove the bound; any other value replaces it. The other bound is
// converted first: with a minimum stored for a 2-byte field that now has 4 bytes, setting the
// maximum first rewrites the minimum as 4 bytes, and only then is the 4-byte shape recorded for
// both. Recording first would make the old 2 bytes look like data of the new type.
void TzbMinMaxValidationDescriptor::SetBound(TBound& aBound, const Variant& aValue) {
  CheckReadOnly();
  TzbFieldDescriptor& field = RequireField();
  // The other bound must keep meaning what it meant: bring it to the
  // current shape before the shape is recorded anew.
  TBound& other = (&aBound == &mmvdMin) ? mmvdMax : mmvdMin;
  if (other.Present) other.Bytes = Current(other);
  RecordShape(field);
  aBound = TBound{};
  if (zbVarIsNullOrEmpty(aValue)) return;
  // Zero-filled so that any bytes the conversion leaves alone have a fixed value. IsEqual compares
  // these bytes directly, and leftovers would make equal bounds differ.
  std::vector<uint8_t> bytes(static_cast<size_t>(field.Length()), 0);
  field.fdSetBufferAsVariant(bytes.data(), aValue);
  aBound.Present = true;
  aBound.Bytes = std::move(bytes);
}

void TzbMinMaxValidationDescriptor::SetMinAsVariant(const Variant& aValue) { SetBound(mmvdMin, aValue); }
void TzbMinMaxValidationDescriptor::SetMaxAsVariant(const Variant& aValue) { SetBound(mmvdMax, aValue); }

// Replaces an existing key field, so pointers obtained earlier are invalid afterwards. The
// returned pointer is borrowed; the descriptor remains the owner.
TzbKeyFieldDescriptor* TzbMinMaxValidationDescriptor::AddKeyField(const TzbKeyFieldClass* aClass) {
  CheckReadOnly();
  mmvdKeyField.reset();
  mmvdKeyField = CreateOwnKeyField(this, aClass);
  return mmvdKeyField.get();
}

void TzbMinMaxValidationDescriptor::RemoveKeyField() {
  CheckReadOnly();
  mmvdKeyField.reset();
}

// The key field can have demands of its own on the reader's version, so it is asked as well. A
// validation is writable only if both agree.
void TzbMinMaxValidationDescriptor::CheckWritableFor(int32_t aClientVersion) {
  TzbBaseFieldValidationDescriptor::CheckWritableFor(aClientVersion);
  if (mmvdKeyField) mmvdKeyField->CheckWritableFor(aClientVersion);
}

// Converting a bound can raise. Doing it for both at the top means that such a failure happens
// before this validation has put any byte of its own into the stream.
void TzbMinMaxValidationDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Both bounds in the field's current shape before anything is written.
  const std::vector<uint8_t> min = Min();
  const std::vector<uint8_t> max = Max();
  TzbBaseFieldValidationDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteBoolean(mmvdMin.Present);
  // No length is written. The reader takes the field's length as the number of bytes, which
  // matches because Min and Max return buffers of exactly that length.
  if (mmvdMin.Present) aWriter.Write(min.data(), static_cast<int32_t>(min.size()));
  aWriter.WriteBoolean(mmvdMax.Present);
  if (mmvdMax.Present) aWriter.Write(max.data(), static_cast<int32_t>(max.size()));
  WriteKeyField(aWriter, aClientVersion, mmvdKeyField.get());
}

// The number of bytes to read comes from the owning field, so the field must already have its
// final type and units when its validations are loaded. A different length here would shift
// everything that follows in the stream.
void TzbMinMaxValidationDescriptor::ReadBound(TzbReader& aReader, TBound& aBound) {
  aBound = TBound{};
  if (!aReader.ReadBoolean()) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(RequireField().Length()), 0);
  aReader.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  aBound.Present = true;
  aBound.Bytes = std::move(bytes);
}

void TzbMinMaxValidationDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseFieldValidationDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  // Bounds are stored with the field's length at this moment.
  RecordShape(RequireField());
  ReadBound(aReader, mmvdMin);
  ReadBound(aReader, mmvdMax);
  ReadKeyField(aReader, this, mmvdKeyField,
               [this](const std::string& aName) { RaiseUnsupportedClass("KeyFieldDescriptor", aName); });
}

// The lambdas give the shared helper access to this object's own AddKeyField and RaiseError, so a
// refusal is raised by this descriptor and a missing key field ends up owned by it.
void TzbMinMaxValidationDescriptor::CheckValid(bool aForBuild) {
  TzbBaseFieldValidationDescriptor::CheckValid(aForBuild);
  TzbKeyFieldDescriptor* keyField = mmvdKeyField.get();
  CheckKeyFieldValidation(
      *this, keyField, [this] { return AddKeyField(); }, aForBuild,
      [this](int64_t aCode, const std::string& aFormat, TzbFormatArgs aArgs) {
        RaiseError(aCode, aFormat, aArgs);
      });
}

bool TzbMinMaxValidationDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseFieldValidationDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbMinMaxValidationDescriptor::StaticClass()))
    return false;
  // Min and Max are not const methods, although they only compute copies, hence the casts.
  // Comparing converted bytes lets two descriptors match when one still holds its bound in an
  // older shape of the same field.
  auto* self = const_cast<TzbMinMaxValidationDescriptor*>(this);
  auto* other =
      const_cast<TzbMinMaxValidationDescriptor*>(static_cast<const TzbMinMaxValidationDescriptor*>(aItem));
  if (mmvdMin.Present != other->mmvdMin.Present || mmvdMax.Present != other->mmvdMax.Present ||
      !zbEqualOrBothNil(mmvdKeyField.get(), other->mmvdKeyField.get()))
    return false;
  // Compared in the fields' current shapes; bounds that can no longer be
  // carried over compare unequal.
  try {
    return self->Min() == other->Min() && self->Max() == other->Max();
  } catch (const EzbBaseException&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// TzbNoChangeValidationDescriptor

TzbNoChangeValidationDescriptor::TzbNoChangeValidationDescriptor(TPersistent* aParent,
                                                                 const std::string& aName)
    : TzbBaseFieldValidationDescriptor(aParent, aName) {}

TzbNoChangeValidationDescriptor::~TzbNoChangeValidationDescriptor() = default;

void TzbNoChangeValidationDescriptor::BeforeDestruction() {
  ncvdKeyField.reset();
  TzbBaseFieldValidationDescriptor::BeforeDestruction();
}

// Works as for min/max: the previous key field is destroyed, and the new one is owned here and
// returned as a borrowed pointer.
TzbKeyFieldDescriptor* TzbNoChangeValidationDescriptor::AddKeyField(const TzbKeyFieldClass* aClass) {
  CheckReadOnly();
  ncvdKeyField.reset();
  ncvdKeyField = CreateOwnKeyField(this, aClass);
  return ncvdKeyField.get();
}

void TzbNoChangeValidationDescriptor::RemoveKeyField() {
  CheckReadOnly();
  ncvdKeyField.reset();
}

void TzbNoChangeValidationDescriptor::CheckWritableFor(int32_t aClientVersion) {
  TzbBaseFieldValidationDescriptor::CheckWritableFor(aClientVersion);
  if (ncvdKeyField) ncvdKeyField->CheckWritableFor(aClientVersion);
}

void TzbNoChangeValidationDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseFieldValidationDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  WriteKeyField(aWriter, aClientVersion, ncvdKeyField.get());
}

// Reads only a key field after the version, as this check has no settings beyond the side it
// applies to and the order used to tell two values apart.
void TzbNoChangeValidationDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseFieldValidationDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  ReadKeyField(aReader, this, ncvdKeyField,
               [this](const std::string& aName) { RaiseUnsupportedClass("KeyFieldDescriptor", aName); });
}

void TzbNoChangeValidationDescriptor::CheckValid(bool aForBuild) {
  TzbBaseFieldValidationDescriptor::CheckValid(aForBuild);
  TzbKeyFieldDescriptor* keyField = ncvdKeyField.get();
  CheckKeyFieldValidation(
      *this, keyField, [this] { return AddKeyField(); }, aForBuild,
      [this](int64_t aCode, const std::string& aFormat, TzbFormatArgs aArgs) {
        RaiseError(aCode, aFormat, aArgs);
      });
}

bool TzbNoChangeValidationDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseFieldValidationDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbNoChangeValidationDescriptor::StaticClass()))
    return false;
  return zbEqualOrBothNil(ncvdKeyField.get(),
                          static_cast<const TzbNoChangeValidationDescriptor*>(aItem)->ncvdKeyField.get());
}

// ---------------------------------------------------------------------------
// TzbSqlCheckValidationDescriptor

void TzbSqlCheckValidationDescriptor::SetConstraint(const std::u16string& aValue) {
  CheckReadOnly();
  scvdConstraint = aValue;
}

void TzbSqlCheckValidationDescriptor::SetErrorMessage(const std::string& aValue) {
  CheckReadOnly();
  scvdErrorMessage = aValue;
}

// An SQL condition runs on the server side only. Exclude changes the set it is called on, so it
// works on a copy here and the member stays as it is.
TzbApplyAtSet TzbSqlCheckValidationDescriptor::GetApplyAt() const {
  return TzbApplyAtSet(bvdApplyAt).Exclude(aaClient);
}

// The client bit is removed from the by-value argument before it is stored, so asking for both
// sides keeps the server and asking for the client alone leaves an empty set.
void TzbSqlCheckValidationDescriptor::SetApplyAt(TzbApplyAtSet aValue) {
  TzbBaseFieldsValidationDescriptor::SetApplyAt(aValue.Exclude(aaClient));
}

void TzbSqlCheckValidationDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseFieldsValidationDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteWideString(scvdConstraint);
  aWriter.WriteString(scvdErrorMessage);
}

void TzbSqlCheckValidationDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbBaseFieldsValidationDescriptor::LoadFromReader(aReader);
  // The base class loads the flags as the stream has them, which bypasses SetApplyAt, so the
  // client side is taken out here too.
  bvdApplyAt.Exclude(aaClient);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  scvdConstraint = aReader.ReadWideString();
  scvdErrorMessage = aReader.ReadString();
}

bool TzbSqlCheckValidationDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseFieldsValidationDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbSqlCheckValidationDescriptor::StaticClass()))
    return false;
  return scvdConstraint == static_cast<const TzbSqlCheckValidationDescriptor*>(aItem)->scvdConstraint;
}

// ---------------------------------------------------------------------------
// TzbFieldValidationsDescriptor

TzbFieldValidationsDescriptor::TzbFieldValidationsDescriptor(TPersistent* aParent)
    : TzbDictionaryItem(aParent) {}

TzbFieldValidationsDescriptor::~TzbFieldValidationsDescriptor() = default;

// Entries are destroyed from last to first, and before the base class teardown, since each has
// this list as its parent.
void TzbFieldValidationsDescriptor::BeforeDestruction() {
  while (!fvdList.empty()) fvdList.pop_back();
  TzbDictionaryItem::BeforeDestruction();
}

// The least class an entry of this list must descend from. It is also the class AddValidation
// looks up when none is given.
const TMetaClass* TzbFieldValidationsDescriptor::GetValidationClass() const {
  return TzbBaseFieldValidationDescriptor::StaticClass();
}

// A table-wide list narrows the rule: its entries must be able to judge a whole record, so a
// min/max or no-change validation, which needs one field, does not qualify.
const TMetaClass* TzbFieldsValidationsDescriptor::GetValidationClass() const {
  return TzbBaseFieldsValidationDescriptor::StaticClass();
}

// Names are unique within the list regardless of ASCII case: with "Range" present, adding "RANGE"
// raises NameNotUnique. All checks come before the object is created, so a refused call leaves the
// list as it was. The pointer returned is owned by the list and ends with the entry's removal.
TzbBaseFieldValidationDescriptor* TzbFieldValidationsDescriptor::AddValidation(
    const std::string& aName, const TzbValidationClass* aClass) {
  CheckReadOnly();
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidName, false, true)) RaiseError(code);
  if (GetValidationDescriptorFromName(aName) >= 0)
    RaiseError(zbErr::NameNotUnique, "Duplicated validation descriptor name: %s", {aName});
  if (!aClass) {
    aClass = TzbBaseFieldValidationDescriptor::FindDescriptorClass(GetValidationClass()->ClassName());
    if (!aClass) RaiseError(zbErr::InvalidParameter, "%s.AddValidation: no class given", {ClassName()});
  }
  if (!aClass->MetaClass()->InheritsFrom(GetValidationClass()))
    RaiseError(zbErr::InvalidParameter, "%s.AddValidation: aClass must be of type %s but is of type %s",
               {ClassName(), GetValidationClass()->ClassName(), aClass->MetaClass()->ClassName()});
  fvdList.push_back(aClass->Create(this, aName));
  return fvdList.back().get();
}

// Returns the position, or -1 when no entry has the name. Zero is a valid hit, so results must be
// tested with >= 0.
int32_t TzbFieldValidationsDescriptor::GetValidationDescriptorFromName(const std::string& aName) const {
  for (size_t i = 0; i < fvdList.size(); ++i)
    if (zbSameTextAscii(fvdList[i]->Name(), aName)) return static_cast<int32_t>(i);
  return -1;
}

// An index out of range is ignored. The overload by name depends on this: an unknown name gives -1
// and the call does nothing. Removing an entry moves the later ones down by one, so indexes held
// by a caller no longer fit.
void TzbFieldValidationsDescriptor::RemoveValidation(int32_t aInx) {
  CheckReadOnly();
  if (aInx < 0 || aInx >= ValidationCount()) return;
  fvdList.erase(fvdList.begin() + aInx);
}

void TzbFieldValidationsDescriptor::RemoveValidation(const std::string& aName) {
  RemoveValidation(GetValidationDescriptorFromName(aName));
}

void TzbFieldValidationsDescriptor::Clear() {
  CheckReadOnly();
  while (!fvdList.empty()) fvdList.pop_back();
}

// Asks every entry before SaveToWriter writes anything, so a validation that an older version
// cannot read stops the save at the start of this section rather than halfway through it.
void TzbFieldValidationsDescriptor::CheckWritableFor(int32_t aClientVersion) {
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
  for (const auto& validation : fvdList) validation->CheckWritableFor(aClientVersion);
}

void TzbFieldValidationsDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  CheckWritableFor(aClientVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteInteger(ValidationCount());
  // Class name and name go first because the loader needs both to create the entry. Order in the
  // list is kept, and it is also the order in which the checks later run.
  for (const auto& validation : fvdList) {
    aWriter.WriteString(validation->ClassName());
    aWriter.WriteString(validation->Name());
    validation->SaveToWriter(aWriter, aClientVersion);
  }
}

// Replaces the present entries with those of the stream. The list is emptied first, otherwise
// names in the stream would clash with entries from before the load.
void TzbFieldValidationsDescriptor::LoadFromReader(TzbReader& aReader) {
  while (!fvdList.empty()) fvdList.pop_back();
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  const int32_t count = aReader.ReadInteger();
  if (count < 0) RaiseError(zbErr::IncompatibleStream, "Invalid validation count: %d", {count});
  // Grown one entry at a time: a stream short of its count ends in the
  // reader's error, not in a huge allocation.
  for (int32_t i = 0; i < count; ++i) {
    const TzbValidationClass* cls =
        ReadDescriptorClass<TzbBaseFieldValidationDescriptor>(aReader, "ValidationDescriptor");
    // Being a registered validation class is not enough; it must also suit this kind of list.
    // Without the test a stream could place a single-field check among the table-wide ones, where
    // it would be run without a field.
    if (!cls->MetaClass()->InheritsFrom(GetValidationClass()))
      RaiseUnsupportedClass("ValidationDescriptor", cls->Name());
    const std::string name = aReader.ReadString();
    if (GetValidationDescriptorFromName(name) >= 0)
      RaiseError(zbErr::NameNotUnique, "Duplicated validation descriptor name: %s", {name});
    // The entry is created with this list as its parent before its data is read. A min/max
    // validation needs that parent chain while loading, to find the field whose length tells it
    // how many bytes to take.
    fvdList.push_back(cls->Create(this, name));
    fvdList.back()->LoadFromReader(aReader);
  }
}

void TzbFieldValidationsDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  // Compares each pair once: for four entries that is 1 + 2 + 3 = 6 comparisons. The check of each
  // entry follows only when all names are distinct.
  for (size_t i = 0; i < fvdList.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (zbSameTextAscii(fvdList[i]->Name(), fvdList[k]->Name()))
        RaiseError(zbErr::NameNotUnique, "Duplicated validation descriptor name: %s", {fvdList[i]->Name()});
  for (const auto& validation : fvdList) validation->CheckValid(aForBuild);
}

bool TzbFieldValidationsDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbFieldValidationsDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbFieldValidationsDescriptor*>(aItem);
  if (ValidationCount() != other->ValidationCount()) return false;
  // Entries are matched by position, so two lists with the same validations in a different order
  // count as unequal.
  for (size_t i = 0; i < fvdList.size(); ++i)
    if (!fvdList[i]->IsEqual(other->fvdList[i].get())) return false;
  return true;
}

// ---------------------------------------------------------------------------
// TzbBaseSqlCheckStatement

TzbBaseSqlCheckStatement::TzbBaseSqlCheckStatement(TzbFieldsDescriptor* aFieldsDescriptor,
                                                   TzbFieldDescriptor* aFieldDescriptor,
                                                   TzbAbstractCursor* aCursor, const std::u16string&)
    : bscsFieldsDescriptor(aFieldsDescriptor), bscsFieldDescriptor(aFieldDescriptor), bscsCursor(aCursor) {
  // For a table-wide condition there is no field and the members keep their initial values.
  // Otherwise the field's properties are copied once, so a change to the field afterwards needs a
  // new statement.
  if (!aFieldDescriptor) return;
  bscsFieldIndex = aFieldDescriptor->Number();
  bscsFieldType = aFieldDescriptor->FieldType();
  bscsFieldSize = aFieldDescriptor->Length();
  bscsFieldUnits = aFieldDescriptor->Units();
  bscsFieldDecPl = aFieldDescriptor->DecPl();
  bscsFieldCodepage = aFieldDescriptor->UsedStorageCodePage();
}

TzbBaseSqlCheckStatement::~TzbBaseSqlCheckStatement() = default;

bool TzbBaseSqlCheckStatement::AllowsBlobFields() { return false; }

// Default for statements without BLOB support. ResolveColumn already refuses such columns while
// AllowsBlobFields is false, so a derived class that allows them must override both methods.
Variant TzbBaseSqlCheckStatement::GetBlobValue(TzbFieldDescriptor*, const uint8_t*, bool) {
  return Variant::Null();
}

// The four pointers are lent for the length of the call and are what GetColumnValue reads while
// Evaluate runs. Since they sit in members, one statement object can serve only one check at a
// time.
bool TzbBaseSqlCheckStatement::ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                                             const uint8_t* aNewField, const uint8_t* aNewRecord) {
  bscsOldField = aOldField;
  bscsOldRecord = aOldRecord;
  bscsNewField = aNewField;
  bscsNewRecord = aNewRecord;
  bool result;
  try {
    // An exception during evaluation counts as a failed check, so a condition that cannot be
    // computed rejects the record. Catching it here also ensures that the pointers below are
    // cleared on either path.
    result = Evaluate();
  } catch (...) {
    result = false;
  }
  bscsOldField = bscsOldRecord = bscsNewField = bscsNewRecord = nullptr;
  return result;
}

// Turns a name in the condition into a column number, or -1 when there is none. With "Price" as
// field 3, "price" gives 3 and "old$Price" gives 65536 + 3 = 65539. The output arguments are
// filled only on success.
int32_t TzbBaseSqlCheckStatement::ResolveColumn(const std::string& aName, TzbFieldType& aType,
                                                int32_t& aUnits, int32_t& aDecimals,
                                                TzbLocaleDescriptor*& aLocale) {
  const std::string name = UpperText(aName);
  TzbFieldDescriptor* field = nullptr;
  int32_t column = -1;
  // In a field's own check NEW and OLD mean that field's two values and take precedence over a
  // column of the same name. In a table-wide check they are ordinary names and go to the lookup
  // below.
  if (bscsFieldDescriptor && (name == "NEW" || name == "OLD")) {
    field = bscsFieldDescriptor;
    column = name == "NEW" ? kNewColumn : kOldColumn;
  } else {
    const bool old = name.compare(0, 4, "OLD$") == 0;
    // The prefix is tested on the upper-case copy but cut from the original text. The match
    // guarantees at least four characters, so substr cannot go out of range.
    const int32_t index = bscsFieldsDescriptor->GetFieldFromName(old ? aName.substr(4) : aName);
    if (index < 0) return -1;
    field = bscsFieldsDescriptor->FieldDescriptor(index);
    column = old ? index + kOldColumnBase : index;
  }
  // A BLOB column counts as unknown unless the statement can fetch its content, because the record
  // itself holds just a handle.
  if (zbcBlobTypes.Contains(field->FieldType()) && !AllowsBlobFields()) return -1;
  aType = field->FieldType();
  aUnits = field->Units();
  aDecimals = field->DecPl();
  aLocale = field->GetUsedLocaleDescriptor();
  return column;
}

// Undoes the numbering of ResolveColumn: 131071 is not below 65536, so the old side is meant, and
// 131071 - 65536 = 65535 selects the checked field. 65539 becomes column 3 of the old record. A
// missing record, an index out of range and a null field all give Null.
Variant TzbBaseSqlCheckStatement::GetColumnValue(int32_t aColumn) {
  const bool old = aColumn >= kOldColumnBase;
  const int32_t column = old ? aColumn - kOldColumnBase : aColumn;
  if (column == kNewColumn) {
    const uint8_t* value = old ? bscsOldField : bscsNewField;
    if (!value || !bscsFieldDescriptor) return Variant::Null();
    if (zbcBlobTypes.Contains(bscsFieldType)) return GetBlobValue(bscsFieldDescriptor, value, old);
    // Uses the copies taken in the constructor for the checked field, while other columns below
    // ask their descriptors each time.
    return zbNativeToVariant(bscsFieldType, bscsFieldCodepage, bscsFieldUnits, bscsFieldDecPl, value,
                             bscsFieldSize);
  }
  const uint8_t* record = old ? bscsOldRecord : bscsNewRecord;
  if (!record || column < 0 || column >= bscsFieldsDescriptor->FieldCount()) return Variant::Null();
  const uint8_t* value = bscsFieldsDescriptor->GetRecordFieldForFilter(column, record);
  if (!value) return Variant::Null();
  TzbFieldDescriptor* field = bscsFieldsDescriptor->FieldDescriptor(column);
  if (zbcBlobTypes.Contains(field->FieldType())) return GetBlobValue(field, value, old);
  return zbNativeToVariant(field->FieldType(), field->UsedStorageCodePage(), field->Units(), field->DecPl(),
                           value, field->Length());
}

// ---------------------------------------------------------------------------
// Validations engines

TzbFieldsValidationsEngine::TzbFieldsValidationsEngine(TzbFieldsDescriptor* aFieldsDescriptor,
                                                       TzbFieldsValidationsDescriptor* aDescriptor,
                                                       TzbApplyAt aApplyAt, TzbAbstractCursor* aCursor)
    : TzbBaseValidationsEngine(aFieldsDescriptor), veFieldsValidationsDescriptor(aDescriptor) {
  // CreateFor gives null for a validation that does not apply on the requested side, so only the
  // relevant engines are kept, in the order of the descriptor's list.
  for (int32_t i = 0; i < aDescriptor->ValidationCount(); ++i)
    if (auto engine =
            TzbBaseValidationEngine::CreateFor(this, aDescriptor->ValidationDescriptor(i), aApplyAt, aCursor))
      veEngines.push_back(std::move(engine));
}

TzbFieldsValidationsEngine::~TzbFieldsValidationsEngine() = default;

// Returns null both when the table has no validations and when none of them applies on this side,
// so callers have one test for nothing to do.
std::unique_ptr<TzbFieldsValidationsEngine> TzbFieldsValidationsEngine::CreateFor(
    TzbFieldsDescriptor* aFieldsDescriptor, TzbApplyAt aApplyAt, TzbAbstractCursor* aCursor) {
  TzbFieldsValidationsDescriptor* descriptor = aFieldsDescriptor->Validations();
  if (!descriptor) return nullptr;
  const TzbFamilyClass* cls = nullptr;
  // The class found once is remembered in the fields descriptor. When it is absent or cannot be
  // looked up, the name is derived from the descriptor's class again and the cache refreshed.
  if (const TMetaClass* cached = aFieldsDescriptor->CachedEngineClass())
    cls = FindEngineClass(cached->ClassName());
  if (!cls) {
    const std::string name = zbEngineClassNameFor(descriptor->ClassName());
    cls = FindEngineClass(name);
    if (!cls) RaiseUnknownEngine("Validations", name);
    aFieldsDescriptor->SetCachedEngineClass(cls->MetaClass());
  }
  std::unique_ptr<TzbFieldsValidationsEngine> engine =
      cls->Create(aFieldsDescriptor, descriptor, aApplyAt, aCursor);
  if (engine->veEngines.empty()) return nullptr;
  return engine;
}

// Table-wide checks get the records but no field values. Validation stops at the first check that
// fails, since failure is an exception.
void TzbFieldsValidationsEngine::ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) {
  for (const auto& engine : veEngines) {
    if (engine->InheritsFrom(TzbBaseFieldsValidationEngine::StaticClass()))
      static_cast<TzbBaseFieldsValidationEngine*>(engine.get())->ValidateRecord(aOldRecord, aNewRecord);
    else
      static_cast<TzbBaseFieldValidationEngine*>(engine.get())
          ->ValidateField(nullptr, aOldRecord, nullptr, aNewRecord);
  }
}

TzbFieldValidationsEngine::TzbFieldValidationsEngine(TzbFieldsDescriptor* aFieldsDescriptor,
                                                     TzbFieldDescriptor* aFieldDescriptor,
                                                     TzbFieldValidationsDescriptor* aDescriptor,
                                                     TzbApplyAt aApplyAt, TzbAbstractCursor* aCursor)
    : TzbBaseValidationsEngine(aFieldsDescriptor),
      veFieldDescriptor(aFieldDescriptor),
      veFieldIndex(aFieldDescriptor->Number()),
      veFieldValidationsDescriptor(aDescriptor) {
  // A required field gets its null check first, ahead of the configured ones, so a missing value
  // is reported as FieldValueRequired and not as some other failed check. It is built without a
  // descriptor, and for the server side only.
  if (aFieldDescriptor->Required() && aApplyAt == aaServer)
    veEngines.push_back(std::make_unique<TzbNotNullValidationEngine>(this, nullptr, aCursor));
  if (!aDescriptor) return;
  for (int32_t i = 0; i < aDescriptor->ValidationCount(); ++i)
    if (auto engine =
            TzbBaseValidationEngine::CreateFor(this, aDescriptor->ValidationDescriptor(i), aApplyAt, aCursor))
      veEngines.push_back(std::move(engine));
}

TzbFieldValidationsEngine::~TzbFieldValidationsEngine() = default;

// A descriptor decides the engine class by its name. A field that is merely required has no
// descriptor and uses the standard class directly. On the client side that engine would end up
// empty, and the test at the end turns it into null.
std::unique_ptr<TzbFieldValidationsEngine> TzbFieldValidationsEngine::CreateFor(
    TzbFieldsDescriptor* aFieldsDescriptor, int32_t aFieldIndex, TzbApplyAt aApplyAt,
    TzbAbstractCursor* aCursor) {
  TzbFieldDescriptor* field = aFieldsDescriptor->FieldDescriptor(aFieldIndex);
  TzbFieldValidationsDescriptor* descriptor = field->Validations();
  std::unique_ptr<TzbFieldValidationsEngine> engine;
  if (descriptor) {
    const std::string name = zbEngineClassNameFor(descriptor->ClassName());
    const TzbFamilyClass* cls = FindEngineClass(name);
    if (!cls) RaiseUnknownEngine("Validations", name);
    engine = cls->Create(aFieldsDescriptor, field, descriptor, aApplyAt, aCursor);
  } else if (field->Required()) {
    engine =
        std::make_unique<TzbFieldValidationsEngine>(aFieldsDescriptor, field, nullptr, aApplyAt, aCursor);
  } else {
    return nullptr;
  }
  if (engine->veEngines.empty()) return nullptr;
  return engine;
}

// The field's value is located once in each buffer and shared by all its checks. A null pointer
// for the value is how the checks below recognise a null field.
void TzbFieldValidationsEngine::ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) {
  const uint8_t* oldField = FieldsDescriptor()->GetRecordFieldForFilter(veFieldIndex, aOldRecord);
  const uint8_t* newField = FieldsDescriptor()->GetRecordFieldForFilter(veFieldIndex, aNewRecord);
  for (const auto& engine : veEngines)
    static_cast<TzbBaseFieldValidationEngine*>(engine.get())
        ->ValidateField(oldField, aOldRecord, newField, aNewRecord);
}

// ---------------------------------------------------------------------------
// Validation engines

TzbBaseValidationEngine::TzbBaseValidationEngine(TzbBaseValidationsEngine* aParent,
                                                 TzbBaseFieldValidationDescriptor* aDescriptor,
                                                 TzbAbstractCursor* aCursor)
    : bveName(aDescriptor ? aDescriptor->Name() : std::string()),
      bveParent(aParent),
      bveDescriptor(aDescriptor),
      bveCursor(aCursor) {}

// Common way to create every configured check. The side is tested before the engine class is
// looked up, so a validation without a registered engine raises an error only where it would
// actually run. The derived name replaces "Descriptor" by "Engine":
// TzbNoChangeValidationDescriptor leads to TzbNoChangeValidationEngine.
std::unique_ptr<TzbBaseValidationEngine> TzbBaseValidationEngine::CreateFor(
    TzbBaseValidationsEngine* aParent, TzbBaseFieldValidationDescriptor* aDescriptor, TzbApplyAt aApplyAt,
    TzbAbstractCursor* aCursor) {
  if (!aDescriptor || !aDescriptor->GetApplyAt().Contains(aApplyAt)) return nullptr;
  const std::string name = zbEngineClassNameFor(aDescriptor->ClassName());
  const TzbFamilyClass* cls = FindEngineClass(name);
  if (!cls) RaiseUnknownEngine("Validation", name);
  return cls->Create(aParent, aDescriptor, aCursor);
}

TzbBaseFieldValidationEngine::TzbBaseFieldValidationEngine(TzbBaseValidationsEngine* aParent,
                                                           TzbBaseFieldValidationDescriptor* aDescriptor,
                                                           TzbAbstractCursor* aCursor)
    : TzbBaseValidationEngine(aParent, aDescriptor, aCursor) {
  // The field name is known only when the engine belongs to a single field. It stays empty for
  // table-wide checks, and Fail chooses its wording by that.
  if (aParent && aParent->InheritsFrom(TzbFieldValidationsEngine::StaticClass()))
    bfvFieldName = static_cast<TzbFieldValidationsEngine*>(aParent)->FieldDescriptor()->Name();
}

std::exception_ptr TzbBaseFieldValidationEngine::CreateException(int64_t aErrorCode,
                                                                 const std::string& aMessage) const {
  return std::make_exception_ptr(EzbBaseFieldValidationEngineException(aErrorCode, aMessage));
}

std::string TzbBaseFieldValidationEngine::GetFailureText() const { return zbStandardTextMarker(); }

// Does not return. The exception object comes from CreateException, so each kind of check raises
// its own class through this shared code. A required field "City" left empty produces a message
// starting with: Field validation "$required" for field "City" failed.
void TzbBaseFieldValidationEngine::Fail(int64_t aErrorCode) const {
  const std::string text = GetFailureText();
  if (!bfvFieldName.empty())
    std::rethrow_exception(CreateException(aErrorCode, "Field validation \"" + Name() + "\" for field \"" +
                                                           bfvFieldName + "\" failed: " + text));
  std::rethrow_exception(CreateException(aErrorCode, "Fields validation \"" + Name() + "\" failed: " + text));
}

void TzbBaseFieldsValidationEngine::ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) {
  ValidateField(nullptr, aOldRecord, nullptr, aNewRecord);
}

TzbNotNullValidationEngine::TzbNotNullValidationEngine(TzbBaseValidationsEngine* aParent,
                                                       TzbBaseFieldValidationDescriptor* aDescriptor,
                                                       TzbAbstractCursor* aCursor)
    : TzbBaseFieldValidationEngine(aParent, aDescriptor, aCursor) {
  // There is no descriptor to supply a name, so a fixed one is set for the error message.
  bveName = "$required";
}

void TzbNotNullValidationEngine::ValidateField(const uint8_t*, const uint8_t*, const uint8_t* aNewField,
                                               const uint8_t*) {
  if (!aNewField) Fail(zbErr::FieldValueRequired);
}

std::exception_ptr TzbNotNullValidationEngine::CreateException(int64_t aErrorCode,
                                                               const std::string& aMessage) const {
  return std::make_exception_ptr(EzbNotNullValidationEngineException(aErrorCode, aMessage));
}

TzbMinMaxValidationEngine::TzbMinMaxValidationEngine(TzbBaseValidationsEngine* aParent,
                                                     TzbBaseFieldValidationDescriptor* aDescriptor,
                                                     TzbAbstractCursor* aCursor)
    : TzbBaseFieldValidationEngine(aParent, aDescriptor, aCursor),
      mmveMinMaxDescriptor(static_cast<TzbMinMaxValidationDescriptor*>(aDescriptor)) {
  // The cast in the initialiser list is made before the type is known, so the pointer must not be
  // used until this test has passed.
  if (!aDescriptor || !aDescriptor->InheritsFrom(TzbMinMaxValidationDescriptor::StaticClass()) ||
      !aDescriptor->OwningField())
    throw EzbMinMaxValidationEngineException(zbErr::InvalidParameter,
                                             "A field's min/max validation is required");
  mmveField = aDescriptor->OwningField();
  mmveHasMin = mmveMinMaxDescriptor->HasMin();
  mmveHasMax = mmveMinMaxDescriptor->HasMax();
  // The bounds are converted to the field's present shape once, here, and each check then compares
  // bytes of equal layout. A bound that cannot be converted makes the creation fail instead of the
  // first write.
  mmveMin = mmveMinMaxDescriptor->Min();
  mmveMax = mmveMinMaxDescriptor->Max();
  if (TzbKeyFieldDescriptor* keyField = mmveMinMaxDescriptor->KeyField())
    mmveKeyFieldEngine = TzbCompositeKeyFieldEngine::CreateEngine(keyField);
}

TzbMinMaxValidationEngine::~TzbMinMaxValidationEngine() = default;

void TzbMinMaxValidationEngine::ValidateField(const uint8_t*, const uint8_t*, const uint8_t* aNewField,
                                              const uint8_t*) {
  // A null value passes. Whether null is allowed at all is decided by the required flag and its
  // own check.
  if (!aNewField) return;
  // Both limits are inclusive: with a minimum of 10, the value 10 compares as 0 and passes, while
  // 9 compares as -1 and fails. A limit that is not set is skipped, so its empty buffer is never
  // read.
  if (mmveHasMin && CompareFieldValues(mmveKeyFieldEngine.get(), *mmveField, aNewField, mmveMin.data()) < 0)
    Fail(zbErr::MinimumCheckFailed);
  if (mmveHasMax && CompareFieldValues(mmveKeyFieldEngine.get(), *mmveField, aNewField, mmveMax.data()) > 0)
    Fail(zbErr::MaximumCheckFailed);
}

std::exception_ptr TzbMinMaxValidationEngine::CreateException(int64_t aErrorCode,
                                                              const std::string& aMessage) const {
  return std::make_exception_ptr(EzbMinMaxValidationEngineException(aErrorCode, aMessage));
}

TzbNoChangeValidationEngine::TzbNoChangeValidationEngine(TzbBaseValidationsEngine* aParent,
                                                         TzbBaseFieldValidationDescriptor* aDescriptor,
                                                         TzbAbstractCursor* aCursor)
    : TzbBaseFieldValidationEngine(aParent, aDescriptor, aCursor),
      ncveNoChangeDescriptor(static_cast<TzbNoChangeValidationDescriptor*>(aDescriptor)) {
  if (!aDescriptor || !aDescriptor->InheritsFrom(TzbNoChangeValidationDescriptor::StaticClass()) ||
      !aDescriptor->OwningField())
    throw EzbNoChangeValidationEngineException(zbErr::InvalidParameter,
                                               "A field's no-change validation is required");
  ncveField = aDescriptor->OwningField();
  if (TzbKeyFieldDescriptor* keyField = ncveNoChangeDescriptor->KeyField())
    ncveKeyFieldEngine = TzbCompositeKeyFieldEngine::CreateEngine(keyField);
}

TzbNoChangeValidationEngine::~TzbNoChangeValidationEngine() = default;

void TzbNoChangeValidationEngine::ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                                                const uint8_t* aNewField, const uint8_t* aNewRecord) {
  // Without an old record there is nothing to preserve, and without a new one there is nothing to
  // compare. A field that was null may also be given a value; the rule holds only from the first
  // non-null value on.
  if (!aOldRecord || !aNewRecord || !aOldField) return;
  // Clearing a value counts as a change, and the null test must come first because the comparison
  // needs two buffers. What counts as equal follows the key field: if its order ignores case,
  // "abc" may become "ABC".
  if (!aNewField || CompareFieldValues(ncveKeyFieldEngine.get(), *ncveField, aOldField, aNewField) != 0)
    Fail(zbErr::ReadOnlyField);
}

std::exception_ptr TzbNoChangeValidationEngine::CreateException(int64_t aErrorCode,
                                                                const std::string& aMessage) const {
  return std::make_exception_ptr(EzbNoChangeValidationEngineException(aErrorCode, aMessage));
}

TzbSqlCheckValidationEngine::TzbSqlCheckValidationEngine(TzbBaseValidationsEngine* aParent,
                                                         TzbBaseFieldValidationDescriptor* aDescriptor,
                                                         TzbAbstractCursor* aCursor)
    : TzbBaseFieldsValidationEngine(aParent, aDescriptor, aCursor),
      scveSqlCheckDescriptor(static_cast<TzbSqlCheckValidationDescriptor*>(aDescriptor)) {
  if (!aDescriptor || !aDescriptor->InheritsFrom(TzbSqlCheckValidationDescriptor::StaticClass()))
    throw EzbSqlCheckValidationEngineException(zbErr::InvalidParameter,
                                               "An SQL check validation is required");
  // The acquire load ensures that, if another thread published the class with a release store, its
  // data is visible here.
  if (const TzbSqlCheckStatementClass* cls = SqlCheckStatementClass.load(std::memory_order_acquire)) {
    TzbFieldDescriptor* field = nullptr;
    // Passing the field is what makes NEW and OLD available to the condition. It stays null under
    // a table-wide parent.
    if (aParent && aParent->InheritsFrom(TzbFieldValidationsEngine::StaticClass()))
      field = static_cast<TzbFieldValidationsEngine*>(aParent)->FieldDescriptor();
    try {
      scveSqlCheckStatement = cls->Create(aParent ? aParent->FieldsDescriptor() : nullptr, field, aCursor,
                                          scveSqlCheckDescriptor->Constraint());
    } catch (const EzbBaseException& e) {
      // A stored condition that no longer compiles carries no code of its
      // own: the open fails under the dictionary's code for an invalid
      // descriptor, naming the constraint and its table.
      if (e.GetErrorCode() != 0) throw;
      auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(aCursor);
      // Prefers the root name of an SQL cursor, then the cursor's full name. Without a cursor both
      // stay unused and the message simply omits the table. With them it reads: CHECK constraint
      // "Positive" of table "orders" does not compile, followed by the reason.
      const std::string table = sqlCursor ? sqlCursor->RootName() : aCursor ? aCursor->FullName() : std::string();
      const std::string of = table.empty() ? std::string() : " of table \"" + table + "\"";
      throw EzbSqlCheckValidationEngineException(
          zbErr::InvalidDescriptor,
          zbEscapeExceptionDataMarkers(Format("CHECK constraint \"%s\"%s does not compile: %s",
                                              {scveSqlCheckDescriptor->Name(), of, e.GetProcessedErrorString()})));
    }
  }
}

TzbSqlCheckValidationEngine::~TzbSqlCheckValidationEngine() = default;

void TzbSqlCheckValidationEngine::ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                                                const uint8_t* aNewField, const uint8_t* aNewRecord) {
  // Raised when the check is run rather than when it is created, so a table with SQL checks can
  // still be opened and read without an SQL engine, while records that would need the check are
  // refused.
  if (!scveSqlCheckStatement)
    std::rethrow_exception(
        CreateException(zbErr::NotSupported, "Evaluation of CHECK constraint requires an SQL engine"));
  if (!scveSqlCheckStatement->ValidateField(aOldField, aOldRecord, aNewField, aNewRecord))
    Fail(zbErr::ExpressionCheckFailed);
}

std::exception_ptr TzbSqlCheckValidationEngine::CreateException(int64_t aErrorCode,
                                                                const std::string& aMessage) const {
  return std::make_exception_ptr(EzbSqlCheckValidationEngineException(aErrorCode, aMessage));
}

// A message set on the descriptor replaces the general text, but Fail still puts the name of the
// validation in front of it.
std::string TzbSqlCheckValidationEngine::GetFailureText() const {
  const std::string& message = scveSqlCheckDescriptor->ErrorMessage();
  return message.empty() ? TzbBaseFieldsValidationEngine::GetFailureText() : message;
}

// ---------------------------------------------------------------------------
// TzbValidationsHandler

TzbValidationsHandler::~TzbValidationsHandler() = default;

// Builds the engines for the table and for each field, the table-wide one first, and returns null
// when there are none so that callers can skip validation entirely. vhEngines owns the objects;
// vhFieldsEngine and vhEnginesByIndex only point to them for direct access.
std::unique_ptr<TzbValidationsHandler> TzbValidationsHandler::CreateFor(
    TzbFieldsDescriptor* aFieldsDescriptor, TzbApplyAt aApplyAt, TzbAbstractCursor* aCursor) {
  std::unique_ptr<TzbValidationsHandler> handler(new TzbValidationsHandler(aFieldsDescriptor));
  if (auto engine = TzbFieldsValidationsEngine::CreateFor(aFieldsDescriptor, aApplyAt, aCursor)) {
    handler->vhFieldsEngine = engine.get();
    handler->vhEngines.push_back(std::move(engine));
  }
  // One slot per field, null where the field has no checks, so a field number can be used as an
  // index directly.
  handler->vhEnginesByIndex.assign(static_cast<size_t>(aFieldsDescriptor->FieldCount()), nullptr);
  for (int32_t i = 0; i < aFieldsDescriptor->FieldCount(); ++i)
    if (auto engine = TzbFieldValidationsEngine::CreateFor(aFieldsDescriptor, i, aApplyAt, aCursor)) {
      handler->vhEnginesByIndex[static_cast<size_t>(i)] = engine.get();
      handler->vhEngines.push_back(std::move(engine));
    }
  if (handler->vhEngines.empty()) return nullptr;
  return handler;
}

// Runs in the order of creation: table-wide checks, then the fields by ascending number. The first
// failure ends the run, so one call reports a single problem.
void TzbValidationsHandler::ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) {
  for (const auto& engine : vhEngines) engine->ValidateRecord(aOldRecord, aNewRecord);
}

// Runs the checks of one field, or the table-wide ones for -1. With five fields the accepted
// numbers are -1 to 4, and others raise InvalidDescriptorNumber. Both complete records are still
// needed, as a field's SQL check may look at other columns.
void TzbValidationsHandler::ValidateField(const uint8_t* aOldRecord, const uint8_t* aNewRecord,
                                          int32_t aField) {
  if (aField < -1 || aField >= static_cast<int32_t>(vhEnginesByIndex.size()))
    throw EzbBaseValidationsEngineException(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {aField});
  TzbBaseValidationsEngine* engine =
      aField == -1 ? vhFieldsEngine : vhEnginesByIndex[static_cast<size_t>(aField)];
  // Null means that nothing is configured for this number, which counts as passed.
  if (engine) engine->ValidateRecord(aOldRecord, aNewRecord);
}
