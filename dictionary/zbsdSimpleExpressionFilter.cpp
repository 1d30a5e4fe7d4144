/*
 * Turns a client's compiled filter expression into a yes-or-no answer for each record. A
 * descriptor takes the tree from memory or from a stream payload, checks it once and can write it
 * back in a form the peer understands. The engine copies the tree out of the descriptor, and for
 * each record a short-lived evaluator walks it from the root at offset 0, fetching field values
 * from the fields source and constants from the tree itself. Operands meet in Compare, where the
 * left one decides how both are read; an operand that cannot be obtained or converted makes its
 * comparison false instead of raising an error.
 */
#include "dictionary/zbsdSimpleExpressionFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "dictionary/zbsdValueConversion.h"
#include "foundation/zbllCollation.h"
#include "foundation/zbllUtils.h"
#include "foundation/zbllWideString.h"
#include "platform/zbBcd.h"
#include "platform/zbCodePage.h"
#include "platform/zbExtended.h"
#include "platform/zbFilterExpr.h"
#include "platform/zbInterface.h"
#include "platform/zbStream.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

constexpr uint32_t kLocaleSystemDefault = 0x0800;
constexpr int32_t kMsPerDay = 86400000;
constexpr int32_t kTimeDay = 693594;  // the day a bare time of day is placed on
constexpr int32_t kFirstCodePageVersion = 30002;

[[noreturn]] void RaiseIncompatibleStream() {
  throw EzbSimpleExpressionFilterDescriptorException(zbErr::IncompatibleStream);
}

// The tree carries its own total length in bytes 2 and 3, low byte first: 34 01 in hex means 308
// bytes, header included. The caller must therefore supply at least four readable bytes and as
// many as the length states, because the check runs only on the finished copy.
TzbCANExpr CopyExpression(pCANExpr aExpression) {
  if (!aExpression) return {};
  const uint16_t size = static_cast<uint16_t>(aExpression[2] | (aExpression[3] << 8));
  return TzbCANExpr(aExpression, aExpression + size);
}

// An empty tree passes because it stands for no filter at all, which MatchesBuffer answers with
// true. Any other tree has to pass here before an engine may walk it.
void CheckExpression(const TzbCANExpr& aExpression) {
  if (aExpression.empty()) return;
  const std::string problem = zbCheckCANExpr(aExpression);
  if (!problem.empty())
    throw EzbSimpleExpressionFilterDescriptorException(
        zbErr::IncompatibleStream, "Incompatible stream: malformed filter expression: %s", {problem});
}

// Assembled byte by byte, so the stream format stays low byte first on any host: 34 12 in hex
// gives 0x1234. WriteWord is its mirror image.
uint16_t ReadWord(TStream& aStream) {
  uint8_t bytes[2];
  aStream.ReadBuffer(bytes, 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void WriteWord(TStream& aStream, uint16_t aValue) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(aValue), static_cast<uint8_t>(aValue >> 8)};
  aStream.WriteBuffer(bytes, 2);
}

// Exactly aCount bytes, or 15498: a length field promised more than follows.
std::vector<uint8_t> ReadCounted(TStream& aStream, int32_t aCount) {
  // Counts derive from 16-bit length fields, so at most 131070 bytes are allocated, even for a
  // length that turns out to be false.
  std::vector<uint8_t> bytes(static_cast<size_t>(aCount));
  if (aCount > 0 && aStream.Read(bytes.data(), aCount) < aCount) RaiseIncompatibleStream();
  return bytes;
}

