#pragma once
// UTF-16 string lists with pluggable comparers and transformers: every
// string is stored in its transformed form and lookups transform the probe
// the same way, so that the full-text engines keep their unique tokens in
// normalised form. Comparers order texts (code units in memory order, or by
// locale); transformers fold, precompose, map case, truncate, or chain
// others.
//
// Comparers and transformers are reference-counted (TzbIntf); create them
// with zbNew. Lists, comparers and transformers are used by one thread at a
// time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllException.h"
#include "foundation/zbllTypes.h"
#include "platform/zbClasses.h"
#include "platform/zbInterface.h"

class TStream;
class TStringList;
class TzbCollation;
class TzbReader;
class TzbWriter;

// FoldString flags.
inline constexpr uint32_t MAP_FOLDCZONE = 0x00000010;
inline constexpr uint32_t MAP_PRECOMPOSED = 0x00000020;
inline constexpr uint32_t MAP_COMPOSITE = 0x00000040;
inline constexpr uint32_t MAP_FOLDDIGITS = 0x00000080;
inline constexpr uint32_t MAP_EXPAND_LIGATURES = 0x00002000;

// Code page argument of the 8-bit overloads that stands for zbDefaultCodePage.
inline constexpr uint16_t zbWideStringsDefaultCodePage = 0xFFFF;

ZB_DECLARE_ENGINE_EXCEPTION(EzbWideStringFoldStringTransformerException);
ZB_DECLARE_ENGINE_EXCEPTION(EzbWideStringLocaleMappingTransformerException);

class IzbWideStringComparer : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5B0E5A44-6A0C-4C4B-9E0D-3C8F1E4B7A21}"};
  // -1 when a sorts first, 0 when equal, 1 otherwise.
  virtual int8_t Compare(const TzbWideString& a, const TzbWideString& b) = 0;

 protected:
  ~IzbWideStringComparer() = default;
};

class IzbWideStringTransformer : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{0F6D9B37-2C55-4E8A-B1A4-7D3E52C9F816}"};
  virtual TzbWideString Transform(const TzbWideString& a) = 0;

 protected:
  ~IzbWideStringTransformer() = default;
};

// ---------------------------------------------------------------------------
// Comparers

// The first 2n bytes (n the shorter length) as unsigned bytes in memory
// order, so the low byte of a code unit decides before its high byte; then
// the shorter text first.
class TzbWideStringByteComparer : public TzbInterfacedObject, public IzbWideStringComparer {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int8_t Compare(const TzbWideString& a, const TzbWideString& b) override;
};

class TzbBaseWideStringCompareStringComparer : public TzbInterfacedObject,
                                               public IzbWideStringComparer {
 public:
  // Refuses flags the locale comparison cannot honour (12289).
  TzbBaseWideStringCompareStringComparer(uint32_t aLocale, uint32_t aFlags);
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  uint32_t Locale() const noexcept { return bwscscLocale; }
  uint32_t Flags() const noexcept { return bwscscFlags; }

 protected:
  uint32_t bwscscLocale;
  uint32_t bwscscFlags;
};

// Locale order (foundation/zbllCollation.h); an empty text sorts before any
// other. A locale that is not known orders as TzbWideStringByteComparer.
class TzbWideStringCompareStringWComparer : public TzbBaseWideStringCompareStringComparer {
 public:
  TzbWideStringCompareStringWComparer(uint32_t aLocale, uint32_t aFlags);
  ~TzbWideStringCompareStringWComparer() override;
  int8_t Compare(const TzbWideString& a, const TzbWideString& b) override;

 private:
  std::unique_ptr<TzbCollation> wscswcCollation;
};

// ---------------------------------------------------------------------------
// Transformers

class TzbWideStringNullTransformer : public TzbInterfacedObject, public IzbWideStringTransformer {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbWideString Transform(const TzbWideString& a) override { return a; }
};

