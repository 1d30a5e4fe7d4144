#pragma once
// The storage engines of a table, named in its dictionary: the engines that
// keep its records, BLOBs, auto-increment counter and dictionary stream, with
// the few settings each needs. Each choice is a small item; the storage
// subsystem picks the engine class by the name kept here (names compare
// without regard to case). Heap-based record and BLOB descriptors own a heap
// descriptor, which owns a block-heap descriptor; a heap record descriptor
// may also own a record-compression descriptor.
//
// The record, BLOB and auto-increment descriptors keep a file number of the
// table's files descriptor: they listen to it from creation to destruction,
// follow every renumbering and refuse the removal of their file (15502).
// Every setter refuses to change a frozen dictionary (15500).

#include <cstdint>
#include <memory>
#include <string>

#include "dictionary/zbsdDictionaryItem.h"

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseBlockHeapDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseHeapDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseRecordDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbHeapRecordDescriptorException, EzbBaseRecordDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseRecordCompressionDescriptorException,
                                EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseBlobDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbHeapBlobDescriptorException, EzbBaseBlobDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseAutoIncDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbAdvAutoIncDescriptorException, EzbBaseAutoIncDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseStreamDescriptorException, EzbDictionaryItemException);

// 1 to 4294967295.
using TzbAutoIncStepRange = uint32_t;

// The engine every descriptor names until told otherwise.
inline constexpr const char* zbDefaultSubEngine = "zb1xDefault";

// ---------------------------------------------------------------------------

class TzbBaseBlockHeapDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseBlockHeapDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseBlockHeapDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseBlockHeapDescriptor, TPersistent*)

 public:
  explicit TzbBaseBlockHeapDescriptor(TPersistent* aParent);
  ~TzbBaseBlockHeapDescriptor() override;

  const std::string& BlockHeapEngine() const noexcept { return bbhdBlockHeapEngine; }
  void SetBlockHeapEngine(const std::string& aValue);

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Takes nothing but the item header unless the whole section is sound.
  void LoadFromReader(TzbReader& aReader) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::string bbhdBlockHeapEngine = zbDefaultSubEngine;
};

// ---------------------------------------------------------------------------

class TzbBaseHeapDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseHeapDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseHeapDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseHeapDescriptor, TPersistent*)

 public:
  using TzbBlockHeapClass = TzbBaseBlockHeapDescriptor::TzbFamilyClass;

  explicit TzbBaseHeapDescriptor(TPersistent* aParent);
  ~TzbBaseHeapDescriptor() override;
  // Frees the owned descriptor while the whole item is still there.
  void BeforeDestruction() override;

  const std::string& HeapEngine() const noexcept { return bhdHeapEngine; }
  void SetHeapEngine(const std::string& aValue);
  TzbBaseBlockHeapDescriptor* BlockHeapDescriptor() const noexcept {
    return bhdBlockHeapDescriptor.get();
  }
  // Replaces the block-heap descriptor by a new one of aClass (the base
  // class when nil) and returns it.
  TzbBaseBlockHeapDescriptor* AddBlockHeapDescriptor(const TzbBlockHeapClass* aClass = nullptr);
  void RemoveBlockHeapDescriptor();

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Takes nothing but the item header unless the whole section is sound.
  // The owned descriptor is the stream's: none when the stream has none
  // (the default one for a section of version 1).
  void LoadFromReader(TzbReader& aReader) override;
  // Adds the default block-heap descriptor when there is none.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::string bhdHeapEngine = zbDefaultSubEngine;
  std::unique_ptr<TzbBaseBlockHeapDescriptor> bhdBlockHeapDescriptor;
};

// ---------------------------------------------------------------------------

class TzbBaseRecordCompressionDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseRecordCompressionDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseRecordCompressionDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseRecordCompressionDescriptor, TPersistent*)

 public:
  explicit TzbBaseRecordCompressionDescriptor(TPersistent* aParent);
  ~TzbBaseRecordCompressionDescriptor() override;

  const std::string& RecordCompressionEngine() const noexcept { return brcdRecordCompressionEngine; }
  void SetRecordCompressionEngine(const std::string& aValue);

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::string brcdRecordCompressionEngine = "Smart";
};

// ---------------------------------------------------------------------------
// The engine of the table's records.

class TzbBaseRecordDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseRecordDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseRecordDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseRecordDescriptor, TPersistent*, const std::string&)

 public:
  // aHeaderSection names the engine's part of the table file's header; it
  // is the creator's and not part of the stream.
  TzbBaseRecordDescriptor(TPersistent* aParent, const std::string& aHeaderSection);
  ~TzbBaseRecordDescriptor() override;
  // Stops listening to the files descriptor.
  void BeforeDestruction() override;

  int32_t FileNumber() const noexcept { return brdFileNumber; }
  // 9999 "Invalid file number: %d" for a file the related files descriptor
  // does not have; without one the value is stored unchecked.
  void SetFileNumber(int32_t aValue);
  const std::string& RecordEngine() const noexcept { return brdRecordEngine; }
  void SetRecordEngine(const std::string& aValue);
  const std::string& HeaderSection() const noexcept { return brdHeaderSection; }

  void FileNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  // 12039 for a peer below 20000 when the file is not the base file: its
  // form cannot carry a file number.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Takes nothing but the item header unless the whole section is sound.
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  // The header section is not compared.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 protected:
  struct TzbRecordValues {
    std::string Engine;
    int32_t FileNumber = 0;
  };
  // The item header and the record section, read aside.
  void ReadRecordSection(TzbReader& aReader, TzbRecordValues& aValues);
  void TakeRecordValues(TzbRecordValues& aValues) noexcept;

 private:
  int32_t brdFileNumber = 0;
  std::string brdRecordEngine = zbDefaultSubEngine;
  std::string brdHeaderSection;
};

// Records kept on a heap, optionally compressed.
class TzbHeapRecordDescriptor : public TzbBaseRecordDescriptor {
  ZB_CLASS(TzbHeapRecordDescriptor, TzbBaseRecordDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbHeapRecordDescriptorException)

 public:
  using TzbHeapClass = TzbBaseHeapDescriptor::TzbFamilyClass;
  using TzbRecordCompressionClass = TzbBaseRecordCompressionDescriptor::TzbFamilyClass;

  TzbHeapRecordDescriptor(TPersistent* aParent, const std::string& aHeaderSection);
  ~TzbHeapRecordDescriptor() override;
  void BeforeDestruction() override;

  TzbBaseHeapDescriptor* HeapDescriptor() const noexcept { return hrdHeapDescriptor.get(); }
  TzbBaseRecordCompressionDescriptor* RecordCompressionDescriptor() const noexcept {
    return hrdRecordCompressionDescriptor.get();
  }
  TzbBaseHeapDescriptor* AddHeapDescriptor(const TzbHeapClass* aClass = nullptr);
  void RemoveHeapDescriptor();
  TzbBaseRecordCompressionDescriptor* AddRecordCompressionDescriptor(
      const TzbRecordCompressionClass* aClass = nullptr);
  void RemoveRecordCompressionDescriptor();

  // 12039 for a peer below 20000 when the records are compressed: its form
  // cannot say so.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Takes nothing but the item header unless the whole section is sound;
  // the owned descriptors are the stream's.
  void LoadFromReader(TzbReader& aReader) override;
  // Adds the default heap descriptor when there is none.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::unique_ptr<TzbBaseHeapDescriptor> hrdHeapDescriptor;
  std::unique_ptr<TzbBaseRecordCompressionDescriptor> hrdRecordCompressionDescriptor;
};

// ---------------------------------------------------------------------------
// The engine of the table's BLOBs.

class TzbBaseBlobDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseBlobDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseBlobDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseBlobDescriptor, TPersistent*, const std::string&)

 public:
  TzbBaseBlobDescriptor(TPersistent* aParent, const std::string& aHeaderSection);
  ~TzbBaseBlobDescriptor() override;
  void BeforeDestruction() override;

  int32_t FileNumber() const noexcept { return bbdFileNumber; }
  // As the record descriptor's.
  void SetFileNumber(int32_t aValue);
  const std::string& BlobEngine() const noexcept { return bbdBlobEngine; }
  void SetBlobEngine(const std::string& aValue);
  const std::string& HeaderSection() const noexcept { return bbdHeaderSection; }

  void FileNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  // 12039 for a peer below 20000 when the file is not the base file.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 protected:
  struct TzbBlobValues {
    std::string Engine;
    int32_t FileNumber = 0;
  };
  void ReadBlobSection(TzbReader& aReader, TzbBlobValues& aValues);
  void TakeBlobValues(TzbBlobValues& aValues) noexcept;

 private:
  int32_t bbdFileNumber = 0;
  std::string bbdBlobEngine = zbDefaultSubEngine;
  std::string bbdHeaderSection;
};

