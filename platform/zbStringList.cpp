/*
 * Keeps strings with attached object pointers in one vector of items. In sorted mode Find answers
 * searches and also gives AddObject the place for a new string, while SetStrings and Insert throw.
 * Matching of text goes through the virtual CompareStrings. The text and delimiter setters clear
 * the list and feed each part through Add, so sorting and the duplicates rule apply to parsed
 * input too. Object pointers are stored and handed out but never deleted here.
 */
#include "platform/zbStringList.h"

#include <algorithm>

#include "platform/zbFormat.h"

// Bytes are compared unsigned, so those from 0x80 up sort after ASCII. Folding to upper case puts
// "a" (as 0x41) before "_" (0x5F), the reverse of plain byte order. When one text begins the
// other, the shorter is lower.
int zbCompareTextAscii(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

TStringList::~TStringList() = default;

void TStringList::CheckIndex(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EStringListError(Format("List index out of bounds (%d)", {aIndex}));
}

const std::string& TStringList::Strings(int aIndex) const {
  CheckIndex(aIndex);
  return fItems[aIndex].Text;
}

void TStringList::SetStrings(int aIndex, const std::string& aValue) {
  CheckIndex(aIndex);
  // New text could break the order that Find's binary search relies on, so a sorted entry is
  // changed by deleting and adding it.
  if (fSorted) throw EStringListError("Operation not allowed on sorted list");
  fItems[aIndex].Text = aValue;
}

TObject* TStringList::Objects(int aIndex) const {
  CheckIndex(aIndex);
  return fItems[aIndex].Object;
}

void TStringList::SetObjects(int aIndex, TObject* aObject) {
  CheckIndex(aIndex);
  fItems[aIndex].Object = aObject;
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  if (!fCaseSensitive) return zbCompareTextAscii(a, b);
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool TStringList::Find(const std::string& aText, int& aIndex) const {
  // Entries before lo are lower than aText and entries after hi are not, so lo ends as the
  // insertion point. In B, D, F a search for E tries D, then F, and ends with lo at 2; an empty
  // list skips the loop and gives 0.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) >> 1;
    const int c = CompareStrings(fItems[mid].Text, aText);
    if (c < 0) {
      lo = mid + 1;
    } else {
      // An equal entry moves hi as well: with dupAccept the search goes on to the left, otherwise
      // setting lo to mid puts it above hi and ends the loop.
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // With accepted duplicates the first equal entry is the answer.
        if (fDuplicates != dupAccept) lo = mid;
      }
    }
  }
  aIndex = lo;
  return found;
}

int TStringList::AddObject(const std::string& aText, TObject* aObject) {
  // Count() is the append position of an unsorted list. Find replaces it with the insertion point
  // whether or not the text is there, so an accepted duplicate goes in front of its equals.
  int index = Count();
  if (fSorted) {
    if (Find(aText, index)) {
      if (fDuplicates == dupIgnore) return index;
      if (fDuplicates == dupError)
        throw EStringListError("String list does not allow duplicates");
    }
  }
  fItems.insert(fItems.begin() + index, Item{aText, aObject});
  return index;
}

void TStringList::Insert(int aIndex, const std::string& aText, TObject* aObject) {
  if (fSorted) throw EStringListError("Operation not allowed on sorted list");
  if (aIndex < 0 || aIndex > Count())
    throw EStringListError(Format("List index out of bounds (%d)", {aIndex}));
  fItems.insert(fItems.begin() + aIndex, Item{aText, aObject});
}