// String folding by aFlags, applied in this order:
//   MAP_FOLDCZONE    compatibility-zone characters (U+F900 to U+FFEF) to
//                    their compatibility equivalents
//   MAP_FOLDDIGITS   decimal digits of every script to 0-9
//   MAP_PRECOMPOSED  to precomposed characters (NFC)
//   MAP_COMPOSITE    to base characters and combining marks (NFD)
// No flag, MAP_PRECOMPOSED with MAP_COMPOSITE, MAP_EXPAND_LIGATURES (no
// ligature data to honour it) and unknown bits are refused at creation with
// 12289.
class TzbWideStringFoldStringTransformer : public TzbInterfacedObject,
                                           public IzbWideStringTransformer {
 public:
  explicit TzbWideStringFoldStringTransformer(uint32_t aFlags);
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbWideString Transform(const TzbWideString& a) override;

  uint32_t Flags() const noexcept { return wsfstFlags; }

 protected:
  uint32_t wsfstFlags;
};

class TzbWideStringPreComposeTransformer : public TzbWideStringFoldStringTransformer {
 public:
  TzbWideStringPreComposeTransformer() : TzbWideStringFoldStringTransformer(MAP_PRECOMPOSED) {}
};

// zbWideLCMapString of the text. LCMAP_SORTKEY, and every flag that routine
// refuses, is refused at creation with 12289.
class TzbWideStringLocaleMappingTransformer : public TzbInterfacedObject,
                                              public IzbWideStringTransformer {
 public:
  TzbWideStringLocaleMappingTransformer(uint32_t aLocale, uint32_t aFlags);
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbWideString Transform(const TzbWideString& a) override;

  uint32_t Locale() const noexcept { return wslmtLocale; }
  uint32_t Flags() const noexcept { return wslmtFlags; }

 protected:
  uint32_t wslmtLocale;
  uint32_t wslmtFlags;
};

class TzbWideStringLowerCaseTransformer : public TzbWideStringLocaleMappingTransformer {
 public:
  explicit TzbWideStringLowerCaseTransformer(uint32_t aLocale);
};

class TzbWideStringUpperCaseTransformer : public TzbWideStringLocaleMappingTransformer {
 public:
  explicit TzbWideStringUpperCaseTransformer(uint32_t aLocale);
};

// At most aMaxLength code units, one fewer when the last kept one is a high
// surrogate, so that no surrogate pair is split. A negative maximum raises
// 9986.
class TzbWideStringTruncateTransformer : public TzbInterfacedObject,
                                         public IzbWideStringTransformer {
 public:
  explicit TzbWideStringTruncateTransformer(int32_t aMaxLength);
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbWideString Transform(const TzbWideString& a) override;

  int32_t MaxLength() const noexcept { return wsttMaxLength; }

 private:
  int32_t wsttMaxLength;
};

// Its transformers in order, each on the previous result.
class TzbWideStringTransformerHub : public TzbInterfacedObject, public IzbWideStringTransformer {
 public:
  explicit TzbWideStringTransformerHub(
      std::vector<TzbIntf<IzbWideStringTransformer>> aTransformers);
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  TzbWideString Transform(const TzbWideString& a) override;

 private:
  std::vector<TzbIntf<IzbWideStringTransformer>> wsthTransformers;
};

// ---------------------------------------------------------------------------
// Lists

// The abstract list. Index errors, changes of a sorted list's order and
// refused duplicates raise EStringListError. The 8-bit overloads convert
// from their code page (zbWideStringsDefaultCodePage or 0: the default).
class TzbWideStrings : public TzbPersistent {
  ZB_CLASS(TzbWideStrings, TzbPersistent)

 public:
  // A nil comparer becomes a TzbWideStringByteComparer, a nil transformer a
  // TzbWideStringNullTransformer.
  TzbWideStrings(TzbIntf<IzbWideStringComparer> aComparer,
                 TzbIntf<IzbWideStringTransformer> aTransformer);
  ~TzbWideStrings() override;

  // From another TzbWideStrings: its strings and objects; one update bracket.
  void Assign(TPersistent* aSource) override;
  // The lines of a platform list (UTF-8) with their objects.
  void Assign(const TStringList& aSource);
  // Clears aDest and adds every item as UTF-8 text with its object.
  void AssignTo(TStringList& aDest);

  int32_t Count() { return GetCount(); }
  int32_t Capacity() { return GetCapacity(); }

