#pragma once
// Field mappers for the BLOB types. A BLOB field's record bytes hold only
// its 64-bit BLOB number; the value lives in its table's BLOB storage, so
// these mappers work through the server cursors on both sides: BLOB to BLOB
// (a copy, or text re-encoded between code pages), text field to BLOB, and
// BLOB to text field.
//
// Each mapper keeps the two cursors (not owned) and binds one routine when it
// is made. A routine sets the target BLOB number to 0 first; it stays 0
// unless a new BLOB is made, and a failed create or write deletes what was
// made. A source without a value (BLOB number 0, an empty BLOB or string)
// answers bmNullError: 1 (store null) under best fit, else 10002. Text
// encoded into a code page that lacks one of its characters takes the code
// page's default character under best fit and answers 10002 otherwise, as
// the string mappers do. All BLOB reads are of the current values.
//
// The BLOB-to-text members hand the BLOB's text to the dictionary's string
// mapper for the pair, which alone cuts it and applies the data-loss action.
// That mapper reads its source from a text field of the intermediate type
// that these members describe themselves (the BLOB's code page, room for
// zbBlobTextRoom bytes or units; 255 for a short string). A text longer
// than that room is cut to it under best fit and refused with 10002 under
// the other actions, so no cut the string mapper cannot see passes as a
// success.
//
// The unit registers the classes in their forty cells when it starts, after
// the dictionary's own classes, so that they are asked first in a shared
// cell; nothing is unregistered.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/zbsdFieldMapper.h"

class TzbDataDictionary;
class TzbServerBaseCursor;

// The bytes (8-bit) or units (UTF-16) of BLOB text that reach a string mapper.
inline constexpr int32_t zbBlobTextRoom = 65535;

class TzbBlobMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbBlobMapper, TzbBaseFieldMapper)

 public:
  // Binds the BLOB copy.
  explicit TzbBlobMapper(const TzbFieldMapperRequest& aRequest);
  ~TzbBlobMapper() override;

  // Serves a pair of two types among the BLOB and text types, between two
  // server cursors; the instance is of the class registered in the cell.
  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  TzbServerBaseCursor* SourceCursor() const noexcept { return bmSourceCursor; }
  TzbServerBaseCursor* TargetCursor() const noexcept { return bmTargetCursor; }
  uint32_t NullError() const noexcept { return bmNullError; }

 protected:
  template <class T>
  static std::unique_ptr<TzbBaseFieldMapper> TryCreateOf(const TzbFieldMapperRequest& aRequest,
                                                         TzbMappingMethod& aMapper);
  void Bind(TzbMappingRoutine aRoutine) noexcept { bmMethod = {aRoutine, this}; }
  // False when the instance cannot serve its pair after all; the class
  // then answers nothing.
  virtual bool Serves() const noexcept { return true; }
  bool BestFit() const noexcept { return bmNullError == zbMapStoreNull; }
  int32_t SourceFieldNo() const noexcept;
  int32_t TargetFieldNo() const noexcept;

  // The source BLOB's current length; its first min(length, aMaxLength) bytes
  // in aBytes. 0 or the cursor's error.
  uint32_t ReadSource(int64_t aBlobNr, uint32_t aMaxLength, uint32_t& aLength, std::string& aBytes) const;
  // A new BLOB of the target field holding aBytes, its number in aTarget;
  // nothing left behind when the create or the write fails.
  uint32_t WriteTarget(const void* aBytes, size_t aLength, void* aTarget) const;
  // WriteTarget, or bmNullError with BLOB number 0 for no bytes.
  uint32_t WriteOrNull(const void* aBytes, size_t aLength, void* aTarget) const;
  // aText in aCodePage into aBytes. Under best fit the code page's default
  // character stands in for what it lacks; under the other actions such a
  // text answers false, as the value would change.
  bool EncodeText(std::u16string_view aText, uint16_t aCodePage, std::vector<uint8_t>& aBytes) const;
  // 8-bit text into a new BLOB by aKind: 0 the bytes as they are, 1
  // re-encoded from the source to the target code page, 2 decoded with
  // aDecodeCodepage into UTF-16; bmNullError for no bytes.
  uint32_t WriteAnsiText(int aKind, std::string_view aText, uint16_t aSourceCodepage, uint16_t aTargetCodepage,
                         uint16_t aDecodeCodepage, void* aTarget) const;

  TzbServerBaseCursor* bmSourceCursor;
  TzbServerBaseCursor* bmTargetCursor;
  TzbFieldDescriptor* bmSourceField;
  TzbFieldDescriptor* bmTargetField;
  uint32_t bmNullError;

 private:
  static uint32_t Copy(const void* aData, const void* aSource, void* aTarget);

  TzbMappingMethod bmMethod;
};

