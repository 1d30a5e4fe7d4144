// The key order is a stored format: every comparison the key engines give
// must stay what the general field-by-field routine gives. The routine as
// it stood before the engines picked fast paths per key shape is kept here
// as the reference and run against the engines on random keys.

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdKeyFieldEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "platform/zbVariant.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- the reference: the general comparison, field by field ------------------

struct TReferenceLayout {
  int32_t FieldCount = 0;
  int32_t KeyOffset = 0;  // 0 for keys without null flags
  bool NullFlags = true;
  // Raw pointers handed out by the engine and not freed here, so the engine has to outlive the
  // layout.
  std::vector<const TzbCompositeKeyFieldEngine*> Fields;
  std::vector<int32_t> Offsets;  // from the first key field
  // 255 where a null sorts on the opposite side, 1 otherwise; RefCompareNulls tests for 255.
  std::vector<uint8_t> InvertNull;

  // Offsets are the running sum of the field lengths: parts of 2, 8 and 6 bytes start at 0, 2 and
  // 10. They leave out the null flags, so a caller adds KeyOffset to reach a part in a key that
  // has them.
  explicit TReferenceLayout(const TzbCompKeyEngine& aEngine, bool aNullFlags) : NullFlags(aNullFlags) {
    FieldCount = aEngine.KeyFieldCount();
    KeyOffset = aNullFlags ? aEngine.KeyOffset() : 0;
    int32_t offset = 0;
    for (int32_t i = 0; i < FieldCount; ++i) {
      const TzbCompositeKeyFieldEngine* e = aEngine.KeyFieldEngines(i);
      Fields.push_back(e);
      Offsets.push_back(offset);
      InvertNull.push_back(e->InvertNull() ? 255 : 1);
      offset += e->KeyLength();
    }
  }
};

// One bit per field, lowest bit first: field 8 is bit 0 of the second byte.
bool RefIsNullFlag(const uint8_t* aKey, int32_t aIndex) { return (aKey[aIndex >> 3] >> (aIndex & 7)) & 1; }

// Sets aDone when at least one side is null, which tells the caller to leave the value bytes
// alone. A null sorts before a value unless inverted. Two nulls give 0 with aDone set, so the next
// field decides.
int8_t RefCompareNulls(bool aNull1, bool aNull2, uint8_t aInvert, bool& aDone) {
  aDone = aNull1 || aNull2;
  if (!aDone || (aNull1 && aNull2)) return 0;
  const int8_t r = aNull1 ? -1 : 1;
  return aInvert == 255 ? static_cast<int8_t>(-r) : r;
}

// Number of leading fields to compare in full. A count of 0 means all of them, or none if a
// partial length is given. Any nonzero partial length, negative ones included, holds back the last
// field: with three fields, (3, 2) gives 2, (5, 0) gives 3 and (0, 2) gives 0.
int32_t RefWholeFields(const TReferenceLayout& aL, int32_t aFieldCount, int32_t aPartialLen) {
  if (aFieldCount == 0) return aPartialLen != 0 ? 0 : aL.FieldCount;
  const int32_t most = aPartialLen != 0 ? aL.FieldCount - 1 : aL.FieldCount;
  return std::max(0, std::min(aFieldCount, most));
}