void TStringList::Delete(int aIndex) {
  CheckIndex(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

void TStringList::Clear() { fItems.clear(); }

void TStringList::Exchange(int aIndex1, int aIndex2) {
  CheckIndex(aIndex1);
  CheckIndex(aIndex2);
  std::swap(fItems[aIndex1], fItems[aIndex2]);
}

int TStringList::IndexOf(const std::string& aText) const {
  if (fSorted) {
    int index;
    return Find(aText, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(fItems[i].Text, aText) == 0) return i;
  return -1;
}

int TStringList::IndexOfName(const std::string& aName) const {
  // The scan is linear even in a sorted list, because the order covers the whole line and not just
  // the name. A line without '=' is passed over, so a bare "x" is not found as a name.
  for (int i = 0; i < Count(); ++i) {
    const std::string& t = fItems[i].Text;
    const size_t eq = t.find('=');
    if (eq != std::string::npos && CompareStrings(t.substr(0, eq), aName) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(const TObject* aObject) const {
  for (int i = 0; i < Count(); ++i)
    if (fItems[i].Object == aObject) return i;
  return -1;
}

std::string TStringList::Names(int aIndex) const {
  const std::string& t = Strings(aIndex);
  const size_t eq = t.find('=');
  return eq == std::string::npos ? std::string() : t.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int aIndex) const {
  const std::string& t = Strings(aIndex);
  // The first '=' splits the line, as in Names: "a=b=c" has the name "a" and the value "b=c".
  const size_t eq = t.find('=');
  return eq == std::string::npos ? std::string() : t.substr(eq + 1);
}

std::string TStringList::Values(const std::string& aName) const {
  const int i = IndexOfName(aName);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& aName, const std::string& aValue) {
  const int i = IndexOfName(aName);
  if (aValue.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i < 0) {
    Add(aName + "=" + aValue);
  } else if (fSorted) {
    // A new value can change where the line belongs, so it is taken out and added again at its
    // sorted place.
    Delete(i);
    Add(aName + "=" + aValue);
  } else {
    fItems[i].Text = aName + "=" + aValue;
  }
}

void TStringList::SortItems() {
  std::stable_sort(fItems.begin(), fItems.end(), [this](const Item& a, const Item& b) {
    return CompareStrings(a.Text, b.Text) < 0;
  });
}

void TStringList::SetSorted(bool aValue) {
  // Duplicates already in the list stay, since the duplicates rule is applied when adding. Turning
  // sorting off keeps the present order.
  if (aValue && !fSorted) SortItems();
  fSorted = aValue;
}

void TStringList::SetCaseSensitive(bool aValue) {
  if (aValue == fCaseSensitive) return;
  fCaseSensitive = aValue;
  // The two orders differ: "a", "B" without case sensitivity becomes "B", "a" in byte order, and
  // Find could miss entries left in the old order.
  if (fSorted) SortItems();
}

void TStringList::Sort() { SortItems(); }

std::string TStringList::Text() const {
  std::string out;
  for (const Item& it : fItems) {
    out += it.Text;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view aText) {
  BeginUpdate();
  Clear();
  size_t i = 0;
  while (i < aText.size()) {
    // A final line end adds no empty item, but an empty line in the middle counts: "a\r\n\r\nb"
    // gives "a", "" and "b".
    size_t j = i;
    while (j < aText.size() && aText[j] != '\r' && aText[j] != '\n') ++j;
    Add(std::string(aText.substr(i, j - i)));
    if (j < aText.size() && aText[j] == '\r') ++j;
    if (j < aText.size() && aText[j] == '\n') ++j;
    i = j;
  }
  EndUpdate();
}

std::string TStringList::CommaText() const { return JoinDelimited(',', '"'); }

void TStringList::SetCommaText(std::string_view aText) { SplitDelimited(aText, ',', '"'); }

std::string TStringList::DelimitedText() const { return JoinDelimited(fDelimiter, fQuoteChar); }

void TStringList::SetDelimitedText(std::string_view aText) { SplitDelimited(aText, fDelimiter, fQuoteChar); }

std::string TStringList::JoinDelimited(char aDelimiter, char aQuote) const {
  // A single empty string would otherwise join to nothing, just as an empty list does; the pair of
  // quotes keeps the two apart.
  if (fItems.size() == 1 && fItems.front().Text.empty()) return std::string(2, aQuote);
  std::string out;
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (i) out += aDelimiter;
    const std::string& text = fItems[i].Text;
    const bool quote = std::any_of(text.begin(), text.end(), [&](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == aQuote || c == aDelimiter;
    });
    if (!quote) {
      out += text;
      continue;
    }
    out += aQuote;
    for (char c : text) {
      if (c == aQuote) out += aQuote;
      out += c;
    }
    out += aQuote;
  }
  return out;
}

void TStringList::SplitDelimited(std::string_view aText, char aDelimiter, char aQuote) {
  auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  BeginUpdate();
  Clear();
  size_t i = 0;
  const size_t n = aText.size();
  while (i < n && blank(aText[i])) ++i;
  while (i < n) {
    std::string item;
    if (aText[i] == aQuote) {
      ++i;
      while (i < n) {
        if (aText[i] == aQuote) {
          if (i + 1 < n && aText[i + 1] == aQuote) {
            item += aQuote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += aText[i++];
      }
    } else {
      const size_t start = i;
      while (i < n && static_cast<unsigned char>(aText[i]) > ' ' && aText[i] != aDelimiter) ++i;
      item.assign(aText.substr(start, i - start));
    }
    Add(item);
    while (i < n && blank(aText[i])) ++i;
    if (i < n && aText[i] == aDelimiter) {
      if (i + 1 == n) Add(std::string());
      do {
        ++i;
      } while (i < n && blank(aText[i]));
    }
  }
  EndUpdate();
}

std::vector<std::string> TStringList::ToVector() const {
  std::vector<std::string> out;
  out.reserve(fItems.size());
  for (const Item& it : fItems) out.push_back(it.Text);
  return out;
}

void TStringList::Assign(const TStringList& aSource) {
  if (&aSource == this) return;
  BeginUpdate();
  Clear();
  for (const Item& it : aSource.fItems) {
    // The target keeps its own sorting and duplicates settings, so a sorted one places each item
    // through AddObject and can end up shorter than the source.
    if (fSorted)
      AddObject(it.Text, it.Object);
    else
      fItems.push_back(it);
  }
  EndUpdate();
}
