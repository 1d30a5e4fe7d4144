/*
 * Pins the behaviour of the wide string list and of the comparers, transformers and streams it
 * works with. Comparers and transformers are tested alone first, then through lists, where the
 * transformer changes text both on storing and on lookup and the order decides sorting and
 * searching. Tables of cases cover the inputs with many variants, and small helpers turn list
 * contents, errors and stream bytes into plain values to compare. Each test builds its own lists;
 * stream tests must rewind after writing, because loading starts at the current position.
 */
#include "foundation/zbllWideStringList.h"

#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/zbllCollation.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllWideString.h"
#include "platform/zbStringList.h"

namespace {

using Comparer = TzbIntf<IzbWideStringComparer>;
using Transformer = TzbIntf<IzbWideStringTransformer>;

// An exception from the constructor of T passes straight through, which the tests for refused
// arguments depend on.
template <class T, class... TArgs>
Comparer MakeComparer(TArgs&&... aArgs) {
  return Comparer(zbNew<T>(std::forward<TArgs>(aArgs)...));
}
template <class T, class... TArgs>
Transformer MakeTransformer(TArgs&&... aArgs) {
  return Transformer(zbNew<T>(std::forward<TArgs>(aArgs)...));
}

// Reads through the public getter, so the result shows the strings as stored, after any
// transformer has changed them.
std::vector<std::u16string> Items(TzbWideStrings& aList) {
  std::vector<std::u16string> items;
  for (int32_t i = 0; i < aList.Count(); ++i) items.push_back(aList.wsGetString(i));
  return items;
}


// Returns an empty string when the call throws nothing, so a missing error shows up as a message
// mismatch. Exceptions of other types are not caught and fail the test.
template <class F>
std::string StringListErrorOf(F&& aCall) {
  try {
    aCall();
  } catch (const EStringListError& e) {
    return e.Message();
  }
  return {};
}

constexpr uint32_t kEnglishUS = 1033;

}  // namespace

// ---------------------------------------------------------------------------
// Comparers

TEST(WideStringComparer, ByteOrderIsMemoryOrderThenLength) {
  // In little-endian memory U+0100 is 00 01 and U+00FF is FF 00, so the larger code unit sorts
  // first. Length decides only when the shorter text is a prefix of the longer.
  auto c = MakeComparer<TzbWideStringByteComparer>();
  EXPECT_EQ(c->Compare(u"\u0100", u"\u00FF"), -1);  // low bytes 00 and FF decide
  EXPECT_EQ(c->Compare(u"ab", u"abc"), -1);
  EXPECT_EQ(c->Compare(u"abc", u"ab"), 1);
  EXPECT_EQ(c->Compare(u"", u""), 0);
  EXPECT_EQ(c->Compare(u"", u"a"), -1);
  EXPECT_EQ(c->Compare(u"abc", u"abc"), 0);
}

TEST(WideStringComparer, LocaleFlagsTable) {
  struct Case {
    uint32_t flags;
    std::u16string a, b;
    int8_t expected;
  };
  // Most flags appear with a row that shows what they leave alone. For the hyphen, string sort
  // weighs it before the letter a, giving -1. Word sort first compares "coop" with "coa", where o
  // follows a, giving 1; against "coop" itself the letters tie and the hyphen then decides.
  const Case cases[] = {
      {0, u"abc", u"abd", -1},
      {0, u"abc", u"ABC", -1},  // case counts without the flag
      {NORM_IGNORECASE, u"abc", u"ABC", 0},
      {NORM_IGNORECASE, u"abc", u"\uFF41bc", -1},  // width still counts
      {NORM_IGNOREWIDTH, u"\uFF41bc", u"abc", 0},
      {NORM_IGNOREWIDTH, u"abc", u"ABC", -1},  // case still counts
      {NORM_IGNOREKANATYPE, u"\u30AB", u"\u304B", 0},
      {0, u"\u30AB", u"\u304B", 1},
      {NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH, u"\uFF76", u"\u304B", 0},
      {NORM_IGNORENONSPACE, u"caf\u00E9", u"cafe", 0},
      {0, u"caf\u00E9", u"cafe", 1},
      {NORM_IGNORESYMBOLS, u"a-b c!", u"abc", 0},
      {0, u"e\u0301", u"\u00E9", 0},  // canonically equivalent
      {SORT_STRINGSORT, u"co-op", u"coa", -1},  // the hyphen weighs
      {0, u"co-op", u"coa", 1},                 // word sort: it only breaks ties
      {0, u"co-op", u"coop", -1},
  };
  for (const Case& c : cases) {
    auto cmp = MakeComparer<TzbWideStringCompareStringWComparer>(kEnglishUS, c.flags);
    EXPECT_EQ(cmp->Compare(c.a, c.b), c.expected)
        << std::string(c.a.begin(), c.a.end()) << " flags " << c.flags;
    // Swapping the arguments must exactly negate the result, or sorting and binary search would
    // not agree on one order.
    EXPECT_EQ(cmp->Compare(c.b, c.a), -c.expected);
  }
}

