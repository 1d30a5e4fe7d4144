/*
 * Converts string values between short, null-terminated and wide string fields. Each
 * TryCreateMapper tests field types and lengths, answers nullptr with an emptied aMapper for a
 * pair it does not serve, and otherwise binds one instantiation of a static routine, so trimming
 * and checking are settled once and not for every value. A routine that needs lengths or code
 * pages reads them from the mapper instance, which reaches it as aData. Best-fit routines cut a
 * text that is too long, while checked ones return InvalidFieldTransformation. Text that changes
 * code page is decoded to a UTF-16 work array and encoded from there.
 */
#include "dictionary/zbsdStringMapper.h"

#include <array>

#include "dictionary/zbsdFieldMapperInternal.h"

using namespace zbFieldMapperDetail;

namespace {

// UTF-16 work room per source form: a short string holds 255 bytes, a null
// string decodes to at most this many units.
constexpr int32_t kShortWorkUnits = 256;
// An array of this size takes 128 KiB of stack in each call of a routine that declares it, so such
// routines need a thread with room to spare.
constexpr int32_t kNullWorkUnits = 65536;

// The result only labels a failed conversion call in the error raised. This one goes by the
// target's form, FromRoutine by the source's.
template <bool Short>
constexpr const char* ToRoutine(bool aCheck) {
  if (Short) return aCheck ? "ToShortStringConvertCheck" : "ToShortStringConvert";
  return aCheck ? "ToNullStringConvertCheck" : "ToNullStringConvert";
}

template <bool Short>
constexpr const char* FromRoutine(bool aCheck) {
  if (Short) return aCheck ? "FromShortStringConvertCheck" : "FromShortStringConvert";
  return aCheck ? "FromNullStringConvertCheck" : "FromNullStringConvert";
}

// Writes aText's first aCount units (aLength in all) into the 8-bit target
// of aCapacity bytes by the rules of best fit or the check. Returns the
// routine's result.
template <bool Short, bool Trim, bool Check>
uint32_t EncodeInto(uint16_t aCodePage, int32_t aMaxCharSize, const char16_t* aText, int32_t aLength,
                    void* aTarget, int32_t aCapacity, const char* aClass) {
  char* out = AnsiChars(Short, aTarget);
  int32_t count = aLength;
  if (Check) {
    // Trimming precedes the size test, so trailing blanks cannot make a value fail: "abc" with
    // four blanks passes as 3 bytes where 5 fit in a single-byte code page.
    if (Trim) count = TrimUnits(aText, count);
    const int32_t written = EncodeChecked(aCodePage, aText, count, out, aCapacity, aClass, ToRoutine<Short>(true));
    if (written < 0) {
      // A refused value leaves an empty target, so a caller that goes on after the error finds no
      // partial text.
      EndAnsi(Short, aTarget, 0);
      return zbErr::InvalidFieldTransformation;
    }
    EndAnsi(Short, aTarget, written);
    return 0;
  }
  // Best fit cuts first and trims afterwards, so that blanks laid bare by the cut go as well: with
  // 3 bytes of room "ab cd" becomes "ab " and then "ab". More units than bytes of room are not
  // worth encoding, hence the limit.
  count = CutUnits(aText, aLength, std::min(count, aCapacity));
  if (Trim) count = TrimUnits(aText, count);
  const int32_t written =
      EncodeFitting(aCodePage, aMaxCharSize, aText, aLength, count, out, aCapacity, aClass, ToRoutine<Short>(false));
  EndAnsi(Short, aTarget, written);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The four 8-bit pairs

template <class TSelf, TzbFieldType Source, TzbFieldType Target>
TzbAnsiStringMapperOf<TSelf, Source, Target>::TzbAnsiStringMapperOf(const TzbFieldMapperRequest& aRequest)
    : asTargetLength(aRequest.TargetField->Length()),
      asSourceCodepage(CodePageOf(aRequest.SourceField)),
      asTargetCodepage(CodePageOf(aRequest.TargetField)),
      asSourceLength(aRequest.SourceField->Length()) {
  const bool shorter = asTargetLength < asSourceLength;
  // Code page 0 is the ANSI code page, which may be multi-byte too.
  asEncodeMaxCharSize = shorter ? MaxCharSizeOf(asTargetCodepage, TSelf::StaticClass()->ClassName()) : 1;
  // Only two known, different code pages call for a translation: 1252 to 1251 decodes with 1252
  // and encodes with 1251. When either is 0, as with 0 to 1252, the bytes count as text of the
  // target's code page.
  if (asSourceCodepage != 0 && asTargetCodepage != 0 && asSourceCodepage != asTargetCodepage) {
    asDecodeCodepage = asSourceCodepage;
    asEncodeCodepage = asTargetCodepage;
    // A target of the same or greater length still needs the character size here, because
    // translated text can take more bytes than its source did. When shorter is true it has been
    // looked up above.
    if (!shorter) asEncodeMaxCharSize = MaxCharSizeOf(asTargetCodepage, TSelf::StaticClass()->ClassName());
  } else {
    // The bytes are copied as they are, so they are the target's own.
    asDecodeCodepage = asEncodeCodepage = asTargetCodepage;
  }
}

template <class TSelf, TzbFieldType Source, TzbFieldType Target>
std::unique_ptr<TzbBaseFieldMapper> TzbAnsiStringMapperOf<TSelf, Source, Target>::TryCreateMapper(
    const TzbFieldMapperRequest& aRequest, TzbMappingMethod& aMapper) {
  aMapper = {};
  if (aRequest.SourceField->FieldType() != Source || aRequest.TargetField->FieldType() != Target) return nullptr;
  // The routines take Length() - 1 as the room for text, which must not become negative. A length
  // of 1 is accepted and can hold the empty string only.
  if (aRequest.TargetField->Length() < 1) return nullptr;
  auto instance = std::make_unique<TSelf>(aRequest);
  const TzbAnsiStringMapperOf& self = *instance;
  const bool shorter = self.asTargetLength < self.asSourceLength;
  // Equal code pages still go through UTF-16 when the target is shorter and its characters can
  // take several bytes, since a cut at a byte count could split a character. In a single-byte code
  // page CopyText may cut anywhere.
  const bool convert = (self.asSourceCodepage != 0 && self.asTargetCodepage != 0 &&
                        self.asSourceCodepage != self.asTargetCodepage) ||
                       (shorter && self.asEncodeMaxCharSize > 1);
  const bool trim = TrimFor(aRequest);
  // The check is dropped where nothing can fail: a plain copy from length 21 to length 31 always
  // fits. With a translation it stays whatever the lengths, as the encoded text may grow or hold
  // characters the target lacks.
  const bool check = !aRequest.BestFit() && (convert || shorter);
  TzbMappingRoutine routine;
  if (convert)
    routine = trim ? (check ? ConvertText<true, true> : ConvertText<true, false>)
                   : (check ? ConvertText<false, true> : ConvertText<false, false>);
  else  // best fit doubles as the plain copy: its cut never bites there
    routine = trim ? (check ? CopyText<true, true> : CopyText<true, false>)
                   : (check ? CopyText<false, true> : CopyText<false, false>);
  return BindInstance(aMapper, std::move(instance), routine);
}

template <class TSelf, TzbFieldType Source, TzbFieldType Target>
template <bool Trim, bool Check>
uint32_t TzbAnsiStringMapperOf<TSelf, Source, Target>::CopyText(const void* aData, const void* aSource,
                                                                  void* aTarget) {
  constexpr bool kShortTarget = Target == zbtShortString;
  const TzbAnsiStringMapperOf& self = Of(aData);
  // One byte of the declared length belongs to the length byte or the terminator, so a field of
  // length 11 takes 10 bytes of text.
  const int32_t capacity = self.asTargetLength - 1;
  const std::string_view text = AnsiText(Source == zbtShortString, aSource, self.asSourceLength);
  auto n = static_cast<int32_t>(text.size());
  if (Check) {
    if (Trim) n = TrimBytes(text.data(), n);
    // This return comes before any write, so the target keeps its former content, unlike a refusal
    // in EncodeInto, which empties it.
    if (n > capacity) return zbErr::InvalidFieldTransformation;
  } else {
    n = std::min(n, capacity);
    if (Trim) n = TrimBytes(text.data(), n);
  }
  // The view still points into the source, so memmove keeps the copy right if both fields overlap.
  // EndAnsi must follow, because it closes the target at the n bytes just placed.
  std::memmove(AnsiChars(kShortTarget, aTarget), text.data(), static_cast<size_t>(n));
  EndAnsi(kShortTarget, aTarget, n);
  return 0;
}

template <class TSelf, TzbFieldType Source, TzbFieldType Target>
template <bool Trim, bool Check>
uint32_t TzbAnsiStringMapperOf<TSelf, Source, Target>::ConvertText(const void* aData, const void* aSource,
                                                                     void* aTarget) {
  constexpr bool kShortSource = Source == zbtShortString;
  constexpr bool kShortTarget = Target == zbtShortString;
  const TzbAnsiStringMapperOf& self = Of(aData);
  const std::string_view text = AnsiText(kShortSource, aSource, self.asSourceLength);
  // Empty text has to leave early: decoding it would give 0 units, which the test below takes for
  // a failed call.
  if (text.empty()) {
    EndAnsi(kShortTarget, aTarget, 0);
    return 0;
  }
  const char* className = TSelf::StaticClass()->ClassName();
  std::array<char16_t, kShortSource ? kShortWorkUnits : kNullWorkUnits> work;
  const int32_t units = zbMultiByteToWideChar(self.asDecodeCodepage, text.data(), static_cast<int32_t>(text.size()),
                                              work.data(), static_cast<int32_t>(work.size()));
  if (units == 0) RaiseConversion(className, ToRoutine<kShortTarget>(Check), kDecodeCall);
  // Trimming and the length rules are applied to the decoded units, not to the source bytes, so
  // they work on text whose characters are already whole.
  return EncodeInto<kShortTarget, Trim, Check>(self.asEncodeCodepage, self.asEncodeMaxCharSize, work.data(), units,
                                               aTarget, self.asTargetLength - 1, className);
}

// The template's members are defined in this file only, so these instantiations provide them to
// the rest of the program. A further pair of 8-bit types needs its own line here.
template class TzbAnsiStringMapperOf<TzbShortStringToShortStringMapper, zbtShortString, zbtShortString>;
template class TzbAnsiStringMapperOf<TzbShortStringToNullStringMapper, zbtShortString, zbtNullString>;
template class TzbAnsiStringMapperOf<TzbNullStringToNullStringMapper, zbtNullString, zbtNullString>;
template class TzbAnsiStringMapperOf<TzbNullStringToShortStringMapper, zbtNullString, zbtShortString>;

// ---------------------------------------------------------------------------
// TzbWideStringToAnsiStringMapper

TzbWideStringToAnsiStringMapper::TzbWideStringToAnsiStringMapper(const TzbFieldMapperRequest& aRequest)
    : wtaTargetLength(aRequest.TargetField->Length()),
      wtaTargetCodepage(CodePageOf(aRequest.TargetField)),
      wtaSourceLength(aRequest.SourceField->Length()),
      wtaMaxCharSize(MaxCharSizeOf(wtaTargetCodepage, "TzbWideStringToAnsiStringMapper")) {}

std::unique_ptr<TzbBaseFieldMapper> TzbWideStringToAnsiStringMapper::TryCreateMapper(
    const TzbFieldMapperRequest& aRequest, TzbMappingMethod& aMapper) {
  aMapper = {};
  const TzbFieldType target = aRequest.TargetField->FieldType();
  if (aRequest.SourceField->FieldType() != zbtWideString || (target != zbtShortString && target != zbtNullString) ||
      aRequest.TargetField->Length() < 1)
    return nullptr;
  const bool trim = TrimFor(aRequest);
  // Equal or greater length does not lift the check, as it does for 8-bit copies: a wide character
  // may have no counterpart in the target's code page or need several bytes there.
  const bool check = !aRequest.BestFit();
  TzbMappingRoutine routine;
  if (target == zbtShortString)
    routine = trim ? (check ? Convert<true, true, true> : Convert<true, true, false>)
                   : (check ? Convert<true, false, true> : Convert<true, false, false>);
  else
    routine = trim ? (check ? Convert<false, true, true> : Convert<false, true, false>)
                   : (check ? Convert<false, false, true> : Convert<false, false, false>);
  return BindInstance(aMapper, std::make_unique<TzbWideStringToAnsiStringMapper>(aRequest), routine);
}

template <bool Short, bool Trim, bool Check>
uint32_t TzbWideStringToAnsiStringMapper::Convert(const void* aData, const void* aSource, void* aTarget) {
  // The source length is in bytes and is halved to bound the search for the terminator: 40 bytes
  // give at most 20 units.
  const auto& self = Self<TzbWideStringToAnsiStringMapper>(aData);
  const int32_t units = WideUnits(aSource, self.wtaSourceLength / 2);
  if (units == 0) {
    EndAnsi(Short, aTarget, 0);
    return 0;
  }
  // The source may sit unaligned in its record.
  std::array<char16_t, kNullWorkUnits> work;
  const int32_t count = std::min<int32_t>(units, static_cast<int32_t>(work.size()));
  std::memcpy(work.data(), aSource, static_cast<size_t>(count) * 2);
  return EncodeInto<Short, Trim, Check>(self.wtaTargetCodepage, self.wtaMaxCharSize, work.data(), count, aTarget,
                                        self.wtaTargetLength - 1, "TzbWideStringToAnsiStringMapper");
}

// ---------------------------------------------------------------------------
// TzbAnsiStringToWideStringMapper

TzbAnsiStringToWideStringMapper::TzbAnsiStringToWideStringMapper(const TzbFieldMapperRequest& aRequest)
    : atwTargetLength(aRequest.TargetField->Length()),
      atwSourceCodepage(CodePageOf(aRequest.SourceField)),
      atwSourceLength(aRequest.SourceField->Length()) {}

std::unique_ptr<TzbBaseFieldMapper> TzbAnsiStringToWideStringMapper::TryCreateMapper(
    const TzbFieldMapperRequest& aRequest, TzbMappingMethod& aMapper) {
  aMapper = {};
  const TzbFieldType source = aRequest.SourceField->FieldType();
  // The target needs 2 bytes for its terminator alone. At length 2 the capacity in Convert is 0
  // units, and only empty text fits whole.
  if ((source != zbtShortString && source != zbtNullString) || aRequest.TargetField->FieldType() != zbtWideString ||
      aRequest.TargetField->Length() < 2)
    return nullptr;
  const bool trim = TrimFor(aRequest);
  const bool check = !aRequest.BestFit();
  TzbMappingRoutine routine;
  if (source == zbtShortString)
    routine = trim ? (check ? Convert<true, true, true> : Convert<true, true, false>)
                   : (check ? Convert<true, false, true> : Convert<true, false, false>);
  else
    routine = trim ? (check ? Convert<false, true, true> : Convert<false, true, false>)
                   : (check ? Convert<false, false, true> : Convert<false, false, false>);
  return BindInstance(aMapper, std::make_unique<TzbAnsiStringToWideStringMapper>(aRequest), routine);
}

template <bool Short, bool Trim, bool Check>
uint32_t TzbAnsiStringToWideStringMapper::Convert(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbAnsiStringToWideStringMapper>(aData);
  const std::string_view text = AnsiText(Short, aSource, self.atwSourceLength);
  // Blanks are removed before decoding, so a value made of blanks alone ends in the empty branch
  // below and never reaches the conversion call, whose result of 0 means failure.
  const int32_t length = Trim ? TrimBytes(text.data(), static_cast<int32_t>(text.size()))
                              : static_cast<int32_t>(text.size());
  auto* out = static_cast<uint8_t*>(aTarget);
  if (length == 0) {
    Store<char16_t>(out, 0);
    return 0;
  }
  // Bytes become units less one for the terminator: a target of 22 bytes takes 10 units.
  const int32_t capacity = self.atwTargetLength / 2 - 1;
  std::array<char16_t, Short ? kShortWorkUnits : kNullWorkUnits> work;
  const int32_t units = zbMultiByteToWideChar(self.atwSourceCodepage, text.data(), length, work.data(),
                                              static_cast<int32_t>(work.size()));
  if (units == 0) RaiseConversion("TzbAnsiStringToWideStringMapper", FromRoutine<Short>(Check), kDecodeCall);
  int32_t count = units;
  // The size is judged after decoding, since the number of units can differ from the number of
  // source bytes: a two-byte character may become one unit.
  if (units > capacity) {
    if (Check) {
      Store<char16_t>(out, 0);
      return zbErr::InvalidFieldTransformation;
    }
    count = CutUnits(work.data(), units, capacity);
  }
  std::memcpy(out, work.data(), static_cast<size_t>(count) * 2);
  Store<char16_t>(out + 2 * count, 0);
  return 0;
}

// ---------------------------------------------------------------------------
// TzbWideStringToWideStringMapper

TzbWideStringToWideStringMapper::TzbWideStringToWideStringMapper(const TzbFieldMapperRequest& aRequest)
    : wtwTargetLength(aRequest.TargetField->Length()),
      wtwTargetUnits(aRequest.TargetField->Units()),
      wtwSourceUnits(aRequest.SourceField->Length() / 2) {}

std::unique_ptr<TzbBaseFieldMapper> TzbWideStringToWideStringMapper::TryCreateMapper(
    const TzbFieldMapperRequest& aRequest, TzbMappingMethod& aMapper) {
  aMapper = {};
  if (aRequest.SourceField->FieldType() != zbtWideString || aRequest.TargetField->FieldType() != zbtWideString ||
      aRequest.TargetField->Length() < 2)
    return nullptr;
  const bool trim = TrimFor(aRequest);
  // A target at least as long as the source cannot overflow, so neither a check nor stored lengths
  // are needed. PlainCopy is bound without an instance and must not use its aData.
  if (aRequest.TargetField->Length() >= aRequest.SourceField->Length())
    return BindClass(aMapper, trim ? PlainCopy<true> : PlainCopy<false>);
  const bool check = !aRequest.BestFit();
  const TzbMappingRoutine routine = trim ? (check ? Cut<true, true> : Cut<true, false>)
                                         : (check ? Cut<false, true> : Cut<false, false>);
  return BindInstance(aMapper, std::make_unique<TzbWideStringToWideStringMapper>(aRequest), routine);
}

template <bool Trim>
uint32_t TzbWideStringToWideStringMapper::PlainCopy(const void*, const void* aSource, void* aTarget) {
  // No state here: the source's terminator bounds it, as its field stores it.
  int32_t n = WideUnits(aSource, -1);
  if (Trim)
    while (n > 0 && Load<char16_t>(static_cast<const uint8_t*>(aSource) + 2 * (n - 1)) == u' ') --n;
  std::memmove(aTarget, aSource, static_cast<size_t>(n) * 2);
  Store<char16_t>(static_cast<uint8_t*>(aTarget) + 2 * n, 0);
  return 0;
}

template <bool Trim, bool Check>
uint32_t TzbWideStringToWideStringMapper::Cut(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbWideStringToWideStringMapper>(aData);
  const auto* src = static_cast<const uint8_t*>(aSource);
  const int32_t units = WideUnits(aSource, self.wtwSourceUnits);
  // Units are read through Load from a byte pointer because the source need not be aligned for
  // char16_t.
  auto unitAt = [src](int32_t i) { return Load<char16_t>(src + 2 * i); };
  int32_t n = units;
  if (Check) {
    if (Trim)
      while (n > 0 && unitAt(n - 1) == u' ') --n;
    // With trimming, "abc" and three blanks fits 4 units as 3; without it the 6 units are refused.
    // The target is not touched in that case.
    if (n > self.wtwTargetUnits) return zbErr::InvalidFieldTransformation;
  } else {
    n = std::min(n, self.wtwTargetUnits);
    // A cut must not keep half of a surrogate pair: two letters and an emoji are 4 units, and a
    // cut at 3 would end in the high half, so n falls to 2. The test n < units leaves text that
    // was not cut as it is.
    if (n > 0 && n < units && IsHighSurrogate(unitAt(n - 1))) --n;
    if (Trim)
      while (n > 0 && unitAt(n - 1) == u' ') --n;
  }
  std::memmove(aTarget, aSource, static_cast<size_t>(n) * 2);
  // The terminator goes in after the move, so that with overlapping fields it cannot overwrite
  // source units still to be copied.
  Store<char16_t>(static_cast<uint8_t*>(aTarget) + 2 * n, 0);
  return 0;
}
