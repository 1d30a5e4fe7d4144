#pragma once
// The runtime's string list: strings with attached objects, an optional
// sorted mode with a duplicates rule, case sensitivity, name=value access
// and an update bracket. Comparison is a virtual so that sorted engine lists
// can replace it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zbRtl.h"

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

ZB_DECLARE_EXCEPTION(EStringListError, Exception);

// -1, 0, 1: byte order with a to z folded to A to Z, the order of a list
// that is not case sensitive (and of file names matched without regard to case).
int zbCompareTextAscii(std::string_view a, std::string_view b) noexcept;

class TStringList : public TObject {
 public:
  TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;
  ~TStringList() override;

  int Count() const noexcept { return static_cast<int>(fItems.size()); }
  const std::string& Strings(int aIndex) const;
  void SetStrings(int aIndex, const std::string& aValue);
  TObject* Objects(int aIndex) const;
  void SetObjects(int aIndex, TObject* aObject);

  // Returns the index of the new string; in sorted mode a duplicate is
  // ignored (index of the existing one), accepted, or refused as dupError says.
  int Add(const std::string& aText) { return AddObject(aText, nullptr); }
  int AddObject(const std::string& aText, TObject* aObject);
  void Insert(int aIndex, const std::string& aText, TObject* aObject = nullptr);
  void Delete(int aIndex);
  virtual void Clear();
  void Exchange(int aIndex1, int aIndex2);

  int IndexOf(const std::string& aText) const;
  int IndexOfName(const std::string& aName) const;
  int IndexOfObject(const TObject* aObject) const;
  // Binary search of a sorted list; aIndex receives the insertion point.
  bool Find(const std::string& aText, int& aIndex) const;

  // name=value lines: Values() is empty for an absent name; SetValue with an
  // empty value removes the line.
  std::string Names(int aIndex) const;
  std::string ValueFromIndex(int aIndex) const;
  std::string Values(const std::string& aName) const;
  void SetValue(const std::string& aName, const std::string& aValue);

  bool Sorted() const noexcept { return fSorted; }
  void SetSorted(bool aValue);
  TDuplicates Duplicates() const noexcept { return fDuplicates; }
  void SetDuplicates(TDuplicates aValue) noexcept { fDuplicates = aValue; }
  bool CaseSensitive() const noexcept { return fCaseSensitive; }
  void SetCaseSensitive(bool aValue);
  void Sort();

  void BeginUpdate() noexcept { ++fUpdateCount; }
  void EndUpdate() noexcept { --fUpdateCount; }
  int UpdateCount() const noexcept { return fUpdateCount; }

  // Lines joined, each followed by CR LF; SetText splits at CR, LF, CR LF.
  std::string Text() const;
  void SetText(std::string_view aText);
  // The items separated by commas; an item holding a control character, a
  // blank, a comma or a double quote is quoted with its quotes doubled, and
  // a list of one empty item reads as "". Setting splits at commas and at
  // blanks outside quotes, takes a quoted item without its quotes (doubled
  // quotes become one, an open quote runs to the end), and a trailing comma
  // adds an empty item.
  std::string CommaText() const;
  void SetCommaText(std::string_view aText);
  // CommaText's forms with Delimiter and QuoteChar (a comma and a double
  // quote unless set) in place of the comma and the double quote.
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view aText);
  char Delimiter() const noexcept { return fDelimiter; }
  void SetDelimiter(char aValue) noexcept { fDelimiter = aValue; }
  char QuoteChar() const noexcept { return fQuoteChar; }
  void SetQuoteChar(char aValue) noexcept { fQuoteChar = aValue; }
  std::vector<std::string> ToVector() const;
  void Assign(const TStringList& aSource);

 protected:
  // -1, 0, 1. Default: byte order (UTF-8 byte order equals code point
  // order), or ASCII-folded when not case sensitive.
  virtual int CompareStrings(const std::string& a, const std::string& b) const;

 private:
  struct Item {
    std::string Text;
    TObject* Object = nullptr;
  };
  void CheckIndex(int aIndex) const;
  void SortItems();
  std::string JoinDelimited(char aDelimiter, char aQuote) const;
  void SplitDelimited(std::string_view aText, char aDelimiter, char aQuote);

  std::vector<Item> fItems;
  bool fSorted = false;
  bool fCaseSensitive = false;
  TDuplicates fDuplicates = dupIgnore;
  int fUpdateCount = 0;
  char fDelimiter = ',';
  char fQuoteChar = '"';
};
