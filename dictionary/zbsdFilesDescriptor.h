#pragma once
// The files a table is stored in. File 0 is the base file: it carries the
// data dictionary and has no extension; every further file is named by an
// extension of its own. Record, BLOB, auto-increment and index descriptors
// refer to files by number; they listen to the files descriptor, which tells
// them of every renumbering and lets them refuse the removal of a file they
// use.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictionary/zbsdDictionaryItem.h"
#include "foundation/zbllTypes.h"

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbFileDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbFilesDescriptorException, EzbDictionaryItemException);

// 1 to 2147483647.
using TzbGrowSize = int32_t;

class TzbFilesDescriptor;

// ---------------------------------------------------------------------------
// One file of a table.

class TzbFileDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbFileDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbFileDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbFileDescriptor, TPersistent*, const std::string&)

 public:
  // Files come into being through their files descriptor.
  TzbFileDescriptor(TPersistent* aParent, const std::string& aExtension);
  ~TzbFileDescriptor() override;

  const std::string& Extension() const noexcept { return fdExtension; }
  int32_t Number() const noexcept { return fdNumber; }

  // The setters refuse to change a frozen dictionary (15500).
  const std::string& Desc() const noexcept { return fdDesc; }
  void SetDesc(const std::string& aValue);
  TzbBlockSize BlockSize() const noexcept { return fdBlockSize; }
  // 10004 for a value outside zbbs4k..zbbs64k.
  void SetBlockSize(TzbBlockSize aValue);
  uint32_t GetBlockSizeBytes() const noexcept;
  // 10004 "%d is not a valid BlockSize" for anything but 4096 .. 65536 in
  // powers of two.
  void SetBlockSizeBytes(uint32_t aValue);
  // What of a block the storage engines may use, as the dictionary above
  // the file answers it; 8712 without a dictionary.
  uint32_t GetUsableBlockSize();
  // Both sizes are in blocks; 10004 for a value below 1.
  TzbGrowSize InitialSize() const noexcept { return fdInitialSize; }
  void SetInitialSize(TzbGrowSize aValue);
  TzbGrowSize GrowSize() const noexcept { return fdGrowSize; }
  void SetGrowSize(TzbGrowSize aValue);

  // The section does not carry the extension nor the number: the files
  // descriptor writes the extension before it, the number is the position.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Takes nothing but the item header unless the whole section is sound.
  void LoadFromReader(TzbReader& aReader) override;
  // 10042: file 0 with an extension, or another file whose extension is no
  // identifier (a leading "$" allowed).
  void CheckValid(bool aForBuild) override;
  // The number is not compared.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  friend class TzbFilesDescriptor;

  std::string fdExtension;
  std::string fdDesc;
  TzbBlockSize fdBlockSize = zbbs4k;
  TzbGrowSize fdInitialSize = 4;
  TzbGrowSize fdGrowSize = 1;
  int32_t fdNumber = 0;
};

// ---------------------------------------------------------------------------
// The files of a table, by number.

class TzbFilesDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbFilesDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbFilesDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbFilesDescriptor, TPersistent*)

 public:
  using TzbFileClass = TzbFileDescriptor::TzbFamilyClass;

  explicit TzbFilesDescriptor(TPersistent* aParent);
  // Frees the files without notifying anyone.
  ~TzbFilesDescriptor() override;

  int32_t FileCount() const noexcept { return static_cast<int32_t>(fidFiles.size()); }
  // No range check.
  TzbFileDescriptor* FileDescriptor(int32_t aIndex) const noexcept {
    return fidFiles[static_cast<size_t>(aIndex)].get();
  }

  // Appends a file of aClass (TzbFileDescriptor when nil): the first file
  // must have no extension, every later one an identifier (10042) not yet
  // used ignoring case (10009). Sends no notification.
  TzbFileDescriptor* AddFile(const std::string& aExtension, TzbBlockSize aBlockSize,
                             const std::string& aDesc, const TzbFileClass* aClass = nullptr);
  // 9999 for aInx outside 1..FileCount (0 only while there is no file: the
  // base file is never displaced).
  TzbFileDescriptor* InsertFileAt(int32_t aInx, const std::string& aExtension,
                                  TzbBlockSize aBlockSize, const std::string& aDesc,
                                  const TzbFileClass* aClass = nullptr);
  // 9999 for a position outside 1..FileCount-1.
  void MoveFile(int32_t aFrom, int32_t aTo);
  // 15502 for the base file or for a file a listener uses; nothing changes
  // then. Other positions out of range do nothing.
  void RemoveFile(int32_t aInx);
  // 9999 for a position outside 1..FileCount-1 (an unknown old extension is
  // position -1), 10042 for an invalid extension, 10009 for one used by
  // another file. Sends no notification.
  void RenameFile(int32_t aInx, const std::string& aNewExtension);
  void RenameFile(const std::string& aOldExtension, const std::string& aNewExtension);
  // Removes every file; with aNotify the listeners hear of each removal,
  // last file first.
  virtual void Clear(bool aNotify);

  // The first file whose extension equals aFileExt ignoring case; -1 when
  // none. The empty extension finds the base file.
  int32_t GetFileFromExt(const std::string& aFileExt) const;

  void AddFileChangeNotify(TzbDictionaryItem* aItem);
  void RemoveFileChangeNotify(TzbDictionaryItem* aItem);
  // Tells every listener of a renumbering.
  void DoFileChange(bool aBefore, int32_t aOldNumber, int32_t aNewNumber);

  // 10003 without a file, 10009 for an extension used twice, then each
  // file's own check; numbers the files by position.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // 12039 for a peer below 20000, which knows no files section.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the files; on any failure the descriptor is left without
  // files.
  void LoadFromReader(TzbReader& aReader) override;

  // The file list of the legacy dictionary layout: the count, then per file
  // its class, extension, kind (0 the base file, 2 the BLOB file aBlobFile,
  // 1 any other) and section.
  void SaveLegacyToWriter(TzbWriter& aWriter, int32_t aClientVersion, int32_t aBlobFile);
  // Replaces the files from the legacy layout. aBlobFile comes in as the
  // BLOB descriptor's file number and leaves as the file of kind 2: 10004
  // "A BLOB file has already been defined" when another file already holds
  // the BLOBs, 15498 for a kind 0 after the first file.
  void LoadLegacyFromReader(TzbReader& aReader, int32_t& aBlobFile);

 private:
  // Reads aCount files aside (each entry optionally with its legacy kind)
  // and takes them only when all are sound.
  void LoadFileList(TzbReader& aReader, int32_t aCount, int32_t* aBlobFile);
  void CheckExtension(const std::string& aExtension) const;
  void Renumber(int32_t aFrom) noexcept;
  void FreeFiles() noexcept;

  std::unique_ptr<std::set<TzbDictionaryItem*>> fidFileChangeNotifies;  // exists while not empty
  std::vector<std::unique_ptr<TzbFileDescriptor>> fidFiles;
};
