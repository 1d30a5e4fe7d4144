/*
 * Tests that the sort keys of TzbCollation, compared as plain bytes, order texts just as its
 * Compare does, and that zbSharedCollation hands out one object for each pair of locale and flags.
 * KeyOrder gives the byte order in the same -1, 0, 1 form that Compare returns, so the two can be
 * checked for equality. Fixed texts, random texts and several threads are used in turn.
 */
#include "foundation/zbllCollation.h"

#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllWideString.h"

namespace {

constexpr uint32_t kEnglishUS = 1033;
constexpr uint32_t kGerman = 1031;

// The order of two keys as unsigned bytes, a proper prefix first: -1, 0, 1.
int KeyOrder(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  // memcmp promises only a sign, so its result is brought to -1 or 1. If the common part is equal,
  // the length decides: "ab" against "abc" gives -1.
  if (const int c = std::memcmp(a.data(), b.data(), n)) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Texts that meet the mapped flags: case, width, kana, marks, symbols,
// surrogates, embedded zeros and the empty text.
const std::vector<std::u16string>& Texts() {
  // Built once and returned by reference, as the pair loops below ask for it again and again. The
  // text with the embedded zero needs its length of 3, or it would end after the "a".
  static const std::vector<std::u16string> texts = {
      u"",          u"a",         u"A",          u"ab",         u"abc",       u"ABC",
      u"\uFF41bc",  u"abd",       u"co-op",      u"coop",       u"coa",       u"a-b c!",
      u"caf\u00E9", u"cafe",      u"e\u0301",    u"\u00E9",     u"\u30AB",    u"\u304B",
      u"\uFF76",    u"B",         u"\U0001F600", u"\uFFFD",     u"\uE000",    u"stra\u00DFe",
      u"strasse",   u"$5",        u"5",          std::u16string(u"a\0b", 3), u"\u0100",
      u"\u00FF",    u" ",         u"  a",
  };
  return texts;
}

}  // namespace

// Every pair of texts orders by its keys as Compare orders it, under each
// flag the mapping honours, for a known and an unknown locale.
TEST(CollationSortKey, AgreesWithCompare) {
  const uint32_t flagSets[] = {0,
                               NORM_IGNORECASE,
                               NORM_IGNOREWIDTH,
                               NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH,
                               NORM_IGNORENONSPACE,
                               NORM_IGNORESYMBOLS,
                               SORT_STRINGSORT,
                               NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS};
  for (uint32_t locale : {kEnglishUS, kGerman, 0x7Fu, 0x7E7Eu}) {
    for (uint32_t flags : flagSets) {
      const TzbCollation collation(locale, flags);
      std::vector<std::string> keys;
      for (const std::u16string& t : Texts()) {
        keys.push_back(collation.SortKey(t));
        // Keys must be free of zero bytes, even for the text that has a zero inside, so that a key
        // can be handled as a zero-terminated string.
        EXPECT_EQ(keys.back().find('\0'), std::string::npos);
      }
      // Each pair is met in both orders and each text with itself, so swapped arguments and
      // equality are covered too.
      for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = 0; j < keys.size(); ++j)
          ASSERT_EQ(KeyOrder(keys[i], keys[j]), collation.Compare(Texts()[i], Texts()[j]))
              << "locale " << locale << " flags " << flags << " texts " << i << ", " << j;
    }
  }
}

TEST(CollationSortKey, EqualUnderTheFlagsMeansEqualKeys) {
  struct Case {
    uint32_t flags;
    std::u16string a, b;
    bool equal;
  };
  const Case cases[] = {
      {NORM_IGNOREWIDTH, u"\uFF41bc", u"abc", true},
      {0, u"\uFF41bc", u"abc", false},
      {NORM_IGNORECASE, u"Hello", u"hELLO", true},
      {NORM_IGNORENONSPACE, u"r\u00E9sum\u00E9", u"resume", true},
      {NORM_IGNORESYMBOLS, u"a-b c!", u"abc", true},
      {0, u"e\u0301", u"\u00E9", true},  // canonical equivalence holds without a flag
  };
  for (const Case& c : cases) {
    const TzbCollation collation(kEnglishUS, c.flags);
    // The label in the message keeps only the low byte of each unit, so U+FF41 shows as "A".
    EXPECT_EQ(collation.SortKey(c.a) == collation.SortKey(c.b), c.equal)
        << std::string(c.a.begin(), c.a.end()) << " flags " << c.flags;
  }
}

// Random texts over a small alphabet that mixes the troublesome units.
TEST(CollationSortKey, RandomTextsKeepTheOrder) {
  // The surrogate halves 0xD83D and 0xDE00 are drawn separately, so lone and reversed halves turn
  // up, and the accent 0x0301 may come first with no letter before it.
  const char16_t alphabet[] = {u'a', u'A', u'b', u'-', u' ', 0,       0x00E9, 0x0301,
                               0xFF41, 0x30AB, 0x304B, 0xD83D, 0xDE00, 0x0100, 0x00FF, u'1'};
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(48);
  std::uniform_int_distribution<size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(0, 6);
  for (uint32_t flags : {0u, NORM_IGNORECASE | NORM_IGNOREWIDTH, SORT_STRINGSORT}) {
    for (uint32_t locale : {kEnglishUS, 0x7E7Eu}) {
      const TzbCollation collation(locale, flags);
      for (int round = 0; round < 300; ++round) {
        std::u16string a, b;
        for (int n = length(random); n > 0; --n) a += alphabet[pick(random)];
        for (int n = length(random); n > 0; --n) b += alphabet[pick(random)];
        ASSERT_EQ(KeyOrder(collation.SortKey(a), collation.SortKey(b)), collation.Compare(a, b))
            << "locale " << locale << " flags " << flags << " round " << round;
      }
    }
  }
}

TEST(SharedCollation, OnePerLocaleAndFlags) {
  const TzbCollation& a = zbSharedCollation(kEnglishUS, NORM_IGNORECASE);
  EXPECT_EQ(&a, &zbSharedCollation(kEnglishUS, NORM_IGNORECASE));
  EXPECT_NE(&a, &zbSharedCollation(kEnglishUS, 0));
  EXPECT_NE(&a, &zbSharedCollation(kGerman, NORM_IGNORECASE));
  // The calls after the first one must not have changed the object behind a; it still ignores
  // case.
  EXPECT_EQ(a.Compare(u"abc", u"ABC"), 0);
  EXPECT_EQ(zbSharedCollation(kEnglishUS, 0).Compare(u"abc", u"ABC"), -1);
  // A refused flag is refused every time, and nothing is kept for it.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(zbErrorCodeOf([] { zbSharedCollation(kEnglishUS, 0x8); }), zbErr::NotSupported);
}

TEST(SharedCollationThreads, ManyThreadsMeetOnOneCollation) {
  // Sized before the threads start, so each thread writes its own element without a lock and the
  // vector never moves.
  std::vector<const TzbCollation*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 50; ++i) {
        // Even rounds add NORM_IGNORECASE, so the threads ask for two collations in turn. Both
        // ignore the accent, which makes the comparison below 0 in each round.
        const TzbCollation& c = zbSharedCollation(kGerman, NORM_IGNORENONSPACE | (i % 2 ? 0 : NORM_IGNORECASE));
        if (i == 0) seen[t] = &c;
        EXPECT_EQ(c.Compare(u"caf\u00E9", u"cafe"), 0);
      }
    });
  // All threads must have ended before seen is read or goes out of scope.
  for (std::thread& t : threads) t.join();
  for (const TzbCollation* c : seen) EXPECT_EQ(c, seen[0]);
}