// Compares the whole fields first and then, for a positive partial length, the beginning of the
// field after them. A negative length still lowers the number of whole fields but adds no partial
// one: with three fields, (3, -1) looks at the first two only.
int8_t RefCompareKey(const TReferenceLayout& aL, const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                     int32_t aPartialLen) {
  const int32_t k = RefWholeFields(aL, aFieldCount, aPartialLen);
  if (!aL.NullFlags) {
    for (int32_t i = 0; i < k; ++i) {
      const int32_t off = aL.Offsets[static_cast<size_t>(i)];
      if (const int8_t r = aL.Fields[static_cast<size_t>(i)]->CompareKey(aKey1 + off, aKey2 + off)) return r;
    }
    // The whole fields were equal; without a field left for a partial comparison the keys count as
    // equal.
    if (aPartialLen <= 0 || k >= aL.FieldCount) return 0;
    const int32_t off = aL.Offsets[static_cast<size_t>(k)];
    return aL.Fields[static_cast<size_t>(k)]->PartialCompareKey(aKey1 + off, aKey2 + off, aPartialLen);
  }
  // Index of the last field to visit: the partial one if there is one, else the last whole one.
  // With no whole and no partial field it is -1, so the loop does not run and the keys compare
  // equal.
  const int32_t last = aPartialLen > 0 && k < aL.FieldCount ? k : k - 1;
  const uint8_t* f1 = aKey1 + aL.KeyOffset;
  const uint8_t* f2 = aKey2 + aL.KeyOffset;
  for (int32_t i = 0; i <= last; ++i) {
    bool done;
    // The flags are read from the start of the key, while f1 and f2 already point behind them.
    int8_t r = RefCompareNulls(RefIsNullFlag(aKey1, i), RefIsNullFlag(aKey2, i),
                               aL.InvertNull[static_cast<size_t>(i)], done);
    if (!done) {
      const TzbCompositeKeyFieldEngine& e = *aL.Fields[static_cast<size_t>(i)];
      const int32_t off = aL.Offsets[static_cast<size_t>(i)];
      r = i < k ? e.CompareKey(f1 + off, f2 + off) : e.PartialCompareKey(f1 + off, f2 + off, aPartialLen);
    }
    if (r != 0) return r;
  }
  return 0;
}

// The full comparison without counts or partial lengths. Keys without null flags have KeyOffset 0
// and leave done false, so each of their fields is compared by value.
int8_t RefCompareWholeKey(const TReferenceLayout& aL, const uint8_t* aKey1, const uint8_t* aKey2) {
  const uint8_t* f1 = aKey1 + aL.KeyOffset;
  const uint8_t* f2 = aKey2 + aL.KeyOffset;
  for (int32_t i = 0; i < aL.FieldCount; ++i) {
    bool done = false;
    int8_t r = 0;
    if (aL.NullFlags)
      r = RefCompareNulls(RefIsNullFlag(aKey1, i), RefIsNullFlag(aKey2, i), aL.InvertNull[static_cast<size_t>(i)],
                          done);
    if (!done) {
      const int32_t off = aL.Offsets[static_cast<size_t>(i)];
      r = aL.Fields[static_cast<size_t>(i)]->CompareKey(f1 + off, f2 + off);
    }
    if (r != 0) return r;
  }
  return 0;
}

// Reference keys order as signed 64-bit numbers. They are copied out because key bytes need not be
// aligned, and compared instead of subtracted because the difference of two extremes would
// overflow.
int8_t RefCompareRefKeys(const uint8_t* aKey1, const uint8_t* aKey2) {
  int64_t a;
  int64_t b;
  std::memcpy(&a, aKey1, 8);
  std::memcpy(&b, aKey2, 8);
  return a < b ? -1 : a > b ? 1 : 0;
}

// --- key shapes and random keys ----------------------------------------------

struct TFieldSpec {
  TzbFieldType Type;
  // Length of a text field; the numeric shapes leave it at 0.
  int32_t Units = 0;
  bool Ascend = true;
  TzbNullBehaviour Nulls = nbTop;
  // For a GUID this also selects the text key field class, see EngineFor.
  bool NoCase = false;
  uint32_t Locale = 0;  // 0: by byte order
};

// NoNull selects the key descriptor class without null flags, and RandomKeys then makes no nulls.
// The order of Fields is the order of the key parts.
struct TShape {
  std::string Name;
  bool NoNull = false;
  std::vector<TFieldSpec> Fields;
};

// Text parts go through the record and BuildKey, whereas the other types are overwritten in the
// finished key.
bool IsText(TzbFieldType aType) {
  return aType == zbtShortString || aType == zbtNullString || aType == zbtWideString;
}

// Numeric key parts are the value's own bytes: written straight into the
// key so every bit pattern (NaN payloads, -0, extremes) occurs.
int32_t NumericSize(TzbFieldType aType) {
  switch (aType) {
    case zbtBoolean:
    case zbtByte:
    case zbtInt8: return 1;
    case zbtWord16:
    case zbtInt16: return 2;
    case zbtWord32:
    case zbtInt32:
    case zbtDate:
    case zbtTime:
    case zbtSingle: return 4;
    case zbtInt64:
    case zbtCurrency:
    case zbtDouble: return 8;
    case zbtGuid: return 16;
    // Types without a fixed numeric part. They must not reach TKeyMaker::Numeric, where a size of
    // 0 would give a negative shift count.
    default: return 0;
  }
}

