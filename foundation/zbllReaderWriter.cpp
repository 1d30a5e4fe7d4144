/*
 * Turns values into a tagged binary stream and back: a one-byte tag names the form and the payload
 * follows. The writer gathers bytes in its buffer and passes them on when it is full or flushed;
 * the reader fills its buffer ahead, so the stream stands past the reader's own position until
 * FlushBuffer or the destructor seeks back. Typed writes choose compact forms and typed reads
 * accept several tags, so a write and its read must change together. TzbRequestWriter sends what
 * was written through a callback, flushing first, and Request wraps the reply in a TzbReplyReader.
 */
#include "foundation/zbllReaderWriter.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "platform/zbExtended.h"
#include "platform/zbInterface.h"
#include "platform/zbStringList.h"
#include "platform/zbCodePage.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

static_assert(std::endian::native == std::endian::little,
              "the value format is little-endian and copied as is");

namespace {

constexpr const char* kInvalidPropertyValue = "Invalid property value";
constexpr const char* kReadError = "Stream read error";
constexpr const char* kWriteError = "Stream write error";

// Being noreturn lets the switches in ReadBoolean and ReadTextAsUtf16 end in a default branch that
// returns nothing. Both reader errors are EReadError and differ only in their text.
[[noreturn]] void InvalidPropertyValue() { throw EReadError(kInvalidPropertyValue); }
[[noreturn]] void ReadError() { throw EReadError(kReadError); }
[[noreturn]] void WriteError() { throw EWriteError(kWriteError); }

// --- 8-bit text in the process default (ANSI) code page. Undecodable bytes
// and unmappable characters are substituted, never refused.

std::u16string AnsiToUtf16(const std::string& aBytes) {
  std::u16string result;
  if (!zbCodePageToUtf16(zbGetAnsiCodePage(), aBytes, result)) throw EReadError("Stream read error");
  return result;
}

std::string Utf8ToAnsi(const std::string& aText) {
  std::string result;
  if (!zbUtf16ToCodePage(zbGetAnsiCodePage(), zbUtf8ToUtf16(aText), result))
    throw EWriteError("Stream write error");
  return result;
}

// The cast matters where char is signed: byte 0xE9 would be negative there and pass as below 0x80.
// Empty text counts as ASCII, so the writers test for it separately.
bool IsAscii(std::string_view aText) {
  return std::all_of(aText.begin(), aText.end(), [](char c) { return uint8_t(c) < 0x80; });
}

}  // namespace

// --- TzbWriter -------------------------------------------------------------

TzbWriter::~TzbWriter() {
  try {
    FlushBuffer();
  } catch (...) {
    // Nothing can be raised from here; FlushBuffer reports it to those who call it.
  }
}

void TzbWriter::FlushBuffer() {
  const int32_t n = fBufPos;
  // Reset before the write: if the stream raises, these bytes are dropped, and the destructor does
  // not try to write them a second time.
  fBufPos = 0;
  fStream.WriteBuffer(fBuffer, n);
}

void TzbWriter::Write(const void* aBuffer, int32_t aCount) {
  if (aCount <= 0) return;
  // What fits exactly is only buffered. Otherwise the older bytes go out first to keep the order,
  // and a block of at least the buffer's size then goes straight to the stream, without a copy.
  if (aCount > zbReaderWriterBufferSize - fBufPos) {
    FlushBuffer();
    if (aCount >= zbReaderWriterBufferSize) {
      fStream.WriteBuffer(aBuffer, aCount);
      return;
    }
  }
  std::memcpy(fBuffer + fBufPos, aBuffer, static_cast<size_t>(aCount));
  fBufPos += aCount;
}

// Puts the tag and a small fixed payload into the buffer in one piece. Room is made only once, so
// 1 + aSize must fit an empty buffer; longer data goes through Write after its tag and length.
void TzbWriter::PutTagged(TValueType aTag, const void* aPayload, int32_t aSize) {
  if (fBufPos + 1 + aSize > zbReaderWriterBufferSize) FlushBuffer();
  fBuffer[fBufPos] = aTag;
  std::memcpy(fBuffer + fBufPos + 1, aPayload, static_cast<size_t>(aSize));
  fBufPos += 1 + aSize;
}

