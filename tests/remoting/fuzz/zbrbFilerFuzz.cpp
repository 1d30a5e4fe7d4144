// The coverage-guided fuzzer of the remoting value readers (libFuzzer, built
// only with clang): routing paths, variants, typed values over a table of
// descriptors, and error objects.
//
// The first byte chooses the reader (and, for typed values, the
// descriptor); the rest is the message it reads.
//
// Run: zb_fuzz_remoting_filers CORPUS_DIR

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/zbllStreams.h"
#include "remoting/zbrbTypeFiler.h"
#include "remoting/zbrbTypes.h"
#include "remoting/zbrbVariantFiler.h"

namespace {

// Sets only the kind; whatever else a kind needs is filled in by the constructor of TDescriptors.
TzbTypeInfo Kind(TzbTypeKind aKind) {
  TzbTypeInfo info;
  info.tiKind = aKind;
  return info;
}

// The descriptors point at one another and All points at them, so a copy would still refer to the
// original; keep the one static instance.
struct TDescriptors {
  TDescriptors() {
    Int32.tiOrdType = otSLong;
    Byte.tiOrdType = otUByte;
    ULong.tiOrdType = otULong;
    Single.tiFloatType = ftSingle;
    Currency.tiFloatType = ftCurr;
    Short.tiMaxLength = 10;
    // The set's element type runs from 0 to 40, which makes 41 possible members.
    SetElement.tiMinValue = 0;
    SetElement.tiMaxValue = 40;
    Set.tiSetElement = &SetElement;
    Guid.tiName = "TGUID";
    Intf.tiInterfaceID = IzbRemoteableClass::IID;
    Ints.tiElement = &Int32;
    Ints.tiElementSize = 4;
    Texts.tiElement = &UString;
    Texts.tiElementSize = sizeof(std::u16string);
    // An array of arrays of strings: Nested leads to Texts, which leads to UString. Each element
    // size is that of the element in memory, here a whole TzbDynArray.
    Nested.tiElement = &Texts;
    Nested.tiElementSize = sizeof(TzbDynArray);
    Variants.tiElement = &Var;
    Variants.tiElementSize = sizeof(Variant);
  }
  TzbTypeInfo Int32 = Kind(tkInteger), Byte = Kind(tkInteger), ULong = Kind(tkInteger);
  TzbTypeInfo Single = Kind(tkFloat), Currency = Kind(tkFloat), Short = Kind(tkString);
  TzbTypeInfo SetElement = Kind(tkEnumeration), Set = Kind(tkSet), Guid = Kind(tkRecord);
  TzbTypeInfo Intf = Kind(tkInterface), LString = Kind(tkLString), UString = Kind(tkUString);
  TzbTypeInfo Var = Kind(tkVariant), Ints = Kind(tkDynArray), Texts = Kind(tkDynArray);
  TzbTypeInfo Nested = Kind(tkDynArray), Variants = Kind(tkDynArray);
  // The position is part of the input format: reordering entries or changing their number changes
  // which type an existing corpus input reads.
  const TzbTypeInfo* All[15] = {&Int32, &Byte, &ULong, &Single, &Currency, &Short, &Set, &Guid,
                                &Intf,  &LString, &UString, &Var, &Ints, &Texts, &Nested};
};

// Kinds that own memory or a reference get a real object, whose destructor releases what was read
// even when the reader throws halfway.
void ReadTyped(IzbReader& aReader, const TzbTypeInfo& aType) {
  switch (aType.tiKind) {
    case tkLString: {
      std::string value;
      zbReadTypedValue(aReader, aType, &value);
      return;
    }
    case tkUString: {
      std::u16string value;
      zbReadTypedValue(aReader, aType, &value);
      return;
    }
    case tkVariant: {
      Variant value;
      zbReadTypedValue(aReader, aType, &value);
      return;
    }
    case tkInterface: {
      TzbIntf<IInterface> value;
      zbReadTypedValue(aReader, aType, &value);
      return;
    }
    case tkDynArray: {
      TzbDynArray value;
      zbReadTypedValue(aReader, aType, &value);
      return;
    }
    default: {
      // The other kinds in the table need no destructor and share this block; a new kind that owns
      // something needs its own case.
      alignas(16) uint8_t value[256] = {};
      zbReadTypedValue(aReader, aType, value);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static TDescriptors descriptors;
  if (aSize < 1) return 0;
  const uint8_t mode = aData[0];
  TzbMemoryStream stream;
  if (aSize > 1) stream.Write(aData + 1, static_cast<int32_t>(aSize - 1));
  stream.SetPosition(0);
  TzbIntf<TzbTaggedReader> reader(zbNew<TzbTaggedReader>(stream));
  // Only EReadError is caught, so any other exception leaves the function and the fuzzer reports
  // it.
  try {
    switch (mode % 4) {
      case 0: {
        TzbRoutingPath path;
        zbReadRoutingPath(*reader.Get(), path);
        break;
      }
      case 1: {
        Variant value;
        uint8_t flags = 0;
        zbReadVariant(flags, value, *reader.Get());
        break;
      }
      case 2:
        // The low two bits chose this case, so the rest picks the type: mode 50 gives 50 % 4 = 2
        // and 50 / 4 = 12, which is Ints. Quotients from 15 up wrap round, so 62 reads Int32 just
        // as 2 does.
        ReadTyped(*reader.Get(), *descriptors.All[(mode / 4) % std::size(descriptors.All)]);
        break;
      default: {
        TzbIntf<IzbErrorInfo> info;
        zbReadErrorInfo(*reader.Get(), info);
        break;
      }
    }
  } catch (const EReadError&) {
    // The reader's own refusal of a malformed message.
  }
  return 0;
}