// Source of all random choices for the composite keys. The seed makes a failure repeatable, but
// the draws form one sequence: adding or removing a Pick changes every key and pair that follows.
class TKeyMaker {
 public:
  explicit TKeyMaker(uint32_t aSeed) : fRng(aSeed) {}

  // Gives 0 to aN - 1; aN must not be 0.
  uint32_t Pick(uint32_t aN) { return fRng() % aN; }

  // Writes exactly NumericSize bytes to aTo, which needs no alignment. Each type mixes chosen edge
  // values with random ones, because purely random bits would rarely produce ties or extremes.
  void Numeric(TzbFieldType aType, uint8_t* aTo) {
    const int32_t size = NumericSize(aType);
    if (aType == zbtBoolean) {
      // Includes bytes other than 0 and 1, so that two different nonzero booleans meet in a
      // comparison.
      static const uint8_t kBools[] = {0, 1, 2, 0xFF};
      *aTo = kBools[Pick(4)];
      return;
    }
    if (aType == zbtSingle || aType == zbtDouble) {
      static const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                        -std::numeric_limits<double>::quiet_NaN(),
                                        0.0,
                                        -0.0,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::denorm_min(),
                                        -1.5,
                                        1.5,
                                        std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::lowest()};
      // Of ten draws, 0 to 4 take a special value, 5 to 7 a whole number from -3 to 3, and 8 and 9
      // random bits.
      const uint32_t how = Pick(10);
      double d = how < 5 ? kSpecial[Pick(std::size(kSpecial))] : static_cast<double>(static_cast<int>(Pick(7)) - 3);
      if (how >= 8) {
        uint64_t bits = (uint64_t{fRng()} << 32) | fRng();
        std::memcpy(&d, &bits, 8);
      }
      if (aType == zbtDouble) {
        std::memcpy(aTo, &d, 8);
      } else {
        float f = static_cast<float>(d);
        // A random double cast to float would mostly end as infinity or zero, so the raw bits are
        // copied to reach ordinary floats and NaN payloads too.
        if (how >= 8) std::memcpy(&f, &d, 4);
        std::memcpy(aTo, &f, 4);
      }
      return;
    }
    if (aType == zbtGuid) {
      // Bytes on both sides of 0x80 and equal first halves, so that the
      // byte order, not a signed or little-endian one, must decide.
      static const uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
      // Half of the GUIDs share the same first eight bytes, 00 01 7F repeated, so a pair of them
      // is decided in the second half.
      const bool sharedHalf = Pick(2) == 0;
      for (int i = 0; i < 16; ++i)
        aTo[i] = sharedHalf && i < 8 ? kBytes[i % 3] : Pick(2) ? kBytes[Pick(std::size(kBytes))]
                                                               : static_cast<uint8_t>(fRng());
      return;
    }
    // Integers: the extremes of both signs, small values, random bits.
    uint64_t v = (uint64_t{fRng()} << 32) | fRng();
    const uint32_t how = Pick(10);
    // Sign bit of the type's width. For two bytes top is 0x8000 and mask 0xFFFF, so the edges
    // cover -32768, 32767 and -1 when read as signed, and 0 and 65535 when unsigned.
    const uint64_t top = uint64_t{1} << (size * 8 - 1);
    // Eight bytes are handled apart because shifting a 64-bit number by 64 is undefined.
    const uint64_t mask = size == 8 ? ~uint64_t{0} : (uint64_t{1} << (size * 8)) - 1;
    if (how < 4) {
      const uint64_t edges[] = {0, 1, 2, mask, mask - 1, top, top - 1, top + 1};
      v = edges[Pick(std::size(edges))];
    } else if (how < 6) {
      // The negative numbers wrap to the two's complement pattern, so the low bytes are still
      // right for narrower types: -3 becomes FFFD in two bytes.
      v = static_cast<uint64_t>(static_cast<int64_t>(Pick(7)) - 3);
    }
    std::memcpy(aTo, &v, static_cast<size_t>(size));  // little-endian: the low bytes
  }

  // Two draws in three come from the short list, which is full of case variants, prefixes and
  // equal texts. Its longest entries have three characters, which fits the shortest text field
  // used here. The others have a random length from 0 to aUnits.
  std::string Text(int32_t aUnits) {
    static const char* kTexts[] = {"", "a", "A", "ab", "aB", "Ab", "b", "B", "_x", "abc", "ABC", "abd", "Z", "z", "0"};
    if (Pick(3) != 0) return kTexts[Pick(std::size(kTexts))];
    std::string s(Pick(static_cast<uint32_t>(aUnits) + 1), ' ');
    static const char kChars[] = "aAbBzZ_ -09~";
    // The minus 1 keeps the terminating zero out of the choice.
    for (char& c : s) c = kChars[Pick(sizeof(kChars) - 1)];
    return s;
  }

 private:
  std::mt19937 fRng;
};