// Lengths are stored as signed 32-bit numbers. A larger one raises before any part of the value is
// buffered, which also makes the callers' later casts to int32_t valid.
void TzbWriter::PutLength(TValueType aTag, size_t aLength) {
  if (aLength > INT32_MAX) WriteError();
  const auto n = static_cast<int32_t>(aLength);
  PutTagged(aTag, &n, 4);
}

// Takes the shortest form that holds the value: 127 becomes vaInt8 with 1 byte, 128 becomes
// vaInt16 with 2 and 40000 becomes vaInt32 with 4.
void TzbWriter::WriteInteger(int32_t aValue) {
  if (aValue >= INT8_MIN && aValue <= INT8_MAX) {
    const auto v = static_cast<int8_t>(aValue);
    PutTagged(vaInt8, &v, 1);
  } else if (aValue >= INT16_MIN && aValue <= INT16_MAX) {
    const auto v = static_cast<int16_t>(aValue);
    PutTagged(vaInt16, &v, 2);
  } else {
    PutTagged(vaInt32, &aValue, 4);
  }
}

// Uses vaInt64 only beyond the 32-bit range, so the tag does not tell the caller's type; ReadInt64
// therefore takes the shorter forms too.
void TzbWriter::WriteInteger(int64_t aValue) {
  if (aValue >= INT32_MIN && aValue <= INT32_MAX)
    WriteInteger(static_cast<int32_t>(aValue));
  else
    PutTagged(vaInt64, &aValue, 8);
}

// Non-ASCII text goes to the UTF-16 overload, which picks the form. Empty text is written as a
// vaWString of length 0, the same as that overload does.
void TzbWriter::WriteString(std::string_view aText) {
  if (!IsAscii(aText)) {
    WriteString(zbUtf8ToUtf16(aText));
    return;
  }
  if (aText.empty()) {
    WriteWideString({});
  } else {
    WriteAnsiString(aText);  // ASCII: the 8-bit forms carry the bytes as they are
  }
}

void TzbWriter::WriteString(std::u16string_view aText) {
  const bool ascii =
      std::all_of(aText.begin(), aText.end(), [](char16_t c) { return c < 0x80; });
  if (ascii && !aText.empty()) {
    std::string bytes(aText.size(), '\0');
    std::transform(aText.begin(), aText.end(), bytes.begin(), [](char16_t c) { return char(c); });
    WriteAnsiString(bytes);
    return;
  }
  const std::string utf8 = zbUtf16ToUtf8(aText);
  // Takes the shorter of UTF-8 and UTF-16, with a tie going to UTF-16. One é is 2 bytes in both,
  // so it is written wide; "aé" is 3 bytes against 4, so it goes as UTF-8. Empty text gives 0 >= 0
  // and is written wide.
  if (utf8.size() >= 2 * aText.size()) {
    WriteWideString(aText);
  } else {
    PutLength(vaUTF8String, utf8.size());
    Write(utf8.data(), static_cast<int32_t>(utf8.size()));
  }
}

// Four words are stored as a bare tag, matched without regard to ASCII case. Their spelling is
// lost: "TRUE" comes back from ReadIdent as "True".
void TzbWriter::WriteIdent(std::string_view aIdent) {
  auto is = [&](std::string_view aWord) {
    return aIdent.size() == aWord.size() &&
           std::equal(aIdent.begin(), aIdent.end(), aWord.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
           });
  };
  if (is("False")) {
    Put8(vaFalse);
  } else if (is("True")) {
    Put8(vaTrue);
  } else if (is("Null")) {
    Put8(vaNull);
  } else if (is("nil")) {
    Put8(vaNil);
  } else {
    // The length is a single byte, so a longer identifier is cut to its first 255 bytes.
    const auto n = static_cast<uint8_t>(std::min<size_t>(aIdent.size(), 255));
    PutTagged(vaIdent, &n, 1);
    Write(aIdent.data(), n);
  }
}

