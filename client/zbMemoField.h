#pragma once
// The dataset's memo field, which shows both engine memo forms (UTF-16 and
// 8-bit text in the field locale's code page) as text, and the calculated
// "_Key" field, which shows the active record's key.

#include <cstdint>

#include "client/zbDataset.h"

class TzbMemoField : public TMemoField {
  ZB_CLASS(TzbMemoField, TMemoField)
 public:
  explicit TzbMemoField(TComponent* aOwner, TFieldType aType = ftMemo) : TMemoField(aOwner, aType) {}
  void Bind(bool aBinding) override;
  bool IsWide() const noexcept { return mfIsWide; }
  uint16_t CodePage() const noexcept { return mfCodePage; }

 protected:
  std::string GetAsString() const override;
  std::u16string GetAsWideString() const override;
  std::string GetAsAnsiString() const override;
  Variant GetAsVariant() const override;
  void SetAsStringValue(const std::string& aValue) override;
  void SetAsWideStringValue(const std::u16string& aValue) override;
  void SetAsAnsiStringValue(const std::string& aValue) override;
  void SetVarValue(const Variant& aValue) override;

 private:
  bool mfIsWide = false;
  uint16_t mfCodePage = 0;
};

class TzbKeyAsVariantField : public TVariantField {
  ZB_CLASS(TzbKeyAsVariantField, TVariantField)
 public:
  explicit TzbKeyAsVariantField(TComponent* aOwner);

 protected:
  Variant GetAsVariant() const override;
  std::string GetAsString() const override;
  std::u16string GetAsWideString() const override;
  // Assigning the key changes nothing.
  void SetVarValue(const Variant&) override {}
};