class KeyCompareDifferential : public ::testing::Test {
 protected:
  // Adds the shape's fields and an index over them to the dictionary, then creates the engine from
  // the finished descriptor. The generated field names are appended to aNames in key order, so
  // that RandomKeys can set the fields by name.
  std::unique_ptr<TzbBaseKeyEngine> EngineFor(const TShape& aShape, std::vector<std::string>& aNames) {
    using TKeyClass = TzbMainIndicesDescriptor::TzbKeyClass;
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        AddIndex(aShape.NoNull ? TKeyClass::For<TzbNoNullCompKeyDescriptor>() : TKeyClass::For<TzbCompKeyDescriptor>()));
    for (const TFieldSpec& f : aShape.Fields) {
      const std::string name = "F" + std::to_string(++fieldCount);
      TzbFieldDescriptor* field = dict.FieldsDescriptor()->AddField(name, "", f.Type, f.Units, 0, false);
      if (f.Locale) field->AddLocaleDescriptor()->SetLocale(f.Locale);
      // A GUID key field of the plain class compares its bytes; of the text
      // class, its text form.
      TzbKeyFieldDescriptor* kf =
          f.Type == zbtGuid && !f.NoCase
              ? key->Add(name)
              : key->Add(name, TzbKeyFieldDescriptor::TzbFamilyClass::For<TzbTextKeyFieldDescriptor>());
      kf->SetAscend(f.Ascend);
      kf->SetNullBehaviour(f.Nulls);
      // The cast holds because NoCase rules out the plain branch above, so kf was added with the
      // text class.
      if (f.NoCase) static_cast<TzbTextKeyFieldDescriptor*>(kf)->SetIgnoreCase(true);
      aNames.push_back(name);
    }
    return TzbBaseKeyEngine::CreateFor(key);
  }

  // The counter gives each index a name of its own, since the shapes of a test share one
  // dictionary.
  TzbBaseKeyDescriptor* AddIndex(const TzbMainIndicesDescriptor::TzbKeyClass* aClass) {
    return dict.EnsureIndicesDescriptor()->AddIndex("I" + std::to_string(++indexCount), 0, idAll, "", aClass)
        ->KeyDescriptor();
  }

  // Random keys of a shape: text through the engine's own key builder, the
  // numeric parts and the null flags written into the key.
  std::vector<Bytes> RandomKeys(const TShape& aShape, const std::vector<std::string>& aNames,
                                const TzbCompKeyEngine& aEngine, TKeyMaker& aMaker, int aCount) {
    const TReferenceLayout layout(aEngine, !aShape.NoNull);
    std::vector<Bytes> keys;
    for (int n = 0; n < aCount; ++n) {
      Bytes record(static_cast<size_t>(dict.FieldsDescriptor()->RecordLength()), 0);
      dict.FieldsDescriptor()->InitRecord(record.data());
      std::vector<bool> null(aShape.Fields.size());
      for (size_t i = 0; i < aShape.Fields.size(); ++i) {
        // About one field in five is null. The choice is remembered and applied after BuildKey,
        // because only the text values pass through the record.
        null[i] = !aShape.NoNull && aMaker.Pick(5) == 0;
        if (!null[i] && IsText(aShape.Fields[i].Type))
          dict.FieldsDescriptor()->fsdSetFieldByNameAsVariant(record.data(), aNames[i],
                                                             Variant(aMaker.Text(aShape.Fields[i].Units)));
      }
      Bytes key(aEngine.KeyLength(), 0);
      // Has to come before the loop below: it fills the whole key, and the flags and numeric parts
      // are then written over its result.
      EXPECT_EQ(aEngine.BuildKey(record.data(), key.data(), 0, true), zbKeyBuilt);
      for (size_t i = 0; i < aShape.Fields.size(); ++i) {
        uint8_t* part = key.data() + layout.KeyOffset + layout.Offsets[i];
        if (!aShape.NoNull) {
          if (null[i]) {
            key[i >> 3] = static_cast<uint8_t>(key[i >> 3] | (1u << (i & 7)));
            // Zeroes the value bytes, so that a null part looks the same in every key.
            std::memset(part, 0, static_cast<size_t>(layout.Fields[i]->KeyLength()));
            continue;
          }
          // The record was given no numeric values, so the flag from BuildKey says nothing about
          // the number written next.
          key[i >> 3] = static_cast<uint8_t>(key[i >> 3] & ~(1u << (i & 7)));
        }
        if (!IsText(aShape.Fields[i].Type)) aMaker.Numeric(aShape.Fields[i].Type, part);
      }
      keys.push_back(std::move(key));
    }
    return keys;
  }

  TzbDataDictionary dict;
  int indexCount = 0;
  int fieldCount = 0;
};

