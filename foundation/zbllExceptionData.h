#pragma once
// The exception-data tree: named, typed values that objects fill in to
// describe themselves, its encoded form (the value of the "$ExceptionData$"
// text marker) and its readable listing.
//
// Encoded form, before Base64: the tagged values of zbllReaderWriter.h -
// WriteIdent("EDV"), WriteInteger(version), then the root value. A value is
// its kind (WriteInteger, so vaInt8), its name (WriteString) and its body:
// string WriteString, integer WriteInteger (64-bit), Boolean vaTrue/vaFalse,
// float WriteFloat (vaExtended), variant WriteVariant, container vaList, the
// children, vaNull. No value's form depends on the version yet; it is written
// so that a later reader can tell.
//
// A tree is built and read by one thread; values carry no locks.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllTypes.h"
#include "platform/zbVariant.h"

class TStringList;
class TzbReader;
class TzbWriter;
class TzbExceptionDataContainer;

// Containers nested deeper than this are refused when a tree is read.
inline constexpr int zbExceptionDataMaxDepth = 64;

class TzbExceptionDataBaseValue : public TzbInterfacedObject,
                                  public virtual IzbExceptionDataValue {
 public:
  // Reads one value (kind, name, body). A kind other than 0..5 or containers
  // nested too deep raise EzbBaseException 15498; bad tags the reader's errors.
  static TzbIntf<TzbExceptionDataBaseValue> CreateFromReader(TzbReader& aReader, int32_t aVersion,
                                                             TzbExceptionDataContainer* aParent);

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  std::string GetName() override { return beName; }
  // Scalars convert AsVariant's value; the base's AsVariant and AsContainer
  // raise 12289.
  std::string AsString() override;
  int64_t AsInteger() override;
  bool AsBoolean() override;
  double AsFloat() override;
  Variant AsVariant() override;
  TzbIntf<IzbExceptionDataContainer> AsContainer() override;
  std::string AsEncodedString(int32_t aVersion) override;
  std::string ToString() override;

  // Kind, name and body.
  virtual void WriteTo(TzbWriter& aWriter, int32_t aVersion);
  // Appends this value's lines at aLevel (two blanks of indent per level).
  virtual void DescribeTo(TStringList& aLineSink, int aLevel) = 0;
  TzbExceptionDataContainer* GetParent() const noexcept { return beParent; }

 protected:
  TzbExceptionDataBaseValue(std::string aName, TzbExceptionDataContainer* aParent)
      : beName(std::move(aName)), beParent(aParent) {}
  // Reads the name.
  TzbExceptionDataBaseValue(TzbReader& aReader, TzbExceptionDataContainer* aParent);

  virtual void WriteBody(TzbWriter& aWriter, int32_t aVersion) = 0;
  // indent + name + ": " + aText
  void AddLine(TStringList& aLineSink, int aLevel, const std::string& aText) const;

  std::string beName;
  TzbExceptionDataContainer* beParent;  // not owned; nil for a root
};

class TzbExceptionDataStringValue final : public TzbExceptionDataBaseValue {
 public:
  TzbExceptionDataStringValue(std::string aName, TzbExceptionDataContainer* aParent,
                              std::string aValue)
      : TzbExceptionDataBaseValue(std::move(aName), aParent), svValue(std::move(aValue)) {}
  TzbExceptionDataStringValue(TzbReader& aReader, TzbExceptionDataContainer* aParent);

  uint8_t GetKind() override { return zbedkString; }
  std::string AsString() override { return svValue; }
  Variant AsVariant() override { return Variant(svValue); }
  void DescribeTo(TStringList& aLineSink, int aLevel) override;

 protected:
  void WriteBody(TzbWriter& aWriter, int32_t aVersion) override;

 private:
  std::string svValue;
};

class TzbExceptionDataIntegerValue final : public TzbExceptionDataBaseValue {
 public:
  TzbExceptionDataIntegerValue(std::string aName, TzbExceptionDataContainer* aParent,
                               int64_t aValue)
      : TzbExceptionDataBaseValue(std::move(aName), aParent), ivValue(aValue) {}
  TzbExceptionDataIntegerValue(TzbReader& aReader, TzbExceptionDataContainer* aParent);

  uint8_t GetKind() override { return zbedkInteger; }
  // "123 ($0000007B)"; beyond 32 bits "-1 ($FFFFFFFFFFFFFFFF, -1:4294967295)".
  std::string AsString() override;
  int64_t AsInteger() override { return ivValue; }
  Variant AsVariant() override { return Variant(ivValue); }
  void DescribeTo(TStringList& aLineSink, int aLevel) override;

 protected:
  void WriteBody(TzbWriter& aWriter, int32_t aVersion) override;

 private:
  int64_t ivValue;
};

class TzbExceptionDataBooleanValue final : public TzbExceptionDataBaseValue {
 public:
  TzbExceptionDataBooleanValue(std::string aName, TzbExceptionDataContainer* aParent, bool aValue)
      : TzbExceptionDataBaseValue(std::move(aName), aParent), bvValue(aValue) {}
  TzbExceptionDataBooleanValue(TzbReader& aReader, TzbExceptionDataContainer* aParent);