void TzbWriter::WriteFloat(double aValue) {
  uint8_t ext[10];
  zbDoubleToExtended(aValue, ext);
  PutTagged(vaExtended, ext, 10);
}

void TzbWriter::WriteSingle(float aValue) { PutTagged(vaSingle, &aValue, 4); }
void TzbWriter::WriteDouble(double aValue) { PutTagged(vaDouble, &aValue, 8); }
void TzbWriter::WriteCurrency(int64_t aValue) { PutTagged(vaCurrency, &aValue, 8); }
void TzbWriter::WriteDate(TDateTime aValue) { PutTagged(vaDate, &aValue, 8); }

// Keeps the value but not always the exact type: an Int64 of 5 is written as vaInt8 and a double
// as vaExtended. Arrays are refused. Types without a form of their own go out as text, and a
// failed conversion to text is raised as a write error.
void TzbWriter::WriteVariant(const Variant& aValue) {
  const TzbVarType type = aValue.VarType();
  if (type & varArray) WriteError();
  switch (type & varTypeMask) {
    case varEmpty: Put8(vaNil); return;
    case varNull: Put8(vaNull); return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: WriteInteger(aValue.AsInt64()); return;
    case varSingle: WriteSingle(static_cast<float>(aValue.AsDouble())); return;
    case varDouble: WriteFloat(aValue.AsDouble()); return;
    case varCurrency: WriteCurrency(aValue.AsCurrency()); return;
    case varDate: WriteDate(aValue.AsDate()); return;
    case varBoolean: WriteBoolean(aValue.AsBoolean()); return;
    case varOleStr: WriteString(aValue.AsWideString()); return;
    default: break;
  }
  std::string text;
  try {
    text = aValue.AsString();
  } catch (const Exception&) {
    WriteError();
  }
  WriteString(text);
}

void TzbWriter::WriteAnsiString(std::string_view aBytes) {
  // 255 bytes still fit the one-byte length of vaString; from 256 on, vaLString carries a 4-byte
  // length.
  if (aBytes.size() >= 256) {
    PutLength(vaLString, aBytes.size());
  } else {
    const auto n = static_cast<uint8_t>(aBytes.size());
    PutTagged(vaString, &n, 1);
  }
  Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
}

void TzbWriter::WriteWideString(std::u16string_view aText) {
  // The stored length counts UTF-16 units, not bytes. The limit is half of INT32_MAX because the
  // byte count, twice the units, must fit an int32_t as well.
  if (aText.size() > INT32_MAX / 2) WriteError();
  PutLength(vaWString, aText.size());
  Write(aText.data(), static_cast<int32_t>(aText.size() * 2));
}

void TzbWriter::WriteBinary(const void* aBuffer, int32_t aSize) {
  if (aSize < 0) WriteError();
  PutTagged(vaBinary, &aSize, 4);
  Write(aBuffer, aSize);
}

void TzbWriter::WriteBytes(const std::vector<uint8_t>& aBytes) {
  PutLength(vaBinary, aBytes.size());
  Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
}

void TzbWriter::WriteGuid(const TGUID& aGuid) {
  uint8_t bytes[16];
  // Fields are copied one by one to offsets 0, 4, 6 and 8, so the 16 stored bytes do not depend on
  // how the struct is laid out. ReadGuid uses the same offsets.
  std::memcpy(bytes, &aGuid.D1, 4);
  std::memcpy(bytes + 4, &aGuid.D2, 2);
  std::memcpy(bytes + 6, &aGuid.D3, 2);
  std::memcpy(bytes + 8, aGuid.D4, 8);
  WriteBinary(bytes, 16);
}

void TzbWriter::WriteStrings(const TStringList& aList) {
  // No count is stored; the reader goes on until it meets the end of the list.
  WriteListBegin();
  for (int i = 0; i < aList.Count(); ++i) WriteString(aList.Strings(i));
  WriteListEnd();
}

void TzbWriter::WriteAnsiStrings(const TStringList& aList) {
  WriteListBegin();
  for (int i = 0; i < aList.Count(); ++i) WriteAnsiString(Utf8ToAnsi(aList.Strings(i)));
  WriteListEnd();
}