// Builds 14 numeric types times 7 orders as single-field keys, and after them the text,
// GUID-as-text and multi-field shapes. The name of a shape appears in the trace of a failure.
std::vector<TShape> Shapes() {
  std::vector<TShape> shapes;
  const TzbFieldType numeric[] = {zbtBoolean, zbtByte,  zbtWord16,   zbtWord32, zbtInt8,   zbtInt16, zbtInt32,
                                  zbtInt64,   zbtDate,  zbtTime,     zbtCurrency, zbtSingle, zbtDouble, zbtGuid};
  struct {
    bool NoNull;
    bool Ascend;
    TzbNullBehaviour Nulls;
  } const orders[] = {{false, true, nbTop},  {false, false, nbTop},     {false, true, nbBottom},
                      {false, false, nbBottom}, {false, false, nbAsAscend}, {true, true, nbTop},
                      {true, false, nbTop}};
  for (TzbFieldType t : numeric)
    for (const auto& o : orders)
      shapes.push_back({std::string(zbFieldTypeMemberNames[t]) + (o.NoNull ? " no-null" : "") +
                            (o.Ascend ? " asc" : " desc") + " nulls " + std::to_string(o.Nulls),
                        o.NoNull,
                        {{t, 0, o.Ascend, o.Nulls}}});
  const TzbFieldType texts[] = {zbtShortString, zbtNullString, zbtWideString};
  shapes.push_back({"Guid as text", false, {{zbtGuid, 0, true, nbTop, true}}});
  for (TzbFieldType t : texts) {
    const std::string n = zbFieldTypeMemberNames[t];
    shapes.push_back({n + " by code", false, {{t, 6}}});
    shapes.push_back({n + " no case desc", false, {{t, 6, false, nbBottom, true}}});
    shapes.push_back({n + " locale", false, {{t, 6, true, nbTop, false, 1033}}});
    shapes.push_back({n + " locale no case desc no-null", true, {{t, 6, false, nbTop, true, 1033}}});
  }
  shapes.push_back({"Int32 + text no case", false, {{zbtInt32}, {zbtNullString, 6, false, nbTop, true}}});
  shapes.push_back({"Int16 bottom + Double + locale text",
                    false,
                    {{zbtInt16, 0, true, nbBottom},
                     {zbtDouble, 0, false},
                     {zbtShortString, 5, true, nbTop, false, 1033}}});
  shapes.push_back({"Int32 + Int64 desc no-null", true, {{zbtInt32}, {zbtInt64, 0, false}}});
  shapes.push_back({"text + Int32 no-null", true, {{zbtShortString, 4}, {zbtInt32}}});
  // Nine fields: the null flags take two bytes.
  TShape nine{"nine fields", false, {}};
  // Types, directions and null placement repeat with different periods, so neighbouring fields
  // differ. The ninth field is an ascending short string with nulls at the bottom, and its flag is
  // bit 0 of the second byte.
  for (int i = 0; i < 9; ++i)
    nine.Fields.push_back({i % 3 == 2 ? zbtShortString : i % 3 == 1 ? zbtInt8 : zbtWord16, 3, i % 2 == 0,
                           i % 4 == 0 ? nbBottom : nbTop});
  shapes.push_back(nine);
  return shapes;
}

