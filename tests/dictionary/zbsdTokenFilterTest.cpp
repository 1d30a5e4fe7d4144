/*
 * Checks the token filters, which take a list of tokens, each a text with a distance, and return a
 * new list. Separator filters cut a text into several tokens, while mapping, folding and replacing
 * filters change the text and keep its distance. A hub passes the list through its filters in the
 * order they were added, and can itself be a filter in another hub. Tests call a filter directly
 * to see it alone, or go through the hub to see the chain. The rest covers replace items,
 * equality, frozen dictionaries and stream sections with good and bad values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "foundation/zbllWideString.h"
#include "foundation/zbllWideStringList.h"
#include "tests/dictionary/zbsdFullTextTestTable.h"
#include "tests/zbTestSupport.h"

using namespace zbFulltextTest;

namespace {

template <class T>
const TzbTokenFilterHubDescriptor::TzbTokenFilterClass* FilterClass() {
  return TzbTokenFilterHubDescriptor::TzbTokenFilterClass::For<T>();
}

TzbFulltextTokens Tokens(std::initializer_list<TzbFulltextToken> aTokens) { return aTokens; }

// Writes tokens as text/distance pairs, so that one string comparison covers both and a failure
// prints readably. The tokens two at 3 and words at 1 give [two/3][words/1]; an emptied token
// still shows, as [/1].
std::string Show(const TzbFulltextTokens& aTokens) {
  std::string result;
  for (const TzbFulltextToken& t : aTokens)
    result += "[" + zbWideStringArrayToString(t.Text) + "/" + std::to_string(t.Distance) + "]";
  return result;
}

class TokenFilterTest : public ::testing::Test {
 protected:
  // The static_cast holds because the hub is asked for class T by the same template argument.
  template <class T>
  T* Add(const std::string& aName) {
    return static_cast<T*>(hub->AddTokenFilter(aName, FilterClass<T>()));
  }

  TTable table;
  TzbDataDictionary& dict = *table.dict;
  TzbFulltextIndexDescriptor* index = table.fulltext->AddFulltextIndex("Words");
  TzbTokenFilterHubDescriptor* hub = index->TokenFilterHub();
};

// ---------------------------------------------------------------------------
// Separators

TEST_F(TokenFilterTest, WideCharSeparator) {
  auto* split = static_cast<TzbWideCharSeparatorTokenFilterDescriptor*>(hub->AddTokenFilter(""));
  EXPECT_EQ(split->Name(), "Default");
  EXPECT_EQ(split->SeparatorChar(), u' ');
  EXPECT_EQ(split->SeparatorDistance(), 1);
  struct Case {
    int32_t separatorDistance;
    TzbFulltextTokens in;
    TzbFulltextTokens out;
  };
  // A text that starts with no separator keeps its distance: two stays at 3. A later piece gets
  // the larger of 1 and the separator distance, so words gets 5 for 5 and b gets 1 for 0. After
  // leading separators the first piece gets the larger of the incoming and the separator distance:
  // 2 and 5 give 5, 7 and 5 give 7. A run of separators counts as one, and a text made of
  // separators alone vanishes, while an empty token is passed on.
  const Case cases[] = {
      {1, Tokens({{u"two words", 3}}), Tokens({{u"two", 3}, {u"words", 1}})},
      {5, Tokens({{u"two words", 3}}), Tokens({{u"two", 3}, {u"words", 5}})},
      {5, Tokens({{u" lead", 2}}), Tokens({{u"lead", 5}})},
      {5, Tokens({{u"  lead", 7}}), Tokens({{u"lead", 7}})},
      {1, Tokens({{u"a   b ", 1}}), Tokens({{u"a", 1}, {u"b", 1}})},
      {0, Tokens({{u"a b", 2}}), Tokens({{u"a", 2}, {u"b", 1}})},
      {1, Tokens({{u"whole", 4}, {u"", 2}}), Tokens({{u"whole", 4}, {u"", 2}})},
      {1, Tokens({{u"   ", 1}, {u"x y", 1}}), Tokens({{u"x", 1}, {u"y", 1}})},
  };
  for (const Case& c : cases) {
    split->SetSeparatorDistance(c.separatorDistance);
    EXPECT_EQ(Show(hub->FilterTokens(c.in)), Show(c.out))
        << c.separatorDistance << " " << Show(c.in);
  }
  // The new character replaces the blank instead of joining it, so b c stays whole. The distance
  // is still 1 from the last case.
  split->SetSeparatorChar(u',');
  EXPECT_EQ(Show(split->FilterTokens(Tokens({{u"a,b c", 1}}))), "[a/1][b c/1]");
}

TEST_F(TokenFilterTest, CategorySeparatorWithTheDefaultSet) {
  auto* split = Add<TzbCategorySeparatorTokenFilterDescriptor>("Cats");
  EXPECT_EQ(split->SeparatorCategories(), 0x20300003E00E00ull);
  struct Case {
    std::u16string in;
    std::string out;
  };
  // Blanks, line and paragraph separators, brackets, quotes, other punctuation and the tab cut the
  // text, but the dash does not. Neighbouring separators such as )[ leave no empty token between
  // them.
  const Case cases[] = {
      {u"well-known", "[well-known/1]"},
      {u"a b\u2028c\u2029d", "[a/1][b/1][c/1][d/1]"},
      {u"(x)[y]", "[x/1][y/1]"},
      {u"\u00abq\u00bb \"r\"", "[q/1][r/1]"},
      {u"end. next, more!", "[end/1][next/1][more/1]"},
      {u"tab\there", "[tab/1][here/1]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(split->FilterTokens(Tokens({{c.in, 1}}))), c.out)
        << zbWideStringArrayToString(c.in);
  split->SetSeparatorCategories(zbCategoryMask(ccPunctuationDash));
  EXPECT_EQ(Show(split->FilterTokens(Tokens({{u"well-known words", 1}}))),
            "[well/1][known words/1]");
}

// ---------------------------------------------------------------------------
// Mapping, folding, replacing

TEST_F(TokenFilterTest, LocaleMappingInTheUsedLocale) {
  auto* lower = Add<TzbLowercaseLocaleMappingTokenFilterDescriptor>("Lower");
  auto* upper = Add<TzbUppercaseLocaleMappingTokenFilterDescriptor>("Upper");
  auto* custom = Add<TzbCustomLocaleMappingTokenFilterDescriptor>("Custom");
  // 256 and 512 are the Windows flags LCMAP_LOWERCASE and LCMAP_UPPERCASE. The custom filter
  // starts with none and has to be given some before it can run.
  EXPECT_EQ(lower->Flags(), 256u);
  EXPECT_EQ(upper->Flags(), 512u);
  EXPECT_EQ(custom->Flags(), 0u);
  const TzbFulltextTokens in = Tokens({{u"\u00c4pfel Tee", 2}, {u"i", 1}});
  EXPECT_EQ(Show(lower->FilterTokens(in)), Show(Tokens({{u"\u00e4pfel tee", 2}, {u"i", 1}})));
  EXPECT_EQ(Show(upper->FilterTokens(in)), Show(Tokens({{u"\u00c4PFEL TEE", 2}, {u"I", 1}})));
  // No flags: the mapping cannot run.
  EXPECT_EQ(zbErrorCodeOf([&] { custom->FilterTokens(in); }), 12289u);
  custom->SetFlags(LCMAP_FULLWIDTH);
  EXPECT_EQ(Show(custom->FilterTokens(Tokens({{u"A1", 1}}))), Show(Tokens({{u"\uff21\uff11", 1}})));
  // Linguistic casing follows the locale the filter uses: its own, else the
  // one it inherits.
  custom->SetFlags(LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING);
  // The filter has no locale of its own yet and falls back on the dictionary's 1033, US English,
  // where i becomes a plain I. Its own Turkish locale set below takes precedence and gives the
  // dotted U+0130.
  table.dict->AddLocaleDescriptor()->SetLocale(1033);
  EXPECT_EQ(Show(custom->FilterTokens(Tokens({{u"i", 1}}))), Show(Tokens({{u"I", 1}})));
  custom->AddLocaleDescriptor()->SetLocale(1055);  // Turkish
  EXPECT_EQ(Show(custom->FilterTokens(Tokens({{u"i", 1}}))), Show(Tokens({{u"\u0130", 1}})));
}

TEST_F(TokenFilterTest, StringFolding) {
  auto* pre = Add<TzbPreComposeFoldStringTokenFilterDescriptor>("Pre");
  auto* de = Add<TzbDecomposeFoldStringTokenFilterDescriptor>("De");
  auto* custom = Add<TzbCustomFoldStringTokenFilterDescriptor>("Custom");
  EXPECT_EQ(pre->Flags(), 32u);
  EXPECT_EQ(de->Flags(), 64u);
  // Composing joins e and U+0301 into one character and leaves the last letter, which is already
  // composed, so four code units become three. Decomposing goes the other way, from one to two.
  EXPECT_EQ(Show(pre->FilterTokens(Tokens({{u"e\u0301t\u00e9", 3}}))),
            Show(Tokens({{u"\u00e9t\u00e9", 3}})));
  EXPECT_EQ(Show(de->FilterTokens(Tokens({{u"\u00e9", 1}}))), Show(Tokens({{u"e\u0301", 1}})));
  EXPECT_EQ(zbErrorCodeOf([&] { custom->FilterTokens(Tokens({{u"x", 1}})); }), 12289u);
  custom->SetFlags(MAP_FOLDDIGITS);
  EXPECT_EQ(Show(custom->FilterTokens(Tokens({{u"\u0661\u0662x", 1}}))), "[12x/1]");
}

TEST_F(TokenFilterTest, StringReplace) {
  auto* replace = Add<TzbStringReplaceTokenFilterDescriptor>("Replace");
  struct Case {
    TzbStringReplaceKind kind;
    bool ignoreCase;
    const char* oldPattern;
    const char* newPattern;
    std::u16string in;
    std::u16string out;
  };
  // srkWhole needs the text to equal the pattern, srkOne replaces the first match and srkAll the
  // matches throughout. In abAbab a case-sensitive ab matches at 0 and 4, giving XAbX; ignoring
  // case adds the one at 2, giving XXX. Replaced text is not searched again: aaaa with aa to a
  // yields aa, not a. An empty pattern leaves the text alone, and a whole match replaced by
  // nothing leaves an empty token in the list.
  const Case cases[] = {
      {srkWhole, false, "the", "", u"the", u""},
      {srkWhole, false, "the", "", u"The", u"The"},
      {srkWhole, true, "the", "", u"ThE", u""},
      {srkWhole, true, "the", "", u"them", u"them"},
      {srkOne, false, "ab", "X", u"abab", u"Xab"},
      {srkAll, false, "ab", "X", u"abAbab", u"XAbX"},
      {srkAll, true, "ab", "X", u"abAbab", u"XXX"},
      {srkOne, true, "\u00fc", "ue", u"M\u00dcLLER", u"MueLLER"},
      {srkAll, false, "", "X", u"same", u"same"},
      {srkAll, false, "aa", "a", u"aaaa", u"aa"},
  };
  for (const Case& c : cases) {
    while (replace->ItemCount() > 0) replace->RemoveItem(0);
    replace->AddItem(c.oldPattern, c.newPattern, c.kind, c.ignoreCase);
    EXPECT_EQ(Show(replace->FilterTokens(Tokens({{c.in, 4}}))), Show(Tokens({{c.out, 4}})))
        << c.kind << " " << c.oldPattern << " " << zbWideStringArrayToString(c.in);
  }
  // Items apply in order, each on the result of the one before.
  while (replace->ItemCount() > 0) replace->RemoveItem(0);
  // The text colour becomes color through the first item and COLOR through the second; with the
  // two swapped it would stop at color. Colour passes both unchanged because neither ignores case.
  replace->AddItem("colour", "color", srkAll, false);
  replace->AddItem("color", "COLOR", srkWhole, false);
  EXPECT_EQ(Show(replace->FilterTokens(Tokens({{u"Colour", 1}, {u"colour", 2}}))),
            "[Colour/1][COLOR/2]");
}

TEST_F(TokenFilterTest, TheHubChainsItsFilters) {
  // The split gives The, Quick and Fox, Lower turns them into the, quick and fox, and the nested
  // hub then blanks the first. Lower has to come before Stop, whose pattern is case-sensitive. The
  // blanked token stays in the list, and quick and fox keep their distances.
  hub->AddTokenFilter("Split");
  Add<TzbLowercaseLocaleMappingTokenFilterDescriptor>("Lower");
  auto* nested = Add<TzbTokenFilterHubDescriptor>("Nested");
  static_cast<TzbStringReplaceTokenFilterDescriptor*>(
      nested->AddTokenFilter("Stop", FilterClass<TzbStringReplaceTokenFilterDescriptor>()))
      ->AddItem("the", "", srkWhole, false);
  EXPECT_EQ(Show(hub->FilterTokens(Tokens({{u"The Quick Fox", 1}}))), "[/1][quick/1][fox/1]");
}

// ---------------------------------------------------------------------------
// Items of the string-replace filter

TEST_F(TokenFilterTest, ReplaceItemsByPosition) {
  auto* replace = Add<TzbStringReplaceTokenFilterDescriptor>("Replace");
  for (const char* p : {"A", "B", "C"}) replace->AddItem(p, "", srkWhole, false);
  EXPECT_EQ(replace->AddItem("D", "d", srkOne, true), 3);
  replace->RemoveItem(3);
  // MoveItem exchanges the two items instead of shifting those between: ABC becomes CBA, where a
  // shift would give BCA.
  replace->MoveItem(0, 2);
  std::string order;
  for (int32_t i = 0; i < replace->ItemCount(); ++i) order += replace->srtfdGetOldPattern(i);
  EXPECT_EQ(order, "CBA");
  replace->srtfdSetNewPattern(1, "b");
  replace->srtfdSetReplaceKind(1, srkAll);
  replace->srtfdSetIgnoreCase(1, true);
  replace->srtfdSetOldPattern(1, "BB");
  EXPECT_EQ(replace->Items()[1].NewPattern, "b");
  EXPECT_EQ(replace->srtfdGetReplaceKind(1), srkAll);
  EXPECT_TRUE(replace->srtfdGetIgnoreCase(1));
  // Three items are left, so -1 and 3 lie just outside 0 to 2. The removal yields code 0 here, and
  // the count after the loop shows that it took nothing away.
  for (int32_t bad : {-1, 3}) {
    EXPECT_TRUE(zbContains(zbMessageOf([&] { replace->srtfdGetOldPattern(bad); }),
                           "Index out of bounds: " + std::to_string(bad)));
    EXPECT_EQ(zbErrorCodeOf([&] { replace->RemoveItem(bad); }), 0u);
    EXPECT_FALSE(zbMessageOf([&] { replace->MoveItem(0, bad); }).empty());
  }
  EXPECT_EQ(replace->ItemCount(), 3);
}

// ---------------------------------------------------------------------------
// Equality, read-only, the stream

TEST_F(TokenFilterTest, SettingsAreNotCompared) {
  TTable other;
  TzbTokenFilterHubDescriptor* otherHub =
      other.fulltext->AddFulltextIndex("Words")->TokenFilterHub();
  // Both hubs end up with the same two filter classes in the same places but with different names,
  // separator character and flags, and still compare equal. Putting a filter of another class in
  // the second place, as done below, is enough to make them differ.
  hub->AddTokenFilter("A");
  Add<TzbCustomFoldStringTokenFilterDescriptor>("B");
  static_cast<TzbWideCharSeparatorTokenFilterDescriptor*>(otherHub->AddTokenFilter("X"))
      ->SetSeparatorChar(u'-');
  static_cast<TzbCustomFoldStringTokenFilterDescriptor*>(
      otherHub->AddTokenFilter("Y", FilterClass<TzbCustomFoldStringTokenFilterDescriptor>()))
      ->SetFlags(MAP_COMPOSITE);
  EXPECT_TRUE(hub->IsEqual(otherHub));
  otherHub->RemoveTokenFilter("y");
  otherHub->AddTokenFilter("Y", FilterClass<TzbPreComposeFoldStringTokenFilterDescriptor>());
  EXPECT_FALSE(hub->IsEqual(otherHub));
}

TEST_F(TokenFilterTest, SettingsWritersRefuseAFrozenDictionary) {
  auto* split =
      static_cast<TzbWideCharSeparatorTokenFilterDescriptor*>(hub->AddTokenFilter("Split"));
  auto* cats = Add<TzbCategorySeparatorTokenFilterDescriptor>("Cats");
  auto* mapping = Add<TzbCustomLocaleMappingTokenFilterDescriptor>("Map");
  auto* fold = Add<TzbCustomFoldStringTokenFilterDescriptor>("Fold");
  dict.MakeReadOnly();
  EXPECT_EQ(zbErrorCodeOf([&] { split->SetSeparatorChar(u','); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { split->SetSeparatorDistance(3); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { cats->SetSeparatorCategories(0); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { mapping->SetFlags(LCMAP_LOWERCASE); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { fold->SetFlags(MAP_COMPOSITE); }), 15500u);
  EXPECT_EQ(split->SeparatorChar(), u' ');
}

// The hub and the replace items are parts of a frozen dictionary too.
TEST_F(TokenFilterTest, ListsRefuseAFrozenDictionary) {
  TzbBaseTokenFilterDescriptor* split = hub->AddTokenFilter("Split");
  auto* replace = Add<TzbStringReplaceTokenFilterDescriptor>("Replace");
  replace->AddItem("a", "b", srkAll, false);
  replace->AddItem("c", "d", srkAll, false);
  dict.MakeReadOnly();
  // The calls have arguments that fit the two filters and two items set up above, so code 15500
  // points to the frozen state and not to a bad index. The new values differ from the old ones, so
  // the checks at the end would notice a write that happened before the refusal.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"AddTokenFilter", [&] { hub->AddTokenFilter("More"); }},
      {"RemoveTokenFilter by index", [&] { hub->RemoveTokenFilter(0); }},
      {"RemoveTokenFilter by name", [&] { hub->RemoveTokenFilter("Split"); }},
      {"RemoveTokenFilter by descriptor", [&] { hub->RemoveTokenFilter(split); }},
      {"Clear", [&] { hub->Clear(); }},
      {"AddItem", [&] { replace->AddItem("e", "f", srkAll, true); }},
      {"RemoveItem", [&] { replace->RemoveItem(0); }},
      {"MoveItem", [&] { replace->MoveItem(0, 1); }},
      {"OldPattern", [&] { replace->srtfdSetOldPattern(0, "x"); }},
      {"NewPattern", [&] { replace->srtfdSetNewPattern(0, "x"); }},
      {"ReplaceKind", [&] { replace->srtfdSetReplaceKind(0, srkOne); }},
      {"IgnoreCase", [&] { replace->srtfdSetIgnoreCase(0, true); }},
  };
  for (const auto& [what, change] : changes) EXPECT_EQ(zbErrorCodeOf(change), 15500u) << what;
  EXPECT_EQ(hub->TokenFilterCount(), 2);
  ASSERT_EQ(replace->ItemCount(), 2);
  EXPECT_EQ(replace->srtfdGetOldPattern(0), "a");
  EXPECT_EQ(replace->srtfdGetNewPattern(0), "b");
  EXPECT_EQ(replace->srtfdGetReplaceKind(0), srkAll);
  EXPECT_FALSE(replace->srtfdGetIgnoreCase(0));
}

TEST_F(TokenFilterTest, TheCategorySetIsSevenRawBytes) {
  auto* cats = Add<TzbCategorySeparatorTokenFilterDescriptor>("Cats");
  const TzbCharacterCategories set =
      zbCategoryMask(ccAssigned) | zbCategoryMask(ccLetterUppercase) | zbCategoryMask(ccSpaceOther);
  cats->SetSeparatorCategories(set);
  const Bytes written = Written([&](TzbWriter& w) { cats->SaveToWriter(w, zbVersionNumber); });
  const Bytes head = Written([&](TzbWriter& w) {
    WriteItemHeader(w, cats->ID());
    for (int32_t v : {1, 1, 1, 0, 1, 1, 1, 1, 1}) w.WriteInteger(v);  // number 0
  });
  // The written section is exactly seven bytes longer than its head, so the set has no length or
  // other prefix. The slice taken below needs those bytes, hence an ASSERT.
  ASSERT_EQ(written.size(), head.size() + 7);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), written.begin()));
  const Bytes raw(written.end() - 7, written.end());
  EXPECT_EQ(raw, (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60}));
  cats->SetSeparatorCategories(0);
  ReadFrom(written, [&](TzbReader& r) { cats->LoadFromReader(r); });
  EXPECT_EQ(cats->SeparatorCategories(), set);
  // A bit beyond the last category is dropped on reading.
  Bytes extra = written;
  extra.back() |= 0x80;
  ReadFrom(extra, [&](TzbReader& r) { cats->LoadFromReader(r); });
  EXPECT_EQ(cats->SeparatorCategories(), set);
}

TEST_F(TokenFilterTest, BadFilterSections) {
  // The order of these three matters: the filters get numbers 0, 1 and 2, which the sections built
  // below repeat.
  auto* replace = Add<TzbStringReplaceTokenFilterDescriptor>("Replace");
  auto* split =
      static_cast<TzbWideCharSeparatorTokenFilterDescriptor*>(hub->AddTokenFilter("Split"));
  auto* fold = Add<TzbCustomFoldStringTokenFilterDescriptor>("Fold");
  // The sections up to each filter's own values.
  auto head = [](TzbWriter& w, TzbDictionaryItem* aItem, int32_t aNumber) {
    WriteItemHeader(w, aItem->ID());
    for (int32_t v : {1, 1, 1, aNumber, 1, 1}) w.WriteInteger(v);
  };
  // aCount is the count the section claims and aItems how many items follow it, so the two can be
  // made to disagree.
  auto replaceSection = [&](int32_t aCount, int32_t aItems, int32_t aKind) {
    return Written([&](TzbWriter& w) {
      head(w, replace, 0);
      w.WriteInteger(1);
      w.WriteInteger(aCount);
      w.WriteListBegin();
      for (int32_t i = 0; i < aItems; ++i) {
        w.WriteString("old");
        w.WriteString("new");
        w.WriteInteger(aKind);
        w.WriteBoolean(true);
      }
      w.WriteListEnd();
    });
  };
  ReadFrom(replaceSection(2, 2, srkAll), [&](TzbReader& r) { replace->LoadFromReader(r); });
  EXPECT_EQ(replace->ItemCount(), 2);
  struct Case {
    int32_t count, items, kind;
  };
  for (const Case& c : {Case{3, 2, srkAll}, Case{1, 2, srkAll}, Case{-1, 0, srkAll},
                        Case{0x7fffffff, 1, srkAll}, Case{1, 1, 3}}) {
    EXPECT_EQ(zbErrorCodeOf([&] {
                ReadFrom(replaceSection(c.count, c.items, c.kind),
                         [&](TzbReader& r) { replace->LoadFromReader(r); });
              }),
              15498u)
        << c.count << " " << c.items << " " << c.kind;
  }
  // The two items from the good section are still there, so a failed load leaves the filter's list
  // as it was.
  EXPECT_EQ(replace->ItemCount(), 2);

  // The character is stored as an integer and has to fit 16 bits: 0xFFFF is taken, and 0x10000 is
  // refused instead of being cut down to 0.
  auto charSection = [&](int32_t aChar) {
    return Written([&](TzbWriter& w) {
      head(w, split, 1);
      for (int32_t v : {1, 1, 1, aChar}) w.WriteInteger(v);
    });
  };
  ReadFrom(charSection(0xFFFF), [&](TzbReader& r) { split->LoadFromReader(r); });
  EXPECT_EQ(split->SeparatorChar(), u'\uffff');
  EXPECT_EQ(zbErrorCodeOf([&] {
              ReadFrom(charSection(0x10000), [&](TzbReader& r) { split->LoadFromReader(r); });
            }),
            15498u);

  // The flags are written as a 64-bit value, so 0xFFFFFFFF stays positive and fits the unsigned
  // 32-bit field, while -1 is refused instead of turning into the same bits.
  auto flagsSection = [&](int64_t aFlags) {
    return Written([&](TzbWriter& w) {
      head(w, fold, 2);
      for (int32_t v : {1, 1}) w.WriteInteger(v);
      w.WriteInteger(aFlags);
    });
  };
  ReadFrom(flagsSection(0xFFFFFFFFll), [&](TzbReader& r) { fold->LoadFromReader(r); });
  EXPECT_EQ(fold->Flags(), 0xFFFFFFFFu);
  EXPECT_EQ(zbErrorCodeOf([&] {
              ReadFrom(flagsSection(-1), [&](TzbReader& r) { fold->LoadFromReader(r); });
            }),
            15498u);
}

}  // namespace
