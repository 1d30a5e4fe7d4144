/*
 * Checks the string list in memory: sorted insertion, name lookup, and conversion to and from line
 * text and comma text.
 */
#include <gtest/gtest.h>

#include "platform/zbStringList.h"

TEST(StringList, SortedModeAppliesDuplicatesRule) {
  TStringList l;
  l.SetSorted(true);
  EXPECT_EQ(l.Add("b"), 0);
  EXPECT_EQ(l.Add("a"), 0);
  // Adding "a" moved "b" to index 1, and that index is returned for the ignored "B".
  EXPECT_EQ(l.Add("B"), 1);  // not case sensitive: ignored, index of "b"
  EXPECT_EQ(l.Count(), 2);
  l.SetDuplicates(dupError);
  EXPECT_THROW(l.Add("A"), EStringListError);
  l.SetDuplicates(dupAccept);
  l.Add("a");
  EXPECT_EQ(l.Count(), 3);
  // The list is now a, a, b; the search gives the first of equal items.
  EXPECT_EQ(l.IndexOf("A"), 0);
}

TEST(StringList, CaseInsensitiveFoldsOnlyAscii) {
  TStringList l;
  l.SetSorted(true);
  l.Add("\xC3\xA4");  // a-umlaut
  // The two differ only by 0x20 in the last byte, as ASCII letter cases do. Folding it would make
  // this a duplicate and leave the count at 1.
  l.Add("\xC3\x84");  // A-umlaut: a different string
  EXPECT_EQ(l.Count(), 2);
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf("abc"), -1);
}

TEST(StringList, NameValueLines) {
  TStringList l;
  l.SetValue("OSError", "5");
  l.SetValue("Action", "x=y");
  // Replaces the value in place, so the line keeps its position ahead of Action.
  l.SetValue("OSError", "7");
  EXPECT_EQ(l.Text(), "OSError=7\r\nAction=x=y\r\n");
  EXPECT_EQ(l.Values("action"), "x=y");
  // An empty value deletes the line, and a missing name then reads as an empty string.
  l.SetValue("OSError", "");
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.Values("OSError"), "");
}

TEST(StringList, TextSplitsAtEveryLineBreakForm) {
  TStringList l;
  // The pair \r\n counts as one break; otherwise an empty item would follow "a".
  l.SetText("a\r\nb\nc\rd");
  EXPECT_EQ(l.ToVector(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_THROW(l.Strings(4), EStringListError);
}

TEST(StringList, CommaTextQuotesWhatWouldSplitAndReadsItBack) {
  struct TCase {
    std::vector<std::string> Items;
    std::string Text;
  };
  // A lone empty item needs quotes, since empty text means an empty list; between commas it needs
  // none.
  const TCase cases[] = {
      {{"a", "b", "c"}, "a,b,c"},
      {{"two words", "x"}, "\"two words\",x"},
      {{"say \"hi\"", "1,2"}, "\"say \"\"hi\"\"\",\"1,2\""},
      {{""}, "\"\""},
      {{"a", "", "b"}, "a,,b"},
      {{"tab\there"}, "\"tab\there\""},
      {{}, ""},
  };
  for (const TCase& c : cases) {
    TStringList list;
    for (const std::string& item : c.Items) list.Add(item);
    EXPECT_EQ(list.CommaText(), c.Text);
    TStringList back;
    back.SetCommaText(c.Text);
    EXPECT_EQ(back.ToVector(), c.Items) << c.Text;
  }
}

TEST(StringList, SetCommaTextSplitsAtBlanksAndKeepsTrailingEmptyItem) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Items;
  };
  // Blanks around a comma belong to that one separator. A final comma adds an empty item, but not
  // when a blank follows it. A closing quote ends its item even without a separator.
  const TCase cases[] = {
      {"  a b ,c", {"a", "b", "c"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},
      {"\"open quote, runs", {"open quote, runs"}},
      {"\"ab\"x,c", {"ab", "x", "c"}},
      {",a", {"", "a"}},
  };
  for (const TCase& c : cases) {
    TStringList list;
    // Must be gone afterwards: SetCommaText replaces the content instead of appending.
    list.Add("old");
    list.SetCommaText(c.Text);
    EXPECT_EQ(list.ToVector(), c.Items) << c.Text;
  }
}