void TzbWriter::WriteWideStrings(const TStringList& aList) {
  WriteListBegin();
  for (int i = 0; i < aList.Count(); ++i) WriteWideString(zbUtf8ToUtf16(aList.Strings(i)));
  WriteListEnd();
}

// --- TzbReader -------------------------------------------------------------

TzbReader::~TzbReader() {
  // Gives back what was read ahead. With 100 bytes buffered and 30 used, the seek is 30 - 100 =
  // -70, and the next user of the stream starts right after the last value read.
  if (fBufPos == fBufEnd) return;
  try {
    fStream.Seek(fBufPos - fBufEnd, soFromCurrent);
  } catch (...) {
    // A stream that cannot seek back keeps its position; nothing can be raised here.
  }
}

void TzbReader::FlushBuffer() {
  const int32_t unread = fBufEnd - fBufPos;
  // The buffer is emptied before the seek, so if the seek raises, the destructor finds nothing
  // unread and does not seek again.
  fBufPos = 0;
  fBufEnd = 0;
  if (unread != 0) fStream.Seek(-unread, soFromCurrent);
}

// With the stream at 100 and 70 bytes still unread in the buffer, the reader stands at 30.
int32_t TzbReader::Position() { return fStream.Position() - (fBufEnd - fBufPos); }

void TzbReader::SetPosition(int32_t aPosition) {
  // The stream moves first: if that raises, the buffer is kept and still matches the old position.
  fStream.SetPosition(aPosition);
  fBufPos = 0;
  fBufEnd = 0;
}

// Replaces the whole buffer, so it may be called only when all of it has been used. A short read
// is accepted; only a read that yields nothing raises.
void TzbReader::Fill() {
  const int32_t n = fStream.Read(fBuffer, zbReaderWriterBufferSize);
  if (n <= 0) ReadError();
  fBufPos = 0;
  fBufEnd = n;
}

void TzbReader::Read(void* aBuffer, int32_t aCount) {
  auto* out = static_cast<uint8_t*>(aBuffer);
  while (aCount > 0) {
    if (fBufPos == fBufEnd) {
      // Large reads bypass the buffer, but only once it is empty, since the buffered bytes come
      // earlier in the stream. Asking for 10 bytes with 4 buffered copies 4, refills and copies
      // the other 6.
      if (aCount >= zbReaderWriterBufferSize) {
        fStream.ReadBuffer(out, aCount);
        return;
      }
      Fill();
    }
    const int32_t n = std::min(aCount, fBufEnd - fBufPos);
    std::memcpy(out, fBuffer + fBufPos, static_cast<size_t>(n));
    fBufPos += n;
    out += n;
    aCount -= n;
  }
}

// Checks a stored length against what is left in buffer and stream before memory is allocated for
// it: a length of 2000000000 in a short stream raises at once. The sums are 64-bit so that they
// cannot overflow.
void TzbReader::CheckAvailable(int64_t aCount) {
  if (aCount < 0) ReadError();
  const int64_t buffered = fBufEnd - fBufPos;
  if (aCount <= buffered) return;
  const int64_t inStream = int64_t{fStream.Size()} - fStream.Position();
  if (aCount > buffered + inStream) ReadError();
}

void TzbReader::SkipBytes(int64_t aCount) {
  CheckAvailable(aCount);
  const int32_t fromBuffer = static_cast<int32_t>(std::min<int64_t>(aCount, fBufEnd - fBufPos));
  fBufPos += fromBuffer;
  const int64_t rest = aCount - fromBuffer;
  // The buffer is used up at this point, so the stream's position equals the reader's and a
  // relative seek lands correctly. CheckAvailable has already made sure that the target lies
  // within the stream.
  if (rest > 0) fStream.Seek(static_cast<int32_t>(rest), soFromCurrent);
}

int32_t TzbReader::ReadInt32Raw() {
  int32_t v;
  Read(&v, 4);
  return v;
}

int32_t TzbReader::ReadLength() {
  const int32_t n = ReadInt32Raw();
  CheckAvailable(n);
  return n;
}