// Declares a member class: its own TryCreateMapper makes instances of it.
#define ZB_DETAIL_BLOB_MAPPER_CLASS(Name)                                                             \
  ZB_CLASS(Name, TzbBlobMapper)                                                                       \
                                                                                                      \
 public:                                                                                              \
  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest, \
                                                             TzbMappingMethod& aMapper) {             \
    return TryCreateOf<Name>(aRequest, aMapper);                                                      \
  }

// Memo to memo: the copy when either code page is 0 or both are equal, else
// the text re-encoded.
class TzbBlobMemoToBlobMemoMapper : public TzbBlobMapper {
  ZB_DETAIL_BLOB_MAPPER_CLASS(TzbBlobMemoToBlobMemoMapper)
  explicit TzbBlobMemoToBlobMemoMapper(const TzbFieldMapperRequest& aRequest);

 private:
  static uint32_t Recode(const void* aData, const void* aSource, void* aTarget);
  uint16_t mtmSourceCodepage;
  uint16_t mtmTargetCodepage;
};

// Memo to wide memo: decoded with the source code page.
class TzbBlobMemoToBlobWideMemoMapper : public TzbBlobMapper {
  ZB_DETAIL_BLOB_MAPPER_CLASS(TzbBlobMemoToBlobWideMemoMapper)
  explicit TzbBlobMemoToBlobWideMemoMapper(const TzbFieldMapperRequest& aRequest);

 private:
  static uint32_t Decode(const void* aData, const void* aSource, void* aTarget);
  uint16_t mtwSourceCodepage;
};

// Wide memo to memo: encoded with the target code page.
class TzbBlobWideMemoToBlobMemoMapper : public TzbBlobMapper {
  ZB_DETAIL_BLOB_MAPPER_CLASS(TzbBlobWideMemoToBlobMemoMapper)
  explicit TzbBlobWideMemoToBlobMemoMapper(const TzbFieldMapperRequest& aRequest);

 private:
  static uint32_t Encode(const void* aData, const void* aSource, void* aTarget);
  uint16_t wtmTargetCodepage;
};

// The text-field-to-BLOB members: the text as raw bytes, or re-encoded for
// a memo, or as UTF-16 for a wide memo, by the target's type.
class TzbNullStringToBlobMapper : public TzbBlobMapper {
  ZB_DETAIL_BLOB_MAPPER_CLASS(TzbNullStringToBlobMapper)
  explicit TzbNullStringToBlobMapper(const TzbFieldMapperRequest& aRequest);

 private:
  template <int Kind>
  static uint32_t Write(const void* aData, const void* aSource, void* aTarget);
  uint16_t ntbSourceCodepage;
  uint16_t ntbTargetCodepage;
};

// As the null string, but to a wide memo decoded with the source code page
// only when both are set and differ, else with the target's.
class TzbShortStringToBlobMapper : public TzbBlobMapper {
  ZB_DETAIL_BLOB_MAPPER_CLASS(TzbShortStringToBlobMapper)
  explicit TzbShortStringToBlobMapper(const TzbFieldMapperRequest& aRequest);

 private:
  template <int Kind>
  static uint32_t Write(const void* aData, const void* aSource, void* aTarget);
  uint16_t stbSourceCodepage;
  uint16_t stbTargetCodepage;
  uint16_t stbDecodeCodepage;
};

// Raw UTF-16 bytes; to a memo encoded with the target code page.
class TzbWideStringToBlobMapper : public TzbBlobMapper {
  ZB_DETAIL_BLOB_MAPPER_CLASS(TzbWideStringToBlobMapper)
  explicit TzbWideStringToBlobMapper(const TzbFieldMapperRequest& aRequest);

 private:
  template <bool Encode>
  static uint32_t Write(const void* aData, const void* aSource, void* aTarget);
  uint16_t wtbSourceCodepage;
  uint16_t wtbTargetCodepage;
};

