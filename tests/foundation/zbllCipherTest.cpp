/*
 * Checks the ciphers in layers: the Blowfish tables, single Blowfish blocks, the RC4 key stream,
 * then TzbBlowFishRC4 with its chaining, check values, key derivation and alternative mode. Hex
 * turns the digit strings of the vectors into buffers and ToHex turns results back, so a failed
 * comparison prints readable digits. A chained message follows a fixed order: set an IV, encode or
 * decode in one or more calls, then ask Final for the check value. The last tests put fake classes
 * into the registries of TzbBaseCipher, which outlive a single test, so each test takes its own
 * classes out again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/zbllCipher.h"
#include "platform/zbStringList.h"

// The engine-order vectors below come from tests/foundation/cipher_model.py,
// a model written apart from this code; rerun it to regenerate them.

namespace {

using TBytes = std::vector<uint8_t>;

// Two digits make one byte, so "4EF9" gives 4E, F9. Testing i + 1 < size, not i < size - 1, keeps
// the empty string from wrapping the unsigned length; it yields an empty buffer. A last unpaired
// digit is dropped.
TBytes Hex(const std::string& aHex) {
  TBytes out;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(aHex.substr(i, 2), nullptr, 16)));
  return out;
}

// The digits are upper case because the results are compared as strings with the upper-case
// vectors.
std::string ToHex(const void* aData, size_t aLen) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < aLen; ++i) {
    const uint8_t b = static_cast<const uint8_t*>(aData)[i];
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string ToHex(const TBytes& aData) { return ToHex(aData.data(), aData.size()); }

std::string Str(const TBytes& aBytes) { return std::string(aBytes.begin(), aBytes.end()); }

// --- Tables -------------------------------------------------------------------

// pi = 16 atan(1/5) - 4 atan(1/239) in fixed point: limb 0 holds the integer
// part, the rest the fraction, most significant first.
class TFixed {
 public:
  // An fFirst equal to the limb count is the mark for zero, so a new number starts out as zero.
  explicit TFixed(size_t aLimbs) : fLimbs(aLimbs, 0), fFirst(aLimbs) {}

  void SetInteger(uint32_t aValue) {
    std::fill(fLimbs.begin(), fLimbs.end(), 0);
    fLimbs[0] = aValue;
    fFirst = aValue == 0 ? fLimbs.size() : 0;
  }
  bool IsZero() const { return fFirst == fLimbs.size(); }
  // Leading zero limbs are skipped: the series' terms shrink fast.
  void DivideBy(uint32_t aDivisor) {
    // Long division in base 2^32, from the top limb down. The rest stays below the divisor, so
    // each quotient fits 32 bits. For 16 / 5, limb 0 becomes 3 with rest 1, and the next limb is
    // 2^32 / 5 = 0x33333333. The final rest is dropped, so the result is rounded down.
    uint64_t rest = 0;
    for (size_t i = fFirst; i < fLimbs.size(); ++i) {
      const uint64_t cur = rest << 32 | fLimbs[i];
      fLimbs[i] = static_cast<uint32_t>(cur / aDivisor);
      rest = cur % aDivisor;
    }
    while (fFirst < fLimbs.size() && fLimbs[fFirst] == 0) ++fFirst;
  }
  // Adds or subtracts in place, from the last limb up. Both numbers must have the same limb count,
  // as the other's limbs are read by this one's index.
  void Add(const TFixed& aOther, bool aSubtract) {
    int64_t carry = 0;
    // The sum may have nonzero limbs above the old fFirst, so the mark goes back to the start,
    // where its rule holds for whatever the sum turns out to be.
    fFirst = 0;
    for (size_t i = fLimbs.size(); i-- > 0;) {
      int64_t v = int64_t(fLimbs[i]) + (aSubtract ? -int64_t(aOther.fLimbs[i]) : int64_t(aOther.fLimbs[i])) + carry;
      // The carry is -1, 0 or 1. A negative v borrows one from the next limb, and the cast below
      // adds the 2^32: 0 - 1 stores 0xFFFFFFFF and carries -1.
      carry = v < 0 ? -1 : (v >> 32);
      fLimbs[i] = static_cast<uint32_t>(v);
    }
  }
  uint32_t Limb(size_t aIndex) const { return fLimbs[aIndex]; }

 private:
  std::vector<uint32_t> fLimbs;
  size_t fFirst;  // limbs before it are zero
};

// aFactor * atan(1/aX)
TFixed ArcTanInverse(uint32_t aFactor, uint32_t aX, size_t aLimbs) {
  // Sums the series 1/x - 1/(3x^3) + 1/(5x^5) - ..., times aFactor. In each round power holds
  // aFactor / aX^k and term is that divided by k. For 16 and 5 the first terms are 3.2 and -0.128
  // / 3, which gives about 3.157.
  TFixed sum(aLimbs), power(aLimbs), term(aLimbs);
  power.SetInteger(aFactor);
  power.DivideBy(aX);
  // The loop ends when power has shrunk below the last limb, since later terms could add nothing.
  // Dividing by aX * aX moves k on by two, and odd n marks the subtracted terms.
  for (uint32_t k = 1, n = 0; !power.IsZero(); k += 2, ++n) {
    term = power;
    term.DivideBy(k);
    sum.Add(term, n % 2 == 1);
    power.DivideBy(aX * aX);
  }
  return sum;
}

TEST(BlowfishTables, AreTheHexDigitsOfPi) {
  constexpr size_t kWords = 18 + 4 * 256;
  // Each division rounds down, and for 1/5 about 7200 terms pile up such errors in the lowest
  // limb. The three guard limbs take them up, so the 1042 compared words stay exact.
  constexpr size_t kLimbs = 1 + kWords + 3;  // integer, fraction, guard
  TFixed pi = ArcTanInverse(16, 5, kLimbs);
  pi.Add(ArcTanInverse(4, 239, kLimbs), true);
  ASSERT_EQ(pi.Limb(0), 3u);
  // The tables run on through the fraction without a gap: P takes limbs 1 to 18, the first S box
  // starts at limb 19, and the last entry of the fourth is limb 1 + 18 + 768 + 255 = 1042. Limbs
  // 1043 to 1045 are the guard and are not compared. ASSERT stops at the first wrong word.
  for (size_t i = 0; i < 18; ++i) ASSERT_EQ(zbBlowfishInitialP[i], pi.Limb(1 + i)) << "P " << i;
  for (size_t b = 0; b < 4; ++b)
    for (size_t i = 0; i < 256; ++i)
      ASSERT_EQ(zbBlowfishInitialS[b][i], pi.Limb(1 + 18 + 256 * b + i)) << "S" << b + 1 << " " << i;
}

// --- Blowfish -----------------------------------------------------------------

struct TBlockVector {
  // All three fields are hex digits. Plain and Cipher hold one 8-byte block, while the key may
  // have any length, even none.
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// The published ECB vectors: they check tables, rounds and key schedule.
const TBlockVector kPublishedVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, PublishedOrderPassesThePublishedVectors) {
  // One object is keyed again for each vector, so the test also fails if SetKey leaves anything of
  // the former key in the schedule.
  TzbBlowfish<zbBlowfishPublishedOrder> bf;
  for (const TBlockVector& v : kPublishedVectors) {
    SCOPED_TRACE(v.Key);
    const TBytes key = Hex(v.Key);
    bf.SetKey(key.data(), key.size());
    TBytes block = Hex(v.Plain);
    bf.EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), v.Cipher);
    // The block was enciphered in place, so decryption starts from the real output and must lead
    // back to Plain.
    bf.DecryptBlock(block.data());
    EXPECT_EQ(ToHex(block), v.Plain);
  }
}

// Engine order, plain block 0123456789ABCDEF. An empty key stands for the
// single space the cipher uses in its place; bytes after the 72nd do not count.
const TBlockVector kEngineVectors[] = {
    {"", "0123456789ABCDEF", "94A2D6F76F6503F6"},
    {"41", "0123456789ABCDEF", "DD1D6914D716FA72"},
    {"6B53657276657221", "0123456789ABCDEF", "463EBF5D121E75EC"},
    {"30313233343536373839616263", "0123456789ABCDEF", "CF8608A550CE3864"},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F3031323334353637", "0123456789ABCDEF", "F89B9D192B6C841D"},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F4041424344454647", "0123456789ABCDEF", "AB6A57A8816DF612"},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464769676E6F726564", "0123456789ABCDEF", "AB6A57A8816DF612"},
};

TEST(Blowfish, EngineOrderMatchesTheModel) {
  TzbBlowfish<zbBlowfishEngineOrder> bf;
  for (const TBlockVector& v : kEngineVectors) {
    SCOPED_TRACE(v.Key);
    TBytes key = Hex(v.Key);
    // SetKey throws on a length of zero, so the test has to put in the single space itself before
    // it keys the cipher.
    if (key.empty()) key.push_back(' ');
    bf.SetKey(key.data(), key.size());
    TBytes block = Hex(v.Plain);
    bf.EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), v.Cipher);
    bf.DecryptBlock(block.data());
    EXPECT_EQ(ToHex(block), v.Plain);
  }
}

TEST(Blowfish, EmptyKeyIsRefused) {
  TzbBlowfish<zbBlowfishEngineOrder> bf;
  // The pointer is valid here, so it is the length alone that gets the key refused.
  EXPECT_THROW(bf.SetKey("", 0), EzbBaseCipherException);
}

// --- RC4 ----------------------------------------------------------------------

TEST(RC4, PublishedKeystreamsFirstByteLowest) {
  struct {
    const char* Key;
    const char* Stream;
  } const kCases[] = {
      {"Key", "EB9F7781B734CA72A719"},
      {"Wiki", "6044DB6D41B7"},
      {"Secret", "049C7820AF35A65A"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Key);
    TzbRC4 rc4(c.Key);
    const TBytes expected = Hex(c.Stream);
    TBytes got;
    // KeyStream hands out four bytes at a time, the first in the lowest 8 bits. The 6 bytes for
    // "Wiki" thus take two calls, and the 2 bytes too many are cut off below.
    while (got.size() < expected.size()) {
      const uint32_t w = rc4.KeyStream();
      for (int i = 0; i < 4; ++i) got.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    got.resize(expected.size());
    EXPECT_EQ(ToHex(got), ToHex(expected));
  }
}

TEST(RC4, EmptyKeyIsTheIdentityAndResetReplaysTheKeyedState) {
  // The constructor takes an empty key and leaves the permutation unmixed, whereas MixKey below
  // refuses a length of zero. Read from the lowest byte up, 0x0D070502 is 2, 5, 7, 13.
  TzbRC4 identity("");
  // The identity permutation's first output bytes are 2, 5, 7, 13.
  EXPECT_EQ(identity.KeyStream(), 0x0D070502u);

  TzbRC4 rc4("key");
  TzbRC4K code{};
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 3);
  rc4.Reset(code);
  const uint32_t a = rc4.KeyStream();
  // This word is thrown away to move the state on, so that the next Reset has to bring it back
  // from further along the stream.
  rc4.KeyStream();
  rc4.Reset(code);
  EXPECT_EQ(rc4.KeyStream(), a);
  EXPECT_THROW(rc4.MixKey("x", 0), EzbBaseCipherException);
  // RC4 has 256 state entries, so a key can have at most 256 bytes; 257 is the first length over
  // that limit.
  EXPECT_THROW(rc4.MixKey(code.data(), 257), EzbBaseCipherException);
}

// --- TzbBlowFishRC4 -----------------------------------------------------------

struct TTransportVector {
  const char* Key;
  uint32_t IVl;
  uint32_t IVr;
  const char* Plain;
  const char* Cipher;
  const char* Mac;
};

const TTransportVector kTransportVectors[] = {
    {"7472616E73706F7274206B6579", 0x01234567u, 0x89ABCDEFu, "030A11181F262D343B424950575E656C737A81888F969DA4ABB2B9C0C7CED5DCE3EAF1F8FF060D14",
     "9EEA7371A46EEB8B3E857B1B3103AAD748876F7EF48C43B874667CBCC1BCB6073D49CF0A98726478", "853BA3C36F867D05"},
    {"", 0x00000000u, 0x00000000u, "030A11181F262D343B424950575E656C737A81888F969DA4ABB2B9C0C7CED5DCE3EAF1F8FF060D14",
     "D8E12DEF5A3CAD1A24AC007E88C30ADE4A76B365254DA07FA304586110AA6DA99416DC9F5288EA98", "B8F0F1CAE50387D4"},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F60616263", 0xFFFFFFFFu, 0x00000001u, "030A11181F262D343B424950575E656C737A81888F969DA4ABB2B9C0C7CED5DCE3EAF1F8FF060D14",
     "0B87DE9FC316D63F3366DD043D1E54FA9DC34C3233786CE074C8D7F0BC9D28EA2AC6ACF86F327A09", "1049ACF0F4A41FE8"},
};

// Lays the two IV words out as ResetIVBlock expects them: left word first, each with its lowest
// byte first. 0x01234567 becomes 67 45 23 01.
TBytes IVBytes(uint32_t aL, uint32_t aR) {
  TBytes iv(8);
  for (int i = 0; i < 4; ++i) {
    iv[i] = static_cast<uint8_t>(aL >> (8 * i));
    iv[4 + i] = static_cast<uint8_t>(aR >> (8 * i));
  }
  return iv;
}

TEST(BlowFishRC4, EncodeDecodeAndFinalMatchTheModel) {
  for (const TTransportVector& v : kTransportVectors) {
    SCOPED_TRACE(v.Key);
    TzbBlowFishRC4 enc(Str(Hex(v.Key)));
    TBytes data = Hex(v.Plain);
    enc.ResetIV(v.IVl, v.IVr);
    enc.Encode(data.data(), data.size());
    // The check value is 8 bytes long, and the caller provides the room for it.
    TBytes mac(8);
    enc.Final(mac.data());
    EXPECT_EQ(ToHex(data), v.Cipher);
    EXPECT_EQ(ToHex(mac), v.Mac);

    // Byte form of the IV, and the chain carried across calls.
    TzbBlowFishRC4 dec(Str(Hex(v.Key)));
    const TBytes iv = IVBytes(v.IVl, v.IVr);
    dec.ResetIVBlock(iv.data());
    // The 40 bytes are split into 16 and 24, both whole numbers of 8-byte blocks. The decoder must
    // reach the same check value as the encoder although it saw the message in two pieces.
    dec.Decode(data.data(), 16);
    dec.Decode(data.data() + 16, data.size() - 16);
    TBytes mac2(8);
    dec.Final(mac2.data());
    EXPECT_EQ(ToHex(data), v.Plain);
    EXPECT_EQ(ToHex(mac2), v.Mac);
  }
}

TEST(BlowFishRC4, SeveralEncodeCallsContinueOneChain) {
  // Both blocks hold the same plain bytes. If the second call on b started again from the IV, its
  // block would repeat the first one and differ from the block a produced.
  TBytes whole(16, 0x5A), parts = whole;
  TzbBlowFishRC4 a("k"), b("k");
  a.ResetIV(7, 9);
  b.ResetIV(7, 9);
  a.Encode(whole.data(), 16);
  b.Encode(parts.data(), 8);
  b.Encode(parts.data() + 8, 8);
  EXPECT_EQ(whole, parts);
}

TEST(BlowFishRC4, FreshCipherChainsFromZeroWithoutAnIV) {
  TzbBlowFishRC4 c("fresh");
  TBytes data(16, 0);
  // No ResetIV comes first, so this fixes the starting state of a new object. The two zero blocks
  // come out different, which shows the chain at work.
  c.Encode(data.data(), data.size());
  EXPECT_EQ(ToHex(data), "0DD40A7A00F558B4F75C9B807D78BA19");
}

TEST(BlowFishRC4, MisuseIsRefused) {
  TzbBlowFishRC4 c("key");
  TBytes data(16, 1), mac(8);
  // Data must come in whole 8-byte blocks, so 12 and 7 bytes are refused. The missing IV is not
  // the cause here, since a fresh cipher encodes without one.
  EXPECT_THROW(c.Encode(data.data(), 12), EzbBaseCipherException);
  EXPECT_THROW(c.Decode(data.data(), 7), EzbBaseCipherException);
  c.ResetIV(1, 2);
  c.Encode(data.data(), 8);
  c.Final(mac.data());
  // After the check value a new IV is due.
  EXPECT_THROW(c.Encode(data.data(), 8), EzbBaseCipherException);
  EXPECT_THROW(c.Decode(data.data(), 8), EzbBaseCipherException);
  // A new IV reopens the cipher after Final, for the same key and the same object.
  c.ResetIV(1, 2);
  EXPECT_NO_THROW(c.Encode(data.data(), 8));
}

// Which buffer of a transport message to damage.
enum class TPart { None, Data, IV, Mac };

// The parameters are the buffer to damage and the number of the bit to flip in it.
class CipherTransport : public ::testing::TestWithParam<std::tuple<TPart, size_t>> {};

TEST_P(CipherTransport, RoundTripAndAnyFlippedBitFails) {
  const auto [part, bit] = GetParam();
  // Two objects with the same key stand for the two ends, so the receiver can rely only on what is
  // in iv, data and mac.
  TzbBlowFishRC4 sender("shared secret"), receiver("shared secret");
  TBytes plain(64);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  TBytes data = plain, iv(8), mac(8);
  sender.EncodeTransport(iv.data(), data.data(), data.size(), mac.data());
  // Without this, a cipher that left the data as it was would still pass the undamaged round trip.
  EXPECT_NE(data, plain);
  // The null pointer stands for TPart::None, where nothing is damaged.
  TBytes* target = part == TPart::Data ? &data : part == TPart::IV ? &iv : part == TPart::Mac ? &mac : nullptr;
  // Bits count from the lowest bit of byte 0. Bit 261 is byte 32 with mask 0x20, and bit 511 is
  // byte 63 with mask 0x80. The remainder keeps the index inside the shorter IV and check value.
  if (target != nullptr) (*target)[(bit / 8) % target->size()] ^= static_cast<uint8_t>(1u << (bit % 8));
  const bool ok = receiver.DecodeTransport(iv.data(), data.data(), data.size(), mac.data());
  EXPECT_EQ(ok, part == TPart::None);
  // The buffer is compared only for the undamaged message; what it holds after a failed check is
  // left open.
  if (part == TPart::None) {
    EXPECT_EQ(data, plain);
  }
}

// One intact message and seven damaged ones. The highest numbers reach the last bit of a buffer:
// 511 for the 64 data bytes and 63 for the 8-byte IV.
INSTANTIATE_TEST_SUITE_P(Bits, CipherTransport,
                         ::testing::Values(std::make_tuple(TPart::None, size_t{0}),
                                           std::make_tuple(TPart::Data, size_t{0}),
                                           std::make_tuple(TPart::Data, size_t{261}),
                                           std::make_tuple(TPart::Data, size_t{511}),
                                           std::make_tuple(TPart::IV, size_t{0}),
                                           std::make_tuple(TPart::IV, size_t{63}),
                                           std::make_tuple(TPart::Mac, size_t{0}),
                                           std::make_tuple(TPart::Mac, size_t{40})));

TEST(BlowFishRC4, WrongKeyFailsTheCheck) {
  TzbBlowFishRC4 sender("right"), receiver("wrong");
  TBytes data(24, 3), iv(8), mac(8);
  sender.EncodeTransport(iv.data(), data.data(), data.size(), mac.data());
  // A wrong key is reported through the return value, as damaged data is, and not by an exception.
  EXPECT_FALSE(receiver.DecodeTransport(iv.data(), data.data(), data.size(), mac.data()));
}

TEST(BlowFishRC4, StorageAndKeyFormsRoundTrip) {
  TzbBlowFishRC4 c("table key");
  const TBytes plain(40, 0x77);
  TBytes out(40), iv(8), mac(8);
  // The cookie starts out non-null so that the check for null further down can show that it was
  // cleared.
  void* cookie = &out;
  // Encoding for storage reads plain and writes to a separate buffer, while DecodeStorage works in
  // place on out.
  c.EncodeStorage(iv.data(), nullptr, cookie, plain.data(), out.data(), out.size(), mac.data());
  EXPECT_NE(out, plain);
  EXPECT_TRUE(c.DecodeStorage(iv.data(), nullptr, cookie, out.data(), out.size(), mac.data()));
  EXPECT_EQ(cookie, nullptr);
  EXPECT_EQ(out, plain);

  TBytes key(32, 0x11), kiv(8), kmac(8);
  c.EncodeKey(kiv.data(), key.data(), key.size(), kmac.data());
  EXPECT_TRUE(c.DecodeKey(kiv.data(), key.data(), key.size(), kmac.data()));
  EXPECT_EQ(key, TBytes(32, 0x11));
}

TEST(BlowFishRC4, RandomIVsDiffer) {
  TzbBlowFishRC4 c("k");
  uint32_t l1, r1, l2, r2;
  c.RandomIV(l1, r1);
  c.RandomIV(l2, r2);
  // A repeat means that both words agree, so one equal word alone does not fail the test.
  EXPECT_FALSE(l1 == l2 && r1 == r2);

  const TzbCipherClass& cls = TzbBlowFishRC4::Class();
  TBytes a(32), b(32);
  cls.GenerateRandom(a.data(), a.size());
  cls.GenerateRandom(b.data(), b.size());
  EXPECT_NE(a, b);
  // The length is checked: 32 bytes are accepted above, and 12, which is not a whole number of
  // 8-byte blocks, is refused.
  EXPECT_THROW(cls.GenerateRandom(a.data(), 12), EzbBaseCipherException);
}

// --- Key derivation -----------------------------------------------------------

TEST(BlowFishRC4, DeriveKeyMatchesTheModel) {
  // The test does not read the derived key itself. It builds a second cipher from the model's 48
  // key bytes and demands that both give the same data and check value under the same IV.
  TBytes salt(28);
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(0x40 + i);
  const std::string pwd = "secret password";
  const TzbCipherClass& cls = TzbBlowFishRC4::Class();
  // A 28-byte salt takes two steps: the full chunk, then the byte 0x80 alone.
  auto derived = cls.DeriveKey(pwd.data(), pwd.size(), salt.data(), salt.size(), "user key");
  // ASSERT, because the pointer is dereferenced from the next line on.
  ASSERT_NE(derived, nullptr);
  EXPECT_EQ(&derived->CipherClass(), &cls);
  auto expected = cls.Create(Str(Hex("FB815FDE396BF24A039403B3AFEC5127314F0C5714D223BFC2140ABAC84F01BEFAAEE84FF401935C64B0A897AFB56141")));

  TBytes a = Hex("4142434445464748"), b = a, macA(8), macB(8);
  const TBytes iv = IVBytes(1, 2);
  derived->ResetIVBlock(iv.data());
  derived->Encode(a.data(), a.size());
  derived->Final(macA.data());
  expected->ResetIVBlock(iv.data());
  expected->Encode(b.data(), b.size());
  expected->Final(macB.data());
  // The literals tie the result to the model. Comparing a with b alone would also pass if both
  // ciphers were wrong in the same way.
  EXPECT_EQ(ToHex(a), "F0FAB0F0A04CB60B");
  EXPECT_EQ(ToHex(macA), "C03EF51C8B4065A5");
  EXPECT_EQ(a, b);
  EXPECT_EQ(macA, macB);
}

TEST(BlowFishRC4, DeriveKeyOfEmptyInputs) {
  const TzbCipherClass& cls = TzbBlowFishRC4::Class();
  // Null pointers are allowed when their length is 0, and the result is still a full 48-byte key:
  // the expected bytes are one group of 16 repeated three times.
  auto derived = cls.DeriveKey(nullptr, 0, nullptr, 0, "");
  auto expected = cls.Create(Str(Hex("B8A8AAC6FBF620F995DF6AF897BA5687B8A8AAC6FBF620F995DF6AF897BA5687B8A8AAC6FBF620F995DF6AF897BA5687")));
  TBytes a(16, 9), b = a;
  // Neither cipher gets an IV, so both chain from the same fresh state and can be compared
  // directly.
  derived->Encode(a.data(), a.size());
  expected->Encode(b.data(), b.size());
  EXPECT_EQ(a, b);
}

// --- Alternative mode ---------------------------------------------------------

TBytes AltPlain(size_t aLen) {
  // The same length gives the same bytes each time, so a test can rebuild the plain text instead
  // of keeping a copy. As 13 is odd, the values run through all 256 bytes before they repeat: 5,
  // 18, 31 and so on.
  TBytes data(aLen);
  for (size_t i = 0; i < aLen; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  return data;
}

TEST(BlowFishRC4, AltModeMatchesTheModel) {
  // The cipher is const and gets no IV: the alternative mode needs only the key, and the second
  // length still matches after the first has run.
  const TzbBlowFishRC4 c("alt mode key");
  const std::string kExpected768 =
      "D06EA6186122F70A26937A187E3DEA538C720C24804005E7A50C731F1F5FB58350C0B7D7662B7B75E34F0423A7ACDCB8"
      "4DFA52C7A465D222EDDD6BEBD9754C656F97C4E772DA366A0996006839D650ACF6218549933A68A239FC136DA21E979A"
      "5F8111397B741C9C7A3051A68390C2BC51E204BCEDE95ECC9CB2E73FB5C49B6A6D558155CF15F788FB83660EAD88805D"
      "5922C48242A32C76EB2E8EF9F98385B4A56BCCACC9C68C0B9151E418EFF20F933C577B4DD4406815FBD1ED01A5706769"
      "8E79AB6167736BC14CDC68C4186993D682C31BFEA9C52C9DDB8C815E9AC782A08A36462CD25BB18E686199D94DB6FA96"
      "CA8B11D543AEF8235A7848F75D17EC7D7D22A6FB86B74A7FE643E0ED6B882DCA2DE5E0184923546762DB3C3767E1FD3D"
      "453C4C644519CCC5BACEF9ED3B3D68662F6A2EE9B31E7C3DF2A439DED0EB675558C69127DFD635819ADEE8E1B216B7D2"
      "8F2CF8710CC5BE135909422E687A58EDB96028A11FED4EB566015CDFA0B111C3D50B7A7DE2C3D8319221EB2B0658F80C"
      "EA9465153920398C6502E720B177E1B12BA2674B3813C05A9FB8EBC324FD0044DF02333E630E9A5C2679B2111C3A6EE9"
      "FA08FE2F4904DC989FEE05E5B1898B7EA0AA126837CD5B112E9FC6EB3E26B07ADF988C8536ADB54E5DFB00FC663FCDDF"
      "F259AB266A0D4A21BFF8522BBCE7AC570FA79369CB68123A05682B940BB8DA5BF6B53BC95565AB2F0CD8A2042CB878B0"
      "06F4AAFB0C375CB8D17C7D6ECA9C99DA7E03E0D093DC93B754223C8425FAE194B16667301397C5C31186F09EF44F5DD4"
      "511470B17DD0448FBD3A7E00B6CFEDDF672B245C95B3D41A3433BE61634D2CEAAF8AABCE1EEA9C997F8C4DF00E8BEAC1"
      "1BA69F4507DA39025882D08A37922EBA80EC3DFAA4CCB8897A26BF1AE7F47BDEDC71235C112BF9A76820A93788249AE9"
      "B029C84ADDB3C199465949E26C037C83606DB3BD9E1B99FA7081870C6A00AFCA1869703273305A9540047683AE1CCF2B"
      "7BB021F661EFABE3D0E6C8337F3EABAC8788D5649D3B8FF776E3A576B04A80A84DEC07B1D25B5FA49288DA6E8F451A30";
  const std::string kExpected256 =
      "FB82E24B3A3E024138C60CB6D6A8A4B6696109F09F83BAAC1510E2B67D22A6C999755D30A8B3B7D33B92BC153778D7FB"
      "C22DF5E22D8E4909FEB5094878A142A9908E5100A33352F46F800A7C3B80ADC33A9ECE81A18C9BB148A494A9AED70C01"
      "05D4D0B140E0538B1207DB972ED65F3E135A2293083C6FF0E307371B297C8A17F9D81BF32F21C97E7A879D9DCF76D1F7"
      "FF00AB94DB462DF9860AAF0AB230D1AC379FD2868B9C84045D5F7E66B7BB3C325809B2C549B7876D5218B3C0806F49BD"
      "555334BD241A8B98CF1167781B0AA3EFED3BDEB84F8D05E7EFBB3E109D3AAE33BC5301C335EE70FF195B91AC7607336A"
      "3D7BD3B47C05C68FE138BAA1D18D7CB0";
  // The plain text of 256 bytes equals the start of the 768-byte one, yet the expected outputs
  // differ from the first byte. The result thus depends on the length, and data must be decoded
  // with the length it was encoded with.
  for (const std::string* expected : {&kExpected768, &kExpected256}) {
    const size_t len = expected->size() / 2;
    SCOPED_TRACE(len);
    TBytes data = AltPlain(len);
    c.AltEncode(data.data(), data.size());
    EXPECT_EQ(ToHex(data), *expected);
    c.AltDecode(data.data(), data.size());
    EXPECT_EQ(data, AltPlain(len));
  }
  // Lengths of 256, 512 and 768 pass in these tests and 300 is refused, while an empty buffer is
  // accepted without an error.
  TBytes bad(300);
  EXPECT_THROW(c.AltEncode(bad.data(), bad.size()), EzbBaseCipherException);
  EXPECT_NO_THROW(c.AltEncode(bad.data(), 0));
}

TEST(CipherAltMode, ClassFormsRoundTripInTheProcess) {
  TBytes data = AltPlain(512);
  // The class forms take no key, so only the round trip is checked here and no fixed output.
  TzbBaseCipher::EncodeAlt(data.data(), data.size());
  EXPECT_NE(data, AltPlain(512));
  TzbBaseCipher::DecodeAlt(data.data(), data.size());
  EXPECT_EQ(data, AltPlain(512));
}

// A cipher class that only answers class questions.
class TFakeCipherClass : public TzbCipherClass {
 public:
  // One priority serves both registries, and an empty name keeps the class out of the key-wrap
  // one. Create returns null, so this class must not be asked for a cipher.
  TFakeCipherClass(std::string aName, uint32_t aPriority) : fName(std::move(aName)), fPriority(aPriority) {}
  const TMetaClass* MetaClass() const noexcept override { return TzbBaseCipher::StaticClass(); }
  std::unique_ptr<TzbBaseCipher> Create(const std::string&) const override { return nullptr; }
  void DoEncodeAlt(void*, size_t) const override { ++EncodeCalls; }
  uint32_t AltPriority() const noexcept override { return fPriority; }
  std::string KeyWrapName() const override { return fName; }
  uint32_t KeyWrapPriority() const noexcept override { return fPriority; }
  // Mutable because the overridden DoEncodeAlt is const. The count is the only trace of a call, as
  // the data is left alone.
  mutable int EncodeCalls = 0;

 private:
  std::string fName;
  uint32_t fPriority;
};

TEST(CipherAltMode, CurrentClassFollowsPriorityAndLocks) {
  // Both live on the stack while the registry goes on calling them, so they must be unregistered
  // before the test returns.
  TFakeCipherClass high("", 5), higher("", 9);
  uint8_t data[256] = {};
  TzbBaseCipher::AltRegister(high);
  TzbBaseCipher::EncodeAlt(data, sizeof(data));
  EXPECT_EQ(high.EncodeCalls, 1);

  TzbBaseCipher::AltLock();
  // The lock outlives this test. An exception that got out without AltUnLock would leave the
  // current class locked for the tests that follow.
  try {
    EXPECT_THROW(
        {
          try {
            TzbBaseCipher::AltUnregister(high);
          } catch (const EzbBaseCipherException& e) {
            // EXPECT_THROW checks only the type, so the code is checked in here and the exception
            // is thrown on for the outer check.
            EXPECT_EQ(e.GetErrorCode(), 10241u);
            throw;
          }
        },
        EzbBaseCipherException);
    // Registered while locked: the current class stays.
    TzbBaseCipher::AltRegister(higher);
    TzbBaseCipher::EncodeAlt(data, sizeof(data));
    // The second call still reaches high: the refused AltUnregister did not remove it, and
    // priority 9 did not displace it under the lock.
    EXPECT_EQ(high.EncodeCalls, 2);
    EXPECT_EQ(higher.EncodeCalls, 0);
  } catch (...) {
    TzbBaseCipher::AltUnLock();
    throw;
  }
  TzbBaseCipher::AltUnLock();

  // Unregistering the current class chooses the best of the rest.
  TzbBaseCipher::AltUnregister(high);
  TzbBaseCipher::EncodeAlt(data, sizeof(data));
  EXPECT_EQ(higher.EncodeCalls, 1);
  TzbBaseCipher::AltUnregister(higher);

  // Back to the engine's own cipher.
  TBytes round = AltPlain(256);
  TzbBaseCipher::EncodeAlt(round.data(), round.size());
  TzbBaseCipher::DecodeAlt(round.data(), round.size());
  EXPECT_EQ(round, AltPlain(256));
}

// --- Key-wrap registry --------------------------------------------------------

TEST(CipherKeyWrap, FindsByNameIgnoringCase) {
  EXPECT_EQ(TzbBaseCipher::FindKeyWrapClass("blowfishrc4"), &TzbBlowFishRC4::Class());
  EXPECT_EQ(&TzbBaseCipher::MustFindKeyWrapClass("BLOWFISHRC4"), &TzbBlowFishRC4::Class());
  EXPECT_EQ(TzbBaseCipher::FindKeyWrapClass("AES"), nullptr);
  // A try block instead of EXPECT_THROW, because the message has to be read. Only a part of it is
  // searched for, so other text may surround it.
  try {
    TzbBaseCipher::MustFindKeyWrapClass("AES");
    FAIL() << "no exception";
  } catch (const EzbBaseCipherException& e) {
    EXPECT_NE(e.Message().find("Unable to find key wrap class with algorithm name \"AES\""), std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(TzbBaseCipher::PreferredKeyWrapClass(), &TzbBlowFishRC4::Class());
}

TEST(CipherKeyWrap, PriorityDecidesAndUnregisterRestores) {
  // The first has the name of the engine's class in another case and a higher priority, so it
  // should take over that name. The third repeats both name and priority of the second, and such a
  // tie is refused.
  TFakeCipherClass better("blowfishRC4", 7), other("Zeta", 3), same("Zeta", 3), none("", 50);
  TzbBaseCipher::KeyWrapRegister(better);
  TzbBaseCipher::KeyWrapRegister(other);
  TzbBaseCipher::KeyWrapRegister(none);  // no name: skipped
  EXPECT_THROW(TzbBaseCipher::KeyWrapRegister(same), EStringListError);

  EXPECT_EQ(TzbBaseCipher::FindKeyWrapClass("BlowfishRC4"), &better);
  // This also shows that the nameless class was skipped, since its priority of 50 would have
  // beaten 7.
  EXPECT_EQ(TzbBaseCipher::PreferredKeyWrapClass(), &better);
  TStringList list;
  // The leftover entry shows that the list is emptied before it is filled.
  list.Add("stale");
  TzbBaseCipher::GetRegisteredKeyWrapClasses(list);
  // Two classes share the BlowfishRC4 name, but it is listed once, with the priority of the better
  // one.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(1), "Zeta");
  // The object slot carries the priority as a plain number, not an address, so it must never be
  // dereferenced or freed.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.Objects(0)), 7u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.Objects(1)), 3u);

  // Only the two classes that were really taken in need to be removed. With them gone, the
  // engine's class answers to its name again.
  TzbBaseCipher::KeyWrapUnregister(better);
  TzbBaseCipher::KeyWrapUnregister(other);
  EXPECT_EQ(TzbBaseCipher::FindKeyWrapClass("Zeta"), nullptr);
  EXPECT_EQ(TzbBaseCipher::FindKeyWrapClass("BlowfishRC4"), &TzbBlowFishRC4::Class());
  TzbBaseCipher::GetRegisteredKeyWrapClasses(list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Strings(0), "BlowfishRC4");
}

}  // namespace