// A shape's strided search over sorted runs of aKeys laid out as node
// entries (each key followed by 8 bytes, as a leaf's reference) finds what
// the plain halving loop over the reference comparison finds, for keys in
// the run and keys that are not, over whole runs and parts of them.
template <class TRef>
void ExpectSearchesAgree(const TzbBaseKeyEngine::TzbKeyComparer& aComparer, std::vector<Bytes> aKeys, TRef aRef) {
  // aKeys is a copy, so the caller's order stays as it was. The sort needs the reference to be a
  // consistent strict order, also for keys holding NaN.
  std::sort(aKeys.begin(), aKeys.end(), [&](const Bytes& a, const Bytes& b) { return aRef(a.data(), b.data()) < 0; });
  const size_t half = aKeys.size() / 2;
  std::vector<Bytes> run;  // every other key: the rest fall between entries
  for (size_t i = 0; i < aKeys.size(); i += 2) run.push_back(aKeys[i]);
  const size_t stride = aKeys[0].size() + 8;
  // The 8 bytes behind each key keep the filler, so a comparison that read past the key would meet
  // 0xA5 bytes.
  Bytes node(run.size() * stride, 0xA5);
  for (size_t i = 0; i < run.size(); ++i) std::memcpy(node.data() + i * stride, run[i].data(), run[i].size());
  // Gives the slot of a match, or the place to insert, which is lo at once for an empty range.
  // With duplicates the slot depends on the probes, so the engine's search must halve in the same
  // way: if entries 4 to 6 of 0 to 9 are equal, the first probe is 4 and 4 is the answer.
  auto plain = [&](int32_t lo, int32_t hi, const uint8_t* key, int32_t& slot) {
    while (lo <= hi) {
      const int32_t probe = (lo + hi) >> 1;
      const int8_t c = aRef(key, node.data() + static_cast<size_t>(probe) * stride);
      if (c == 0) {
        slot = probe;
        return true;
      }
      if (c < 0)
        hi = probe - 1;
      else
        lo = probe + 1;
    }
    slot = lo;
    return false;
  };
  const auto last = static_cast<int32_t>(run.size()) - 1;
  // The whole run, a part that leaves out both ends, an empty range whose low end lies above its
  // high end, and a single entry. The run must have more than seven entries.
  const std::pair<int32_t, int32_t> ranges[] = {{0, last}, {3, last - 5}, {static_cast<int32_t>(half / 4), 0}, {7, 7}};
  for (const auto& [lo, hi] : ranges)
    for (const Bytes& key : aKeys) {
      // Both start at -1, which plain never leaves in place, so a search that does not set its
      // slot fails.
      int32_t want = -1, got = -1;
      const bool found = plain(lo, hi, key.data(), want);
      ASSERT_EQ(aComparer.Search(node.data(), stride, lo, hi, key.data(), got), found) << lo << ".." << hi;
      ASSERT_EQ(got, want) << lo << ".." << hi;
    }
}