TValueType TzbReader::ReadValue() { return static_cast<TValueType>(Get8()); }

// Looks at the tag without consuming it, so that a typed read can hand a value with another tag on
// to a method that reads the tag itself.
TValueType TzbReader::NextValue() {
  if (fBufPos == fBufEnd) Fill();
  return static_cast<TValueType>(fBuffer[fBufPos]);
}

// On a mismatch the whole value is skipped before the error is raised, so a caller that catches it
// stands at the next value. The typed reads do not do this: they raise with the tag already
// consumed.
void TzbReader::CheckValue(TValueType aTag) {
  if (ReadValue() == aTag) return;
  --fBufPos;  // the tag just read is still in the buffer
  SkipValue();
  InvalidPropertyValue();
}

// The tag must have been checked by the caller, as anything but the three shorter forms is read as
// 8 bytes. Signs are kept: byte 0xFF under vaInt8 gives -1.
int64_t TzbReader::ReadIntegerPayload(TValueType aTag) {
  switch (aTag) {
    case vaInt8: return static_cast<int8_t>(Get8());
    case vaInt16: {
      int16_t v;
      Read(&v, 2);
      return v;
    }
    case vaInt32: return ReadInt32Raw();
    default: {
      int64_t v;
      Read(&v, 8);
      return v;
    }
  }
}

// Refuses vaInt64 whatever the value; numbers within 32 bits never get that tag from WriteInteger.
int32_t TzbReader::ReadInteger() {
  const TValueType tag = ReadValue();
  if (tag != vaInt8 && tag != vaInt16 && tag != vaInt32) InvalidPropertyValue();
  return static_cast<int32_t>(ReadIntegerPayload(tag));
}

int64_t TzbReader::ReadInt64() {
  if (NextValue() != vaInt64) return ReadInteger();
  ReadValue();
  return ReadIntegerPayload(vaInt64);
}

bool TzbReader::ReadBoolean() {
  switch (ReadValue()) {
    case vaFalse: return false;
    case vaTrue: return true;
    default: InvalidPropertyValue();
  }
}

std::u16string TzbReader::ReadTextAsUtf16(TValueType aTag) {
  switch (aTag) {
    case vaString:
    case vaLString: {
      // The 8-bit forms differ only in the width of the length. The one-byte length needs no check
      // beforehand, since it asks for at most 255 bytes and Read raises if they are missing.
      std::string bytes(static_cast<size_t>(aTag == vaString ? Get8() : ReadLength()), '\0');
      Read(bytes.data(), static_cast<int32_t>(bytes.size()));
      return AnsiToUtf16(bytes);
    }
    case vaUTF8String: {
      std::string bytes(static_cast<size_t>(ReadLength()), '\0');
      Read(bytes.data(), static_cast<int32_t>(bytes.size()));
      return zbUtf8ToUtf16(bytes);
    }
    case vaWString: {
      // The length is in units, so ReadLength, which checks bytes, would test only half of the
      // text. Doubling in 64 bits keeps a large count from overflowing before it is checked.
      const int32_t units = ReadInt32Raw();
      CheckAvailable(int64_t{units} * 2);
      std::u16string text(static_cast<size_t>(units), u'\0');
      Read(text.data(), units * 2);
      return text;
    }
    default: InvalidPropertyValue();
  }
}

std::string TzbReader::ReadTextAsUtf8(TValueType aTag) {
  if (aTag == vaString || aTag == vaLString || aTag == vaUTF8String) {
    std::string bytes(static_cast<size_t>(aTag == vaString ? Get8() : ReadLength()), '\0');
    Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    // ASCII reads the same in every form; anything else is decoded (or, for
    // UTF-8, made well-formed) through UTF-16.
    if (IsAscii(bytes)) return bytes;
    return zbUtf16ToUtf8(aTag == vaUTF8String ? zbUtf8ToUtf16(bytes) : AnsiToUtf16(bytes));
  }
  return zbUtf16ToUtf8(ReadTextAsUtf16(aTag));
}

std::string TzbReader::ReadString() { return ReadTextAsUtf8(ReadValue()); }

