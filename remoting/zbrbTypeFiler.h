#pragma once
// Parameter values whose type is known only at run time, through the value
// writer and reader, by their run-time type descriptor; and the error object
// of a failed call.
//
// The storage a value pointer names, by kind: ordinals by their subtype's
// width (1, 2 or 4 bytes); tkChar a char, tkWChar a char16_t; tkFloat a
// float (ftSingle), a double (ftDouble, ftExtended) or the 8 raw bytes of
// an int64 (ftComp, ftCurr: a currency is its value times 10000); tkString
// a length byte and up to 255 bytes; tkLString a std::string of 8-bit text
// in the system's ANSI code page; tkWString and tkUString a std::u16string;
// tkSet its bytes; tkVariant a Variant; tkRecord (only "TGUID") a TGUID;
// tkInterface a TzbIntf<IInterface> holding the object (which answers the
// descriptor's interface); tkInt64 an int64_t; tkDynArray a TzbDynArray.
//
// Every routine answers RPC_E_INVALID_PARAMETER for a value it cannot
// transfer; the reader's own errors are raised as EReadError. A dynamic
// array's count is checked against what the reader has left before the
// array is sized.

#include <cstddef>
#include <cstdint>
#include <string>

#include "remoting/zbrbErrorInfo.h"
#include "remoting/zbrbTypes.h"

enum TzbTypeKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
  tkClassRef,
  tkPointer,
  tkProcedure
};

enum TzbOrdType : uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum TzbFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// What the filers need to know of a value's type.
struct TzbTypeInfo {
  TzbTypeKind tiKind = tkUnknown;
  std::string tiName;                       // records
  TzbOrdType tiOrdType = otSLong;           // tkInteger, tkEnumeration
  int64_t tiMinValue = 0;                   // ordinal bounds
  int64_t tiMaxValue = 0;
  TzbFloatType tiFloatType = ftDouble;      // tkFloat
  uint8_t tiMaxLength = 255;                // tkString
  const TzbTypeInfo* tiSetElement = nullptr;  // tkSet
  TGUID tiInterfaceID;                      // tkInterface
  size_t tiElementSize = 0;                 // tkDynArray
  const TzbTypeInfo* tiElement = nullptr;   // tkDynArray; nil for elements without a descriptor
};

// A dynamic array: a count of elements of one type, each initialised for
// its kind (texts, variants, interfaces and arrays empty, others zero).
class TzbDynArray {
 public:
  TzbDynArray() noexcept = default;
  TzbDynArray(const TzbDynArray&) = delete;
  TzbDynArray& operator=(const TzbDynArray&) = delete;
  TzbDynArray(TzbDynArray&& aOther) noexcept;
  TzbDynArray& operator=(TzbDynArray&& aOther) noexcept;
  ~TzbDynArray() { Clear(); }

  size_t Count() const noexcept { return daCount; }
  bool Empty() const noexcept { return daCount == 0; }
  void* Element(size_t aIndex) noexcept { return static_cast<uint8_t*>(daData) + aIndex * daElementSize; }
  const void* Element(size_t aIndex) const noexcept {
    return static_cast<const uint8_t*>(daData) + aIndex * daElementSize;
  }

  // aCount fresh elements of the array type aArrayType (its element type
  // and size); what was there is freed.
  void Reset(const TzbTypeInfo& aArrayType, size_t aCount);
  void Clear() noexcept;

 private:
  const TzbTypeInfo* daElement = nullptr;
  size_t daElementSize = 0;
  size_t daCount = 0;
  void* daData = nullptr;
};

// The bytes a set of the descriptor's element type takes; 0 when the
// descriptor gives none.
size_t zbSetSize(const TzbTypeInfo& aSetType) noexcept;

HRESULT zbWriteTypedValue(IzbWriter& aWriter, const TzbTypeInfo& aTypeInfo, const void* aValue);
HRESULT zbReadTypedValue(IzbReader& aReader, const TzbTypeInfo& aTypeInfo, void* aValue);
// Managed values (texts, interfaces, variants, arrays) are copied as values.
HRESULT zbCopyTypedValue(const TzbTypeInfo& aTypeInfo, const void* aSource, void* aDest);
// Makes an empty value of aType in aValue's aSize bytes, and ends one.
void zbInitTypedValue(const TzbTypeInfo& aType, void* aValue, size_t aSize) noexcept;
void zbFinalizeTypedValue(const TzbTypeInfo& aType, void* aValue) noexcept;

// A nil error object is the nil marker; else its GUID, source, description,
// help file and help context.
HRESULT zbWriteErrorInfo(IzbWriter& aWriter, IzbErrorInfo* aErrorInfo);
HRESULT zbReadErrorInfo(IzbReader& aReader, TzbIntf<IzbErrorInfo>& aErrorInfo);
