#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/zbllCipher.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "host/zbllCipherUtils.h"
#include "platform/zbVariant.h"
#include "tests/transport/zbTransportFuzzGenerator.h"
#include "tests/zbTestSupport.h"

// The golden wrapped keys below come from tests/foundation/cipher_model.py, a
// model written apart from this code; rerun it to regenerate them.

namespace {

const TzbCipherClass& Class() { return TzbBlowFishRC4::Class(); }

TzbKeyBytes Hex(const std::string& aHex) {
  TzbKeyBytes out;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(aHex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const TzbKeyBytes& aData) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const uint8_t b : aData) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Variant Blob(const TzbKeyBytes& aBytes) { return Variant(aBytes); }

// The model's fixed random stream: byte n is (29 n + 7) mod 256.
size_t gFixedPosition = 0;

void FixedRandom(void* aData, size_t aLen) {
  auto* p = static_cast<uint8_t*>(aData);
  for (size_t i = 0; i < aLen; ++i, ++gFixedPosition) p[i] = static_cast<uint8_t>(29 * gFixedPosition + 7);
}

TzbKeyBytes FixedStream(size_t aCount) {
  TzbKeyBytes out(aCount);
  for (size_t i = 0; i < aCount; ++i) out[i] = static_cast<uint8_t>(29 * i + 7);
  return out;
}

// Installs the fixed stream from its start while in scope.
class TFixedRandomScope {
 public:
  TFixedRandomScope() : fPrevious(zbSetCipherRandomSource(&FixedRandom)) { gFixedPosition = 0; }
  ~TFixedRandomScope() { zbSetCipherRandomSource(fPrevious); }