std::u16string TzbReader::ReadWideString() { return ReadTextAsUtf16(ReadValue()); }

char16_t TzbReader::ReadChar() {
  const std::u16string text = ReadWideString();
  // Exactly one UTF-16 unit is accepted: empty text is refused, and so is a character that needs a
  // surrogate pair.
  if (text.size() != 1) InvalidPropertyValue();
  return text[0];
}

char TzbReader::ReadAnsiChar() {
  // One byte of 8-bit text is the character itself: decoding it and cutting
  // the UTF-16 unit would turn 0x80-0x9F into other bytes.
  if (NextValue() == vaString) {
    ReadValue();
    if (Get8() != 1) InvalidPropertyValue();
    return static_cast<char>(Get8());
  }
  return static_cast<char>(ReadChar() & 0xFF);
}

std::string TzbReader::ReadIdent() {
  switch (ReadValue()) {
    case vaIdent: {
      std::string ident(Get8(), '\0');
      Read(ident.data(), static_cast<int32_t>(ident.size()));
      return IsAscii(ident) ? ident : zbUtf16ToUtf8(zbUtf8ToUtf16(ident));  // well-formed UTF-8
    }
    case vaFalse: return "False";
    case vaTrue: return "True";
    case vaNil: return "nil";
    case vaNull: return "Null";
    default: InvalidPropertyValue();
  }
}

// Falls back step by step: vaExtended here, vaDouble in ReadDouble, then the integer forms through
// ReadInt64. An integer 5 thus reads as 5.0, while a vaSingle value is refused at the end of the
// chain.
double TzbReader::ReadFloat() {
  if (NextValue() != vaExtended) return ReadDouble();
  ReadValue();
  uint8_t ext[10];
  Read(ext, 10);
  return zbExtendedToDouble(ext);
}

double TzbReader::ReadDouble() {
  if (NextValue() != vaDouble) return static_cast<double>(ReadInt64());
  ReadValue();
  double v;
  Read(&v, 8);
  return v;
}

float TzbReader::ReadSingle() {
  if (NextValue() != vaSingle) return static_cast<float>(ReadInt64());
  ReadValue();
  float v;
  Read(&v, 4);
  return v;
}

int64_t TzbReader::ReadCurrency() {
  if (NextValue() != vaCurrency) {
    const int64_t whole = ReadInt64();
    int64_t units;
    // A currency is held in units of 1/10000, so the integer 5 becomes 50000. The largest whole
    // number that fits is 922337203685477; anything above raises instead of wrapping.
    if (__builtin_mul_overflow(whole, int64_t{10000}, &units)) InvalidPropertyValue();
    return units;
  }
  ReadValue();
  int64_t v;
  Read(&v, 8);
  return v;
}

TDateTime TzbReader::ReadDate() {
  // An integer is taken as whole days, with no time of day.
  if (NextValue() != vaDate) return static_cast<TDateTime>(ReadInt64());
  ReadValue();
  double v;
  Read(&v, 8);
  return v;
}

// Only looks at the tag at first. The branches that call ReadValue take the payload themselves;
// the others leave the tag in place because the typed method they call reads it again. A vaSingle
// comes back as a double, and binary data, lists, sets, collections and identifiers raise.
Variant TzbReader::ReadVariant() {
  const TValueType tag = NextValue();
  switch (tag) {
    case vaNil: ReadValue(); return Variant();
    case vaNull: ReadValue(); return Variant::Null();
    case vaInt8: ReadValue(); return Variant(static_cast<int8_t>(ReadIntegerPayload(tag)));
    case vaInt16: ReadValue(); return Variant(static_cast<int16_t>(ReadIntegerPayload(tag)));
    case vaInt32: ReadValue(); return Variant(static_cast<int32_t>(ReadIntegerPayload(tag)));
    case vaInt64: ReadValue(); return Variant(ReadIntegerPayload(tag));
    case vaExtended:
    case vaDouble: return Variant(ReadFloat());
    case vaSingle: return Variant(static_cast<double>(ReadSingle()));
    case vaString:
    case vaLString:
    case vaWString:
    case vaUTF8String: return Variant(ReadString());
    case vaFalse:
    case vaTrue: return Variant(ReadBoolean());
    case vaCurrency: return Variant::FromCurrency(ReadCurrency());
    case vaDate: return Variant::FromDate(ReadDate());
    default: ReadError();
  }
}

