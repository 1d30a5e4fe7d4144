#include "remoting/zbrbTypeFiler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "remoting/zbrbClassFactoryRegistry.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrbVariantFiler.h"
#include "tests/remoting/zbrbRemotingTestSupport.h"

using namespace zbrbTest;

namespace {

TzbTypeInfo Kind(TzbTypeKind aKind) {
  TzbTypeInfo info;
  info.tiKind = aKind;
  return info;
}

TzbTypeInfo Ordinal(TzbOrdType aType) {
  TzbTypeInfo info = Kind(tkInteger);
  info.tiOrdType = aType;
  return info;
}

TzbTypeInfo Float(TzbFloatType aType) {
  TzbTypeInfo info = Kind(tkFloat);
  info.tiFloatType = aType;
  return info;
}

TzbTypeInfo ShortString(uint8_t aMaxLength) {
  TzbTypeInfo info = Kind(tkString);
  info.tiMaxLength = aMaxLength;
  return info;
}

TzbTypeInfo Array(const TzbTypeInfo* aElement, size_t aSize) {
  TzbTypeInfo info = Kind(tkDynArray);
  info.tiElement = aElement;
  info.tiElementSize = aSize;
  return info;
}

const TzbTypeInfo kInt32 = Ordinal(otSLong);
const TzbTypeInfo kUString = Kind(tkUString);
const TzbTypeInfo kLString = Kind(tkLString);

std::vector<uint8_t> TypedBytes(const TzbTypeInfo& aType, const void* aValue, HRESULT aExpected = S_OK) {
  return Written([&](IzbWriter& aWriter) { EXPECT_EQ(zbWriteTypedValue(aWriter, aType, aValue), aExpected); });
}

std::vector<uint8_t> Int64Bytes(int64_t aValue) {
  return Written([&](IzbWriter& aWriter) { aWriter.WriteInteger(aValue); });
}

// Travels by value: a class with one integer of state.
class TCounter : public TzbInterfacedObject, public IzbRemoteableClass {
 public:
  static constexpr TGUID ClassID{"{6E1F7A52-3B0D-4C8E-9F21-A4D5C7B8E903}"};
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbRemoteableClass, IzbClass>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT GetClassID(TGUID& aClassID) override {
    aClassID = ClassID;
    return S_OK;
  }
  HRESULT WriteState(IzbWriter* aWriter) override {
    aWriter->WriteInteger(fValue);
    return S_OK;
  }
  HRESULT ReadState(IzbReader* aReader) override {
    fValue = aReader->ReadInteger();
    return S_OK;
  }
  int32_t fValue = 0;
};

class TCounterFactory : public TzbInterfacedObject, public IzbClassFactory {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbClassFactory>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT CreateInstance(IInterface*, const TGUID& aInterfaceID, void** aInterface) override {
    TzbIntf<TCounter> made(zbNew<TCounter>());
    return made->QueryInterface(aInterfaceID, aInterface);
  }
};

}  // namespace

TEST(TypeFiler, GoldenBytes) {
  // A currency of 1.5 is its scaled integer.
  const int64_t currency = 15000;
  EXPECT_EQ(TypedBytes(Float(ftCurr), &currency), Int64Bytes(15000));
  // An empty dynamic array of texts is the nil marker.
  const TzbTypeInfo texts = Array(&kUString, sizeof(std::u16string));
  TzbDynArray none;
  EXPECT_EQ(TypedBytes(texts, &none), std::vector<uint8_t>{13});
  // Three int32s are the count and one 12-byte binary.
  const TzbTypeInfo ints = Array(&kInt32, 4);
  TzbDynArray three;
  three.Reset(ints, 3);
  for (int32_t i = 0; i < 3; ++i) *static_cast<int32_t*>(three.Element(static_cast<size_t>(i))) = i + 7;
  const std::vector<uint8_t> threeBytes = TypedBytes(ints, &three);
  const std::vector<uint8_t> expected = {2, 3, 10, 12, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0};
  EXPECT_EQ(threeBytes, expected);
  TReadFrom in(threeBytes);
  TzbDynArray back;
  ASSERT_EQ(zbReadTypedValue(in.Reader(), ints, &back), S_OK);
  ASSERT_EQ(back.Count(), 3u);
  EXPECT_EQ(*static_cast<int32_t*>(back.Element(2)), 9);
  // Records other than a GUID cannot travel.
  TzbTypeInfo record = Kind(tkRecord);
  record.tiName = "TPoint";
  const TGUID guid = Guid(3);
  EXPECT_TRUE(TypedBytes(record, &guid, RPC_E_INVALID_PARAMETER).empty());
  record.tiName = "TGUID";
  EXPECT_EQ(TypedBytes(record, &guid).size(), 21u);
}

