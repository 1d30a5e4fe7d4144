/*
 * Moves memo text between blob streams and strings, and shows the active record's key as text. The
 * string getters all end in GetAsWideString and the string setters in SetAsWideStringValue, so the
 * blob format is handled in just those two methods. They rely on Bind, which takes the width and
 * code page from the dataset's field descriptor. The key field asks the dataset for its value at
 * each read and stores nothing.
 */
#include "client/zbMemoField.h"

#include <memory>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "foundation/zbllWideString.h"
#include "platform/zbClasses.h"
#include "platform/zbUnicode.h"

namespace {

// Clears Transliterate for the duration, also on failure.
class TTransliterateOff {
 public:
  // The old value is read before the body overwrites it, so guards can nest: on a wide memo
  // GetAsAnsiString sets true, GetAsWideString inside it sets false, and each destructor puts back
  // what it found.
  explicit TTransliterateOff(const TField* aField, bool aValue = false)
      : fField(const_cast<TField*>(aField)), fSaved(aField->Transliterate) {
    fField->Transliterate = aValue;
  }
  ~TTransliterateOff() { fField->Transliterate = fSaved; }

 private:
  TField* fField;
  bool fSaved;
};

// A field with no dataset also ends in EInvalidCast, since a dynamic_cast of null gives null.
TzbDataset& DatasetOf(const TField* aField) {
  auto* dataset = dynamic_cast<TzbDataset*>(aField->DataSet());
  if (!dataset) throw EInvalidCast();
  return *dataset;
}

}  // namespace

// ---------------------------------------------------------------------------
// Memo

void TzbMemoField::Bind(bool aBinding) {
  TMemoField::Bind(aBinding);
  if (!aBinding) return;
  TzbDataset& dataset = DatasetOf(this);
  TzbFieldsDescriptor* fields = dataset.FieldsDescriptor();
  // FieldNo counts from 1 and descriptors from 0, so field 1 reads descriptor 0. A field outside
  // the range keeps its present width and code page, at first false and 0.
  if (!fields || FieldNo < 1 || FieldNo > fields->FieldCount()) return;
  TzbFieldDescriptor* descriptor = fields->FieldDescriptor(FieldNo - 1);
  mfIsWide = descriptor->FieldType() == zbtBlobWideMemo;
  mfCodePage = descriptor->UsedStorageCodePage();
}

std::u16string TzbMemoField::GetAsWideString() const {
  TTransliterateOff off(this);
  auto* self = const_cast<TzbMemoField*>(this);
  std::unique_ptr<TStream> stream(DatasetOf(this).CreateBlobStream(self, bmRead));
  const int32_t size = stream->Size();
  // A size the server gives beyond the int range reads as nothing rather
  // than as a huge allocation.
  if (size <= 0) return {};
  stream->SetPosition(0);
  if (mfIsWide) {
    // A trailing odd byte is no code unit.
    std::u16string text(static_cast<size_t>(size / 2), u'\0');
    // A blob of 7 bytes gives room for 3 units and a request for 6 bytes. If only 4 arrive, the
    // resize leaves 2 units and no zero padding.
    const int32_t got = stream->Read(text.data(), size / 2 * 2);
    text.resize(static_cast<size_t>(got / 2));
    return text;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  bytes.resize(static_cast<size_t>(stream->Read(bytes.data(), size)));
  return zbStringToWideString(bytes, mfCodePage);
}

std::string TzbMemoField::GetAsString() const { return zbUtf16ToUtf8(GetAsWideString()); }

Variant TzbMemoField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(std::u16string_view(GetAsWideString()));
}

std::string TzbMemoField::GetAsAnsiString() const {
  // For an 8-bit memo the guard writes back the flag's own value and so changes nothing.
  TTransliterateOff on(this, mfIsWide ? true : Transliterate);
  return GetAsString();
}

void TzbMemoField::SetAsWideStringValue(const std::u16string& aValue) {
  if (aValue.empty()) {
    Clear();
    return;
  }
  // The guard is declared before the stream, so the stream is destroyed first, while Transliterate
  // is still off.
  TTransliterateOff off(this);
  std::unique_ptr<TStream> stream(DatasetOf(this).CreateBlobStream(this, bmWrite));
  if (mfIsWide) {
    stream->WriteBuffer(aValue.data(), static_cast<int32_t>(aValue.size() * 2));
  } else {
    const std::string bytes = zbWideStringToString(aValue, mfCodePage);
    if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
}

void TzbMemoField::SetAsStringValue(const std::string& aValue) { SetAsWideStringValue(zbUtf8ToUtf16(aValue)); }

void TzbMemoField::SetAsAnsiStringValue(const std::string& aValue) {
  TTransliterateOff on(this, mfIsWide ? true : Transliterate);
  SetAsStringValue(aValue);
}

void TzbMemoField::SetVarValue(const Variant& aValue) {
  if (aValue.IsNull() || aValue.IsEmpty()) {
    Clear();
    return;
  }
  const TzbVarType type = aValue.VarType();
  // Text goes straight to the wide setter and keeps its UTF-16 form; other types are left to the
  // base class.
  if (type == varOleStr || type == varUString || type == varString) {
    SetAsWideStringValue(aValue.AsWideString());
    return;
  }
  TMemoField::SetVarValue(aValue);
}

// ---------------------------------------------------------------------------
// Key as Variant

TzbKeyAsVariantField::TzbKeyAsVariantField(TComponent* aOwner) : TVariantField(aOwner) {
  FieldKind = fkCalculated;
  FieldName = "_Key";
}

Variant TzbKeyAsVariantField::GetAsVariant() const { return DatasetOf(this).KeyAsVariant(); }

// A key of several parts is joined with commas, and a null part leaves its place empty: 7, Null
// and A give "7, , A".
std::string TzbKeyAsVariantField::GetAsString() const {
  const Variant key = GetAsVariant();
  if (!key.IsArray()) return key.IsNull() || key.IsEmpty() ? std::string() : key.AsString();
  std::string text;
  if (const std::vector<Variant>* items = key.ArrayItems())
    for (const Variant& item : *items) text += (item.IsNull() || item.IsEmpty() ? std::string() : item.AsString()) + ", ";
  // Cuts the separator after the last item. The check matters for an empty array, where size() - 2
  // would wrap around.
  if (!text.empty()) text.resize(text.size() - 2);
  return text;
}

std::u16string TzbKeyAsVariantField::GetAsWideString() const { return zbUtf8ToUtf16(GetAsString()); }