// Every shape: the whole-key comparison (virtual and the engine's picked
// comparer) and the field-count / partial-length form against the
// reference, on random pairs drawn from a pool of random keys.
TEST_F(KeyCompareDifferential, EnginesAgreeWithTheGeneralComparison) {
  // One generator serves all shapes, so a change to one shape also changes the keys of those after
  // it.
  TKeyMaker maker(20261219);
  constexpr int kPool = 1500;
  constexpr int kPairs = 60000;
  for (const TShape& shape : Shapes()) {
    SCOPED_TRACE(shape.Name);
    std::vector<std::string> names;
    const std::unique_ptr<TzbBaseKeyEngine> engine = EngineFor(shape, names);
    auto* comp = dynamic_cast<TzbCompKeyEngine*>(engine.get());
    ASSERT_NE(comp, nullptr);
    // The engine class must match the layout, because the reference would otherwise look for null
    // flags that are not there, or miss them.
    ASSERT_EQ(dynamic_cast<TzbNoNullCompKeyEngine*>(engine.get()) != nullptr, shape.NoNull);
    const TReferenceLayout layout(*comp, !shape.NoNull);
    const std::vector<Bytes> keys = RandomKeys(shape, names, *comp, maker, kPool);
    const TzbBaseKeyEngine::TzbKeyComparer comparer = engine->WholeKeyComparer();
    // No partial length, lengths inside and beyond short fields, a negative one and the two named
    // constants.
    const int32_t partials[] = {0, 1, 2, 3, 5, -1, zbPartialLenFirst, zbPartialLenSecond};
    for (int n = 0; n < kPairs; ++n) {
      const Bytes& a = keys[maker.Pick(kPool)];
      // Equal keys are common in an index: one pair in eight is a key with itself.
      const Bytes& b = maker.Pick(8) == 0 ? a : keys[maker.Pick(kPool)];
      const int8_t want = RefCompareWholeKey(layout, a.data(), b.data());
      ASSERT_EQ(engine->CompareKey(a.data(), b.data()), want) << n;
      ASSERT_EQ(comparer(a.data(), b.data()), want) << n;
      // From 0 to one more than the key has, so that the clamping of the count is covered too.
      const auto fieldCount = static_cast<int32_t>(maker.Pick(static_cast<uint32_t>(layout.FieldCount) + 2));
      const int32_t partial = partials[maker.Pick(std::size(partials))];
      ASSERT_EQ(engine->CompareKey(a.data(), b.data(), fieldCount, partial),
                RefCompareKey(layout, a.data(), b.data(), fieldCount, partial))
          << n << " fields " << fieldCount << " partial " << partial;
    }
    // Search is optional for these shapes; one without it is checked by comparisons alone.
    if (comparer.Search) ExpectSearchesAgree(comparer, keys, [&](const uint8_t* a, const uint8_t* b) {
      return RefCompareWholeKey(layout, a, b);
    });
  }
}

TEST_F(KeyCompareDifferential, ReferenceKeysAgree) {
  const std::unique_ptr<TzbBaseKeyEngine> engine =
      TzbBaseKeyEngine::CreateFor(AddIndex(TzbMainIndicesDescriptor::TzbKeyClass::For<TzbRefKeyDescriptor>()));
  const TzbBaseKeyEngine::TzbKeyComparer comparer = engine->WholeKeyComparer();
  std::mt19937_64 rng(5);
  const int64_t edges[] = {std::numeric_limits<int64_t>::min(), -1, 0, 1, std::numeric_limits<int64_t>::max()};
  auto random = [&] {
    const uint64_t how = rng() % 4;
    // A quarter of the draws are edges, a quarter lie between -2 and 2 and half are random, so
    // that equal pairs occur often enough.
    return how == 0 ? edges[rng() % std::size(edges)] : how == 1 ? static_cast<int64_t>(rng() % 5) - 2
                                                                 : static_cast<int64_t>(rng());
  };
  for (int n = 0; n < 200000; ++n) {
    const int64_t x = random(), y = random();
    uint8_t a[8], b[8];
    std::memcpy(a, &x, 8);
    std::memcpy(b, &y, 8);
    const int8_t want = RefCompareRefKeys(a, b);
    ASSERT_EQ(engine->CompareKey(a, b), want) << x << " " << y;
    ASSERT_EQ(comparer(a, b), want) << x << " " << y;
    // A field count and a partial length must make no difference for a reference key.
    ASSERT_EQ(engine->CompareKey(a, b, 1, 3), want) << x << " " << y;
  }
  // Unlike the composite shapes, reference keys must offer a search.
  ASSERT_NE(comparer.Search, nullptr);
  std::vector<Bytes> keys;
  // About half of the 400 keys fall on just seven values, so the sorted run holds long stretches
  // of duplicates.
  for (int n = 0; n < 400; ++n) {
    const int64_t x = random();
    Bytes key(8);
    std::memcpy(key.data(), &x, 8);
    keys.push_back(key);
  }
  ExpectSearchesAgree(comparer, keys, RefCompareRefKeys);
}

}  // namespace