  uint8_t GetKind() override { return zbedkBoolean; }
  bool AsBoolean() override { return bvValue; }
  Variant AsVariant() override { return Variant(bvValue); }
  void DescribeTo(TStringList& aLineSink, int aLevel) override;

 protected:
  void WriteBody(TzbWriter& aWriter, int32_t aVersion) override;

 private:
  bool bvValue;
};

class TzbExceptionDataFloatValue final : public TzbExceptionDataBaseValue {
 public:
  TzbExceptionDataFloatValue(std::string aName, TzbExceptionDataContainer* aParent, double aValue)
      : TzbExceptionDataBaseValue(std::move(aName), aParent), fvValue(aValue) {}
  TzbExceptionDataFloatValue(TzbReader& aReader, TzbExceptionDataContainer* aParent);

  uint8_t GetKind() override { return zbedkFloat; }
  double AsFloat() override { return fvValue; }
  Variant AsVariant() override { return Variant(fvValue); }
  void DescribeTo(TStringList& aLineSink, int aLevel) override;

 protected:
  void WriteBody(TzbWriter& aWriter, int32_t aVersion) override;

 private:
  double fvValue;
};

class TzbExceptionDataVariantValue final : public TzbExceptionDataBaseValue {
 public:
  TzbExceptionDataVariantValue(std::string aName, TzbExceptionDataContainer* aParent,
                               Variant aValue)
      : TzbExceptionDataBaseValue(std::move(aName), aParent), vvValue(std::move(aValue)) {}
  TzbExceptionDataVariantValue(TzbReader& aReader, TzbExceptionDataContainer* aParent);

  uint8_t GetKind() override { return zbedkVariant; }
  Variant AsVariant() override { return vvValue; }
  // NULL, EMPTY, 8-bit and OLE strings quoted, other kinds as their text;
  // "[Error: ...]" when there is no text form.
  void DescribeTo(TStringList& aLineSink, int aLevel) override;

 protected:
  void WriteBody(TzbWriter& aWriter, int32_t aVersion) override;

 private:
  Variant vvValue;
};

class TzbExceptionDataContainer final : public TzbExceptionDataBaseValue,
                                        public IzbExceptionDataContainer {
 public:
  TzbExceptionDataContainer(std::string aName, TzbExceptionDataContainer* aParent,
                            TObject* aForObject = nullptr,
                            TzbDynObjectArray aExcludedObjects = {})
      : TzbExceptionDataBaseValue(std::move(aName), aParent),
        dcForObject(aForObject),
        dcExcludedObjects(std::move(aExcludedObjects)) {}
  // Reads the children; refuses nesting beyond zbExceptionDataMaxDepth.
  TzbExceptionDataContainer(TzbReader& aReader, int32_t aVersion,
                            TzbExceptionDataContainer* aParent);

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  uint8_t GetKind() override { return zbedkContainer; }
  TzbIntf<IzbExceptionDataContainer> AsContainer() override;
  void DescribeTo(TStringList& aLineSink, int aLevel) override;

  void AddString(const std::string& aName, const std::string& aValue) override;
  void AddInteger(const std::string& aName, int64_t aValue) override;
  void AddBoolean(const std::string& aName, bool aValue) override;
  void AddFloat(const std::string& aName, double aValue) override;
  void AddObject(const std::string& aName, TObject* aObject, uint8_t aDetail) override;
  void AddVariant(const std::string& aName, const Variant& aValue) override;
  void AddPointer(const std::string& aName, const void* aValue) override;
  TzbIntf<IzbExceptionDataContainer> AddContainer(const std::string& aName) override;
  int32_t GetCount() override { return static_cast<int32_t>(dcValues.size()); }
  TzbIntf<IzbExceptionDataValue> GetValue(int32_t aIndex) override;

  TObject* GetForObject() const noexcept { return dcForObject; }
  void SetForObject(TObject* aObject) noexcept { dcForObject = aObject; }

 protected:
  void WriteBody(TzbWriter& aWriter, int32_t aVersion) override;

 private:
  TzbExceptionDataContainer* AddChildContainer(const std::string& aName);
  bool Excludes(const TObject* aObject) const;

  std::vector<TzbIntf<TzbExceptionDataBaseValue>> dcValues;
  TObject* dcForObject;  // not owned
  TzbDynObjectArray dcExcludedObjects;
};

// A root container (no parent) describing aForObject (may be nil), in whose
// subtree the aExcludedObjects are named but not described.
TzbIntf<IzbExceptionDataContainer> zbCreateExceptionDataContainer(
    const std::string& aName, TObject* aForObject = nullptr,
    const TzbDynObjectArray& aExcludedObjects = {});

// Decodes an encoded tree. A wrong identifier (compared without regard to
// case) raises EzbBaseException 15498, bad Base64 the runtime Exception
// "Base64ToStr: illegal input length!", bad tags the reader's EReadError.
TzbIntf<IzbExceptionDataValue> zbExceptionDataFromString(const std::string& aText);