// Values inside a tree or a record buffer may start at any address. Copying them out avoids the
// misaligned access that a pointer cast could cause.
template <class T>
T Load(const uint8_t* p) noexcept {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

uint16_t UsedCodePage(uint16_t aCodePage) noexcept {
  return aCodePage == 0 ? zbDefaultCodePage() : aCodePage;
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptors

TzbBaseSimpleExpressionFilterDescriptor::TzbBaseSimpleExpressionFilterDescriptor(pCANExpr aExpression,
                                                                                 int32_t aCodePage)
    : TzbBaseSimpleExpressionFilterDescriptor(CopyExpression(aExpression), std::string(), aCodePage) {}

TzbBaseSimpleExpressionFilterDescriptor::TzbBaseSimpleExpressionFilterDescriptor(TzbCANExpr aExpression,
                                                                                 int32_t aCodePage)
    : TzbBaseSimpleExpressionFilterDescriptor(std::move(aExpression), std::string(), aCodePage) {}

TzbBaseSimpleExpressionFilterDescriptor::TzbBaseSimpleExpressionFilterDescriptor(pCANExpr aExpression,
                                                                                 std::string aFilterText,
                                                                                 int32_t aCodePage)
    : TzbBaseSimpleExpressionFilterDescriptor(CopyExpression(aExpression), std::move(aFilterText),
                                              aCodePage) {}

// The other three constructors end up here, so no tree enters a descriptor without the check.
TzbBaseSimpleExpressionFilterDescriptor::TzbBaseSimpleExpressionFilterDescriptor(TzbCANExpr aExpression,
                                                                                 std::string aFilterText,
                                                                                 int32_t aCodePage)
    : bsfdExpression(std::move(aExpression)),
      bsfdCodePage(aCodePage),
      bsfdFilterText(std::move(aFilterText)) {
  // Checks the member, not the parameter, which has been moved from by now. A throw here abandons
  // the construction, so no descriptor with a malformed tree can exist.
  CheckExpression(bsfdExpression);
}

// Carries the three values read from a stream to the base constructor, which needs them all at
// once. CodePage keeps its -1 for payload versions that do not contain one.
struct TzbSimpleExpressionFilterDescriptor::TPayload {
  TzbCANExpr Expression;
  std::string FilterText;
  int32_t CodePage = -1;
};

// The payload is read completely before the base class is constructed, and the tree is then
// checked on the same path as one built in memory.
TzbSimpleExpressionFilterDescriptor::TzbSimpleExpressionFilterDescriptor(
    const TzbFilterDescriptorPayload& aPayload)
    : TzbSimpleExpressionFilterDescriptor(ReadPayload(aPayload.Stream)) {}

TzbSimpleExpressionFilterDescriptor::TzbSimpleExpressionFilterDescriptor(TPayload&& aPayload)
    : TzbBaseSimpleExpressionFilterDescriptor(std::move(aPayload.Expression), std::move(aPayload.FilterText),
                                              aPayload.CodePage) {}

// Fields are consumed strictly in stream order, each part depending on the version byte. Version 1
// ends after the tree and leaves the filter text empty.
TzbSimpleExpressionFilterDescriptor::TPayload TzbSimpleExpressionFilterDescriptor::ReadPayload(
    TStream& aStream) {
  TPayload payload;
  uint8_t version = 0;
  aStream.ReadBuffer(&version, 1);
  if (version < 1 || version > 4) RaiseIncompatibleStream();
  payload.Expression = ReadCounted(aStream, ReadWord(aStream));
  if (version == 2) {
    const std::vector<uint8_t> text = ReadCounted(aStream, ReadWord(aStream));
    payload.FilterText =
        zbUtf16ToUtf8(zbBytesToWideString(text.data(), static_cast<int32_t>(text.size()), 0));
  } else if (version >= 3) {
    // Counts UTF-16 units, not bytes, so twice as many bytes follow: a count of 3 is followed by
    // 6.
    const uint16_t count = ReadWord(aStream);
    const std::vector<uint8_t> bytes = ReadCounted(aStream, 2 * count);
    std::u16string text(count, u'\0');
    for (size_t i = 0; i < count; ++i)
      text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    payload.FilterText = zbUtf16ToUtf8(text);
  }
  if (version == 4) {
    uint8_t bytes[4];
    aStream.ReadBuffer(bytes, 4);
    // The top byte is widened to unsigned before the shift, since shifting it into the sign bit of
    // an int is best avoided. Four FF bytes come out as -1.
    payload.CodePage = static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                            (static_cast<uint32_t>(bytes[3]) << 24));
  }
  return payload;
}

// The length test comes before the first write, so a text that is refused leaves the stream
// untouched. The failure is reported through the return value, with 0 meaning success.
uint32_t TzbSimpleExpressionFilterDescriptor::WriteToStream(TStream& aStream, int32_t aVersion) {
  const std::u16string text = zbUtf8ToUtf16(FilterText());
  if (text.size() > 0xFFFF)
    return EzbBaseException::zbSetMessage(zbErr::InvalidParameter,
                                          "Filter text too long for a filter stream: %d characters",
                                          {static_cast<int64_t>(text.size())});
  // A checked tree states its size in 16 bits, so it always fits.
  const TzbCANExpr& expression = Expression();

  // The lowest version that holds the data is chosen: 1 without text, 3 with text. A code page
  // forces version 4 for peers from 30002 on, even when the text is empty, in which case a count
  // of 0 is written for it. An older peer gets the tree without its code page.
  uint8_t version = text.empty() ? 1 : 3;
  if (aVersion >= kFirstCodePageVersion && CodePage() >= 0) version = 4;
  WriteClassName(aStream);
  aStream.WriteBuffer(&version, 1);
  WriteWord(aStream, static_cast<uint16_t>(expression.size()));
  if (!expression.empty()) aStream.WriteBuffer(expression.data(), static_cast<int32_t>(expression.size()));
  if (version > 2) {
    WriteWord(aStream, static_cast<uint16_t>(text.size()));
    for (const char16_t c : text) WriteWord(aStream, static_cast<uint16_t>(c));
  }
  if (version > 3) {
    const uint32_t codePage = static_cast<uint32_t>(CodePage());
    const uint8_t bytes[4] = {static_cast<uint8_t>(codePage), static_cast<uint8_t>(codePage >> 8),
                              static_cast<uint8_t>(codePage >> 16), static_cast<uint8_t>(codePage >> 24)};
    aStream.WriteBuffer(bytes, 4);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Evaluation

namespace {

// A field's or constant's value as the tree sees it. Bytes is how many bytes
// may be read at Data, whatever Size says.
struct TOperand {
  // Belongs to one of two separate sets of codes: constant types (can...) when IsConstant is true,
  // field types (zbt...) otherwise. Test IsConstant before looking at Type.
  uint16_t Type = 0;
  // For a constant this is its length in bytes; for a field it is the units the source reports, so
  // a wide string of size 10 occupies 20 bytes.
  uint16_t Size = 0;
  // Points into the tree or to memory supplied by the fields source and is never owned. It may be
  // null for a null field, so look at IsNull and HasValue before reading it.
  const uint8_t* Data = nullptr;
  uint16_t CodePage = 0;
  bool IsNull = false;
  bool IsConstant = false;
  bool HasValue = false;  // false for a condition used as an operand
  uint32_t Bytes = 0;
};

// The common form in which two operands are compared. Only the left operand is classified; the
// right one must then be convertible to that class.
enum class TCompareClass { String, DateTime, Boolean, Integer, Float, Bytes };

// The bytes a field value of aType with aSize units occupies; string values
// are limited to their units, so that key buffers without terminators are
// never read past.
uint32_t FieldBytes(uint16_t aType, uint16_t aSize) noexcept {
  switch (aType) {
    case zbtBoolean:
    case zbtChar:
    case zbtByte:
    case zbtInt8:
      return 1;
    case zbtWideChar:
    case zbtWord16:
    case zbtInt16:
      return 2;
    case zbtWord32:
    case zbtInt32:
    case zbtAutoInc:
    case zbtSingle:
    case zbtDate:
    case zbtTime:
    case zbtRecRev:
      return 4;
    case zbtInt64:
    case zbtDouble:
    case zbtCurrency:
    case zbtDateTime:
    case zbtInterval:
    case zbtBlob:
    case zbtBlobMemo:
    case zbtBlobGraphic:
    case zbtBlobWideMemo:
    case zbtBCD:
      return 8;
    case zbtExtended:
      return zbExtendedSize;
    case zbtGuid:
      return 16;
    case zbtFmtBCD:
      // Two leading bytes plus one byte for every two digits, rounded up: a size of 5 gives 2 + 3
      // = 5 bytes.
      return 2u + (aSize + 1u) / 2u;
    case zbtByteArray:
    case zbtShortString:
    case zbtNullString:
      return aSize;
    case zbtWideString:
      return 2u * aSize;
    // Types not listed expose no bytes. They fall into the Bytes class, where a count of 0 means
    // nothing is read and the operands compare as equal.
    default:
      return 0;
  }
}

// Constant and field codes are looked up in separate switches because the same number may mean
// different types in the two sets. A type added here also needs a case in the As function of its
// class, or its comparisons will fail.
TCompareClass ClassOf(const TOperand& aOperand) noexcept {
  if (aOperand.IsConstant) {
    switch (aOperand.Type) {
      case canZSTRING:
      case canWIDESTRING:
        return TCompareClass::String;
      case canDATE:
      case canTIME:
      case canTIMESTAMP:
        return TCompareClass::DateTime;
      case canBOOL:
        return TCompareClass::Boolean;
      case canINT16:
      case canINT32:
      case canUINT16:
      case canUINT32:
      case canINT64:
        return TCompareClass::Integer;
      case canFLOAT:
      case canFLOATIEEE:
        return TCompareClass::Float;
      default:
        return TCompareClass::Bytes;
    }
  }
  switch (aOperand.Type) {
    case zbtChar:
    case zbtWideChar:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
    case zbtGuid:
      return TCompareClass::String;
    case zbtDate:
    case zbtTime:
    case zbtDateTime:
    case zbtInterval:
      return TCompareClass::DateTime;
    case zbtBoolean:
      return TCompareClass::Boolean;
    case zbtByte:
    case zbtWord16:
    case zbtWord32:
    case zbtInt8:
    case zbtInt16:
    case zbtInt32:
    case zbtInt64:
    case zbtAutoInc:
    case zbtRecRev:
      return TCompareClass::Integer;
    case zbtSingle:
    case zbtDouble:
    case zbtExtended:
    case zbtCurrency:
    case zbtBCD:
    case zbtFmtBCD:
      return TCompareClass::Float;
    default:
      return TCompareClass::Bytes;
  }
}

// Widens every supported integer to 64 bits, so mixed signs and sizes compare by value: an
// unsigned 32-bit FFFFFFFF stays 4294967295 and does not equal a signed -1. Other types are
// refused, not rounded, and the comparison is then false even for coNE.
bool AsInteger(const TOperand& a, int64_t& aValue) {
  const uint8_t* p = a.Data;
  if (a.IsConstant) {
    switch (a.Type) {
      case canINT16:
        aValue = Load<int16_t>(p);
        return true;
      case canINT32:
        aValue = Load<int32_t>(p);
        return true;
      case canUINT16:
        aValue = Load<uint16_t>(p);
        return true;
      case canUINT32:
        aValue = Load<uint32_t>(p);
        return true;
      case canINT64:
        aValue = Load<int64_t>(p);
        return true;
      default:
        return false;
    }
  }
  switch (a.Type) {
    case zbtByte:
      aValue = Load<uint8_t>(p);
      return true;
    case zbtWord16:
      aValue = Load<uint16_t>(p);
      return true;
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      aValue = Load<uint32_t>(p);
      return true;
    case zbtInt8:
      aValue = Load<int8_t>(p);
      return true;
    case zbtInt16:
      aValue = Load<int16_t>(p);
      return true;
    case zbtInt32:
      aValue = Load<int32_t>(p);
      return true;
    case zbtInt64:
      aValue = Load<int64_t>(p);
      return true;
    default:
      return false;
  }
}

// Integer types have no floating-point form here, so a non-null float operand on the left fails
// against a non-null integer on the right.
bool AsFloat(const TOperand& a, double& aValue) {
  const uint8_t* p = a.Data;
  if (a.IsConstant) {
    switch (a.Type) {
      case canFLOAT:
      case canFLOATIEEE:
        aValue = Load<double>(p);
        return true;
      case canBCD:
        aValue = BcdToDouble(Load<TzbBcd>(p));
        return true;
      case canSINGLE:
        aValue = Load<float>(p);
        return true;
      default:
        return false;
    }
  }
  switch (a.Type) {
    case zbtSingle:
      aValue = Load<float>(p);
      return true;
    case zbtDouble:
      aValue = Load<double>(p);
      return true;
    case zbtExtended:
      aValue = zbExtendedToDouble(p);
      return true;
    case zbtCurrency:
    case zbtBCD:
      // These values are stored as 64-bit integers scaled by 10000: 12345 stands for 1.2345.
      aValue = static_cast<double>(Load<int64_t>(p)) / 10000.0;
      return true;
    case zbtFmtBCD:
      aValue = zbNativeToVariant(zbtFmtBCD, 0, a.Size, 0, p, static_cast<int32_t>(a.Bytes)).AsDouble();
      return true;
    default:
      return false;
  }
}

// Brings dates, times and timestamps to one scale, milliseconds counted from day 0, so that they
// can be compared with one another.
bool AsDateTime(const TOperand& a, double& aValue) {
  const uint8_t* p = a.Data;
  const uint16_t type = a.Type;
  if (a.IsConstant ? type == canDATE : type == zbtDate) {
    // Converted to double before multiplying, because a 32-bit product would already overflow at
    // day 25. Day 2 gives 172800000.
    aValue = static_cast<double>(Load<int32_t>(p)) * kMsPerDay;
  } else if (a.IsConstant ? type == canTIME : type == zbtTime) {
    // A time of one hour, 3600000 ms, becomes 693594 * 86400000 + 3600000 = 59926525200000. Both
    // the field and the constant get the same day, so two times still compare by their time alone.
    aValue = static_cast<double>(Load<int32_t>(p)) + static_cast<double>(kTimeDay) * kMsPerDay;
  } else if (a.IsConstant ? type == canTIMESTAMP : (type == zbtDateTime || type == zbtInterval)) {
    aValue = Load<double>(p);
  } else {
    return false;
  }
  return true;
}

bool AsBoolean(const TOperand& a, bool& aValue) {
  if (a.IsConstant ? a.Type != canBOOL : a.Type != zbtBoolean) return false;
  // A constant takes two bytes in the tree and a field one byte in the record. Any nonzero value
  // counts as true.
  aValue = a.IsConstant ? Load<uint16_t>(a.Data) != 0 : *a.Data != 0;
  return true;
}

// Empty text skips the conversion and cannot fail. A failed conversion raises an error that
// nothing in the evaluator catches, so it reaches the caller of MatchesBuffer.
std::u16string EightBitText(const uint8_t* aData, size_t aLength, uint16_t aCodePage) {
  std::u16string text;
  if (aLength > 0 &&
      !zbCodePageToUtf16(UsedCodePage(aCodePage),
                         std::string_view(reinterpret_cast<const char*>(aData), aLength), text))
    zbRaiseLastOSError("ConvertStringValue", 0);
  return text;
}

std::u16string WideText(const uint8_t* aData, size_t aUnits) {
  std::u16string text(aUnits, u'\0');
  if (aUnits > 0) std::memcpy(text.data(), aData, 2 * aUnits);
  return text;
}

// False when the operand has no text form.
bool AsString(const TOperand& a, std::u16string& aText) {
  const uint8_t* p = a.Data;
  if (a.IsConstant) {
    switch (a.Type) {
      case canZSTRING:  // terminated within its data: the tree was checked
        aText = EightBitText(p, std::strlen(reinterpret_cast<const char*>(p)), a.CodePage);
        return true;
      case canWIDESTRING:
        // The constant starts with its length in bytes as a 16-bit word, followed by the text: a
        // length of 6 means 3 units starting at p + 2.
        aText = WideText(p + 2, Load<uint16_t>(p) / 2u);
        return true;
      default:
        return false;
    }
  }
  switch (a.Type) {
    case zbtNullString: {
      // The terminator is searched for within the field's own bytes only. When a value fills the
      // field completely and has none, the whole field is the text.
      const void* end = std::memchr(p, 0, a.Bytes);
      aText = EightBitText(p, end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : a.Bytes,
                           a.CodePage);
      return true;
    }
    case zbtChar:
    case zbtShortString:
      // Taken at its stated length, so a zero byte does not end the text.
      aText = EightBitText(p, std::min<uint32_t>(a.Size, a.Bytes), a.CodePage);
      return true;
    case zbtWideChar:
      aText = WideText(p, 1);
      return true;
    case zbtWideString: {
      // Stops at the first zero unit or after Size units, whichever comes first.
      size_t units = 0;
      while (units < a.Size && Load<uint16_t>(p + 2 * units) != 0) ++units;
      aText = WideText(p, units);
      return true;
    }
    // A GUID is compared as text, so a string constant must be spelled the way zbGuidToStrW spells
    // it, including letter case unless the comparison ignores case.
    case zbtGuid: {
      TGUID guid;
      guid.D1 = Load<uint32_t>(p);
      guid.D2 = Load<uint16_t>(p + 4);
      guid.D3 = Load<uint16_t>(p + 6);
      std::memcpy(guid.D4, p + 8, sizeof guid.D4);
      aText = zbGuidToStrW(guid);
      return true;
    }
    default:
      return false;
  }
}

// The tolerance is 1e-12 for small values and grows with the smaller magnitude: around 1000000 it
// is 0.000001. For date values near 6e13 ms it comes to about 60 ms. If either side is not a
// number the result is 1, so such values are never equal.
int8_t CompareFloats(double a, double b) noexcept {
  const double tolerance = std::max(1e-12, 1e-12 * std::min(std::fabs(a), std::fabs(b)));
  if (std::fabs(a - b) <= tolerance) return 0;
  return a < b ? -1 : 1;
}

// Works through less-than alone and thus serves integers, lengths and booleans alike; false sorts
// before true.
template <class T>
int8_t Order(T a, T b) noexcept {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool IsWideStringField(const TOperand& a) noexcept { return !a.IsConstant && a.Type == zbtWideString; }

}  // namespace

// Walks a checked tree for one record. Recursion follows the tree's depth,
// which the check limits.
class TzbSimpleExpressionEvaluator {
 public:
  // Holds a reference to the engine and a view of its tree, copying neither, so it must not
  // outlive the engine or the record buffer.
  TzbSimpleExpressionEvaluator(TzbSimpleExpressionFilterEngine& aEngine, PzbByteArray aBuffer) noexcept
      : fEngine(aEngine), fExpr(aEngine.sfeExpression), fBuffer(aBuffer) {}

  // Answers for any node, and treats whatever it cannot read or does not know as false. It calls
  // itself for AND and OR, and through Operand for nested conditions.
  bool Condition(uint32_t aNode) {
    TzbCANNode node;
    if (!zbReadCANNode(fExpr, aNode, node)) return false;
    switch (node.NodeClass) {
      case nodeUNARY: {
        TOperand operand;
        // For a nested condition, Operand returns that condition's truth, so a failure is exactly
        // what coNOT turns into true. With a missing field X, X = 1 is false and NOT (X = 1) is
        // true, while both blank tests on X are false.
        if (!Operand(node.Fields[0], operand)) return node.Operator == coNOT;
        if (node.Operator == coISBLANK) return operand.IsNull;
        if (node.Operator == coNOTBLANK) return !operand.IsNull;
        return false;
      }
      case nodeBINARY:
        // The right side is evaluated only when the left one has not settled the answer, which
        // saves field fetches and conversions for each record.
        if (node.Operator == coAND) return Condition(node.Fields[0]) && Condition(node.Fields[1]);
        if (node.Operator == coOR) return Condition(node.Fields[0]) || Condition(node.Fields[1]);
        // A binary node has no room for options, so it compares case-sensitively and over the full
        // length. A compare node supplies both options in its first two fields.
        return Compare(node.Operator, false, 0, node.Fields[0], node.Fields[1]);
      case nodeCOMPARE:
        return Compare(node.Operator, node.Fields[0] != 0, node.Fields[1], node.Fields[2], node.Fields[3]);
      // A bare field used as a condition asks only whether the source has a field of that number.
      // Numbers start at 1, and the field's value is not fetched.
      case nodeFIELD: {
        IzbFieldsSource* source = fEngine.FieldsSource();
        return source && node.Fields[0] != 0 && node.Fields[0] <= source->GetFieldCount();
      }
      case nodeCONTINUE:
        return node.Fields[0] != 0;
      default:
        return false;
    }
  }

 private:
  // False when the operand fails: a field the source does not have, or a
  // condition that does not hold.
  bool Operand(uint32_t aNode, TOperand& aOperand) {
    TzbCANNode node;
    if (!zbReadCANNode(fExpr, aNode, node)) return false;
    aOperand = TOperand{};
    if (node.NodeClass == nodeFIELD) return Field(node, aOperand);
    if (node.NodeClass == nodeCONST) {
      aOperand.Type = node.Fields[0];
      aOperand.Size = node.Fields[1];
      aOperand.Data = zbCANLiteral(fExpr, node.Fields[2], node.Fields[1]);
      aOperand.CodePage = fEngine.sfeCodePage;
      aOperand.IsConstant = true;
      aOperand.Bytes = node.Fields[1];
      aOperand.HasValue = aOperand.Data != nullptr;
      return aOperand.HasValue;
    }
    // The operand succeeds when the condition holds, and HasValue stays false. That is enough for
    // coNOT but makes Compare refuse it.
    return Condition(aNode);
  }

  // Asks the source for the value in the current record, giving both number and name so that the
  // source can decide which to use. The number drops by one because the tree counts from 1 and the
  // source from 0.
  bool Field(const TzbCANNode& aNode, TOperand& aOperand) {
    IzbFieldsSource* source = fEngine.FieldsSource();
    if (!source) return false;
    const uint8_t* name = zbCANLiteral(fExpr, aNode.Fields[1], 0);
    uint16_t type = 0;
    uint16_t size = 0;
    uint16_t codePage = 0;
    bool isNull = false;
    const uint8_t* value = nullptr;
    if (!source->GetFieldForFilter(
            static_cast<int32_t>(aNode.Fields[0]) - 1,
            name ? std::string_view(reinterpret_cast<const char*>(name)) : std::string_view(), fBuffer, type,
            size, isNull, value, codePage))
      return false;
    aOperand.Type = type;
    aOperand.Size = size;
    aOperand.Data = value;
    aOperand.CodePage = codePage;
    aOperand.IsNull = isNull;
    aOperand.Bytes = FieldBytes(type, size);
    // A field that is neither null nor has data still passes as an operand. Blank tests work on
    // it, but comparisons give false.
    aOperand.HasValue = isNull || value != nullptr;
    return true;
  }

  bool Compare(int32_t aOperator, bool aIgnoreCase, uint16_t aPartial, uint32_t aLeft, uint32_t aRight) {
    TOperand left;
    TOperand right;
    if (!Operand(aLeft, left) || !Operand(aRight, right)) return false;
    // A condition has a truth but no value to compare.
    if (!left.HasValue || !right.HasValue) return false;
    int8_t c = 0;
    // Nulls are settled before any conversion, so their types do not matter. Null equals null and
    // sorts below every value: with a null field, field < 5 is true and field > 5 is false.
    if (left.IsNull)
      c = right.IsNull ? 0 : -1;
    else if (right.IsNull)
      c = 1;
    else if (!CompareValues(aOperator, aIgnoreCase, aPartial, left, right, c))
      return false;
    // coLIKE shares the equality test because CompareStrings reports a match as 0. For classes
    // other than strings it simply means equal.
    switch (aOperator) {
      case coEQ:
      case coLIKE:
        return c == 0;
      case coNE:
        return c != 0;
      case coGT:
        return c > 0;
      case coLT:
        return c < 0;
      case coGE:
        return c >= 0;
      case coLE:
        return c <= 0;
      default:
        return false;
    }
  }

  // False when the right operand has no form in the left one's class.
  bool CompareValues(int32_t aOperator, bool aIgnoreCase, uint16_t aPartial, const TOperand& aLeft,
                     const TOperand& aRight, int8_t& c) {
    // Swapping the operands can change the outcome, since the class comes from the left one alone.
    switch (ClassOf(aLeft)) {
      case TCompareClass::Integer: {
        int64_t a = 0, b = 0;
        if (!AsInteger(aLeft, a) || !AsInteger(aRight, b)) return false;
        c = Order(a, b);
        return true;
      }
      case TCompareClass::Float: {
        double a = 0, b = 0;
        if (!AsFloat(aLeft, a) || !AsFloat(aRight, b)) return false;
        c = CompareFloats(a, b);
        return true;
      }
      case TCompareClass::DateTime: {
        double a = 0, b = 0;
        if (!AsDateTime(aLeft, a) || !AsDateTime(aRight, b)) return false;
        c = CompareFloats(a, b);
        return true;
      }
      case TCompareClass::Boolean: {
        bool a = false, b = false;
        if (!AsBoolean(aLeft, a) || !AsBoolean(aRight, b)) return false;
        c = Order(a, b);
        return true;
      }
      case TCompareClass::Bytes: {
        // Only the length both sides share is compared, so 01 02 equals 01 02 03.
        const uint32_t count = std::min(aLeft.Bytes, aRight.Bytes);
        const int r = count > 0 ? std::memcmp(aLeft.Data, aRight.Data, count) : 0;
        c = static_cast<int8_t>(r < 0 ? -1 : r > 0);
        return true;
      }
      case TCompareClass::String:
        return CompareStrings(aOperator, aIgnoreCase, aPartial, aLeft, aRight, c);
    }
    return false;
  }

  bool CompareStrings(int32_t aOperator, bool aIgnoreCase, uint16_t aPartial, const TOperand& aLeft,
                      const TOperand& aRight, int8_t& c) {
    // These strings own the text that the views below look into, so they have to live as long as
    // the views do.
    std::u16string a, b;
    if (!AsString(aLeft, a) || !AsString(aRight, b)) return false;
    std::u16string_view left(a), right(b);
    if (aOperator == coLIKE) {
      // For coLIKE the partial length does not shorten wide string fields, so a match may lie
      // anywhere in them. The other operators cut both sides.
      if (aPartial > 0) {
        if (!IsWideStringField(aLeft)) left = left.substr(0, aPartial);
        if (!IsWideStringField(aRight)) right = right.substr(0, aPartial);
      }
      // An empty text never matches. Without this test an empty right side would be found at
      // position 0 of every text.
      if (left.empty() || right.empty()) {
        c = -1;
        return true;
      }
      if (aIgnoreCase) {
        // Replacing a and b invalidates the views into them, so both views are set again before
        // the search.
        a = zbWideLCMapString(left, kLocaleSystemDefault, LCMAP_LOWERCASE);
        b = zbWideLCMapString(right, kLocaleSystemDefault, LCMAP_LOWERCASE);
        left = a;
        right = b;
      }
      // A plain search for the right text anywhere in the left: "northern" matches "the". Wildcard
      // characters have no special meaning.
      c = left.find(right) != std::u16string_view::npos ? 0 : -1;
      return true;
    }
    // Counted in UTF-16 units: with 3, "abcdef" equals "abc", but "ab" does not.
    if (aPartial > 0) {
      left = left.substr(0, aPartial);
      right = right.substr(0, aPartial);
    }
    if (aIgnoreCase) {
      c = fEngine.Collation(true).Compare(left, right);
    } else if (aOperator == coEQ || aOperator == coNE) {
      if (left.size() != right.size()) {
        c = Order(left.size(), right.size());
      } else {
        const int r = left.empty() ? 0 : std::memcmp(left.data(), right.data(), 2 * left.size());
        c = static_cast<int8_t>(r < 0 ? -1 : r > 0);
      }
    } else {
      // Ordering has to follow the locale's rules, which the numeric order of code units does not
      // give.
      c = fEngine.Collation(false).Compare(left, right);
    }
    return true;
  }

  TzbSimpleExpressionFilterEngine& fEngine;
  std::span<const uint8_t> fExpr;
  PzbByteArray fBuffer;
};

// ---------------------------------------------------------------------------
// Engine

TzbSimpleExpressionFilterEngine::TzbSimpleExpressionFilterEngine(const TzbBaseFilterDescriptor* aDescriptor,
                                                                 IzbFieldsSource* aFieldsSource)
    : TzbBaseSimpleExpressionFilterEngine(aDescriptor, aFieldsSource) {
  const auto* descriptor = dynamic_cast<const TzbSimpleExpressionFilterDescriptor*>(aDescriptor);
  if (!descriptor) throw EInvalidCast();
  // Copies the data, so the engine does not depend on the descriptor staying alive.
  sfeExpression = descriptor->Expression();
  sfeFilterText = descriptor->FilterText();
  // Remembers whether a code page was given, because sfeCodePage holds a usable value either way.
  sfeHasCodePage = descriptor->CodePage() >= 0;
  sfeCodePage = sfeHasCodePage ? static_cast<uint16_t>(descriptor->CodePage()) : zbDefaultCodePage();
}

// Defined here, where TzbCollation is a complete type; the unique_ptr members need that to delete
// it.
TzbSimpleExpressionFilterEngine::~TzbSimpleExpressionFilterEngine() = default;

// Passes -1 when no code page was given instead of the default in use, so a copy sent to another
// peer does not pin this machine's default.
std::unique_ptr<TzbBaseFilterDescriptor> TzbSimpleExpressionFilterEngine::CreateDescriptor() const {
  return std::make_unique<TzbSimpleExpressionFilterDescriptor>(sfeExpression, sfeFilterText,
                                                               sfeHasCodePage ? int32_t{sfeCodePage} : -1);
}

bool TzbSimpleExpressionFilterEngine::MatchesBuffer(PzbByteArray aBuffer) {
  if (!GetActive() || sfeExpression.empty()) return true;
  return TzbSimpleExpressionEvaluator(*this, aBuffer).Condition(0);
}

void TzbSimpleExpressionFilterEngine::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbBaseSimpleExpressionFilterEngine::AddExceptionData(aContainer);
  if (!sfeFilterText.empty()) aContainer->AddString("FilterText", sfeFilterText);
  if (sfeHasCodePage) aContainer->AddInteger("CodePage", sfeCodePage);
}

// The two collations are cached separately because the case flag is fixed at creation. They are
// created without a lock, so use an engine from one thread at a time.
const TzbCollation& TzbSimpleExpressionFilterEngine::Collation(bool aIgnoreCase) {
  std::unique_ptr<TzbCollation>& collation = aIgnoreCase ? sfeCollationIgnoreCase : sfeCollation;
  if (!collation)
    collation = std::make_unique<TzbCollation>(kLocaleSystemDefault, aIgnoreCase ? NORM_IGNORECASE : 0);
  return *collation;
}

// ---------------------------------------------------------------------------
// Registration: the descriptor before its engine, the engine gone first.

namespace {

// Objects in one source file are constructed in the order of their declaration and destroyed in
// reverse, so the order of these two lines matters.
const TzbRegistration<TzbSimpleExpressionFilterDescriptor> sSimpleExpressionDescriptor;
const TzbRegistration<TzbSimpleExpressionFilterEngine> sSimpleExpressionEngine;

}  // namespace