TEST(TypeFiler, ValuesRoundTripByKind) {
  // Each kind over its own storage, written, read back and compared by bytes
  // written again.
  struct TCase {
    TzbTypeInfo type;
    std::vector<uint8_t> storage;
  };
  auto bytesOf = [](auto aValue) {
    std::vector<uint8_t> bytes(sizeof aValue);
    std::memcpy(bytes.data(), &aValue, sizeof aValue);
    return bytes;
  };
  TzbTypeInfo setElement = Kind(tkEnumeration);
  setElement.tiMinValue = 0;
  setElement.tiMaxValue = 20;
  TzbTypeInfo set = Kind(tkSet);
  set.tiSetElement = &setElement;
  TCase cases[] = {
      {Ordinal(otSByte), bytesOf(int8_t{-5})},
      {Ordinal(otUByte), bytesOf(uint8_t{250})},
      {Ordinal(otSWord), bytesOf(int16_t{-30000})},
      {Ordinal(otUWord), bytesOf(uint16_t{60000})},
      {Ordinal(otSLong), bytesOf(int32_t{-2000000000})},
      {Ordinal(otULong), bytesOf(uint32_t{4000000000u})},
      {Kind(tkChar), bytesOf('x')},
      {Kind(tkWChar), bytesOf(u'\u00e9')},
      {Float(ftSingle), bytesOf(1.25f)},
      {Float(ftDouble), bytesOf(-2.5)},
      {Float(ftExtended), bytesOf(1e300)},
      {Float(ftComp), bytesOf(int64_t{1} << 60)},
      {Kind(tkInt64), bytesOf(int64_t{-1} << 50)},
      {set, std::vector<uint8_t>{0x81, 0x02, 0x10}},
  };
  for (TCase& c : cases) {
    const std::vector<uint8_t> sent = TypedBytes(c.type, c.storage.data());
    TReadFrom in(sent);
    std::vector<uint8_t> back(c.storage.size(), 0xEE);
    ASSERT_EQ(zbReadTypedValue(in.Reader(), c.type, back.data()), S_OK);
    EXPECT_EQ(back, c.storage) << int(c.type.tiKind);
    std::vector<uint8_t> copy(c.storage.size());
    ASSERT_EQ(zbCopyTypedValue(c.type, c.storage.data(), copy.data()), S_OK);
    EXPECT_EQ(copy, c.storage);
  }
  EXPECT_EQ(zbSetSize(set), 3u);

  // Managed values.
  const std::u16string wide = u"wide text";
  std::u16string wideBack;
  TReadFrom w(TypedBytes(kUString, &wide));
  ASSERT_EQ(zbReadTypedValue(w.Reader(), kUString, &wideBack), S_OK);
  EXPECT_EQ(wideBack, wide);
  const std::string ansi = "ansi";
  std::string ansiBack;
  TReadFrom a(TypedBytes(kLString, &ansi));
  ASSERT_EQ(zbReadTypedValue(a.Reader(), kLString, &ansiBack), S_OK);
  EXPECT_EQ(ansiBack, ansi);
  const Variant variant(int64_t{77});
  Variant variantBack;
  TReadFrom v(TypedBytes(Kind(tkVariant), &variant));
  ASSERT_EQ(zbReadTypedValue(v.Reader(), Kind(tkVariant), &variantBack), S_OK);
  EXPECT_EQ(variantBack.AsInt64(), 77);

  // An array of texts goes element by element; a copy is a value of its own.
  const TzbTypeInfo texts = Array(&kUString, sizeof(std::u16string));
  TzbDynArray list;
  list.Reset(texts, 2);
  *static_cast<std::u16string*>(list.Element(0)) = u"a";
  *static_cast<std::u16string*>(list.Element(1)) = u"bc";
  TReadFrom t(TypedBytes(texts, &list));
  TzbDynArray listBack;
  ASSERT_EQ(zbReadTypedValue(t.Reader(), texts, &listBack), S_OK);
  ASSERT_EQ(listBack.Count(), 2u);
  EXPECT_EQ(*static_cast<std::u16string*>(listBack.Element(1)), u"bc");
  TzbDynArray copied;
  ASSERT_EQ(zbCopyTypedValue(texts, &list, &copied), S_OK);
  *static_cast<std::u16string*>(list.Element(1)) = u"changed";
  EXPECT_EQ(*static_cast<std::u16string*>(copied.Element(1)), u"bc");
}

TEST(TypeFiler, ShortStringsKeepTheirLimit) {
  const TzbTypeInfo ten = ShortString(10);
  const std::u16string eleven = u"abcdefghijk";
  const std::vector<uint8_t> sent = Written([&](IzbWriter& aWriter) { aWriter.WriteString(eleven); });
  uint8_t storage[11] = {};
  TReadFrom in(sent);
  EXPECT_EQ(zbReadTypedValue(in.Reader(), ten, storage), RPC_E_INVALID_PARAMETER);
  const std::vector<uint8_t> fits = Written([&](IzbWriter& aWriter) { aWriter.WriteString(u"abcdefghij"); });
  TReadFrom ok(fits);
  ASSERT_EQ(zbReadTypedValue(ok.Reader(), ten, storage), S_OK);
  EXPECT_EQ(storage[0], 10);
  EXPECT_EQ(TypedBytes(ten, storage), fits);
}