class TzbHeapBlobDescriptor : public TzbBaseBlobDescriptor {
  ZB_CLASS(TzbHeapBlobDescriptor, TzbBaseBlobDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbHeapBlobDescriptorException)

 public:
  using TzbHeapClass = TzbBaseHeapDescriptor::TzbFamilyClass;

  TzbHeapBlobDescriptor(TPersistent* aParent, const std::string& aHeaderSection);
  ~TzbHeapBlobDescriptor() override;
  void BeforeDestruction() override;

  TzbBaseHeapDescriptor* HeapDescriptor() const noexcept { return hbdHeapDescriptor.get(); }
  TzbBaseHeapDescriptor* AddHeapDescriptor(const TzbHeapClass* aClass = nullptr);
  void RemoveHeapDescriptor();

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::unique_ptr<TzbBaseHeapDescriptor> hbdHeapDescriptor;
};

// ---------------------------------------------------------------------------
// The engine of the table's auto-increment counter.

class TzbBaseAutoIncDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseAutoIncDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseAutoIncDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseAutoIncDescriptor, TPersistent*, const std::string&)

 public:
  TzbBaseAutoIncDescriptor(TPersistent* aParent, const std::string& aHeaderSection);
  ~TzbBaseAutoIncDescriptor() override;
  void BeforeDestruction() override;

  int32_t FileNumber() const noexcept { return baidFileNumber; }
  // As the record descriptor's.
  void SetFileNumber(int32_t aValue);
  const std::string& AutoIncEngine() const noexcept { return baidAutoIncEngine; }
  void SetAutoIncEngine(const std::string& aValue);
  const std::string& HeaderSection() const noexcept { return baidHeaderSection; }

  void FileNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 protected:
  struct TzbAutoIncValues {
    std::string Engine;
    int32_t FileNumber = 0;
  };
  void ReadAutoIncSection(TzbReader& aReader, TzbAutoIncValues& aValues);
  void TakeAutoIncValues(TzbAutoIncValues& aValues) noexcept;

 private:
  int32_t baidFileNumber = 0;
  std::string baidAutoIncEngine = zbDefaultSubEngine;
  std::string baidHeaderSection;
};

// A counter with its own first value and increment.
class TzbAdvAutoIncDescriptor : public TzbBaseAutoIncDescriptor {
  ZB_CLASS(TzbAdvAutoIncDescriptor, TzbBaseAutoIncDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbAdvAutoIncDescriptorException)

 public:
  TzbAdvAutoIncDescriptor(TPersistent* aParent, const std::string& aHeaderSection);
  ~TzbAdvAutoIncDescriptor() override;

  // Both 1 to 4294967295; 0 is refused with 10004.
  TzbAutoIncStepRange InitialValue() const noexcept { return aaidInitialValue; }
  void SetInitialValue(TzbAutoIncStepRange aValue);
  TzbAutoIncStepRange Step() const noexcept { return aaidStep; }
  void SetStep(TzbAutoIncStepRange aValue);

  // 12039 for a peer below 20000, which reads no section of this form.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  TzbAutoIncStepRange aaidInitialValue = 1;
  TzbAutoIncStepRange aaidStep = 1;
};

// ---------------------------------------------------------------------------
// The engine of the dictionary stream.

class TzbBaseStreamDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseStreamDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseStreamDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseStreamDescriptor, TPersistent*, const std::string&)

 public:
  TzbBaseStreamDescriptor(TPersistent* aParent, const std::string& aHeaderSection);
  ~TzbBaseStreamDescriptor() override;

  const std::string& StreamEngine() const noexcept { return bsdStreamEngine; }
  void SetStreamEngine(const std::string& aValue);
  const std::string& HeaderSection() const noexcept { return bsdHeaderSection; }

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::string bsdStreamEngine = zbDefaultSubEngine;
  std::string bsdHeaderSection;
};
