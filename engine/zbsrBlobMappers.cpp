/*
 * Converts field values where the source, the target or both are BLOB fields. A record holds just
 * the 8-byte number of a BLOB, 0 for none, so the mappers fetch the content through the source
 * cursor and create a new BLOB through the target cursor. Each constructor binds a static
 * function, which gets the mapper back as aData. A BLOB target is set to 0 first and receives its
 * number when the new BLOB is complete; a text target is filled by an inner string mapper. A
 * static object at the end registers the classes by pairs of field types.
 */
#include "engine/zbsrBlobMappers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdStringMapper.h"
#include "engine/zbsrServerBaseCursor.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllWideString.h"
#include "platform/zbCodePage.h"

namespace {

// The largest 32-bit length, 4294967295, used as "no limit" when copying or reading.
constexpr uint32_t kWholeBlob = std::numeric_limits<uint32_t>::max();
// A short string keeps its length in one byte, so it can hold at most 255 bytes.
constexpr int32_t kShortRoom = 255;

bool IsBlobOrText(TzbFieldType aType) noexcept {
  switch (aType) {
    case zbtBlob:
    case zbtBlobMemo:
    case zbtBlobGraphic:
    case zbtBlobWideMemo:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
      return true;
    default:
      return false;
  }
}

// Copied byte by byte because a field may start at any offset in its record, where a direct 64-bit
// access could be misaligned.
int64_t LoadBlobNr(const void* aBytes) noexcept {
  int64_t value;
  std::memcpy(&value, aBytes, sizeof value);
  return value;
}

void StoreBlobNr(void* aBytes, int64_t aValue) noexcept { std::memcpy(aBytes, &aValue, sizeof aValue); }

uint16_t CodePageOf(TzbFieldDescriptor* aField) { return aField->ldiOuterGetUsedStorageCodePage(); }

// Code page 0 counts as unknown and never causes a conversion: 1252 and 1250 differ, while 1252
// and 0 do not.
bool Differ(uint16_t aSource, uint16_t aTarget) noexcept { return aSource != 0 && aTarget != 0 && aSource != aTarget; }

// The UTF-16 text of aBytes, two bytes a unit (an odd last byte is no unit).
std::u16string UnitsOf(std::string_view aBytes) {
  // Seven bytes give 7 / 2 = 3 units, and 6 bytes are copied.
  std::u16string text(aBytes.size() / 2, u'\0');
  std::memcpy(text.data(), aBytes.data(), text.size() * 2);
  return text;
}

// True when a zero character is followed by more text: as a null or wide
// string the text would end there and lose the rest. Zeros at the very end
// are only a terminator or padding.
template <class TText>
bool ZeroCutsText(const TText& aText) noexcept {
  // Finds the first zero, then any other character behind it: "ab" followed by two zeros is not
  // cut, but "ab", a zero and "c" is.
  const size_t zero = aText.find(typename TText::value_type{0});
  return zero != TText::npos && aText.find_first_not_of(typename TText::value_type{0}, zero) != TText::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBlobMapper

TzbBlobMapper::TzbBlobMapper(const TzbFieldMapperRequest& aRequest)
    : bmSourceCursor(dynamic_cast<TzbServerBaseCursor*>(aRequest.SourceCursor)),
      bmTargetCursor(dynamic_cast<TzbServerBaseCursor*>(aRequest.TargetCursor)),
      bmSourceField(aRequest.SourceField),
      bmTargetField(aRequest.TargetField),
      bmNullError(aRequest.BestFit() ? zbMapStoreNull : zbErr::InvalidFieldTransformation) {
  // The default is a plain byte copy. A derived constructor runs later and may bind its own
  // function over this one; if it does not, the copy stays in force.
  Bind(&TzbBlobMapper::Copy);
}

TzbBlobMapper::~TzbBlobMapper() = default;

std::unique_ptr<TzbBaseFieldMapper> TzbBlobMapper::TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                                   TzbMappingMethod& aMapper) {
  return TryCreateOf<TzbBlobMapper>(aRequest, aMapper);
}

// The shared factory for the mapper classes: it checks the request, builds a T and gives out both
// the instance and its bound method. A null result means this class cannot do the mapping.
template <class T>
std::unique_ptr<TzbBaseFieldMapper> TzbBlobMapper::TryCreateOf(const TzbFieldMapperRequest& aRequest,
                                                               TzbMappingMethod& aMapper) {
  // Emptied first, so a refused request leaves no stale method with the caller.
  aMapper = {};
  if (!IsBlobOrText(aRequest.SourceField->FieldType()) || !IsBlobOrText(aRequest.TargetField->FieldType()))
    return nullptr;
  // The values live behind the cursors: without two server cursors there is
  // nothing to read them with.
  if (!dynamic_cast<TzbServerBaseCursor*>(aRequest.SourceCursor) ||
      !dynamic_cast<TzbServerBaseCursor*>(aRequest.TargetCursor))
    return nullptr;
  auto instance = std::make_unique<T>(aRequest);
  // Asked after construction, because a mapper may learn only while it is built whether it can do
  // the job.
  if (!static_cast<const TzbBlobMapper&>(*instance).Serves()) return nullptr;
  // The method works on the instance through aData, so the caller must keep the returned object
  // for as long as it uses the method.
  aMapper = instance->bmMethod;
  return instance;
}

int32_t TzbBlobMapper::SourceFieldNo() const noexcept { return bmSourceField->Number(); }
int32_t TzbBlobMapper::TargetFieldNo() const noexcept { return bmTargetField->Number(); }

// Copies the content unchanged from cursor to cursor. A source without a BLOB gives bmNullError,
// which stores null under best fit and is an invalid transformation otherwise.
uint32_t TzbBlobMapper::Copy(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbBlobMapper*>(aData);
  // Done before anything can fail, so an early return or an exception leaves the target without a
  // BLOB number instead of with old bytes.
  StoreBlobNr(aTarget, 0);
  const int64_t sourceNr = LoadBlobNr(aSource);
  if (sourceNr == 0) return self.bmNullError;
  int64_t targetNr = 0;
  uint32_t result = 0;
  try {
    result = self.bmTargetCursor->sbcBlobCopyPrim(self.bmSourceCursor, self.SourceFieldNo(), sourceNr,
                                                  self.TargetFieldNo(), targetNr, kWholeBlob);
  } catch (...) {
    // The target BLOB may already exist when the copy throws. No record refers to it yet, so it
    // would be lost in the table if it were not deleted here.
    if (targetNr != 0) self.bmTargetCursor->sbcBlobDelete(self.TargetFieldNo(), targetNr);
    throw;
  }
  if (result != 0) {
    // A copy that stopped half-way leaves no BLOB behind either.
    if (targetNr != 0) self.bmTargetCursor->sbcBlobDelete(self.TargetFieldNo(), targetNr);
    return result;
  }
  StoreBlobNr(aTarget, targetNr);
  return 0;
}

// aLength receives the full stored length even when aMaxLength shortens what is read. For a BLOB
// of 300 bytes and a limit of 255, aLength is 300 and aBytes holds 255, which lets ReadText notice
// the cut.
uint32_t TzbBlobMapper::ReadSource(int64_t aBlobNr, uint32_t aMaxLength, uint32_t& aLength,
                                   std::string& aBytes) const {
  aBytes.clear();
  uint32_t result = bmSourceCursor->sbcBlobGetLength(SourceFieldNo(), aBlobNr, aLength, false);
  // An empty BLOB is a success with empty aBytes; nothing is read.
  if (result != 0 || aLength == 0) return result;
  const uint32_t want = std::min(aLength, aMaxLength);
  // A string stream: a memory stream would map pages for every value.
  TzbAnsiStringStream stream;
  result = bmSourceCursor->sbcBlobRead(SourceFieldNo(), aBlobNr, 0, want, &stream, false);
  if (result != 0) return result;
  aBytes = stream.DataString();
  // Holds the callers' limit even if the stream received more than was asked for; the short string
  // mapper copies into a fixed buffer on the strength of it.
  if (aBytes.size() > want) aBytes.resize(want);
  return 0;
}

// Creates a BLOB and writes all bytes at offset 0. The number goes into aTarget only after both
// steps succeed; a failure in between deletes the new BLOB again.
uint32_t TzbBlobMapper::WriteTarget(const void* aBytes, size_t aLength, void* aTarget) const {
  StoreBlobNr(aTarget, 0);
  if (aLength > kWholeBlob) return zbErr::InvalidFieldTransformation;  // a BLOB holds no more
  int64_t targetNr = 0;
  uint32_t result = 0;
  try {
    result = bmTargetCursor->sbcBlobCreate(TargetFieldNo(), targetNr);
    if (result == 0) result = bmTargetCursor->sbcBlobWrite(TargetFieldNo(), targetNr, 0, static_cast<uint32_t>(aLength), aBytes);
  } catch (...) {
    if (targetNr != 0) bmTargetCursor->sbcBlobDelete(TargetFieldNo(), targetNr);
    throw;
  }
  if (result != 0) {
    if (targetNr != 0) bmTargetCursor->sbcBlobDelete(TargetFieldNo(), targetNr);
    return result;
  }
  StoreBlobNr(aTarget, targetNr);
  return 0;
}

// Best fit accepts whatever the conversion makes of a character the code page lacks. Otherwise
// such a character makes the result false, and the callers turn that into an invalid
// transformation. Failures of the conversion call itself are raised as exceptions.
bool TzbBlobMapper::EncodeText(std::u16string_view aText, uint16_t aCodePage, std::vector<uint8_t>& aBytes) const {
  aBytes.clear();
  if (aText.empty()) return true;
  if (BestFit()) {
    aBytes = zbWideStringToBytes(aText, aCodePage);
    return true;
  }
  // The conversion call takes its count as a signed 32-bit number, so a longer text would wrap in
  // the cast below.
  if (aText.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const auto count = static_cast<int32_t>(aText.size());
  // A first call without a buffer only measures; the second must produce exactly as many bytes.
  const int32_t needed = zbWideCharToMultiByte(aCodePage, aText.data(), count, nullptr, 0);
  if (needed <= 0) zbRaiseLastOSError("TzbBlobMapper.EncodeText/WideCharToMultiByte");
  aBytes.resize(static_cast<size_t>(needed));
  bool usedDefault = false;
  if (zbWideCharToMultiByteEx(aCodePage, aText.data(), count, reinterpret_cast<char*>(aBytes.data()), needed,
                              &usedDefault) != needed)
    zbRaiseLastOSError("TzbBlobMapper.EncodeText/WideCharToMultiByte");
  // A replaced character means the text did not survive, although the call itself succeeded.
  return !usedDefault;
}

// Keeps empty text from becoming an empty BLOB: the target gets number 0 and the caller gets the
// null answer.
uint32_t TzbBlobMapper::WriteOrNull(const void* aBytes, size_t aLength, void* aTarget) const {
  if (aLength == 0) {
    StoreBlobNr(aTarget, 0);
    return bmNullError;
  }
  return WriteTarget(aBytes, aLength, aTarget);
}

// ---------------------------------------------------------------------------
// BLOB to BLOB

TzbBlobMemoToBlobMemoMapper::TzbBlobMemoToBlobMemoMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobMapper(aRequest),
      mtmSourceCodepage(CodePageOf(aRequest.SourceField)),
      mtmTargetCodepage(CodePageOf(aRequest.TargetField)) {
  // Without two known, different code pages the inherited byte copy stays bound, so a memo going
  // from 1252 to 1252 is never decoded.
  if (Differ(mtmSourceCodepage, mtmTargetCodepage)) Bind(&Recode);
}

// Recodes by way of UTF-16: the whole memo is read into memory, decoded with the source code page
// and encoded with the target's. The new BLOB is created only after the encoding has succeeded.
uint32_t TzbBlobMemoToBlobMemoMapper::Recode(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbBlobMemoToBlobMemoMapper*>(aData);
  StoreBlobNr(aTarget, 0);
  const int64_t sourceNr = LoadBlobNr(aSource);
  if (sourceNr == 0) return self.bmNullError;
  uint32_t length = 0;
  std::string bytes;
  if (const uint32_t result = self.ReadSource(sourceNr, kWholeBlob, length, bytes)) return result;
  std::vector<uint8_t> encoded;
  if (!self.EncodeText(zbStringToWideString(bytes, self.mtmSourceCodepage), self.mtmTargetCodepage, encoded))
    return zbErr::InvalidFieldTransformation;
  return self.WriteOrNull(encoded.data(), encoded.size(), aTarget);
}

TzbBlobMemoToBlobWideMemoMapper::TzbBlobMemoToBlobWideMemoMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobMapper(aRequest), mtwSourceCodepage(CodePageOf(aRequest.SourceField)) {
  // Bound in every case, because 8-bit text must be decoded for a wide memo whatever the code
  // pages are.
  Bind(&Decode);
}

uint32_t TzbBlobMemoToBlobWideMemoMapper::Decode(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbBlobMemoToBlobWideMemoMapper*>(aData);
  StoreBlobNr(aTarget, 0);
  const int64_t sourceNr = LoadBlobNr(aSource);
  if (sourceNr == 0) return self.bmNullError;
  uint32_t length = 0;
  std::string bytes;
  if (const uint32_t result = self.ReadSource(sourceNr, kWholeBlob, length, bytes)) return result;
  const TzbWideString text = zbStringToWideString(bytes, self.mtwSourceCodepage);
  // The length is counted in bytes, two per unit: 5 units are written as 10 bytes.
  return self.WriteOrNull(text.data(), text.size() * 2, aTarget);
}

TzbBlobWideMemoToBlobMemoMapper::TzbBlobWideMemoToBlobMemoMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobMapper(aRequest), wtmTargetCodepage(CodePageOf(aRequest.TargetField)) {
  Bind(&Encode);
}

uint32_t TzbBlobWideMemoToBlobMemoMapper::Encode(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbBlobWideMemoToBlobMemoMapper*>(aData);
  StoreBlobNr(aTarget, 0);
  const int64_t sourceNr = LoadBlobNr(aSource);
  if (sourceNr == 0) return self.bmNullError;
  uint32_t length = 0;
  std::string bytes;
  if (const uint32_t result = self.ReadSource(sourceNr, kWholeBlob, length, bytes)) return result;
  std::vector<uint8_t> encoded;
  // The stored bytes are already UTF-16, so only the target's code page matters.
  if (!self.EncodeText(UnitsOf(bytes), self.wtmTargetCodepage, encoded)) return zbErr::InvalidFieldTransformation;
  return self.WriteOrNull(encoded.data(), encoded.size(), aTarget);
}

// ---------------------------------------------------------------------------
// Text field to BLOB

namespace {

// What a text source becomes in its BLOB.
enum TzbTextToBlobKind : int { tbkRaw, tbkRecode, tbkWide };

// A wide memo always needs decoding, so it is tested first. A memo is recoded only between two
// known, different pages. Plain and graphic BLOBs carry no text encoding and take the bytes as
// they are.
int KindFor(TzbFieldType aTarget, uint16_t aSourceCodepage, uint16_t aTargetCodepage) noexcept {
  if (aTarget == zbtBlobWideMemo) return tbkWide;
  if (aTarget == zbtBlobMemo && Differ(aSourceCodepage, aTargetCodepage)) return tbkRecode;
  return tbkRaw;
}

// The 8-bit text of a null or short string field, within its stored bytes.
std::string_view AnsiSource(bool aShort, const void* aSource, int32_t aFieldLength) noexcept {
  // One byte of the field belongs to the length byte or the closing zero: a field length of 21
  // leaves room for 20 characters.
  const int32_t room = std::max(aFieldLength - 1, 0);
  const auto* p = static_cast<const char*>(aSource);
  // The stored length is limited to the room, so a length byte of 30 in that field yields 20
  // characters and does not reach into the next field.
  if (aShort) return {p + 1, static_cast<size_t>(std::min<int32_t>(static_cast<uint8_t>(p[0]), room))};
  // A field filled to the end without a zero is taken at its full room.
  const void* zero = std::memchr(p, 0, static_cast<size_t>(room));
  return {p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : static_cast<size_t>(room)};
}

}  // namespace

// The common end of the null and short string mappers. aKind is a plain int because its enum is
// local to this source file. The code page for a wide target is passed separately, since the two
// mappers choose it differently.
uint32_t TzbBlobMapper::WriteAnsiText(int aKind, std::string_view aText, uint16_t aSourceCodepage,
                                    uint16_t aTargetCodepage, uint16_t aDecodeCodepage, void* aTarget) const {
  // Empty text needs no conversion and becomes null here, whichever kind was chosen.
  if (aKind == tbkRaw || aText.empty()) return WriteOrNull(aText.data(), aText.size(), aTarget);
  if (aKind == tbkWide) {
    const TzbWideString text = zbStringToWideString(aText, aDecodeCodepage);
    return WriteOrNull(text.data(), text.size() * 2, aTarget);
  }
  std::vector<uint8_t> encoded;
  if (!EncodeText(zbStringToWideString(aText, aSourceCodepage), aTargetCodepage, encoded))
    return zbErr::InvalidFieldTransformation;
  return WriteOrNull(encoded.data(), encoded.size(), aTarget);
}

TzbNullStringToBlobMapper::TzbNullStringToBlobMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobMapper(aRequest),
      ntbSourceCodepage(CodePageOf(aRequest.SourceField)),
      ntbTargetCodepage(CodePageOf(aRequest.TargetField)) {
  // The kind is settled once per mapper and becomes a template argument, so the field types are
  // not examined again for each value.
  switch (KindFor(aRequest.TargetField->FieldType(), ntbSourceCodepage, ntbTargetCodepage)) {
    case tbkWide: Bind(&Write<tbkWide>); break;
    case tbkRecode: Bind(&Write<tbkRecode>); break;
    default: Bind(&Write<tbkRaw>); break;
  }
}

template <int Kind>
uint32_t TzbNullStringToBlobMapper::Write(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbNullStringToBlobMapper*>(aData);
  StoreBlobNr(aTarget, 0);
  const std::string_view text = AnsiSource(false, aSource, self.bmSourceField->Length());
  return self.WriteAnsiText(Kind, text, self.ntbSourceCodepage, self.ntbTargetCodepage, self.ntbSourceCodepage,
                            aTarget);
}

// Text for a wide memo is decoded with the source page when both pages are known and differ,
// otherwise with the target's. Pages 1252 and 1250 give 1252; an unknown source page 0 with target
// 1252 also gives 1252.
TzbShortStringToBlobMapper::TzbShortStringToBlobMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobMapper(aRequest),
      stbSourceCodepage(CodePageOf(aRequest.SourceField)),
      stbTargetCodepage(CodePageOf(aRequest.TargetField)),
      stbDecodeCodepage(Differ(stbSourceCodepage, stbTargetCodepage) ? stbSourceCodepage : stbTargetCodepage) {
  switch (KindFor(aRequest.TargetField->FieldType(), stbSourceCodepage, stbTargetCodepage)) {
    case tbkWide: Bind(&Write<tbkWide>); break;
    case tbkRecode: Bind(&Write<tbkRecode>); break;
    default: Bind(&Write<tbkRaw>); break;
  }
}

template <int Kind>
uint32_t TzbShortStringToBlobMapper::Write(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbShortStringToBlobMapper*>(aData);
  StoreBlobNr(aTarget, 0);
  const std::string_view text = AnsiSource(true, aSource, self.bmSourceField->Length());
  return self.WriteAnsiText(Kind, text, self.stbSourceCodepage, self.stbTargetCodepage, self.stbDecodeCodepage,
                            aTarget);
}

TzbWideStringToBlobMapper::TzbWideStringToBlobMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobMapper(aRequest),
      wtbSourceCodepage(CodePageOf(aRequest.SourceField)),
      wtbTargetCodepage(CodePageOf(aRequest.TargetField)) {
  // Only a memo needs 8-bit text; the other targets receive the UTF-16 units unchanged.
  if (aRequest.TargetField->FieldType() == zbtBlobMemo)
    Bind(&Write<true>);
  else
    Bind(&Write<false>);
}

template <bool Encode>
uint32_t TzbWideStringToBlobMapper::Write(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbWideStringToBlobMapper*>(aData);
  StoreBlobNr(aTarget, 0);
  // The units before the zero unit, within the field's stored units; the
  // value may sit unaligned in its record.
  const int32_t room = std::max(self.bmSourceField->Length() / 2 - 1, 0);
  const auto* p = static_cast<const uint8_t*>(aSource);
  int32_t units = 0;
  // The room leaves out the closing zero unit: a field length of 42 bytes gives 42 / 2 - 1 = 20
  // units. A field without a zero stops there.
  for (char16_t unit; units < room; ++units) {
    std::memcpy(&unit, p + 2 * units, 2);
    if (unit == 0) break;
  }
  // Writes the units found, without the zero that ends them.
  if (!Encode) return self.WriteOrNull(aSource, static_cast<size_t>(units) * 2, aTarget);
  std::u16string text(static_cast<size_t>(units), u'\0');
  std::memcpy(text.data(), aSource, text.size() * 2);
  std::vector<uint8_t> encoded;
  if (!self.EncodeText(text, self.wtbTargetCodepage, encoded)) return zbErr::InvalidFieldTransformation;
  return self.WriteOrNull(encoded.data(), encoded.size(), aTarget);
}

// ---------------------------------------------------------------------------
// BLOB to text field

TzbBlobToStringMapper::TzbBlobToStringMapper(const TzbFieldMapperRequest& aRequest, TzbFieldType aType,
                                             int32_t aUnits, uint16_t aCodePage)
    : TzbBlobMapper(aRequest), btsIntermediate(std::make_unique<TzbDataDictionary>()) {
  // Describes a text field that exists only in this private dictionary. The BLOB's text is laid
  // out as a value of that field, and an ordinary string mapper carries it on to the real target,
  // with the target's own length and code page rules. The dictionary is a member because the inner
  // mapper is built on its field.
  TzbFieldDescriptor* field =
      btsIntermediate->FieldsDescriptor()->AddField(bmSourceField->Name(), "", aType, aUnits, 0, false);
  if (aCodePage != 0) field->AddLocaleDescriptor()->SetOverrideStorageCodepage(aCodePage);
  btsInnerMapper = TzbBaseFieldMapper::CreateMapper(field, aRequest.SourceCursor, aRequest.TargetField,
                                                    aRequest.TargetCursor, aRequest.MapperDesc, btsInnerMethod);
}

TzbBlobToStringMapper::~TzbBlobToStringMapper() = default;

// Fetches the text for the inner mapper, at most aRoom bytes. On 0 aBytes is ready to map; any
// other result is passed on by the callers as their own. No BLOB and an empty BLOB both count as
// null.
uint32_t TzbBlobToStringMapper::ReadText(const void* aSource, uint32_t aRoom, std::string& aBytes) const {
  aBytes.clear();
  const int64_t sourceNr = LoadBlobNr(aSource);
  if (sourceNr == 0) return bmNullError;
  uint32_t length = 0;
  if (const uint32_t result = ReadSource(sourceNr, aRoom, length, aBytes)) return result;
  if (length == 0) return bmNullError;
  // The string mapper would not see what lies past the room.
  if (length > aRoom && !BestFit()) {
    // The shortened text is dropped, so a refused value cannot be used by mistake.
    aBytes.clear();
    return zbErr::InvalidFieldTransformation;
  }
  return 0;
}

// Shared by both wide memo mappers. The limit is doubled because it counts bytes, and each unit
// takes two.
uint32_t TzbBlobToStringMapper::MapWideMemo(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbBlobToStringMapper*>(aData);
  std::string bytes;
  if (const uint32_t result = self.ReadText(aSource, 2 * zbBlobTextRoom, bytes)) return result;
  const std::u16string text = UnitsOf(bytes);
  // A BLOB of a single byte is not empty but holds no whole unit, so it reaches this test and
  // counts as null.
  if (text.empty()) return self.bmNullError;
  // The inner mapper takes a zero-ended wide string.
  if (!self.BestFit() && ZeroCutsText(text)) return zbErr::InvalidFieldTransformation;
  // Text that begins with a zero is empty as a zero-ended string. Without best fit only zeros can
  // be left here; with it, text behind the zero is given up.
  if (text[0] == u'\0') return self.bmNullError;
  return self.MapText(text.c_str(), aTarget);
}

TzbBlobToNullStringMapper::TzbBlobToNullStringMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobToStringMapper(aRequest, zbtNullString, zbBlobTextRoom, CodePageOf(aRequest.SourceField)) {
  Bind(&Map);
}

uint32_t TzbBlobToNullStringMapper::Map(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbBlobToNullStringMapper*>(aData);
  std::string bytes;
  if (const uint32_t result = self.ReadText(aSource, zbBlobTextRoom, bytes)) return result;
  // As a null string the text ends at its first zero byte: a cut only best
  // fit allows.
  if (!self.BestFit() && ZeroCutsText(bytes)) return zbErr::InvalidFieldTransformation;
  // The same rule for 8-bit text: nothing before the first zero means null.
  if (bytes.c_str()[0] == '\0') return self.bmNullError;
  return self.MapText(bytes.c_str(), aTarget);
}

TzbBlobToShortStringMapper::TzbBlobToShortStringMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobToStringMapper(aRequest, zbtShortString, kShortRoom, CodePageOf(aRequest.SourceField)) {
  Bind(&Map);
}

uint32_t TzbBlobToShortStringMapper::Map(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbBlobToShortStringMapper*>(aData);
  std::string bytes;
  if (const uint32_t result = self.ReadText(aSource, kShortRoom, bytes)) return result;
  // One byte for the length and up to 255 for the text. ReadSource has cut the bytes to
  // kShortRoom, so neither the length byte nor the copy can overflow. The length is explicit, so
  // zero bytes inside the text are kept and need no check.
  uint8_t text[kShortRoom + 1];
  text[0] = static_cast<uint8_t>(bytes.size());
  std::memcpy(text + 1, bytes.data(), bytes.size());
  return self.MapText(text, aTarget);
}

TzbBlobToWideStringMapper::TzbBlobToWideStringMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobToStringMapper(aRequest, zbtWideString, zbBlobTextRoom, 0),
      btwSourceCodepage(CodePageOf(aRequest.SourceField)) {
  Bind(&Map);
}

uint32_t TzbBlobToWideStringMapper::Map(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = *static_cast<const TzbBlobToWideStringMapper*>(aData);
  std::string bytes;
  if (const uint32_t result = self.ReadText(aSource, zbBlobTextRoom, bytes)) return result;
  // Decoded here with the source's code page, so the intermediate field is already wide and gets
  // no code page of its own. The zero checks must follow the decoding, as they look at units and
  // not bytes.
  const TzbWideString text = zbStringToWideString(bytes, self.btwSourceCodepage);
  if (text.empty()) return self.bmNullError;
  if (!self.BestFit() && ZeroCutsText(text)) return zbErr::InvalidFieldTransformation;
  if (text[0] == u'\0') return self.bmNullError;
  return self.MapText(text.c_str(), aTarget);
}

// Differs from the mapper below in its registered targets, not in its steps; the inner mapper does
// the final conversion for the target's type.
TzbBlobWideMemoToAnsiStringMapper::TzbBlobWideMemoToAnsiStringMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobToStringMapper(aRequest, zbtWideString, zbBlobTextRoom, 0) {
  Bind(&MapWideMemo);
}

TzbBlobWideMemoToWideStringMapper::TzbBlobWideMemoToWideStringMapper(const TzbFieldMapperRequest& aRequest)
    : TzbBlobToStringMapper(aRequest, zbtWideString, zbBlobTextRoom, 0) {
  Bind(&MapWideMemo);
}

// ---------------------------------------------------------------------------
// Registration

namespace {

// One source type to several targets; the overload below takes several sources to one target.
template <class T>
void Register(TzbFieldType aSourceType, std::initializer_list<TzbFieldType> aTargetTypes) {
  for (TzbFieldType target : aTargetTypes) zbRegisterFieldMapper(zbFieldMapperClassOf<T>(), aSourceType, target);
}

template <class T>
void Register(std::initializer_list<TzbFieldType> aSourceTypes, TzbFieldType aTargetType) {
  for (TzbFieldType source : aSourceTypes) zbRegisterFieldMapper(zbFieldMapperClassOf<T>(), source, aTargetType);
}

// The forty cells.
struct TzbBlobMapperRegistrations {
  TzbBlobMapperRegistrations() {
    // Static objects of different source files are built in no fixed order, so what the
    // registrations depend on is ensured before the first one.
    zbEnsureFieldMapperRegistrations();
    // Pairs with a plain or graphic BLOB on either side are copied as bytes, since no encoding is
    // known for them. Wide memo to wide memo is also a plain copy, as both sides are UTF-16.
    Register<TzbBlobMapper>(zbtBlob, {zbtBlob, zbtBlobMemo, zbtBlobWideMemo, zbtBlobGraphic});
    Register<TzbBlobMapper>(zbtBlobMemo, {zbtBlob, zbtBlobGraphic});
    Register<TzbBlobMapper>(zbtBlobWideMemo, {zbtBlob, zbtBlobWideMemo, zbtBlobGraphic});
    Register<TzbBlobMapper>(zbtBlobGraphic, {zbtBlob, zbtBlobMemo, zbtBlobWideMemo, zbtBlobGraphic});
    Register<TzbBlobMemoToBlobMemoMapper>(zbtBlobMemo, {zbtBlobMemo});
    Register<TzbBlobMemoToBlobWideMemoMapper>(zbtBlobMemo, {zbtBlobWideMemo});
    Register<TzbBlobWideMemoToBlobMemoMapper>(zbtBlobWideMemo, {zbtBlobMemo});
    Register<TzbNullStringToBlobMapper>(zbtNullString, {zbtBlob, zbtBlobGraphic, zbtBlobMemo, zbtBlobWideMemo});
    Register<TzbShortStringToBlobMapper>(zbtShortString, {zbtBlob, zbtBlobGraphic, zbtBlobMemo, zbtBlobWideMemo});
    Register<TzbWideStringToBlobMapper>(zbtWideString, {zbtBlob, zbtBlobGraphic, zbtBlobWideMemo, zbtBlobMemo});
    Register<TzbBlobToNullStringMapper>({zbtBlob, zbtBlobGraphic, zbtBlobMemo}, zbtNullString);
    Register<TzbBlobToShortStringMapper>({zbtBlob, zbtBlobGraphic, zbtBlobMemo}, zbtShortString);
    Register<TzbBlobToWideStringMapper>({zbtBlob, zbtBlobGraphic, zbtBlobMemo}, zbtWideString);
    Register<TzbBlobWideMemoToAnsiStringMapper>(zbtBlobWideMemo, {zbtNullString, zbtShortString});
    Register<TzbBlobWideMemoToWideStringMapper>(zbtBlobWideMemo, {zbtWideString});
  }
};
// Its construction, before main in an ordinary program, performs the registrations; nothing needs
// to refer to it.
const TzbBlobMapperRegistrations sRegistrations;

}  // namespace