  virtual int32_t GetCount() = 0;
  virtual int32_t GetCapacity() { return GetCount(); }
  virtual void SetCapacity(int32_t) {}
  // The stored (transformed) string.
  virtual TzbWideString wsGetString(int32_t aIndex) = 0;
  virtual void wsPutString(int32_t aIndex, const TzbWideString& a);
  virtual TObject* wsGetObject(int32_t aIndex) = 0;
  virtual void wsPutObject(int32_t, TObject*) {}

  TzbWideString Text() { return GetText(); }
  // The items joined by U+2028, with none after the last.
  virtual TzbWideString GetText();
  // One item per line; a line ends at U+0000, LF, VT, FF, CR, CR LF, U+2028
  // or U+2029, and a final line break adds no empty item.
  virtual void SetText(const TzbWideString& aText);

  virtual int8_t CompareStrings(const TzbWideString& a, const TzbWideString& b);
  virtual TzbWideString TransformString(const TzbWideString& a);

  virtual void Clear() = 0;
  virtual int32_t Add(const TzbWideString& a);
  int32_t Add(std::string_view a, uint16_t aCodePage);
  virtual int32_t AddObject(const TzbWideString& a, TObject* aObject);
  int32_t AddObject(std::string_view a, uint16_t aCodePage, TObject* aObject);
  void Append(const TzbWideString& a) { Add(a); }
  void Append(std::string_view a, uint16_t aCodePage) { Add(a, aCodePage); }
  virtual void Insert(int32_t aIndex, const TzbWideString& a) = 0;
  void Insert(int32_t aIndex, std::string_view a, uint16_t aCodePage);
  virtual void InsertObject(int32_t aIndex, const TzbWideString& a, TObject* aObject);
  void InsertObject(int32_t aIndex, std::string_view a, uint16_t aCodePage, TObject* aObject);
  virtual void Delete(int32_t aIndex) = 0;
  // Each line (UTF-8) with its object; one update bracket.
  virtual void AddStrings(const TStringList& aStrings);
  virtual void AddStrings(TzbWideStrings& aStrings);
  virtual void Exchange(int32_t aIndex1, int32_t aIndex2);
  virtual void Move(int32_t aCurIndex, int32_t aNewIndex);

  virtual TzbWideString GetSeparatedText(const TzbWideString& aSeparator);
  TzbWideString GetSeparatedText(char16_t aSeparator) {
    return GetSeparatedText(TzbWideString(1, aSeparator));
  }
  virtual int32_t IndexOf(const TzbWideString& a);
  int32_t IndexOfObject(const TObject* aObject);
  // The first item with an "=" whose text before it equals the transformed
  // name; -1 when none.
  int32_t IndexOfName(const TzbWideString& aName);
  // The text before the first "=", empty without one.
  TzbWideString wsGetName(int32_t aIndex);
  // The text after the first "=" of the item IndexOfName finds; empty when
  // none is found.
  TzbWideString wsGetValue(const TzbWideString& aName);
  // A non-empty value sets name=value in the found item or in a new one; an
  // empty value deletes the found item.
  virtual void wsSetValue(const TzbWideString& aName, const TzbWideString& aValue);
  // Same count and every pair equal by CompareStrings.
  bool Equals(TzbWideStrings& aOther);

  void BeginUpdate();
  void EndUpdate();

  // From the current position to the end: FF FE starts little-endian UTF-16,
  // FE FF big-endian UTF-16; otherwise the bytes are UTF-16 little-endian
  // with aForceUnicode, else 8-bit text in aCodePage. A UTF-16 text with an
  // odd number of bytes raises 15498.
  virtual void LoadFromFile(const std::string& aFileName, bool aForceUnicode, uint16_t aCodePage);
  virtual void LoadFromStream(TStream& aStream, bool aForceUnicode, uint16_t aCodePage);
  // aUnicode: GetText as UTF-16 little-endian, after FF FE when aWithBOM.
  // Otherwise the items in aCodePage, each line ended by CR LF but the last
  // (8-bit code pages cannot carry U+2028).
  virtual void SaveToFile(const std::string& aFileName, bool aUnicode, bool aWithBOM,
                          uint16_t aCodePage);
  virtual void SaveToStream(TStream& aStream, bool aUnicode, bool aWithBOM, uint16_t aCodePage);

