#include "remoting/zbrbVariantFiler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/remoting/zbrbRemotingTestSupport.h"

using namespace zbrbTest;

namespace {

std::vector<uint8_t> VariantBytes(const Variant& aValue, HRESULT aExpected = S_OK) {
  return Written([&](IzbWriter& aWriter) { EXPECT_EQ(zbWriteVariant(aValue, aWriter), aExpected); });
}

// Reads one variant from aBytes; the bytes must be used up on success.
HRESULT ReadBack(const std::vector<uint8_t>& aBytes, Variant& aValue, uint8_t& aFlags) {
  TReadFrom in(aBytes);
  const HRESULT result = zbReadVariant(aFlags, aValue, in.Reader());
  if (result == S_OK) EXPECT_EQ(in.Left(), 0);
  return result;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> aParts) {
  std::vector<uint8_t> all;
  for (const auto& part : aParts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<uint8_t> Int(int32_t aValue) {
  return Written([&](IzbWriter& aWriter) { aWriter.WriteInteger(aValue); });
}

std::vector<uint8_t> Binary(const std::vector<int32_t>& aValues) {
  return Written([&](IzbWriter& aWriter) {
    aWriter.WriteBinary(aValues.data(), static_cast<int32_t>(aValues.size() * 4));
  });
}

}  // namespace

TEST(VariantFiler, GoldenBytes) {
  EXPECT_EQ(VariantBytes(Variant()), (std::vector<uint8_t>{2, 0}));
  EXPECT_EQ(VariantBytes(Variant::Null()), (std::vector<uint8_t>{2, 1}));
  EXPECT_EQ(VariantBytes(Variant(int32_t{5})), (std::vector<uint8_t>{2, 3, 10, 4, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(VariantBytes(Variant::FromDecimal({1, 2, 3})), (std::vector<uint8_t>{2, 14, 10, 0, 0, 0, 0}));
  EXPECT_EQ(VariantBytes(Variant(true)), (std::vector<uint8_t>{2, 11, 10, 2, 0, 0, 0, 0xFF, 0xFF}));

  // A 2-D array of int32 [1..2, 0..2]: one 24-byte block.
  const TzbVarArrayBound bounds[] = {{1, 2}, {0, 2}};
  Variant ints = VarArrayCreateBounds(bounds, varInteger);
  for (size_t i = 0; i < 6; ++i) ints.ArrayData()[i * 4] = static_cast<uint8_t>(i + 1);
  const std::vector<uint8_t> array = VariantBytes(ints);
  std::vector<uint8_t> block(24);
  for (size_t i = 0; i < 6; ++i) block[i * 4] = static_cast<uint8_t>(i + 1);
  const std::vector<uint8_t> expected =
      Cat({Int(0x2003), Int(2), Binary({1, 0}), Binary({2, 2}), Int(24),
           Written([&](IzbWriter& aWriter) { aWriter.WriteBinary(block.data(), 24); })});
  EXPECT_EQ(array, expected);
  Variant back;
  uint8_t flags = 9;
  ASSERT_EQ(ReadBack(array, back, flags), S_OK);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(back.VarType(), varArray | varInteger);
  EXPECT_EQ(VarArrayLowBound(back, 1), 1);
  EXPECT_EQ(VarArrayHighBound(back, 2), 2);
  EXPECT_TRUE(std::equal(back.ArrayData().begin(), back.ArrayData().end(), block.begin()));

  // An array of variants goes element by element, last dimension fastest.
  Variant variants = VarArrayCreateBounds(bounds, varVariant);
  for (size_t i = 0; i < 6; ++i) (*variants.ArrayElements())[i] = Variant(int32_t(10 * i));
  std::vector<uint8_t> elements;
  for (int32_t i = 0; i < 6; ++i) {
    const auto one = VariantBytes(Variant(int32_t{10 * i}));
    elements.insert(elements.end(), one.begin(), one.end());
  }
  const std::vector<uint8_t> sent = VariantBytes(variants);
  EXPECT_EQ(sent, Cat({Int(0x200C), Int(2), Binary({1, 0}), Binary({2, 2}), elements}));
  ASSERT_EQ(ReadBack(sent, back, flags), S_OK);
  ASSERT_NE(back.ArrayElements(), nullptr);
  EXPECT_EQ((*back.ArrayElements())[4].AsInteger(), 40);
}

TEST(VariantFiler, ReferencesArriveAsValues) {
  int32_t slot = 5;
  const std::vector<uint8_t> byRef = VariantBytes(Variant::FromReference(varInteger, &slot));
  EXPECT_EQ(byRef[1], 3);
  EXPECT_EQ(byRef[0], 3);  // 0x4003 takes a 16-bit integer
  Variant back;
  uint8_t flags = 0;
  ASSERT_EQ(ReadBack(byRef, back, flags), S_OK);
  EXPECT_EQ(back.VarType(), varInteger);
  EXPECT_EQ(back.AsInteger(), 5);
  EXPECT_EQ(flags, zbVariantSentByReference);

  Variant text(u"hello");
  const std::vector<uint8_t> toVariant = VariantBytes(Variant::FromReference(varVariant, &text));
  EXPECT_EQ(toVariant, Cat({Int(0x400C), VariantBytes(text)}));
  ASSERT_EQ(ReadBack(toVariant, back, flags), S_OK);
  EXPECT_EQ(back.VarType(), varOleStr);
  EXPECT_EQ(back.AsWideString(), u"hello");
  EXPECT_EQ(flags, zbVariantSentByReference | zbVariantReferredToVariant);

  // Decimals arrive as zero; texts of each kind keep their kind.
  ASSERT_EQ(ReadBack(VariantBytes(Variant::FromDecimal({0, 0, 0, 0, 0, 0, 0, 0, 9})), back, flags), S_OK);
  EXPECT_EQ(back.DecimalBytes(), (std::array<uint8_t, 16>{}));
  ASSERT_EQ(ReadBack(VariantBytes(Variant("grüße")), back, flags), S_OK);
  EXPECT_EQ(back.VarType(), varUString);
  EXPECT_EQ(back.AsString(), "grüße");
  ASSERT_EQ(ReadBack(VariantBytes(Variant::FromAnsiString("abc")), back, flags), S_OK);
  EXPECT_EQ(back.VarType(), varString);
  EXPECT_EQ(back.AsString(), "abc");
}

TEST(VariantFiler, WhatCannotTravel) {
  auto object = TzbIntf<TFakeStub>(zbNew<TFakeStub>());
  // An interface needs the writer's marshalling; nil is the nil marker.
  EXPECT_EQ(VariantBytes(Variant::FromInterface(static_cast<IzbClassStub*>(object.Get()), varDispatch),
                         RPC_E_INVALID_PARAMETER),
            Int(9));
  EXPECT_EQ(VariantBytes(Variant::FromInterface(nullptr, varUnknown)), (std::vector<uint8_t>{2, 13, 13}));
  EXPECT_EQ(VariantBytes(Variant(TzbBcd()), RPC_E_INVALID_PARAMETER), Int(0x110));

  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<uint8_t> oneInt = Binary({1});
  const TCase cases[] = {
      {"type word above 16 bits", Int(0x10003)},
      {"negative type word", Int(-1)},
      {"type number above 21", Int(0x16)},
      {"a variant that is no reference", Int(12)},
      {"array without dimensions", Cat({Int(0x2003), Int(0)})},
      {"array of 65 dimensions", Cat({Int(0x2003), Int(65)})},
      {"array of a kind without elements", Cat({Int(0x2000), Int(1), Binary({0}), Binary({0}), Int(4), oneInt})},
      {"bounds that overflow", Cat({Int(0x2011), Int(3), Binary({INT32_MIN, INT32_MIN, INT32_MIN}),
                                    Binary({INT32_MAX, INT32_MAX, INT32_MAX}), Int(0)})},
      {"bounds beyond the message", Cat({Int(0x2003), Int(1), Binary({0}), Binary({100000}), Int(400004)})},
      {"high below low - 1", Cat({Int(0x2003), Int(1), Binary({5}), Binary({2}), Int(0)})},
      {"byte count other than the bounds", Cat({Int(0x2003), Int(1), Binary({0}), Binary({1}), Int(4), oneInt})},
      {"variants beyond the message", Cat({Int(0x200C), Int(1), Binary({0}), Binary({1000}), Int(0)})},
      {"element of another type", Cat({Int(0x2008), Int(1), Binary({0}), Binary({0}), VariantBytes(Variant(1))})},
  };
  for (const TCase& c : cases) {
    Variant back(int32_t{7});
    uint8_t flags = 0;
    TReadFrom in(c.bytes);
    EXPECT_EQ(zbReadVariant(flags, back, in.Reader()), RPC_E_INVALID_PARAMETER) << c.name;
  }
}

TEST(VariantFiler, AssignsIntoArguments) {
  // An array replaces the argument.
  const TzbVarArrayBound one[] = {{0, 1}};
  Variant target(int32_t{1});
  zbAssignVariant(VarArrayCreateBounds(one, varDouble), target);
  EXPECT_EQ(target.VarType(), varArray | varDouble);
  // Empty and Null.
  zbAssignVariant(Variant::Null(), target);
  EXPECT_TRUE(target.IsNull());
  // A BSTR into a referenced BSTR argument goes through the reference.
  std::u16string text = u"old";
  target = Variant::FromReference(varOleStr, &text);
  zbAssignVariant(Variant(u"new"), target);
  EXPECT_EQ(text, u"new");
  EXPECT_EQ(target.VarType(), varOleStr | varByRef);
  // An interface replaces the argument.
  auto object = TzbIntf<TFakeStub>(zbNew<TFakeStub>());
  IzbClassStub* intf = object.Get();
  zbAssignVariant(Variant::FromInterface(intf, varUnknown), target);
  EXPECT_EQ(target.VarType(), varUnknown);
  EXPECT_EQ(target.AsInterface(), static_cast<IInterface*>(intf));
  // A reference to a variant is followed.
  Variant inner(int16_t{3});
  target = Variant();
  zbAssignVariant(Variant::FromReference(varVariant, &inner), target);
  EXPECT_EQ(target.VarType(), varSmallint);
  // A number into a referenced argument: in the referenced kind, never wider.
  int16_t small = 0;
  target = Variant::FromReference(varSmallint, &small);
  zbAssignVariant(Variant(int32_t{300}), target);
  EXPECT_EQ(small, 300);
  // A text into a non-empty text argument takes that argument's kind.
  std::string ansi = "x";
  target = Variant::FromReference(varString, &ansi);
  zbAssignVariant(Variant("abc"), target);
  EXPECT_EQ(ansi, "abc");
  target = Variant(u"wide");
  zbAssignVariant(Variant("native"), target);
  EXPECT_EQ(target.VarType(), varOleStr);
  EXPECT_EQ(target.AsWideString(), u"native");
}

TEST(VariantFilerFuzz, RandomBytesNeverCrash) {
  // Mutations of valid messages and plain noise, with a fixed seed.
  std::mt19937 random(20240105);
  const TzbVarArrayBound bounds[] = {{1, 2}, {0, 2}};
  Variant variants = VarArrayCreateBounds(bounds, varVariant);
  (*variants.ArrayElements())[1] = Variant(u"text");
  (*variants.ArrayElements())[2] = VarArrayCreateBounds(bounds, varInteger);
  const std::vector<std::vector<uint8_t>> seeds = {VariantBytes(variants),
                                                   VariantBytes(VarArrayCreateBounds(bounds, varDouble)),
                                                   VariantBytes(Variant(u"abc")), VariantBytes(Variant(int64_t{9}))};
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> bytes = seeds[static_cast<size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (round % 5 == 0) bytes.resize(random() % (bytes.size() + 1));
    Variant back;
    uint8_t flags = 0;
    TReadFrom in(bytes);
    try {
      zbReadVariant(flags, back, in.Reader());
    } catch (const EReadError&) {
    }
  }
}

TEST(VariantFiler, DataAddressesReferToTheValue) {
  Variant empty;
  EXPECT_EQ(zbVariantDataAddress(empty), nullptr);
  // A reference made from the address reads and writes the value itself.
  Variant number(2.5);
  Variant ref = Variant::FromReference(varDouble, zbVariantDataAddress(number));
  zbAssignVariant(Variant(int32_t{4}), ref);
  EXPECT_EQ(number.AsDouble(), 4.0);
  Variant text(u"abc");
  const std::vector<uint8_t> sent = VariantBytes(Variant::FromReference(varOleStr, zbVariantDataAddress(text)));
  EXPECT_EQ(sent, Cat({Int(0x4008), Written([](IzbWriter& aWriter) { aWriter.WriteWideString(u"abc"); })}));
  auto object = TzbIntf<TFakeStub>(zbNew<TFakeStub>());
  Variant intf = Variant::FromInterface(static_cast<IzbClassStub*>(object.Get()), varUnknown);
  auto* held = static_cast<TzbIntf<IInterface>*>(zbVariantDataAddress(intf));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Get(), intf.AsInterface());
  // Kinds kept wider than their raw form give none.
  Variant small(int16_t{1});
  EXPECT_EQ(zbVariantDataAddress(small), nullptr);
}