TEST(TypeFiler, InterfacesTravelByValueOrNeedMarshalling) {
  TzbIntf<IzbClassFactoryControl> control;
  ASSERT_EQ(zbGetClassFactoryRegistry()->RegisterClassFactory(
                TCounter::ClassID, TzbIntf<IzbClassFactory>(zbNew<TCounterFactory>()).Get(), control),
            S_OK);
  TzbTypeInfo type = Kind(tkInterface);
  type.tiInterfaceID = IzbRemoteableClass::IID;
  TzbIntf<TCounter> counter(zbNew<TCounter>());
  counter->fValue = 42;
  const TzbIntf<IInterface> value(static_cast<IzbRemoteableClass*>(counter.Get()));
  TReadFrom in(TypedBytes(type, &value));
  TzbIntf<IInterface> back;
  ASSERT_EQ(zbReadTypedValue(in.Reader(), type, &back), S_OK);
  ASSERT_TRUE(back);
  EXPECT_NE(back.Get(), value.Get());
  ASSERT_NE(dynamic_cast<TCounter*>(back.Get()), nullptr);
  EXPECT_EQ(dynamic_cast<TCounter*>(back.Get())->fValue, 42);
  // Nil is the nil marker; any other object needs the writer's marshalling.
  const TzbIntf<IInterface> nil;
  EXPECT_EQ(TypedBytes(type, &nil), std::vector<uint8_t>{13});
  TzbIntf<TFakeStub> stub(zbNew<TFakeStub>());
  const TzbIntf<IInterface> other(static_cast<IzbClassStub*>(stub.Get()));
  EXPECT_TRUE(TypedBytes(type, &other, RPC_E_INVALID_PARAMETER).empty());
  // A class nobody registered is the activator's refusal.
  const std::vector<uint8_t> unknownClass = Written([](IzbWriter& aWriter) {
    aWriter.WriteBoolean(true);
    aWriter.WriteGuid(Guid(0xDEAD));
  });
  TReadFrom u(unknownClass);
  EXPECT_EQ(zbReadTypedValue(u.Reader(), type, &back), CO_E_OBJNOTREG);
  EXPECT_FALSE(back);
}

TEST(TypeFiler, DynamicArrayCountsAreCheckedBeforeSizing) {
  const TzbTypeInfo ints = Array(&kInt32, 4);
  const TzbTypeInfo texts = Array(&kUString, sizeof(std::u16string));
  const TzbTypeInfo noDescriptor = Array(nullptr, 4);
  const TzbTypeInfo wrongSize = Array(&kUString, 4);
  TzbTypeInfo guid = Kind(tkRecord);
  guid.tiName = "TGUID";
  const TzbTypeInfo shortGuids = Array(&guid, 8);
  struct TCase {
    const char* name;
    const TzbTypeInfo* type;
    std::vector<uint8_t> bytes;
  };
  const TCase cases[] = {
      {"two billion int32s", &ints, {4, 0, 0, 0, 0x7F, 10, 0, 0, 0, 0}},
      {"negative count", &ints, {2, 0xFF}},
      {"a million texts in a few bytes", &texts, {4, 0x40, 0x42, 0x0F, 0, 1, 0}},
      {"element without descriptor", &noDescriptor, {2, 1, 10, 4, 0, 0, 0, 1, 0, 0, 0}},
      {"element size other than its storage", &wrongSize, {2, 0}},
      {"GUIDs in 8-byte elements", &shortGuids, {2, 1, 1, 10, 16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                 13, 14, 15, 16, 0}},
  };
  for (const TCase& c : cases) {
    TReadFrom in(c.bytes);
    TzbDynArray array;
    EXPECT_EQ(zbReadTypedValue(in.Reader(), *c.type, &array), RPC_E_INVALID_PARAMETER) << c.name;
    EXPECT_TRUE(array.Empty()) << c.name;
  }
  // Kinds that never travel.
  for (TzbTypeKind kind : {tkClass, tkMethod, tkArray, tkClassRef, tkPointer, tkProcedure, tkUnknown}) {
    int64_t storage = 0;
    EXPECT_TRUE(TypedBytes(Kind(kind), &storage, RPC_E_INVALID_PARAMETER).empty());
    TReadFrom in({2, 0});
    EXPECT_EQ(zbReadTypedValue(in.Reader(), Kind(kind), &storage), RPC_E_INVALID_PARAMETER);
  }
}