// The base of the BLOB-to-text members: the string mapper they hand the
// BLOB's text to, bound over a text field of the intermediate type.
class TzbBlobToStringMapper : public TzbBlobMapper {
  ZB_CLASS(TzbBlobToStringMapper, TzbBlobMapper)

 public:
  ~TzbBlobToStringMapper() override;

 protected:
  // Describes the intermediate field (aType with aUnits, in aCodePage) and
  // binds the string mapper from it to the target.
  TzbBlobToStringMapper(const TzbFieldMapperRequest& aRequest, TzbFieldType aType, int32_t aUnits,
                        uint16_t aCodePage);
  // Only with a string mapper for the target.
  bool Serves() const noexcept override { return btsInnerMethod.Assigned(); }

  // Hands an intermediate text to the string mapper.
  uint32_t MapText(const void* aText, void* aTarget) const { return btsInnerMethod(aText, aTarget); }
  // Reads at most aRoom bytes of the source BLOB into aBytes; bmNullError for
  // no value, 10002 for more than aRoom bytes unless best fit cuts them.
  uint32_t ReadText(const void* aSource, uint32_t aRoom, std::string& aBytes) const;
  // The routine of the wide-memo members: the BLOB as UTF-16 text, ended by
  // a zero unit, to the string mapper.
  static uint32_t MapWideMemo(const void* aData, const void* aSource, void* aTarget);

 private:
  std::unique_ptr<TzbDataDictionary> btsIntermediate;
  std::unique_ptr<TzbBaseFieldMapper> btsInnerMapper;
  TzbMappingMethod btsInnerMethod;
};

#define ZB_DETAIL_BLOB_TO_STRING_MAPPER_CLASS(Name)                                                   \
  ZB_CLASS(Name, TzbBlobToStringMapper)                                                               \
                                                                                                      \
 public:                                                                                              \
  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest, \
                                                             TzbMappingMethod& aMapper) {             \
    return TryCreateOf<Name>(aRequest, aMapper);                                                      \
  }

// The whole BLOB as 8-bit text through the null-string mapper.
class TzbBlobToNullStringMapper : public TzbBlobToStringMapper {
  ZB_DETAIL_BLOB_TO_STRING_MAPPER_CLASS(TzbBlobToNullStringMapper)
  explicit TzbBlobToNullStringMapper(const TzbFieldMapperRequest& aRequest);

 private:
  static uint32_t Map(const void* aData, const void* aSource, void* aTarget);
};

// At most the first 255 bytes as a short string through the short-string
// mapper.
class TzbBlobToShortStringMapper : public TzbBlobToStringMapper {
  ZB_DETAIL_BLOB_TO_STRING_MAPPER_CLASS(TzbBlobToShortStringMapper)
  explicit TzbBlobToShortStringMapper(const TzbFieldMapperRequest& aRequest);

 private:
  static uint32_t Map(const void* aData, const void* aSource, void* aTarget);
};

// The whole BLOB decoded with the source code page, through the wide-string
// mapper.
class TzbBlobToWideStringMapper : public TzbBlobToStringMapper {
  ZB_DETAIL_BLOB_TO_STRING_MAPPER_CLASS(TzbBlobToWideStringMapper)
  explicit TzbBlobToWideStringMapper(const TzbFieldMapperRequest& aRequest);

 private:
  static uint32_t Map(const void* aData, const void* aSource, void* aTarget);
  uint16_t btwSourceCodepage;
};

// The whole wide memo as UTF-16 text through the wide-to-8-bit mapper.
class TzbBlobWideMemoToAnsiStringMapper : public TzbBlobToStringMapper {
  ZB_DETAIL_BLOB_TO_STRING_MAPPER_CLASS(TzbBlobWideMemoToAnsiStringMapper)
  explicit TzbBlobWideMemoToAnsiStringMapper(const TzbFieldMapperRequest& aRequest);
};

// The whole wide memo as UTF-16 text through the wide-string mapper.
class TzbBlobWideMemoToWideStringMapper : public TzbBlobToStringMapper {
  ZB_DETAIL_BLOB_TO_STRING_MAPPER_CLASS(TzbBlobWideMemoToWideStringMapper)
  explicit TzbBlobWideMemoToWideStringMapper(const TzbFieldMapperRequest& aRequest);
};

#undef ZB_DETAIL_BLOB_TO_STRING_MAPPER_CLASS
#undef ZB_DETAIL_BLOB_MAPPER_CLASS