void TzbReader::SkipValue() { SkipValueAt(0); }

// Steps over one value without decoding it, recursing into lists and collections. aDepth is the
// number of containers around the value; the limit keeps deeply nested data from exhausting the
// stack.
void TzbReader::SkipValueAt(int aDepth) {
  const TValueType tag = ReadValue();
  switch (tag) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil: return;
    case vaList:
      if (aDepth >= zbReaderMaxDepth) ReadError();
      while (!EndOfList()) SkipValueAt(aDepth + 1);
      // Takes the end marker at which EndOfList stopped the loop.
      ReadValue();
      return;
    case vaInt8: SkipBytes(1); return;
    case vaInt16: SkipBytes(2); return;
    case vaInt32:
    case vaSingle: SkipBytes(4); return;
    case vaExtended: SkipBytes(10); return;
    case vaCurrency:
    case vaDate:
    case vaInt64:
    case vaDouble: SkipBytes(8); return;
    case vaString:
    case vaIdent: SkipBytes(Get8()); return;
    case vaBinary:
    case vaLString:
    // A negative length is refused by the check in SkipBytes, so the position cannot move
    // backwards.
    case vaUTF8String: SkipBytes(ReadInt32Raw()); return;
    case vaWString: SkipBytes(int64_t{ReadInt32Raw()} * 2); return;
    case vaSet:
      // A set is a run of names, each after its length byte, closed by a length of 0: the bytes 2,
      // 'a', 'b', 0 are a set of one name.
      for (uint8_t n = Get8(); n != 0; n = Get8()) SkipBytes(n);
      return;
    case vaCollection:
      if (aDepth >= zbReaderMaxDepth) ReadError();
      while (!EndOfList()) {
        const TValueType next = NextValue();
        // An item may begin with an integer, which is skipped. After that it must be a vaList
        // holding pairs of an untagged name and a tagged value.
        if (next == vaInt8 || next == vaInt16 || next == vaInt32) SkipValueAt(aDepth + 1);
        if (ReadValue() != vaList) InvalidPropertyValue();
        while (!EndOfList()) {
          SkipBytes(Get8());  // the property name
          SkipValueAt(aDepth + 1);
        }
        ReadValue();
      }
      // The read inside the loop closed one item; this one closes the collection.
      ReadValue();
      return;
    default: ReadError();  // not a tag of the format
  }
}

void TzbReader::ReadBinary(void* aBuffer, int32_t aSize) {
  if (ReadValue() != vaBinary) InvalidPropertyValue();
  // The stored size must match exactly, as the caller's buffer has a fixed size; neither a shorter
  // nor a longer block is read in part.
  if (ReadInt32Raw() != aSize) InvalidPropertyValue();
  Read(aBuffer, aSize);
}

std::vector<uint8_t> TzbReader::ReadBytes() {
  if (ReadValue() != vaBinary) InvalidPropertyValue();
  const int32_t n = ReadInt32Raw();
  // A zero or negative size gives an empty result, not an error.
  if (n <= 0) return {};
  CheckAvailable(n);
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  Read(bytes.data(), n);
  return bytes;
}

TGUID TzbReader::ReadGuid() {
  uint8_t bytes[16];
  ReadBinary(bytes, 16);
  TGUID guid{};
  std::memcpy(&guid.D1, bytes, 4);
  std::memcpy(&guid.D2, bytes + 4, 2);
  std::memcpy(&guid.D3, bytes + 6, 2);
  std::memcpy(guid.D4, bytes + 8, 8);
  return guid;
}

