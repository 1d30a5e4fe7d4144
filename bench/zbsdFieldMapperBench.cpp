// Field conversion, the per-record path of a restructure: one call through
// the bound mapping method per value, for the common pairs (integer widths
// both ways, string to string in one code page, integer to string and
// string to integer). Values are converted from one column of source values
// into one column of target values; every run checks what it wrote against
// an independent computation.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldMapper.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"

namespace {

// Number of values converted in each timed pass; the filling and checking loops run over the same
// count.
constexpr size_t kFieldMapperValues = 4096;

using zbBench::Fail;

// Source and target columns of one field pair, and the bound method.
struct TColumns {
  // Makes a one-field dictionary for each side, obtains the mapping method for the pair and sizes
  // both columns. The units count for the string types; the integer pairs pass 0.
  TColumns(TzbFieldType aSource, int32_t aSourceUnits, TzbFieldType aTarget, int32_t aTargetUnits,
           TzbDataLossAction aAction)
      : desc("S", "T", aAction) {
    source = sourceDict.FieldsDescriptor()->AddField("S", "", aSource, aSourceUnits, 0, false);
    target = targetDict.FieldsDescriptor()->AddField("T", "", aTarget, aTargetUnits, 0, false);
    // Fills method and returns the mapper object, which is kept in instance so that it lives as
    // long as the method bound to it.
    instance = TzbBaseFieldMapper::CreateMapper(source, nullptr, target, nullptr, &desc, method);
    if (!method.Assigned()) Fail("no mapper");
    // The widths are the strides of the packed columns, in bytes rather than units: a short string
    // of 40 units needs at least 41, for its length byte and characters.
    sourceWidth = static_cast<size_t>(source->Length());
    targetWidth = static_cast<size_t>(target->Length());
    sources.assign(kFieldMapperValues * sourceWidth, 0);
    targets.assign(kFieldMapperValues * targetWidth, 0);
  }

  uint8_t* Source(size_t i) { return sources.data() + i * sourceWidth; }
  uint8_t* Target(size_t i) { return targets.data() + i * targetWidth; }

  // Times whole passes over the column. A mapping method returns 0 on success, and each other
  // result counts as one failure. The count restarts every pass; since the sources never change,
  // the last pass speaks for the others.
  void Run(benchmark::State& aState) {
    uint32_t failures = 0;
    for (auto _ : aState) {
      failures = 0;
      for (size_t i = 0; i < kFieldMapperValues; ++i) failures += method(Source(i), Target(i)) != 0;
      benchmark::DoNotOptimize(targets.data());
    }
    if (failures != 0) Fail("a conversion failed");
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * kFieldMapperValues));
  }

  // Declared first and so destroyed last: source and target are plain pointers to fields added to
  // these dictionaries, and the mapper was made from them.
  TzbDataDictionary sourceDict, targetDict;
  TzbFieldDescriptor* source;
  TzbFieldDescriptor* target;
  TzbFieldMapperDescriptor desc;
  std::unique_ptr<TzbBaseFieldMapper> instance;
  TzbMappingMethod method;
  size_t sourceWidth, targetWidth;
  std::vector<uint8_t> sources, targets;
};

// Fills the source column with values from -aRange to aRange, runs the conversion and compares
// each target with the clamped source. S and T must have the sizes of the two field types, and
// aRange must fit S. The fixed seed gives every run the same values.
template <class S, class T>
void IntegerPair(benchmark::State& aState, TzbFieldType aSource, TzbFieldType aTarget, TzbDataLossAction aAction,
                 int64_t aRange) {
  TColumns c(aSource, 0, aTarget, 0, aAction);
  std::mt19937_64 rng(7);
  for (size_t i = 0; i < kFieldMapperValues; ++i) {
    // With aRange 100 the remainder is 0 to 200, and subtracting 100 gives -100 to 100.
    const S v = static_cast<S>(static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * aRange + 1)) - aRange);
    // Copied bytewise because the columns are byte arrays with no promise of alignment for S.
    std::memcpy(c.Source(i), &v, sizeof v);
  }
  c.Run(aState);
  for (size_t i = 0; i < kFieldMapperValues; ++i) {
    S v;
    T w;
    std::memcpy(&v, c.Source(i), sizeof v);
    std::memcpy(&w, c.Target(i), sizeof w);
    // Best fit clamps; the checked pairs only meet values in range.
    const int64_t expected = std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    // For Int16 to Byte, a source of -57 must have become 0, while 42 stays 42.
    if (static_cast<int64_t>(w) != expected) Fail("integer value");
  }
}