TEST(WideStringComparer, EmptyTextFirstAndUnknownLocaleInByteOrder) {
  auto cmp = MakeComparer<TzbWideStringCompareStringWComparer>(kEnglishUS, 0u);
  EXPECT_EQ(cmp->Compare(u"", u"!"), -1);
  EXPECT_EQ(cmp->Compare(u"", u""), 0);

  // An unknown locale is no error: the object is created, reports itself through Known, and
  // compares like the byte comparer, so U+0100 again comes before U+00FF.
  TzbCollation unknown(0x7E7E, 0);
  EXPECT_FALSE(unknown.Known());
  EXPECT_EQ(unknown.Compare(u"\u0100", u"\u00FF"), -1);
  EXPECT_EQ(unknown.Compare(u"b", u"a"), 1);
}

TEST(WideStringComparer, UnhonouredFlagsAreRefused) {
  for (uint32_t flag : {0x8u, 0x10u, 0x20u, 0x08000000u, 0x40000000u}) {
    try {
      // Each refused flag is joined with an accepted one, so a valid bit cannot hide a bad one.
      // The message gives a flag's name where one is known and otherwise its value in hex after a
      // dollar sign.
      TzbCollation c(kEnglishUS, NORM_IGNORECASE | flag);
      ADD_FAILURE() << "flag " << flag << " accepted";
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), zbErr::NotSupported);
      if (flag == 0x8u) {
        EXPECT_NE(e.Message().find("SORT_DIGITSASNUMBERS"), std::string::npos);
      }
      if (flag == 0x40000000u) {
        EXPECT_NE(e.Message().find("$40000000"), std::string::npos);
      }
    }
  }
  // The comparer refuses the flag when it is created, not at the first Compare.
  EXPECT_EQ(zbErrorCodeOf([] { MakeComparer<TzbWideStringCompareStringWComparer>(kEnglishUS, 0x8u); }),
            zbErr::NotSupported);
}

// ---------------------------------------------------------------------------
// Transformers