void TzbReader::ReadStrings(TStringList& aList) {
  aList.BeginUpdate();
  try {
    // The old lines go before the first read, so after an error the list holds just the strings
    // read up to then. Both ways out call EndUpdate, so the list is not left in its updating
    // state.
    aList.Clear();
    ReadListBegin();
    while (!EndOfList()) aList.Add(ReadString());
    ReadListEnd();
  } catch (...) {
    aList.EndUpdate();
    throw;
  }
  aList.EndUpdate();
}

// --- TzbReplyReader / TzbRequestWriter ------------------------------------

namespace {
// Puts an empty stream in place of a null one, so the reader always has a stream to refer to and
// reading from it gives a read error.
std::unique_ptr<TStream> OrEmpty(std::unique_ptr<TStream> aStream) {
  if (!aStream) aStream = std::make_unique<TzbMemoryStream>(-1);
  return aStream;
}
}  // namespace

// The holder must stay ahead of TzbReader among the base classes: the reader takes a reference to
// the stream on construction, and its destructor may still seek in it, so the stream has to be
// made first and destroyed last.
TzbReplyReader::TzbReplyReader(std::unique_ptr<TStream> aStream)
    : ReplyStreamHolder{OrEmpty(std::move(aStream))}, TzbReader(*rrStream) {}

TzbReplyReader::~TzbReplyReader() = default;

// The same base order matters here, because the destructor of TzbWriter flushes into the request
// stream.
TzbRequestWriter::TzbRequestWriter(TzbProcessStreamedRequest aProcessStreamedRequest)
    : RequestStreamHolder{std::make_unique<TzbMemoryStream>(-1)},
      TzbWriter(*rwRequestStream),
      rwProcessStreamedRequest(std::move(aProcessStreamedRequest)) {}

TzbRequestWriter::~TzbRequestWriter() = default;

// Sends the request and returns a reader over the reply that stays owned by this object. The send
// routine may fill the stream it is offered or replace the pointer with its own stream, whose
// ownership passes to the reader.
TzbReplyReader* TzbRequestWriter::Request(TzbMsgID aMsgID, uint32_t& aResult) {
  FlushBuffer();
  if (rwReplyReader || rwReplyStream)
    throw Exception("TzbRequestWriter.Request: the previous reply is still held");
  rwReplyStream = std::make_unique<TzbMemoryStream>(-1);
  TStream* reply = rwReplyStream.get();
  try {
    aResult = rwProcessStreamedRequest(aMsgID, *rwRequestStream, &reply);
  } catch (...) {
    // Without this, the check above would refuse the next Request after a failed send.
    rwReplyStream.reset();
    throw;
  }
  std::unique_ptr<TStream> owned;
  // An unchanged pointer means the offered stream was used, and it must be moved, not wrapped
  // again, or it would have two owners. A pointer set to null ends up as an empty reply through
  // OrEmpty.
  if (reply == rwReplyStream.get()) {
    owned = std::move(rwReplyStream);
  } else {
    owned.reset(reply);  // the send routine's own stream, now ours
    rwReplyStream.reset();
  }
  rwReplyReader = std::make_unique<TzbReplyReader>(std::move(owned));
  return rwReplyReader.get();
}

uint32_t TzbRequestWriter::RequestNoReply(TzbMsgID aMsgID) {
  FlushBuffer();
  // Request has emptied rwReplyStream by the time it returns, so a reply reader still held from it
  // does not block this call.
  if (rwReplyStream)
    throw Exception("TzbRequestWriter.RequestNoReply: a reply stream is pending");
  // The null pointer tells the send routine that no reply is wanted.
  return rwProcessStreamedRequest(aMsgID, *rwRequestStream, nullptr);
}

uint32_t TzbRequestWriter::RequestIntoStream(TzbMsgID aMsgID, TStream& aStream) {
  FlushBuffer();
  TStream* reply = &aStream;
  const uint32_t result = rwProcessStreamedRequest(aMsgID, *rwRequestStream, &reply);
  // An unchanged pointer means the reply is already in aStream; a null one leaves aStream as the
  // routine left it.
  if (reply != &aStream && reply) {
    // The reply must land in the caller's stream even when the routine made its own.
    std::unique_ptr<TStream> other(reply);
    aStream.CopyFrom(*other, 0);
  }
  return result;
}