void BM_Int32ToInt64(benchmark::State& aState) {
  IntegerPair<int32_t, int64_t>(aState, zbtInt32, zbtInt64, dlaFail, 2000000000);
}

// 30000 lies below the Int16 limit of 32767, so no value is out of range and dlaFail has nothing
// to reject.
void BM_Int64ToInt16Checked(benchmark::State& aState) {
  IntegerPair<int64_t, int16_t>(aState, zbtInt64, zbtInt16, dlaFail, 30000);
}

// The negative half of the range must come out as 0. Run accepts only results of 0, so clamping
// has to count as success here.
void BM_Int16ToByteBestFit(benchmark::State& aState) {
  IntegerPair<int16_t, uint8_t>(aState, zbtInt16, zbtByte, dlaBestFit, 100);
}

std::string RandomText(std::mt19937& aRng, size_t aMax) {
  // The length is 1 to aMax, so an empty text is never tried.
  std::string text(1 + aRng() % aMax, ' ');
  for (char& ch : text) ch = static_cast<char>('a' + aRng() % 26);
  return text;
}

// aTargetUnits below the source's units makes the cutting routine run.
void StringPair(benchmark::State& aState, int32_t aTargetUnits, TzbDataLossAction aAction) {
  constexpr int32_t kUnits = 40;
  TColumns c(zbtShortString, kUnits, zbtShortString, aTargetUnits, aAction);
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  for (size_t i = 0; i < kFieldMapperValues; ++i) {
    texts.push_back(RandomText(rng, kUnits));
    // A short string is a length byte followed by its characters, without a terminator; 40 units
    // fit that byte easily.
    c.Source(i)[0] = static_cast<uint8_t>(texts.back().size());
    std::memcpy(c.Source(i) + 1, texts.back().data(), texts.back().size());
  }
  c.Run(aState);
  for (size_t i = 0; i < kFieldMapperValues; ++i) {
    // A target of 60 units leaves every text whole, while one of 20 must hold the first 20
    // characters of a 33-character text.
    const std::string expected = texts[i].substr(0, static_cast<size_t>(aTargetUnits));
    if (std::string(reinterpret_cast<const char*>(c.Target(i)) + 1, c.Target(i)[0]) != expected) Fail("text");
  }
}

void BM_ShortStringCopy(benchmark::State& aState) { StringPair(aState, 60, dlaFail); }
void BM_ShortStringCut(benchmark::State& aState) { StringPair(aState, 20, dlaBestFit); }

void BM_Int32ToNullString(benchmark::State& aState) {
  // 11 units hold the longest decimal text of an Int32, "-2147483648".
  TColumns c(zbtInt32, 0, zbtNullString, 11, dlaFail);
  std::mt19937 rng(5);
  for (size_t i = 0; i < kFieldMapperValues; ++i) {
    // The cast keeps all 32 random bits, so negative values occur too.
    const auto v = static_cast<int32_t>(rng());
    std::memcpy(c.Source(i), &v, sizeof v);
  }
  c.Run(aState);
  for (size_t i = 0; i < kFieldMapperValues; ++i) {
    int32_t v;
    std::memcpy(&v, c.Source(i), sizeof v);
    // Compares up to the terminating zero, so a missing terminator or leftover characters would
    // show as a difference.
    if (std::to_string(v) != reinterpret_cast<const char*>(c.Target(i))) Fail("decimal text");
  }
}

void BM_NullStringToInt32Checked(benchmark::State& aState) {
  TColumns c(zbtNullString, 11, zbtInt32, 0, dlaFail);
  std::mt19937 rng(3);
  std::vector<int32_t> values;
  for (size_t i = 0; i < kFieldMapperValues; ++i) {
    values.push_back(static_cast<int32_t>(rng()));
    const std::string text = std::to_string(values.back());
    // The extra byte copies the terminating zero, making at most 12 bytes per value.
    std::memcpy(c.Source(i), text.c_str(), text.size() + 1);
  }
  c.Run(aState);
  for (size_t i = 0; i < kFieldMapperValues; ++i) {
    int32_t w;
    std::memcpy(&w, c.Target(i), sizeof w);
    if (w != values[i]) Fail("integer read from text");
  }
}

}  // namespace

BENCHMARK(BM_Int32ToInt64);
BENCHMARK(BM_Int64ToInt16Checked);
BENCHMARK(BM_Int16ToByteBestFit);
BENCHMARK(BM_ShortStringCopy);
BENCHMARK(BM_ShortStringCut);
BENCHMARK(BM_Int32ToNullString);
BENCHMARK(BM_NullStringToInt32Checked);