 private:
  TzbRandomSource fPrevious;
};

std::u16string Utf16Text() { return u"Tab\u00e4lle \u20ac"; }

TzbKeyBytes Utf16Bytes(const std::u16string& aText) {
  TzbKeyBytes out;
  for (const char16_t c : aText) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

struct TGolden {
  const char* Name;
  TzbKeyBytes (*Wrap)();
  const char* Wrapped;
  TzbKeyBytes (*Unwrap)(const TzbKeyBytes& aWrapped);
  TzbKeyBytes Expected;
};

const TGolden kGolden[] = {
    {"new 64-byte key under a password",
     [] { return zbNewKeyWithPassword(Class(), u"Vorlind", 64); },
     "060B426C6F77666973685243340A100000004764819EBBD8F5122F4C6986A3C0DDFA0A080000001734516E8BA8C5E20A4800000090"
     "594C9825FD4D66B78E16BD84E6699459A5589E2A0B43D7D754E299E880B44011EE4A5DEDAC7F9D89102EC043AA92129695B34589511C"
     "DB165C0265895231F9F55B3230AAE806850A080000009ECA927BE25D8218",
     [](const TzbKeyBytes& w) { return zbUnwrapWithPassword(u"Vorlind", Blob(w)); }, FixedStream(64)},
    {"UTF-16 string under a key",
     [] { return zbWrapStringWithKey(Class(), FixedStream(64), Utf16Text()); },
     "060B426C6F77666973685243340A100000000724415E7B98B5D2EF0C294663809DBA0A08000000D7F4112E4B6885A20A18000000DA"
     "58522E2820EFCFF349552455F4AD481D68B715FE985D150A080000000A98BF36099B801A",
     [](const TzbKeyBytes& w) { return Utf16Bytes(zbUnwrapStringWithKey(FixedStream(64), Blob(w))); },
     Utf16Bytes(Utf16Text())},
    {"nothing under the empty password, which is a single space",
     [] { return zbWrapBytesWithPassword(Class(), u"", {}); },
     "060B426C6F77666973685243340A100000000724415E7B98B5D2EF0C294663809DBA0A08000000D7F4112E4B6885A20A080000000C"
     "5CCFB51CA7690A0A08000000B4F65D37FD47D6C1",
     [](const TzbKeyBytes& w) { return zbUnwrapWithPassword(u" ", Blob(w)); }, {}},
    {"bytes under a password that is not ASCII (UTF-8)",
     [] {
       TzbKeyBytes data;
       for (uint8_t b = 100; b < 120; ++b) data.push_back(b);
       return zbWrapBytesWithPassword(Class(), u"p\u00e4ss \u20ac", data);
     },
     "060B426C6F77666973685243340A100000000724415E7B98B5D2EF0C294663809DBA0A08000000D7F4112E4B6885A20A2000000060"
     "AB727533A47EEF1AA015E824C61F8734EB51D082591027483EAE756C0F4B550A0800000007847304395A9352",
     [](const TzbKeyBytes& w) { return zbUnwrapWithPassword(u"p\u00e4ss \u20ac", Blob(w)); },
     Hex("6465666768696A6B6C6D6E6F7071727374757677")},
};

TEST(KeyWrap, WrapsAsTheModelDoesAndUnwrapsTheModelsBytes) {
  for (const TGolden& g : kGolden) {
    SCOPED_TRACE(g.Name);
    TzbKeyBytes wrapped;
    {
      TFixedRandomScope fixed;
      wrapped = g.Wrap();
    }
    EXPECT_EQ(ToHex(wrapped), g.Wrapped);
    EXPECT_EQ(g.Unwrap(Hex(g.Wrapped)), g.Expected);
  }
}

TEST(KeyWrap, AWrapped64ByteKeyIsFiveValues) {
  const TzbKeyBytes wrapped = zbNewKeyWithPassword(Class(), u"secret", 64);
  TzbBytesStream stream(wrapped);
  TzbReader reader(stream);
  ASSERT_EQ(reader.NextValue(), vaString);
  EXPECT_EQ(reader.ReadString(), "BlowfishRC4");
  for (const size_t size : {16, 8, 72, 8}) {
    ASSERT_EQ(reader.NextValue(), vaBinary);
    EXPECT_EQ(reader.ReadBytes().size(), size);
  }
  EXPECT_EQ(reader.Position(), static_cast<int32_t>(wrapped.size()));
}

TEST(KeyWrap, PasswordsAndKeysDecideWhatUnwraps) {
  TzbKeyBytes key(64);
  Class().GenerateRandom(key.data(), key.size());
  const TzbKeyBytes first = zbWrapBytesWithPassword(Class(), u"Vorlind", key);
  const TzbKeyBytes second = zbWrapBytesWithPassword(Class(), u"Vorlind", key);
  EXPECT_NE(first, second);  // new salt and IV each time
  std::string name = "stale";
  EXPECT_EQ(zbUnwrapWithPassword(u"Vorlind", Blob(first), &name), key);
  EXPECT_EQ(name, "BlowfishRC4");
  EXPECT_EQ(zbUnwrapWithPassword(u"Vorlind", Blob(second)), key);
  EXPECT_TRUE(zbUnwrapWithPassword(u"vorlind", Blob(first), &name).empty());
  EXPECT_EQ(name, "BlowfishRC4");
  EXPECT_TRUE(zbUnwrapWithKey(key, Blob(first)).empty());

  // The empty password and a single space are one password.
  const TzbKeyBytes underEmpty = zbWrapBytesWithPassword(Class(), u"", key);
  EXPECT_EQ(zbUnwrapWithPassword(u" ", Blob(underEmpty)), key);
  EXPECT_EQ(zbUnwrapWithPassword(u"", Blob(zbWrapBytesWithPassword(Class(), u" ", key))), key);
  EXPECT_TRUE(zbUnwrapWithPassword(u"  ", Blob(underEmpty)).empty());

  // Keys wrap under keys; an empty key is a key like any other.
  const TzbKeyBytes wrappedKey = zbNewKeyWithKey(Class(), key, 64);
  const TzbKeyBytes newKey = zbUnwrapWithKey(key, Blob(wrappedKey));
  EXPECT_EQ(newKey.size(), 64u);
  EXPECT_NE(newKey, key);
  TzbKeyBytes otherKey = key;
  otherKey[63] ^= 1;
  EXPECT_TRUE(zbUnwrapWithKey(otherKey, Blob(wrappedKey)).empty());
  EXPECT_EQ(zbUnwrapWithKey({}, Blob(zbWrapBytesWithKey(Class(), {}, key))), key);
  EXPECT_EQ(zbUnwrapStringWithKey(key, Blob(zbWrapStringWithKey(Class(), key, u""))), u"");

  // Sizes that are no whole number of blocks are the cipher's to refuse.
  EXPECT_EQ(zbErrorCodeOf([] { zbNewKeyWithPassword(Class(), u"x", 60); }), zbErr::InvalidParameter);
}

TEST(KeyWrap, NothingToUnwrapGivesEmptyAndNoName) {
  const TzbKeyBytes key(64, 1);
  for (const Variant& v : {Variant(), Variant::Null(), Variant(TzbKeyBytes{})}) {
    std::string name = "stale";
    EXPECT_TRUE(zbUnwrapWithKey(key, v, &name).empty());
    EXPECT_EQ(name, "");
    name = "stale";
    EXPECT_TRUE(zbUnwrapWithPassword(u"x", v, &name).empty());
    EXPECT_EQ(name, "");
    EXPECT_EQ(zbUnwrapStringWithKey(key, v, &name), u"");
  }
  std::string name = "stale";
  EXPECT_TRUE(zbUnwrapBytes(key.data(), key.size(), nullptr, 0, &name).empty());
  EXPECT_EQ(name, "");
}

// Rewrites value aIndex (0 = the name) of a wrapped key.
TzbKeyBytes Rewrite(const TzbKeyBytes& aWrapped, int aIndex, const TzbKeyBytes& aValue) {
  TzbBytesStream in(aWrapped);
  TzbReader reader(in);
  TzbBytesStream out;
  {
    TzbWriter writer(out);
    std::string name = reader.ReadString();
    if (aIndex == 0) name.assign(aValue.begin(), aValue.end());
    writer.WriteAnsiString(name);
    for (int i = 1; i <= 4; ++i) {
      const TzbKeyBytes value = reader.ReadBytes();
      writer.WriteBytes(i == aIndex ? aValue : value);
    }
  }
  return out.Bytes();
}

TEST(KeyWrap, AnUnknownAlgorithmUnwrapsToEmptyAndIsNamed) {
  const TzbKeyBytes key(64, 7);
  const TzbKeyBytes wrapped = zbWrapBytesWithKey(Class(), key, key);
  const std::string unknown = "Rot13Twice";
  std::string name;
  EXPECT_TRUE(zbUnwrapWithKey(key, Blob(Rewrite(wrapped, 0, TzbKeyBytes(unknown.begin(), unknown.end()))), &name)
                  .empty());
  EXPECT_EQ(name, unknown);
}

TEST(KeyWrap, LengthsThatDoNotFitAreACodedError) {
  const TzbKeyBytes key(64, 7);
  const TzbKeyBytes wrapped = zbWrapBytesWithKey(Class(), key, key);
  const struct {
    int Index;
    size_t Size;
  } kCases[] = {{2, 7}, {2, 16}, {3, 71}, {3, 4}, {4, 0}, {4, 9}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "value " << c.Index << " of " << c.Size << " bytes");
    const TzbKeyBytes bad = Rewrite(wrapped, c.Index, TzbKeyBytes(c.Size, 0x5A));
    EXPECT_EQ(zbErrorCodeOf([&] { zbUnwrapWithKey(key, Blob(bad)); }), zbErr::IncompatibleStream);
  }
  // A string whose bytes are odd in number.
  const TzbKeyBytes odd = zbWrapBytesWithKey(Class(), key, {'a', 0, 'b'});
  EXPECT_EQ(zbErrorCodeOf([&] { zbUnwrapStringWithKey(key, Blob(odd)); }), zbErr::IncompatibleStream);
  // Cut anywhere inside its values.
  for (size_t len = 1; len < wrapped.size(); ++len) {
    SCOPED_TRACE(len);
    const uint32_t code = zbErrorCodeOf([&] { zbUnwrapBytes(key.data(), key.size(), wrapped.data(), len); });
    EXPECT_EQ(code, zbErr::IncompatibleStream);
  }
}

// Damaged wrapped keys, favouring the bytes the reader decides on: tags,
// lengths that lie, cuts, and single flipped bits in the enciphered part.
TEST(KeyWrapFuzz, DamagedKeysUnwrapToEmptyOrACodedError) {
  const TzbKeyBytes key(64, 0x33);
  TzbKeyBytes data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5);
  const TzbKeyBytes wrapped = zbWrapBytesWithKey(Class(), key, data);
  // Offsets of the five values' tags.
  const size_t kTags[] = {0, 13, 34, 47, 124};
  static const uint32_t kLengths[] = {0, 1, 7, 8, 9, 16, 72, 200, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  TGenerator gen(20261218);
  int empty = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    TzbKeyBytes input = wrapped;
    const uint32_t edits = 1 + gen.Below(3);
    for (uint32_t e = 0; e < edits && !input.empty(); ++e) {
      switch (gen.Below(6)) {
        case 0: input[gen.Below(static_cast<uint32_t>(input.size()))] ^= static_cast<uint8_t>(1u << gen.Below(8)); break;
        case 1: input[gen.Pick(kTags) % input.size()] = static_cast<uint8_t>(gen.Below(22)); break;
        case 2: {  // a 32-bit length that lies
          const size_t at = gen.Pick(kTags) + 1;
          const uint32_t len = gen.Pick(kLengths);
          if (at + 4 <= input.size()) std::memcpy(&input[at], &len, 4);
          break;
        }
        case 3: input.resize(gen.Below(static_cast<uint32_t>(input.size()))); break;
        case 4: input.insert(input.begin() + gen.Below(static_cast<uint32_t>(input.size())), static_cast<uint8_t>(gen.Next())); break;
        default: input[1] = static_cast<uint8_t>(gen.Below(256)); break;  // the name's length
      }
    }
    try {
      const TzbKeyBytes result = zbUnwrapBytes(key.data(), key.size(), input.data(), input.size());
      if (result.empty())
        ++empty;
      else
        EXPECT_EQ(result, data) << "round " << round;
    } catch (const EzbBaseException& e) {
      EXPECT_NE(e.GetErrorCode(), 0u) << "round " << round;
      ++refused;
    }
  }
  // Both outcomes were reached, so the generator did test both paths.
  EXPECT_GT(empty, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