TEST(ErrorInfoFiler, RoundTripAndNil) {
  EXPECT_EQ(Written([](IzbWriter& aWriter) { EXPECT_EQ(zbWriteErrorInfo(aWriter, nullptr), S_OK); }),
            std::vector<uint8_t>{13});
  TzbIntf<IzbCreateErrorInfo> made;
  ASSERT_EQ(zbCreateErrorInfo(made), S_OK);
  made->SetGUID(Guid(0x42));
  made->SetSource(u"Server");
  made->SetDescription(u"Table is locked");
  made->SetHelpContext(7);
  const TzbIntf<IzbErrorInfo> info = made.Query<IzbErrorInfo>();
  ASSERT_TRUE(info);
  const std::vector<uint8_t> bytes =
      Written([&](IzbWriter& aWriter) { EXPECT_EQ(zbWriteErrorInfo(aWriter, info.Get()), S_OK); });
  TReadFrom in(bytes);
  TzbIntf<IzbErrorInfo> back;
  ASSERT_EQ(zbReadErrorInfo(in.Reader(), back), S_OK);
  ASSERT_TRUE(back);
  TGUID guid;
  std::u16string text;
  uint32_t context = 0;
  back->GetGUID(guid);
  EXPECT_EQ(guid, Guid(0x42));
  back->GetDescription(text);
  EXPECT_EQ(text, u"Table is locked");
  back->GetHelpFile(text);
  EXPECT_EQ(text, u"");
  back->GetHelpContext(context);
  EXPECT_EQ(context, 7u);
  TReadFrom nil({13});
  ASSERT_EQ(zbReadErrorInfo(nil.Reader(), back), S_OK);
  EXPECT_FALSE(back);

  // The thread's error object is taken once.
  zbSetErrorInfo(info.Get());
  TzbIntf<IzbErrorInfo> taken;
  EXPECT_EQ(zbGetErrorInfo(taken), S_OK);
  EXPECT_EQ(taken, info);
  EXPECT_EQ(zbGetErrorInfo(taken), S_FALSE);
  EXPECT_FALSE(taken);
}

TEST(TypeFilerFuzz, RandomBytesNeverCrash) {
  std::mt19937 random(20240106);
  const TzbTypeInfo ints = Array(&kInt32, 4);
  const TzbTypeInfo texts = Array(&kUString, sizeof(std::u16string));
  const TzbTypeInfo nested = Array(&texts, sizeof(TzbDynArray));
  TzbTypeInfo intf = Kind(tkInterface);
  intf.tiInterfaceID = IzbRemoteableClass::IID;
  TzbTypeInfo guid = Kind(tkRecord);
  guid.tiName = "TGUID";
  const TzbTypeInfo* types[] = {&ints, &texts, &nested, &intf, &guid, &kLString};
  TzbDynArray list;
  list.Reset(texts, 2);
  *static_cast<std::u16string*>(list.Element(1)) = u"x";
  const std::vector<uint8_t> seed = TypedBytes(texts, &list);
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> bytes = seed;
    for (int e = 0; e < 3; ++e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (round % 4 == 0) bytes.resize(random() % (bytes.size() + 1));
    const TzbTypeInfo& type = *types[static_cast<size_t>(round) % std::size(types)];
    TReadFrom in(bytes);
    alignas(16) uint8_t storage[64] = {};
    // Construct the managed storage of the kind first, and free it after.
    TzbDynArray array;
    std::u16string wide;
    std::string ansi;
    TzbIntf<IInterface> object;
    void* target = type.tiKind == tkDynArray    ? static_cast<void*>(&array)
                   : type.tiKind == tkInterface ? static_cast<void*>(&object)
                   : type.tiKind == tkLString   ? static_cast<void*>(&ansi)
                                                : static_cast<void*>(storage);
    (void)wide;
    try {
      zbReadTypedValue(in.Reader(), type, target);
    } catch (const EReadError&) {
    }
  }
}

TEST(ErrorInfoFilerFuzz, RandomBytesNeverCrash) {
  std::mt19937 random(20240107);
  TzbIntf<IzbCreateErrorInfo> made;
  zbCreateErrorInfo(made);
  made->SetSource(u"source");
  made->SetDescription(u"description");
  const TzbIntf<IzbErrorInfo> info = made.Query<IzbErrorInfo>();
  const std::vector<uint8_t> seed = Written([&](IzbWriter& aWriter) { zbWriteErrorInfo(aWriter, info.Get()); });
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> bytes = seed;
    for (int e = 0; e < 3; ++e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (round % 4 == 0) bytes.resize(random() % (bytes.size() + 1));
    TReadFrom in(bytes);
    TzbIntf<IzbErrorInfo> back;
    try {
      zbReadErrorInfo(in.Reader(), back);
    } catch (const EReadError&) {
    }
  }
}
