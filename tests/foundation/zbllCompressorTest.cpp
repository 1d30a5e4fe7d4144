/*
 * Tests the registry of compressors by id, the run-length format and the zlib compressors. Helpers
 * copy the data into heap blocks of exact size, call a compressor through its class and return the
 * bytes, so the tests compare values: fixed outputs, round trips, damaged bodies and random ones.
 * Random data comes from fixed seeds, so a failure can be repeated. The registry is shared by the
 * process, so the test that adds entries uses ids 200 and 201 and removes its class again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllCompressor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Heap blocks of exactly the size asked for, so that the sanitizer sees any
// access past either end (a vector may hold spare capacity).
struct TExactBuffer {
  // Size 0 still gets a block of one byte, so Data points at real memory, while Size stays 0 and
  // is what the compressor is told.
  explicit TExactBuffer(size_t aSize) : Size(aSize), Data(new uint8_t[aSize == 0 ? 1 : aSize]) {}
  TExactBuffer(const Bytes& aBytes) : TExactBuffer(aBytes.size()) {
    std::copy(aBytes.begin(), aBytes.end(), Data.get());
  }
  // The caller has to keep aCount within Size; nothing is checked here.
  Bytes ToBytes(size_t aCount) const { return Bytes(Data.get(), Data.get() + aCount); }
  uint32_t Size32() const { return static_cast<uint32_t>(Size); }

  size_t Size;
  std::unique_ptr<uint8_t[]> Data;
};

TzbCompressorClass Rle() { return TzbRleCompressor::CompressorClass(); }

// Compresses into the room the transports allow and returns the result and
// the bytes written (at most aSize + 2).
std::pair<uint32_t, Bytes> CompressWith(TzbCompressorClass aClass, const Bytes& aInput) {
  // The target has two bytes more than the input because the run-length coder may pass the input's
  // size by that much. When the result says that nothing fits, no bytes are returned, since that
  // value is not a length. Otherwise the length is limited to the block, so that a wrong result
  // shows up as a failed comparison and not as a read past the end.
  const TExactBuffer source(aInput);
  TExactBuffer target(aInput.size() + 2);
  const uint32_t result = aClass->Compress(source.Data.get(), target.Data.get(), source.Size32());
  const size_t written = result == zbCompressNoFit ? 0 : std::min<size_t>(result, target.Size);
  return {result, target.ToBytes(written)};
}

// Returns the whole target, because decompression must either fill it exactly or throw.
Bytes UncompressWith(TzbCompressorClass aClass, const Bytes& aBody, uint32_t aTargetSize) {
  const TExactBuffer source(aBody);
  TExactBuffer target(aTargetSize);
  aClass->Uncompress(source.Data.get(), target.Data.get(), source.Size32(), aTargetSize);
  return target.ToBytes(aTargetSize);
}

// Data with runs of every interesting length, escape bytes among them.
Bytes RunnyData(std::mt19937& aRandom, size_t aSize) {
  // The escape byte is among the values because it needs coding even when it stands alone.
  static constexpr uint8_t kValues[] = {0, 1, 0x41, TzbRleCompressor::Escape, 0xFF};
  // The lengths lie around the points where the coding changes: 2 stays literal, 3 becomes a run,
  // and 255 is the most that one count byte holds. The longer ones need several groups.
  static constexpr uint32_t kRuns[] = {1, 1, 2, 3, 4, 254, 255, 256, 300, 600};
  Bytes out;
  while (out.size() < aSize) {
    const uint8_t value = kValues[aRandom() % std::size(kValues)];
    const uint32_t run = kRuns[aRandom() % std::size(kRuns)];
    // Cuts the last run so that the result has exactly aSize bytes.
    out.insert(out.end(), std::min<size_t>(run, aSize - out.size()), value);
  }
  return out;
}

Bytes RandomBytes(std::mt19937& aRandom, size_t aSize) {
  Bytes out(aSize);
  for (uint8_t& b : out) b = static_cast<uint8_t>(aRandom());
  return out;
}

Bytes TextData(size_t aRepeat) {
  // The line is 60 bytes long, so 20 repeats give the 1200 bytes that later tests expect.
  const std::string line = "Compressed message bodies travel between client and server. ";
  Bytes out;
  for (size_t i = 0; i < aRepeat; ++i) out.insert(out.end(), line.begin(), line.end());
  return out;
}

// ---------------------------------------------------------------------------
// Registry

TEST(zbllCompressorRegistryTest, StandardIdsAndNames) {
  const std::string names[] = {"zLib (1) Best speed", "zLib (2)", "zLib (3)", "zLib (4)",
                               "zLib (5)",            "zLib (6)", "zLib (7)", "zLib (8)",
                               "zLib (9) Best Compression"};
  for (uint8_t id = 1; id <= 9; ++id) {
    SCOPED_TRACE(id);
    // The cast fails for a class of another kind, so it proves that ids 1 to 9 are zlib
    // compressors before their level is read.
    const auto* zip = dynamic_cast<const TzbZipCompressor*>(zbGetCompressorClass(id));
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip->GetCompressionLevel(), id);
    EXPECT_EQ(zip->ClassType()->ClassName(), "TzbZipCompressor" + std::to_string(id));
    EXPECT_EQ(zbGetCompressorName(id), names[id - 1]);
  }
  EXPECT_EQ(zbGetCompressorClass(10), Rle());
  EXPECT_EQ(zbGetCompressorName(10), "RLE");
  EXPECT_EQ(zbGetCompressorClass(0), nullptr);
  EXPECT_EQ(zbGetCompressorClass(11), nullptr);
  EXPECT_EQ(zbGetCompressorClass(255), nullptr);
  // The class without a number reports -1, which is zlib's value for its default level.
  EXPECT_EQ(TzbZipCompressor::CompressorClass()->GetCompressionLevel(), -1);
}

TEST(zbllCompressorRegistryTest, TakenIdIsRefusedAndFirstClassStays) {
  try {
    // Id 10 is already taken by the run-length compressor. The refusal must leave both the class
    // and the name of that entry as they were.
    zbRegisterCompressor(TzbZipCompressor::CompressorClass(), 10, "Other");
    FAIL() << "a taken id was accepted";
  } catch (const EzbCompressorException& e) {
    EXPECT_THAT(e.Message(), testing::HasSubstr("Compressor already registered"));
  }
  EXPECT_EQ(zbGetCompressorClass(10), Rle());
  EXPECT_EQ(zbGetCompressorName(10), "RLE");
  // Id 0 cannot be registered although no class holds it; looking it up keeps giving null.
  EXPECT_THROW(zbRegisterCompressor(Rle(), 0, "None"), EzbCompressorException);
  EXPECT_EQ(zbGetCompressorClass(0), nullptr);
}

TEST(zbllCompressorRegistryTest, UnregisterClearsEverySlotAndKeepsNames) {
  const TzbCompressorClass cls = TzbZipCompressor::CompressorClass();
  zbRegisterCompressor(cls, 200, "Default A");
  zbRegisterCompressor(cls, 201, "Default B");
  EXPECT_EQ(zbGetCompressorClass(200), cls);
  EXPECT_EQ(zbGetCompressorClass(201), cls);
  // One call removes the class from both ids.
  zbUnregisterCompressor(cls);
  EXPECT_EQ(zbGetCompressorClass(200), nullptr);
  EXPECT_EQ(zbGetCompressorClass(201), nullptr);
  // The name outlives the class, so a name alone does not show that a compressor is registered.
  EXPECT_EQ(zbGetCompressorName(200), "Default A");
  EXPECT_NE(zbGetCompressorClass(9), nullptr);  // other classes untouched
  // The freed id can be taken again.
  zbRegisterCompressor(cls, 200, "Default C");
  EXPECT_EQ(zbGetCompressorName(200), "Default C");
  // Takes the class out again so that no entry for it is left to other tests; the names stay.
  zbUnregisterCompressor(cls);
}

// ---------------------------------------------------------------------------
// Run-length

struct TRleCase {
  const char* Name;
  Bytes Input;
  Bytes Output;  // the bytes written, also past aSize
};

TEST(zbllRleCompressorTest, GoldenForms) {
  Bytes distinct(10);
  for (uint8_t i = 0; i < 10; ++i) distinct[i] = i * 3;
  // A run is written as escape, count, value. 300 equal bytes become a run of 255 and one of 45,
  // and 256 zeros become a run of 255 and a literal 0. Two equal bytes stay literal, since a run
  // would take three bytes. An escape byte is written as a run even when single, because the
  // decoder would take a bare one for the start of a run.
  const TRleCase cases[] = {
      {"300 x 0x41", Bytes(300, 0x41), {131, 255, 0x41, 131, 45, 0x41}},
      {"single escape", {0x83}, {131, 1, 131}},
      {"escape run", Bytes(4, 0x83), {131, 4, 131}},
      {"pair as literals", {1, 1, 2}, {1, 1, 2}},
      {"run of three", {7, 7, 7, 9}, {131, 3, 7, 9}},
      {"256 zeros", Bytes(256, 0), {131, 255, 0, 0}},
      {"ten distinct", distinct, distinct},
      // Stops once the output reaches the input's size ...
      {"stops at size", {0x83, 1, 2, 3, 4, 5}, {131, 1, 131, 1, 2, 3}},
      // ... which the last run may pass by two bytes.
      {"two past size", {1, 2, 0x83}, {1, 2, 131, 1, 131}},
      {"empty", {}, {}},
  };
  for (const TRleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto [result, written] = CompressWith(Rle(), c.Input);
    // A result that reaches the input's size means that compression did not pay, and the body may
    // be incomplete: in "stops at size" the bytes 4 and 5 are not written.
    EXPECT_EQ(result, c.Output.size());
    EXPECT_EQ(written, c.Output);
  }
}

TEST(zbllRleCompressorTest, RoundTripsWhatPays) {
  std::mt19937 random(1234);
  int paid = 0;
  for (int i = 0; i < 200; ++i) {
    const Bytes input = RunnyData(random, 1 + random() % 3000);
    const auto [result, body] = CompressWith(Rle(), input);
    ASSERT_LE(result, input.size() + 2);
    // Such a body may have been cut short, so it cannot be expected to decode.
    if (result >= input.size()) continue;
    ++paid;
    EXPECT_EQ(UncompressWith(Rle(), body, static_cast<uint32_t>(input.size())), input);
  }
  // Makes sure that the skip above does not leave the test with little to check.
  EXPECT_GT(paid, 150);
}

TEST(zbllRleCompressorTest, DamagedInputFails) {
  struct TCase {
    const char* Name;
    Bytes Body;
    uint32_t TargetSize;
  };
  // The decoder has to produce exactly the size asked for. A run of 200 does not fit in 199, a run
  // of 3 does not fill 4, and an escape needs two more bytes after it.
  const TCase cases[] = {
      {"escape last", {1, 2, 131}, 3},
      {"escape second last", {1, 131, 4}, 5},
      {"run past the target", {131, 200, 7}, 199},
      {"literal past the target", {1, 2, 3}, 2},
      {"short of the target", {131, 3, 7}, 4},
      {"nothing for a target", {}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW(UncompressWith(Rle(), c.Body, c.TargetSize), EzbCompressorException);
  }
  // A run of length 0 is harmless: it gives nothing.
  EXPECT_EQ(UncompressWith(Rle(), {131, 0, 9, 5}, 1), Bytes{5});
  // An empty body is right for an empty target, while the same body fails for a target of 1.
  EXPECT_EQ(UncompressWith(Rle(), {}, 0), Bytes{});
}

// What the decoder has to do, written plainly: nullopt for a body that ends
// inside a run.
std::optional<Bytes> ReferenceDecode(const Bytes& aBody) {
  Bytes out;
  for (size_t i = 0; i < aBody.size();) {
    if (aBody[i] != TzbRleCompressor::Escape) {
      out.push_back(aBody[i++]);
      continue;
    }
    // The count and the value must both still be there: with the escape at i, the last byte needed
    // is i + 2.
    if (i + 2 >= aBody.size()) return std::nullopt;
    // Count first, then value. A count of 0 inserts nothing, as in the compressor's own decoder.
    out.insert(out.end(), aBody[i + 1], aBody[i + 2]);
    i += 3;
  }
  return out;
}

TEST(zbllRleCompressorTest, RandomInputNeverLeavesItsBuffers) {
  std::mt19937 random(98765);
  int decoded = 0;
  for (int i = 0; i < 5000; ++i) {
    Bytes body = RandomBytes(random, random() % 64);
    for (uint8_t& b : body)  // plenty of escapes
      if (random() % 4 == 0) b = TzbRleCompressor::Escape;
    // Gives an independent answer, against which the result or the failure of the real decoder is
    // judged.
    const std::optional<Bytes> expected = ReferenceDecode(body);
    // Mostly near the true length, so that both outcomes occur often.
    uint32_t target = static_cast<uint32_t>(random() % 400);
    if (expected && random() % 2 == 0)
      target = static_cast<uint32_t>(expected->size() + random() % 3);
    // Adds targets that are one too small. The test for 0 keeps the unsigned number from wrapping
    // round.
    if (target > 0 && random() % 4 == 0) --target;
    // Just an exact match counts as valid; a body that decodes to fewer or more bytes than the
    // target must throw.
    const bool valid = expected && expected->size() == target;
    if (valid) {
      ++decoded;
      EXPECT_EQ(UncompressWith(Rle(), body, target), *expected);
    } else {
      EXPECT_THROW(UncompressWith(Rle(), body, target), EzbCompressorException);
    }
  }
  // The two bounds make sure that successes and failures both occurred in good number, so neither
  // branch went untested.
  EXPECT_GT(decoded, 300);
  EXPECT_LT(decoded, 4000);
}

// ---------------------------------------------------------------------------
// zlib

TEST(zbllZipCompressorTest, EveryLevelRoundTrips) {
  std::mt19937 random(42);
  // The inputs are all easy to compress, which the size check below depends on.
  const Bytes inputs[] = {TextData(50), RunnyData(random, 20000), Bytes(100, 0x20)};
  for (uint8_t id = 1; id <= 9; ++id) {
    for (const Bytes& input : inputs) {
      SCOPED_TRACE(testing::Message() << "level " << int(id) << ", " << input.size() << " bytes");
      const auto [result, body] = CompressWith(zbGetCompressorClass(id), input);
      // Asserted before body[0] is read: if nothing fitted, the result would not be below the size
      // and the body would be empty.
      ASSERT_LT(result, input.size());
      EXPECT_EQ(body[0], 0x78);  // the zlib container
      EXPECT_EQ(UncompressWith(zbGetCompressorClass(id), body, static_cast<uint32_t>(input.size())),
                input);
      // Any level reads any other's output.
      EXPECT_EQ(UncompressWith(zbGetCompressorClass(1), body, static_cast<uint32_t>(input.size())),
                input);
    }
  }
}

// zlib's working memory is kept from call to call; the bytes stay those of
// zlib's own one-call routine, call after call, level after level and on
// several threads at once, and restore the data.
TEST(zbllZipCompressorTest, OutputIsThatOfCompress2OnEveryCall) {
  auto check = [](unsigned aSeed) {
    std::mt19937 random(aSeed);
    // The sizes are 66000, 65536 and 180 bytes, so memory kept from a large input is used again
    // for a small one and the other way round.
    const Bytes inputs[] = {TextData(1100), RunnyData(random, 65536), TextData(3)};
    // Level 1 comes back after 6 and 9, and the whole list runs twice, so settings left over from
    // another level would change the bytes.
    for (int round = 0; round < 2; ++round)
      for (uint8_t id : {1, 6, 9, 1, 3}) {
        for (const Bytes& input : inputs) {
          SCOPED_TRACE(testing::Message() << "level " << int(id) << ", " << input.size() << " bytes");
          Bytes expected(input.size());
          // Goes in as the room available and comes out as the length written. The buffer is just
          // as large as the input, which is enough as these inputs shrink.
          uLongf length = expected.size();
          ASSERT_EQ(compress2(expected.data(), &length, input.data(), input.size(), id), Z_OK);
          expected.resize(length);
          const auto [result, body] = CompressWith(zbGetCompressorClass(id), input);
          ASSERT_EQ(result, length);
          EXPECT_EQ(body, expected);
          EXPECT_EQ(UncompressWith(zbGetCompressorClass(id), body, static_cast<uint32_t>(input.size())), input);
        }
      }
  };
  // Runs on this thread first and then on four at once with different seeds, so that working
  // memory shared between threads would mix up their data.
  check(1);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(check, t + 2);
  for (auto& thread : threads) thread.join();
}

TEST(zbllZipCompressorTest, WhatDoesNotFitHasAllBitsSet) {
  std::mt19937 random(7);
  // Random bytes do not shrink, and the zlib container adds some of its own, so the output is too
  // large even for the bigger sizes.
  for (uint32_t size : {1u, 2u, 16u, 1000u, 100000u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(CompressWith(zbGetCompressorClass(9), RandomBytes(random, size)).first, zbCompressNoFit);
  }
  // Even no data at all needs a few bytes of container, so an empty input does not fit either.
  EXPECT_EQ(CompressWith(zbGetCompressorClass(6), {}).first, zbCompressNoFit);
}

// Made once by another zlib (Python's zlib.compress, levels 9, 1, 6).
const Bytes kTextBody = {
    0x78, 0xda, 0xed, 0xcb, 0xc1, 0x0d, 0x80, 0x20, 0x0c, 0x05, 0xd0, 0x55, 0xfe, 0x04, 0x2e,
    0xc1, 0x24, 0x45, 0x7e, 0x0c, 0x09, 0x14, 0xd3, 0x36, 0xb8, 0xbe, 0x4e, 0xe1, 0xa9, 0xa7,
    0x77, 0x7a, 0x65, 0xcd, 0xdb, 0xe8, 0xce, 0x86, 0xf9, 0x21, 0x17, 0x51, 0x57, 0xeb, 0x74,
    0x84, 0xc9, 0xe6, 0x40, 0x65, 0x3c, 0xa4, 0xe2, 0x1c, 0x9d, 0x1a, 0x10, 0x6d, 0x70, 0xda,
    0xa6, 0x1d, 0x28, 0x79, 0xf3, 0xe6, 0xcd, 0xfb, 0xe3, 0x7d, 0x01, 0x00, 0x45, 0xbf, 0x7c};
const Bytes kPatternBody = {
    0x78, 0x01, 0x63, 0x60, 0x64, 0x62, 0x66, 0x61, 0x65, 0x63, 0xe7, 0xe0, 0xe4, 0xe2,
    0xe6, 0xe1, 0xe5, 0xe3, 0x17, 0x10, 0x14, 0x12, 0x16, 0x11, 0x15, 0x13, 0x97, 0x90,
    0x94, 0x92, 0x96, 0x91, 0x95, 0x93, 0x57, 0x50, 0x54, 0x52, 0x56, 0x51, 0x55, 0x53,
    0x67, 0x18, 0x2e, 0xea, 0x18, 0x06, 0x06, 0x00, 0x00, 0xb2, 0x10, 0x12, 0x49};
const Bytes kEmptyBody = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

// 0..39 six times, then 120 zeros.
Bytes PatternData() {
  // 6 times 40 bytes and 120 zeros make 360, the target size used below.
  Bytes out;
  for (int i = 0; i < 6; ++i)
    for (uint8_t b = 0; b < 40; ++b) out.push_back(b);
  out.insert(out.end(), 120, 0);
  return out;
}

TEST(zbllZipCompressorTest, ReadsBodiesMadeElsewhere) {
  // The id does not have to match the level that made the body, since the level matters for
  // compressing and not for reading.
  EXPECT_EQ(UncompressWith(zbGetCompressorClass(1), kTextBody, 1200), TextData(20));
  EXPECT_EQ(UncompressWith(zbGetCompressorClass(9), kPatternBody, 360), PatternData());
  EXPECT_EQ(UncompressWith(zbGetCompressorClass(5), kEmptyBody, 0), Bytes{});
}

TEST(zbllZipCompressorTest, DamagedBodiesFail) {
  Bytes flipped = kTextBody;
  flipped[20] ^= 0x10;
  Bytes badCheck = kTextBody;
  // A zlib stream ends with its check value, so this damages the check and leaves the compressed
  // data intact. Just comparing the check can find it.
  badCheck.back() ^= 1;
  Bytes trailing = kTextBody;
  // The stream itself stays valid here; the extra byte after its end is what must be refused.
  trailing.push_back(0);
  struct TCase {
    const char* Name;
    Bytes Body;
    uint32_t TargetSize;
  };
  // The body holds exactly 1200 bytes of text, so targets of 1199 and 1201 must both fail although
  // nothing in the body is damaged.
  const TCase cases[] = {
      {"truncated", Bytes(kTextBody.begin(), kTextBody.end() - 10), 1200},
      {"header only", Bytes(kTextBody.begin(), kTextBody.begin() + 2), 1200},
      {"empty", {}, 1200},
      {"flipped bit", flipped, 1200},
      {"bad check value", badCheck, 1200},
      {"trailing byte", trailing, 1200},
      {"longer than expected", kTextBody, 1199},
      {"shorter than expected", kTextBody, 1201},
      {"not zlib", {1, 2, 3, 4, 5, 6, 7, 8}, 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW(UncompressWith(zbGetCompressorClass(6), c.Body, c.TargetSize), EzDecompressionError);
  }
}

TEST(zbllZipCompressorTest, TooSmallTargetSaysSo) {
  try {
    // A target of 100 for 1200 bytes: the message has to name the lack of room and not speak of
    // damaged data.
    UncompressWith(zbGetCompressorClass(6), kTextBody, 100);
    FAIL() << "no error";
  } catch (const EzDecompressionError& e) {
    EXPECT_THAT(e.Message(), testing::HasSubstr("Not enough space to uncompress buffer"));
  }
}

TEST(zbllZipCompressorTest, MutatedBodiesNeverLeaveTheirBuffers) {
  std::mt19937 random(555);
  const Bytes input = TextData(40);
  const Bytes body = CompressWith(zbGetCompressorClass(6), input).second;
  for (int i = 0; i < 500; ++i) {
    // Keeps a random first part, from nothing up to the whole body.
    Bytes mutated(body.begin(), body.begin() + static_cast<long>(random() % (body.size() + 1)));
    // Overwrites up to three bytes. The check for empty avoids a remainder by zero.
    for (int k = random() % 4; k > 0 && !mutated.empty(); --k)
      mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
    // The input has 2400 bytes, so the target lies between 2392 and 2407, a little below or above
    // the true size.
    const uint32_t target = static_cast<uint32_t>(input.size()) - 8 + random() % 16;
    try {
      // Success and EzDecompressionError are both accepted, as a body may come through unchanged.
      // Another exception or an access outside the exact blocks is what would make this fail.
      const Bytes out = UncompressWith(zbGetCompressorClass(6), mutated, target);
      EXPECT_EQ(out.size(), target);
    } catch (const EzDecompressionError&) {
    }
  }
}

}  // namespace