TEST(WideStringTransformer, TruncateKeepsSurrogatePairsWhole) {
  // The limit counts UTF-16 units, not characters. The emoji takes two, so "ab" plus emoji is four
  // units; a plain cut at three would leave half a pair, and the result is therefore two units,
  // one below the limit.
  struct Case {
    int32_t max;
    std::u16string in, out;
  };
  const Case cases[] = {
      {3, u"ab\U0001F600", u"ab"},  // third unit is a high surrogate
      {3, u"abc", u"abc"},
      {3, u"abcd", u"abc"},
      {4, u"ab\U0001F600x", u"ab\U0001F600"},
      {0, u"abc", u""},
      {1, u"\U0001F600", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeTransformer<TzbWideStringTruncateTransformer>(c.max)->Transform(c.in), c.out);
  // Zero is a valid limit that gives empty text; a negative one is refused on creation.
  EXPECT_EQ(zbErrorCodeOf([] { MakeTransformer<TzbWideStringTruncateTransformer>(-1); }),
            zbErr::InvalidParameter);
}

TEST(WideStringTransformer, FoldingTable) {
  struct Case {
    uint32_t flags;
    std::u16string in, out;
  };
  // Output length may differ from input length: the single unit U+FB01 becomes the two letters
  // "fi", and composing joins two units into one. Callers cannot reuse offsets taken before
  // folding.
  const Case cases[] = {
      {MAP_PRECOMPOSED, u"e\u0301", u"\u00E9"},
      {MAP_COMPOSITE, u"\u00E9", u"e\u0301"},
      {MAP_FOLDDIGITS, u"\u0661\u0662x\u0969", u"12x3"},
      {MAP_FOLDCZONE, u"\uFF21\uFB01\u00B2", u"Afi\u00B2"},  // only the compatibility zone
      {MAP_PRECOMPOSED, u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeTransformer<TzbWideStringFoldStringTransformer>(c.flags)->Transform(c.in), c.out);
  EXPECT_EQ(MakeTransformer<TzbWideStringPreComposeTransformer>()->Transform(u"A\u030A"),
            u"\u00C5");
  // An empty flag set is refused too, as is asking for composed and decomposed form at once, since
  // the two contradict each other.
  for (uint32_t flags : {0u, MAP_EXPAND_LIGATURES, MAP_PRECOMPOSED | MAP_COMPOSITE, 0x1000u})
    EXPECT_EQ(zbErrorCodeOf([&] { MakeTransformer<TzbWideStringFoldStringTransformer>(flags); }),
              zbErr::NotSupported)
        << flags;
}

TEST(WideStringTransformer, LocaleMappingRefusesAtCreation) {
  try {
    // LCMAP_LOWERCASE alone would be acceptable, but it does not rescue the call: one unsupported
    // flag refuses the whole set. The catch names the specific exception class, so a more general
    // one would escape and fail the test.
    MakeTransformer<TzbWideStringLocaleMappingTransformer>(kEnglishUS, LCMAP_SORTKEY | LCMAP_LOWERCASE);
    ADD_FAILURE();
  } catch (const EzbWideStringLocaleMappingTransformerException& e) {
    EXPECT_EQ(e.GetErrorCode(), zbErr::NotSupported);
    EXPECT_NE(e.Message().find("LCMAP_SORTKEY is not supported by TzbWideStringLocaleMappingTransformer"),
              std::string::npos);
  }
  EXPECT_EQ(zbErrorCodeOf([] {
              MakeTransformer<TzbWideStringLocaleMappingTransformer>(kEnglishUS, NORM_IGNORECASE);
            }),
            zbErr::NotSupported);
  // The sharp s stays as it is, because this mapping does not expand it to "SS".
  EXPECT_EQ(MakeTransformer<TzbWideStringUpperCaseTransformer>(kEnglishUS)->Transform(u"stra\u00DFe"),
            u"STRA\u00DFE");
  EXPECT_EQ(MakeTransformer<TzbWideStringLowerCaseTransformer>(kEnglishUS)->Transform(u"ABC"), u"abc");
}

TEST(WideStringTransformer, HubAppliesInOrder) {
  auto upperThenCut = MakeTransformer<TzbWideStringTransformerHub>(std::vector<Transformer>{
      MakeTransformer<TzbWideStringUpperCaseTransformer>(kEnglishUS),
      MakeTransformer<TzbWideStringTruncateTransformer>(2)});
  EXPECT_EQ(upperThenCut->Transform(u"abc"), u"AB");
  // This pair depends on the order. Cutting first leaves one unit, which decomposes into two. The
  // other way round, the text would grow to three units and the cut would leave just "e".
  auto cutThenFold = MakeTransformer<TzbWideStringTransformerHub>(std::vector<Transformer>{
      MakeTransformer<TzbWideStringTruncateTransformer>(1),
      MakeTransformer<TzbWideStringFoldStringTransformer>(MAP_COMPOSITE)});
  EXPECT_EQ(cutThenFold->Transform(u"\u00E9x"), u"e\u0301");
}

// ---------------------------------------------------------------------------
// Lists

TEST(WideStringList, StoresTransformedAndFindsAnyCasing) {
  auto list = std::make_unique<TzbWideStringList>(
      nullptr, MakeTransformer<TzbWideStringUpperCaseTransformer>(kEnglishUS));
  list->Add(u"hello");
  list->Add("world", 1252);
  EXPECT_EQ(Items(*list), (std::vector<std::u16string>{u"HELLO", u"WORLD"}));
  // The argument goes through the same transformer as the stored text, which is why any casing
  // finds "HELLO". The lookup is repeated after sorting because a sorted list must give the same
  // answer.
  EXPECT_EQ(list->IndexOf(u"HeLLo"), 0);
  EXPECT_EQ(list->IndexOf(u"world"), 1);
  EXPECT_EQ(list->IndexOf(u"other"), -1);
  list->SetSorted(true);
  EXPECT_EQ(list->IndexOf(u"wOrld"), 1);
}

TEST(WideStringList, SortedDuplicatesAndFind) {
  auto list = std::make_unique<TzbWideStringList>();
  list->SetSorted(true);
  for (const char16_t* s : {u"pear", u"apple", u"plum", u"fig"}) list->Add(s);
  EXPECT_EQ(Items(*list), (std::vector<std::u16string>{u"apple", u"fig", u"pear", u"plum"}));

  EXPECT_EQ(list->Add(u"pear"), 2);  // ignored: the existing index
  EXPECT_EQ(list->Count(), 4);

  int32_t index = -1;
  // On a miss Find still sets the index, to the place where the string would be inserted. "zzz"
  // belongs after all four items, so it yields 4, which equals Count.
  EXPECT_FALSE(list->Find(u"grape", index));
  EXPECT_EQ(index, 2);  // between fig and pear: the later one
  EXPECT_FALSE(list->Find(u"zzz", index));
  EXPECT_EQ(index, 4);
  EXPECT_TRUE(list->Find(u"fig", index));
  EXPECT_EQ(index, 1);

  list->SetDuplicates(zbdupError);
  EXPECT_EQ(StringListErrorOf([&] { list->Add(u"fig"); }), "String list does not allow duplicates");
  // With duplicates accepted, the second "fig" lands next to the first, so the list stays in
  // order.
  list->SetDuplicates(zbdupAccept);
  list->Add(u"fig");
  EXPECT_EQ(Items(*list),
            (std::vector<std::u16string>{u"apple", u"fig", u"fig", u"pear", u"plum"}));
}

TEST(WideStringList, SortedListRefusesPositionalChangesAndKeepsItsItems) {
  auto list = std::make_unique<TzbWideStringList>();
  list->Add(u"b");
  list->Add(u"a");
  list->SetSorted(true);
  // The copy taken here proves that a refused call changes nothing, not even part of the list.
  const auto before = Items(*list);
  const std::string sorted = "Operation not allowed on sorted list";
  EXPECT_EQ(StringListErrorOf([&] { list->Insert(0, u"c"); }), sorted);
  EXPECT_EQ(StringListErrorOf([&] { list->wsPutString(0, u"c"); }), sorted);
  EXPECT_EQ(StringListErrorOf([&] { list->Exchange(0, 1); }), sorted);
  EXPECT_EQ(StringListErrorOf([&] { list->Move(0, 1); }), sorted);
  EXPECT_EQ(Items(*list), before);
  // Switching sorting off keeps the current order a, b, so moving item 0 to position 1 gives b, a.
  list->SetSorted(false);
  list->Move(0, 1);
  EXPECT_EQ(Items(*list), (std::vector<std::u16string>{u"b", u"a"}));
}

TEST(WideStringList, IndexChecks) {
  auto list = std::make_unique<TzbWideStringList>();
  list->Add(u"x");
  // The message carries the offending index. With one item, Insert accepts 0 and 1 but not 2,
  // while Exchange needs two existing items and reports the second index.
  EXPECT_EQ(StringListErrorOf([&] { list->wsGetString(1); }), "List index out of bounds (1)");
  EXPECT_EQ(StringListErrorOf([&] { list->wsGetObject(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(StringListErrorOf([&] { list->Delete(-5); }), "List index out of bounds (-5)");
  EXPECT_EQ(StringListErrorOf([&] { list->Insert(2, u"y"); }), "List index out of bounds (2)");
  EXPECT_EQ(StringListErrorOf([&] { list->Exchange(0, 1); }), "List index out of bounds (1)");
  list->Insert(1, u"y");  // at Count is allowed
  EXPECT_EQ(list->Count(), 2);
}

TEST(WideStringList, ObjectsTravelWithTheirStrings) {
  // The objects live on the stack and outlive the list, so the list must hold their addresses
  // without ever deleting them.
  TObject one, two, three;
  auto list = std::make_unique<TzbWideStringList>();
  list->AddObject(u"c", &three);
  list->AddObject(u"a", &one);
  // Inserting at 1 gives c, b, a, and the exchange of 0 and 2 then gives a, b, c. Each object must
  // follow its string, so &three ends at index 2.
  list->InsertObject(1, u"b", &two);
  list->Exchange(0, 2);
  EXPECT_EQ(list->wsGetObject(0), &one);
  EXPECT_EQ(list->IndexOfObject(&three), 2);
  list->SetSorted(true);
  TObject* const expected[] = {&one, &two, &three};
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(list->wsGetObject(list->IndexOf(std::u16string(1, u"abc"[i]))), expected[i]);
}

TEST(WideStringList, SortMatchesTheComparerOrder) {
  auto list = std::make_unique<TzbWideStringList>();
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(7);
  std::vector<std::u16string> expected;
  for (int i = 0; i < 500; ++i) {
    std::u16string s;
    // Builds strings of one to four letters from a to e. That leaves 780 possible strings for 500
    // draws, so repeats are to be expected.
    for (int n = random() % 4; n >= 0; --n) s += static_cast<char16_t>(u'a' + random() % 5);
    list->Add(s);
    expected.push_back(s);
  }
  // Sorting an existing list keeps its repeated strings, although adding one to a sorted list
  // would ignore it by default; the expected vector therefore holds all 500.
  list->SetSorted(true);
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return TzbWideStringByteComparer().Compare(a, b) < 0;
  });
  EXPECT_EQ(Items(*list), expected);
}

TEST(WideStringList, TextSplitsAtEveryLineBreakAndJoinsWithLineSeparator) {
  auto list = std::make_unique<TzbWideStringList>();
  // CR LF counts as one break, and a break at the very end adds no empty item. Text puts its
  // separator between items only, so nothing follows "two".
  list->SetText(u"one\r\ntwo\r\n");
  EXPECT_EQ(Items(*list), (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_EQ(list->Text(), u"one\u2028two");

  // The length is passed because the literal contains a NUL, where a plain pointer constructor
  // would stop. That NUL is a line break here as well. Two CRs in a row are two breaks and leave
  // an empty item between h and j.
  list->SetText(std::u16string(u"a\nb\vc\fd\re\u2028f\u2029g\0h\r\rj", 18));
  EXPECT_EQ(Items(*list), (std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"e", u"f", u"g",
                                                       u"h", u"", u"j"}));
  EXPECT_EQ(list->GetSeparatedText(u", "), u"a, b, c, d, e, f, g, h, , j");
  EXPECT_EQ(list->GetSeparatedText(u'|'), u"a|b|c|d|e|f|g|h||j");
}

TEST(WideStringList, NamesAndValues) {
  for (bool sorted : {false, true}) {
    auto list = std::make_unique<TzbWideStringList>(
        nullptr, MakeTransformer<TzbWideStringLowerCaseTransformer>(kEnglishUS));
    list->SetSorted(sorted);
    list->Add(u"Colour=Blue");
    list->Add(u"plain");
    // The position depends on whether the list is sorted, so the name lookup is compared with
    // IndexOf and not with a fixed number.
    EXPECT_EQ(list->IndexOfName(u"COLOUR"), list->IndexOf(u"colour=blue"));
    EXPECT_EQ(list->wsGetValue(u"colour"), u"blue");
    EXPECT_EQ(list->wsGetName(list->IndexOf(u"plain")), u"");
    list->wsSetValue(u"Size", u"Big");
    // Setting a value must work on a sorted list too, although wsPutString is refused there.
    // "size" was new and added an item; "colour" exists and is replaced, so the count stays at 3.
    list->wsSetValue(u"colour", u"Red");
    EXPECT_EQ(list->wsGetValue(u"size"), u"big");
    EXPECT_EQ(list->wsGetValue(u"colour"), u"red");
    EXPECT_EQ(list->Count(), 3);
    // An empty value removes the whole item instead of storing "colour=".
    list->wsSetValue(u"colour", u"");
    EXPECT_EQ(list->IndexOfName(u"colour"), -1);
    EXPECT_EQ(list->Count(), 2);
  }
  // A transformer that changes the name's length still yields the value.
  auto cut = std::make_unique<TzbWideStringList>(
      nullptr, MakeTransformer<TzbWideStringFoldStringTransformer>(MAP_PRECOMPOSED));
  // The name has two units as given but one as stored. The value must be cut by the stored length:
  // skipping 1 + 1 units of the stored text leaves "v", while skipping 2 + 1 would leave nothing.
  cut->Add(u"e\u0301=v");
  EXPECT_EQ(cut->wsGetValue(u"e\u0301"), u"v");
}

TEST(WideStringList, NotificationsOnlyOutsideUpdates) {
  auto list = std::make_unique<TzbWideStringList>();
  int changing = 0, changed = 0;
  list->OnChanging = [&](TObject*) { ++changing; };
  list->OnChange = [&](TObject* aSender) {
    EXPECT_EQ(aSender, list.get());
    ++changed;
  };
  list->Add(u"a");
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  list->BeginUpdate();
  list->Add(u"b");
  // Updates nest. Ending the inner one stays silent, and the outermost EndUpdate sends a single
  // OnChange for both the add and the delete.
  list->BeginUpdate();
  list->Delete(0);
  list->EndUpdate();
  EXPECT_EQ(changed, 1);
  list->EndUpdate();
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  list->SetText(u"x\ny\nz");
  // Replacing the text counts as one change, although three items are added.
  EXPECT_EQ(changed, 3);
}

TEST(WideStringList, CapacityGrowsAndShrinks) {
  auto list = std::make_unique<TzbWideStringList>();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 100; ++i) {
    list->Add(std::u16string(1, static_cast<char16_t>(u'0' + i)));
    if (capacities.empty() || capacities.back() != list->Capacity())
      capacities.push_back(list->Capacity());
  }
  // Growth adds 4 up to a capacity of 8, then 16 while the capacity is at most 60, then a quarter
  // rounded down: 76 + 19 = 95 and 95 + 23 = 118.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  // A capacity below Count drops items from the end, leaving "0" and "1".
  list->SetCapacity(2);
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(list->wsGetString(1), u"1");
}

TEST(WideStringList, AssignAndEquals) {
  TObject object;
  auto a = std::make_unique<TzbWideStringList>();
  a->AddObject(u"x\u00E9", &object);
  a->Add(u"y");
  auto b = std::make_unique<TzbWideStringList>();
  b->Assign(a.get());
  EXPECT_TRUE(b->Equals(*a));
  EXPECT_EQ(b->wsGetObject(0), &object);

  TStringList platform;
  a->AssignTo(platform);
  // The platform list holds UTF-8, so U+00E9 becomes the bytes C3 A9. Assigning back decodes them
  // and replaces the old contents.
  EXPECT_EQ(platform.ToVector(), (std::vector<std::string>{"x\xC3\xA9", "y"}));
  EXPECT_EQ(platform.Objects(0), &object);
  platform.Add("z");
  b->Assign(platform);
  EXPECT_EQ(Items(*b), (std::vector<std::u16string>{u"x\u00E9", u"y", u"z"}));
  EXPECT_FALSE(b->Equals(*a));
  // Source and target are the same list here. Only the three items present at the start may be
  // copied, or the loop would chase its own additions.
  b->AddStrings(*b);
  EXPECT_EQ(b->Count(), 6);
}

// ---------------------------------------------------------------------------
// Streams

namespace {

std::unique_ptr<TzbMemoryStream> StreamOf(const std::vector<uint8_t>& aBytes) {
  auto stream = std::make_unique<TzbMemoryStream>();
  // An empty vector may have a null data pointer, so nothing is written for it. Writing leaves the
  // position at the end, hence the rewind that follows.
  if (!aBytes.empty()) stream->WriteBuffer(aBytes.data(), static_cast<int32_t>(aBytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Copies from the start of the memory whatever the position is, and does not move it.
std::vector<uint8_t> BytesOf(TzbMemoryStream& aStream) {
  const auto* p = static_cast<const uint8_t*>(aStream.Memory());
  return std::vector<uint8_t>(p, p + aStream.Size());
}

}  // namespace

TEST(WideStringList, LoadsEitherByteOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool forceUnicode;
    std::vector<std::u16string> items;
  };
  // A byte order mark selects UTF-16 and its byte order, and does not become part of the text.
  // Without a mark, the bytes are decoded with the code page, so E9 becomes U+00E9, unless UTF-16
  // is forced, in which case 28 20 is the line separator U+2028.
  const Case cases[] = {
      {"big-endian", {0xFE, 0xFF, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x62}, false, {u"\u0100", u"b"}},
      {"little-endian", {0xFF, 0xFE, 0x00, 0x01, 0x0A, 0x00, 0x62, 0x00}, false, {u"\u0100", u"b"}},
      {"forced without mark", {0x61, 0x00, 0x28, 0x20, 0x62, 0x00}, true, {u"a", u"b"}},
      {"8-bit", {0x61, 0xE9, 0x0D, 0x0A, 0x62}, false, {u"a\u00E9", u"b"}},
      {"empty", {}, false, {}},
  };
  for (const Case& c : cases) {
    auto list = std::make_unique<TzbWideStringList>();
    // The old item must be gone after each load, including the load of an empty stream.
    list->Add(u"old");
    auto stream = StreamOf(c.bytes);
    list->LoadFromStream(*stream, c.forceUnicode, 1252);
    EXPECT_EQ(Items(*list), c.items) << c.name;
  }
}

TEST(WideStringList, LoadReadsFromThePositionAndRefusesOddUtf16) {
  auto list = std::make_unique<TzbWideStringList>();
  auto stream = StreamOf({0x7A, 0xFF, 0xFE, 0x61, 0x00});
  // The mark is looked for at the current position, so the byte 7A in front of it plays no part.
  stream->SetPosition(1);
  list->LoadFromStream(*stream, false, 1252);
  EXPECT_EQ(Items(*list), (std::vector<std::u16string>{u"a"}));

  auto odd = StreamOf({0xFF, 0xFE, 0x61, 0x00, 0x62});
  EXPECT_EQ(zbErrorCodeOf([&] { list->LoadFromStream(*odd, false, 1252); }),
            zbErr::IncompatibleStream);
  // Three bytes after the mark cannot form whole units. The load fails before it touches the list,
  // so the earlier item is still there.
  EXPECT_EQ(Items(*list), (std::vector<std::u16string>{u"a"}));
}

TEST(WideStringList, SaveRoundTrips) {
  auto list = std::make_unique<TzbWideStringList>();
  list->Add(u"a\u00E9");
  list->Add(u"b");

  TzbMemoryStream withBom;
  list->SaveToStream(withBom, true, true, 0);
  // Two mark bytes, then two bytes each for a, U+00E9, U+2028 and b. Without the mark 8 bytes
  // remain. The 8-bit form separates items with CR LF instead.
  EXPECT_EQ(BytesOf(withBom),
            (std::vector<uint8_t>{0xFF, 0xFE, 0x61, 0x00, 0xE9, 0x00, 0x28, 0x20, 0x62, 0x00}));
  TzbMemoryStream plain;
  list->SaveToStream(plain, true, false, 0);
  EXPECT_EQ(BytesOf(plain).size(), 8u);
  TzbMemoryStream ansi;
  list->SaveToStream(ansi, false, false, 1252);
  EXPECT_EQ(BytesOf(ansi), (std::vector<uint8_t>{0x61, 0xE9, 0x0D, 0x0A, 0x62}));

  // The plain stream is left out: it has no mark, so without forcing it would be decoded as 8-bit
  // text.
  for (TzbMemoryStream* s : {&withBom, &ansi}) {
    auto copy = std::make_unique<TzbWideStringList>();
    s->SetPosition(0);
    copy->LoadFromStream(*s, false, 1252);
    EXPECT_TRUE(copy->Equals(*list));
  }

  const std::string file = ::testing::TempDir() + "zbllWideStringListTest.txt";
  list->SaveToFile(file, true, true, 0);
  auto fromFile = std::make_unique<TzbWideStringList>();
  // The mark in the file selects UTF-16, so the code page of 0 is not needed.
  fromFile->LoadFromFile(file, false, 0);
  EXPECT_TRUE(fromFile->Equals(*list));
  std::remove(file.c_str());
}

TEST(WideStringList, PropertyStreaming) {
  auto list = std::make_unique<TzbWideStringList>();
  EXPECT_FALSE(list->wsPropertyStored(nullptr));
  list->SetText(u"x\ny");
  EXPECT_TRUE(list->wsPropertyStored(nullptr));
  auto same = std::make_unique<TzbWideStringList>();
  same->SetText(u"x\ny");
  // Given another list to compare with, the property counts as stored only if the contents differ;
  // with null, any content is enough.
  EXPECT_FALSE(list->wsPropertyStored(same.get()));

  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    list->wsWriteProperty(writer);
    writer.WriteString(std::string_view("p\nq"));  // an 8-bit value is read too
    // The writer buffers its output, so it must be flushed before the stream is rewound and read.
    writer.FlushBuffer();
  }
  stream.SetPosition(0);
  TzbReader reader(stream);
  // NextValue only looks ahead; the value is still there for wsReadProperty to read.
  EXPECT_EQ(reader.NextValue(), vaWString);
  auto copy = std::make_unique<TzbWideStringList>();
  copy->wsReadProperty(reader);
  EXPECT_TRUE(copy->Equals(*list));
  copy->wsReadProperty(reader);
  EXPECT_EQ(Items(*copy), (std::vector<std::u16string>{u"p", u"q"}));
}