  // Component streaming of the "WideStrings" property: written when the
  // list differs from aAncestor (nil: when it has items), as one wide-string
  // value holding GetText; read from any text value.
  bool wsPropertyStored(TzbWideStrings* aAncestor);
  void wsWriteProperty(TzbWriter& aWriter);
  void wsReadProperty(TzbReader& aReader);

  const TzbIntf<IzbWideStringComparer>& Comparer() const noexcept { return wsComparer; }
  const TzbIntf<IzbWideStringTransformer>& Transformer() const noexcept { return wsTransformer; }

 protected:
  void AssignTo(TPersistent* aDest) override;
  virtual void SetUpdateState(bool) {}
  int32_t UpdateCount() const noexcept { return wsUpdateCount; }
  [[noreturn]] static void IndexError(int32_t aIndex);
  [[noreturn]] static void SortedError();

 private:
  int32_t wsUpdateCount = 0;
  TzbIntf<IzbWideStringComparer> wsComparer;
  TzbIntf<IzbWideStringTransformer> wsTransformer;
};

struct TzbWideStringItem {
  TzbWideString FString;
  TObject* FObject = nullptr;  // not owned
};
using TzbWideStringItemList = std::vector<TzbWideStringItem>;

enum TzbDuplicates : uint8_t { zbdupIgnore, zbdupAccept, zbdupError };

class TzbWideStringList : public TzbWideStrings {
  ZB_CLASS(TzbWideStringList, TzbWideStrings)

 public:
  // Starts empty, unsorted, with duplicates ignored.
  explicit TzbWideStringList(TzbIntf<IzbWideStringComparer> aComparer = nullptr,
                             TzbIntf<IzbWideStringTransformer> aTransformer = nullptr);
  ~TzbWideStringList() override;

  using TzbWideStrings::Add;
  using TzbWideStrings::AddObject;
  using TzbWideStrings::Insert;
  using TzbWideStrings::InsertObject;

  int32_t GetCount() override { return wslCount; }
  int32_t GetCapacity() override { return static_cast<int32_t>(wslList.size()); }
  // Below the count drops the items beyond it; a negative value raises.
  void SetCapacity(int32_t aValue) override;
  TzbWideString wsGetString(int32_t aIndex) override;
  // Raises on a sorted list.
  void wsPutString(int32_t aIndex, const TzbWideString& a) override;
  TObject* wsGetObject(int32_t aIndex) override;
  void wsPutObject(int32_t aIndex, TObject* aObject) override;

  void Clear() override;
  int32_t Add(const TzbWideString& a) override;
  // Sorted: the position Find gives; a duplicate is ignored (the existing
  // index), accepted, or refused as Duplicates says.
  int32_t AddObject(const TzbWideString& a, TObject* aObject) override;
  // Raise on a sorted list.
  void Insert(int32_t aIndex, const TzbWideString& a) override;
  void InsertObject(int32_t aIndex, const TzbWideString& a, TObject* aObject) override;
  void Delete(int32_t aIndex) override;
  // Swap and move items as they are (no second transformation); both raise
  // on a sorted list, whose order they would break.
  void Exchange(int32_t aIndex1, int32_t aIndex2) override;
  void Move(int32_t aCurIndex, int32_t aNewIndex) override;
  void wsSetValue(const TzbWideString& aName, const TzbWideString& aValue) override;
  int32_t IndexOf(const TzbWideString& a) override;

  // Binary search of the transformed text; on a miss aIndex is the
  // insertion position.
  virtual bool Find(const TzbWideString& a, int32_t& aIndex);
  virtual void Sort();

  bool Sorted() const noexcept { return wslSorted; }
  // True sorts first; false only clears the flag.
  void SetSorted(bool aValue);
  TzbDuplicates Duplicates() const noexcept { return wslDuplicates; }
  void SetDuplicates(TzbDuplicates aValue) noexcept { wslDuplicates = aValue; }
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  virtual void Changed();
  virtual void Changing();
  void SetUpdateState(bool aUpdating) override;

 private:
  void CheckIndex(int32_t aIndex) const;
  void InsertItem(int32_t aIndex, TzbWideString&& aStored, TObject* aObject);
  void QuickSort(int32_t aLeft, int32_t aRight);

  TzbWideStringItemList wslList;
  int32_t wslCount = 0;
  bool wslSorted = false;
  TzbDuplicates wslDuplicates = zbdupIgnore;
};
