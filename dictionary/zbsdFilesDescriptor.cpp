/*
 * Keeps the ordered list of files a table is stored in, with the block size and growth settings of
 * each, and streams it in a current and a legacy layout. A file's number is its position in the
 * list, so code that reorders the list must also bring the stored numbers back in step. Inserting,
 * moving and removing first check the arguments, then tell the registered dictionary items, change
 * the list, renumber it and tell them again. Loading empties the list first, builds the new files
 * aside and takes them over in one step, so a failed load leaves no half-read list.
 */
#include "dictionary/zbsdFilesDescriptor.h"

#include <algorithm>
#include <limits>

#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"

namespace {

// Written by the section of a single file and by that of the whole list, and compared for equality
// on reading. Raising it therefore makes both readers refuse streams that carry the former number.
constexpr int32_t kSectionVersion = 1;

// Our own registration; the dictionary's unit holds the others.
const TzbRegistration<TzbFileDescriptor> sFileDescriptorRegistration;
const TzbRegistration<TzbFilesDescriptor> sFilesDescriptorRegistration;

// Both ends of the range count as valid. It guards the shift in BlockSizeBytes, whose result is
// meaningful only for these values.
constexpr bool IsFileBlockSize(TzbBlockSizeAll aValue) noexcept {
  return aValue >= zbbs4k && aValue <= zbbsLastPage;
}

// Each step of the enumeration doubles the size: value 0 gives 4096, value 2 gives 4096 << 2 =
// 16384, value 4 gives 65536.
constexpr uint32_t BlockSizeBytes(TzbBlockSize aValue) noexcept { return 4096u << aValue; }

// The one test for "same extension" when looking up, adding, renaming and loading. CheckValid must
// order its set by the same comparison, or the two would disagree on what a duplicate is.
bool SameExtension(const std::string& a, const std::string& b) {
  return zbCompareTextLocale(a, b) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Listener registration of dictionary items

void TzbDictionaryItem::RegisterFileChangeNotify() {
  TzbDictionaryItem* files;
  // The pointer starts out uninitialised, so it is read only after the call has returned true. An
  // item with no files descriptor in reach is left unregistered without an error.
  if (FindRelatedDescriptorOfType(TzbFilesDescriptor::StaticClass(), files, nullptr) && files)
    static_cast<TzbFilesDescriptor*>(files)->AddFileChangeNotify(this);
}

// The listener set holds plain pointers and owns nothing. An item has to be taken out before it is
// freed, or the next DoFileChange would call into freed memory.
void TzbDictionaryItem::UnregisterFileChangeNotify() {
  TzbDictionaryItem* files;
  if (FindRelatedDescriptorOfType(TzbFilesDescriptor::StaticClass(), files, nullptr) && files)
    static_cast<TzbFilesDescriptor*>(files)->RemoveFileChangeNotify(this);
}

// ---------------------------------------------------------------------------
// TzbFileDescriptor

TzbFileDescriptor::TzbFileDescriptor(TPersistent* aParent, const std::string& aExtension)
    : TzbDictionaryItem(aParent), fdExtension(aExtension) {}

TzbFileDescriptor::~TzbFileDescriptor() = default;

// A frozen dictionary is read by many threads without locks: an unchanged
// value is not written, a changed one only after the read-only check.
void TzbFileDescriptor::SetDesc(const std::string& aValue) {
  if (aValue == fdDesc) return;
  CheckReadOnly();
  fdDesc = aValue;
}

void TzbFileDescriptor::SetBlockSize(TzbBlockSize aValue) {
  if (aValue == fdBlockSize) return;
  CheckReadOnly();
  // Comes after the read-only check, so a frozen dictionary answers with that error even when the
  // value is invalid too.
  if (!IsFileBlockSize(aValue))
    RaiseError(zbErr::InvalidDescriptor, "%d is not a valid BlockSize", {static_cast<int32_t>(aValue)});
  fdBlockSize = aValue;
}

uint32_t TzbFileDescriptor::GetBlockSizeBytes() const noexcept { return BlockSizeBytes(fdBlockSize); }

void TzbFileDescriptor::SetBlockSizeBytes(uint32_t aValue) {
  // Searches the enumeration instead of computing a logarithm, so a size between two steps matches
  // nothing: 16384 is found, 5000 runs through to the error. The value found goes through
  // SetBlockSize, which keeps the unchanged and read-only checks in one place.
  for (int bs = zbbs4k; bs <= zbbsLastPage; ++bs)
    if (BlockSizeBytes(static_cast<TzbBlockSize>(bs)) == aValue) {
      SetBlockSize(static_cast<TzbBlockSize>(bs));
      return;
    }
  RaiseError(zbErr::InvalidDescriptor, "%d is not a valid BlockSize", {static_cast<int64_t>(aValue)});
}

uint32_t TzbFileDescriptor::GetUsableBlockSize() {
  // A server dictionary may keep part of each block for itself.
  return static_cast<TzbDataDictionary*>(GetParentOfType(TzbDataDictionary::StaticClass()))
      ->UsableBlockSize(fdBlockSize);
}

void TzbFileDescriptor::SetInitialSize(TzbGrowSize aValue) {
  if (aValue == fdInitialSize) return;
  CheckReadOnly();
  if (aValue < 1) RaiseError(zbErr::InvalidDescriptor, "%d is not a valid InitialSize", {aValue});
  fdInitialSize = aValue;
}

void TzbFileDescriptor::SetGrowSize(TzbGrowSize aValue) {
  if (aValue == fdGrowSize) return;
  CheckReadOnly();
  if (aValue < 1) RaiseError(zbErr::InvalidDescriptor, "%d is not a valid GrowSize", {aValue});
  fdGrowSize = aValue;
}

void TzbFileDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteString(fdDesc);
  // The size goes out in bytes, not as the enumeration's value, so LoadFromReader has to search
  // for the matching step.
  aWriter.WriteInteger(static_cast<int32_t>(GetBlockSizeBytes()));
  aWriter.WriteInteger(fdInitialSize);
  aWriter.WriteInteger(fdGrowSize);
}

void TzbFileDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  // The reads must follow the order of the writes in SaveToWriter. They go into locals because a
  // later read may still fail, and the fields must not be half replaced then.
  std::string desc = aReader.ReadString();
  const int32_t blockBytes = aReader.ReadInteger();
  const int32_t initialSize = aReader.ReadInteger();
  const int32_t growSize = aReader.ReadInteger();
  // Every value is checked before any is taken.
  TzbBlockSize blockSize = zbbs4k;
  bool found = false;
  // Both sides are compared as signed 64-bit values, so a negative number from the stream cannot
  // match a size by wrapping around.
  for (int bs = zbbs4k; bs <= zbbsLastPage && !found; ++bs)
    if (static_cast<int64_t>(BlockSizeBytes(static_cast<TzbBlockSize>(bs))) == blockBytes) {
      blockSize = static_cast<TzbBlockSize>(bs);
      found = true;
    }
  if (!found) RaiseError(zbErr::InvalidDescriptor, "%d is not a valid BlockSize", {blockBytes});
  if (initialSize < 1) RaiseError(zbErr::InvalidDescriptor, "%d is not a valid InitialSize", {initialSize});
  if (growSize < 1) RaiseError(zbErr::InvalidDescriptor, "%d is not a valid GrowSize", {growSize});
  // The fields are set directly and not through the setters, since the values have been checked
  // above.
  fdDesc = std::move(desc);
  fdBlockSize = blockSize;
  fdInitialSize = initialSize;
  fdGrowSize = growSize;
}

void TzbFileDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  // The number decides which rule applies, and it is 0 by default. It must therefore be up to date
  // before this runs; the files descriptor sets it just before calling.
  if (fdNumber == 0) {
    if (!fdExtension.empty())
      RaiseError(zbErr::InvalidFileExtension, "Invalid file extension: \"%s\"", {fdExtension});
    return;
  }
  // The helper returns 0 for a valid identifier and otherwise the error code, which is raised as
  // it stands.
  if (uint32_t code = zbCheckValidIdentifier(fdExtension, zbErr::InvalidFileExtension, false, true))
    RaiseError(code);
}

bool TzbFileDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) || !aItem->InheritsFrom(TzbFileDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbFileDescriptor*>(aItem);
  // Extensions are compared exactly here, unlike in the duplicate checks: "dat" and "DAT" cannot
  // stand in one list, yet two descriptors that differ only in this are not equal.
  return fdExtension == other->fdExtension && fdDesc == other->fdDesc &&
         fdBlockSize == other->fdBlockSize && fdInitialSize == other->fdInitialSize &&
         fdGrowSize == other->fdGrowSize;
}

// ---------------------------------------------------------------------------
// TzbFilesDescriptor: changes

TzbFilesDescriptor::TzbFilesDescriptor(TPersistent* aParent) : TzbDictionaryItem(aParent) {}

TzbFilesDescriptor::~TzbFilesDescriptor() { FreeFiles(); }

// Last first; each file leaves the children as it goes.
void TzbFilesDescriptor::FreeFiles() noexcept {
  while (!fidFiles.empty()) fidFiles.pop_back();
}

// Restores the rule that a file's number equals its position. Files before aFrom are left alone,
// so the caller must pass the lowest position that changed.
void TzbFilesDescriptor::Renumber(int32_t aFrom) noexcept {
  for (int32_t i = std::max(aFrom, 0); i < FileCount(); ++i) FileDescriptor(i)->fdNumber = i;
}

void TzbFilesDescriptor::CheckExtension(const std::string& aExtension) const {
  if (zbCheckValidIdentifier(aExtension, zbErr::InvalidFileExtension, false, true))
    RaiseError(zbErr::InvalidFileExtension, "Invalid file extension: \"%s\"", {aExtension});
}

void TzbFilesDescriptor::AddFileChangeNotify(TzbDictionaryItem* aItem) {
  // The set is created with the first listener and dropped with the last, so a null pointer means
  // nobody listens. Being a set, it tells an item that registered twice only once.
  if (!fidFileChangeNotifies) fidFileChangeNotifies = std::make_unique<std::set<TzbDictionaryItem*>>();
  fidFileChangeNotifies->insert(aItem);
}

void TzbFilesDescriptor::RemoveFileChangeNotify(TzbDictionaryItem* aItem) {
  if (!fidFileChangeNotifies) return;
  fidFileChangeNotifies->erase(aItem);
  if (fidFileChangeNotifies->empty()) fidFileChangeNotifies.reset();
}

// Position -1 stands for "not in the list": an insertion at 2 is reported as -1 to 2, a removal of
// 2 as 2 to -1, a move as its two positions. With aBefore true the list is still unchanged, so a
// listener can refuse by raising an exception, which ends the loop and the caller's operation.
void TzbFilesDescriptor::DoFileChange(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) {
  if (!fidFileChangeNotifies) return;
  // A listener may come or go while it is told.
  const std::vector<TzbDictionaryItem*> listeners(fidFileChangeNotifies->begin(),
                                                  fidFileChangeNotifies->end());
  for (TzbDictionaryItem* item : listeners) item->FileNumberChanged(aBefore, aOldNumber, aNewNumber);
}

TzbFileDescriptor* TzbFilesDescriptor::AddFile(const std::string& aExtension,
                                               TzbBlockSize aBlockSize, const std::string& aDesc,
                                               const TzbFileClass* aClass) {
  CheckReadOnly();
  if (FileCount() > 0)
    CheckExtension(aExtension);
  else if (!aExtension.empty())
    RaiseError(zbErr::InvalidFileExtension, "Invalid file extension: \"%s\"", {aExtension});
  if (GetFileFromExt(aExtension) >= 0)
    RaiseError(zbErr::NameNotUnique, "Duplicated file extension: \"%s\"", {aExtension});
  if (!IsFileBlockSize(aBlockSize))
    RaiseError(zbErr::InvalidDescriptor, "%d is not a valid BlockSize", {static_cast<int32_t>(aBlockSize)});
  if (!aClass) aClass = TzbFileClass::For<TzbFileDescriptor>();
  // The file is completed while a local pointer owns it, and joins the list last. If creating it
  // raises an exception, the list is as it was.
  std::unique_ptr<TzbFileDescriptor> file = aClass->Create(this, aExtension);
  file->fdDesc = aDesc;
  file->fdBlockSize = aBlockSize;
  // The count before the append is the position the file is about to get.
  file->fdNumber = FileCount();
  fidFiles.push_back(std::move(file));
  return fidFiles.back().get();
}

TzbFileDescriptor* TzbFilesDescriptor::InsertFileAt(int32_t aInx, const std::string& aExtension,
                                                    TzbBlockSize aBlockSize,
                                                    const std::string& aDesc,
                                                    const TzbFileClass* aClass) {
  CheckReadOnly();
  // Before the base file only while there is none: a file put there could
  // never be removed, moved or renamed away again.
  if (aInx < (FileCount() > 0 ? 1 : 0) || aInx > FileCount())
    RaiseError(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {aInx});
  DoFileChange(true, -1, aInx);
  TzbFileDescriptor* file = AddFile(aExtension, aBlockSize, aDesc, aClass);
  if (file->fdNumber == aInx) return file;
  // AddFile has put the new file last; the rotation brings it to aInx and shifts the others up by
  // one. With aInx 1, [base, a, b, new] becomes [base, new, a, b].
  std::rotate(fidFiles.begin() + aInx, fidFiles.end() - 1, fidFiles.end());
  Renumber(aInx);
  DoFileChange(false, -1, aInx);
  return file;
}

void TzbFilesDescriptor::MoveFile(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  // Both positions are checked before anyone is told, and position 0 is refused at either end, so
  // the base file stays first.
  for (int32_t inx : {aFrom, aTo})
    if (inx < 1 || inx >= FileCount()) RaiseError(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {inx});
  if (aFrom == aTo) return;
  DoFileChange(true, aFrom, aTo);
  auto from = fidFiles.begin() + aFrom;
  auto to = fidFiles.begin() + aTo;
  // The files between the two positions close the gap and keep their order. In [base, a, b, c] a
  // move from 1 to 3 gives [base, b, c, a], and a move from 3 to 1 gives [base, c, a, b].
  if (aFrom < aTo)
    std::rotate(from, from + 1, to + 1);
  else
    std::rotate(to, from, from + 1);
  // Renumbering starts at the lower position, as everything before it stayed in place.
  Renumber(std::min(aFrom, aTo));
  DoFileChange(false, aFrom, aTo);
}

void TzbFilesDescriptor::RemoveFile(int32_t aInx) {
  CheckReadOnly();
  if (aInx == 0) RaiseError(zbErr::ObjectInUse, "Cannot remove the base file descriptor");
  if (aInx < 1 || aInx >= FileCount()) return;
  // Must come before the list is touched: a listener that uses the file raises its exception here,
  // and nothing has to be undone.
  DoFileChange(true, aInx, -1);
  // The local pointer keeps the file alive until the method returns, so it still exists while the
  // listeners hear that it has gone.
  std::unique_ptr<TzbFileDescriptor> removed = std::move(fidFiles[static_cast<size_t>(aInx)]);
  fidFiles.erase(fidFiles.begin() + aInx);
  Renumber(aInx);
  DoFileChange(false, aInx, -1);
}

void TzbFilesDescriptor::RenameFile(int32_t aInx, const std::string& aNewExtension) {
  CheckReadOnly();
  if (aInx < 1 || aInx >= FileCount())
    RaiseError(zbErr::InvalidDescriptorNumber, "Index out of bounds: %d", {aInx});
  CheckExtension(aNewExtension);
  TzbFileDescriptor* file = FileDescriptor(aInx);
  // The first test lets a file change just the case of its own extension, such as "dat" to "DAT";
  // GetFileFromExt would otherwise find the file itself and report a duplicate.
  if (!SameExtension(file->fdExtension, aNewExtension) && GetFileFromExt(aNewExtension) >= 0)
    RaiseError(zbErr::NameNotUnique, "Duplicated file extension: \"%s\"", {aNewExtension});
  file->fdExtension = aNewExtension;
}

void TzbFilesDescriptor::RenameFile(const std::string& aOldExtension,
                                    const std::string& aNewExtension) {
  // An unknown extension arrives as -1 and the empty one as 0, the base file; the other overload
  // refuses both as out of bounds.
  RenameFile(GetFileFromExt(aOldExtension), aNewExtension);
}

void TzbFilesDescriptor::Clear(bool aNotify) {
  CheckReadOnly();
  // Kept because the list is empty by the time of the second round. The whole first round runs
  // before any file is freed, so an exception from a listener leaves the list complete.
  const int32_t count = FileCount();
  if (aNotify)
    for (int32_t i = count - 1; i >= 0; --i) DoFileChange(true, i, -1);
  FreeFiles();
  if (aNotify)
    for (int32_t i = count - 1; i >= 0; --i) DoFileChange(false, i, -1);
}

int32_t TzbFilesDescriptor::GetFileFromExt(const std::string& aFileExt) const {
  for (int32_t i = 0; i < FileCount(); ++i)
    if (SameExtension(FileDescriptor(i)->fdExtension, aFileExt)) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Validity and comparison

void TzbFilesDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (FileCount() < 1)
    RaiseError(zbErr::InvalidRecordStructure, "FilesDescriptor requires a minimum of one file");
  // Ordering the set by the text comparison makes "idx" and "IDX" the same key, so the second
  // insert fails and is reported as a duplicate.
  auto less = [](const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) < 0; };
  std::set<std::string, decltype(less)> seen(less);
  for (int32_t i = 0; i < FileCount(); ++i) {
    TzbFileDescriptor* file = FileDescriptor(i);
    if (!seen.insert(file->fdExtension).second)
      RaiseError(zbErr::NameNotUnique, "Duplicated file extension: \"%s\"", {file->fdExtension});
    // Written only when stale: a frozen dictionary may be checked by many
    // threads at once.
    if (file->fdNumber != i) file->fdNumber = i;
    // Has to follow the renumbering, because the file picks its extension rule by its number.
    file->CheckValid(aForBuild);
  }
}

bool TzbFilesDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) || !aItem->InheritsFrom(TzbFilesDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbFilesDescriptor*>(aItem);
  if (FileCount() != other->FileCount()) return false;
  // Files are compared position by position, so the same files in another order are not equal,
  // even though a file does not compare its number.
  for (int32_t i = 0; i < FileCount(); ++i)
    if (!FileDescriptor(i)->IsEqual(other->FileDescriptor(i))) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Stream form

void TzbFilesDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Refused before anything is written.
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  aWriter.WriteInteger(FileCount());
  for (const auto& file : fidFiles) {
    // Class name and extension stand before the file's section, because the reader needs both to
    // create the object that then reads the section.
    aWriter.WriteString(file->ClassName());
    aWriter.WriteString(file->fdExtension);
    file->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzbFilesDescriptor::LoadFromReader(TzbReader& aReader) {
  // Comes first, so that any later failure leaves the list empty. No listener is told, and a
  // frozen dictionary is refused here.
  Clear(false);
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  LoadFileList(aReader, aReader.ReadInteger(), nullptr);
}

void TzbFilesDescriptor::SaveLegacyToWriter(TzbWriter& aWriter, int32_t aClientVersion,
                                            int32_t aBlobFile) {
  aWriter.WriteInteger(FileCount());
  for (const auto& file : fidFiles) {
    aWriter.WriteString(file->ClassName());
    aWriter.WriteString(file->fdExtension);
    // File 0 is tested first, so aBlobFile 0 marks no file at all. With three files and aBlobFile
    // 2 the kinds written are 0, 1, 2.
    aWriter.WriteInteger(file->fdNumber == 0 ? 0 : file->fdNumber == aBlobFile ? 2 : 1);
    file->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzbFilesDescriptor::LoadLegacyFromReader(TzbReader& aReader, int32_t& aBlobFile) {
  Clear(false);
  // The loader works on a copy, so the caller's number changes only when the whole list has been
  // read.
  int32_t blobFile = aBlobFile;
  LoadFileList(aReader, aReader.ReadInteger(), &blobFile);
  aBlobFile = blobFile;
}

void TzbFilesDescriptor::LoadFileList(TzbReader& aReader, int32_t aCount, int32_t* aBlobFile) {
  if (aCount < 0) RaiseError(zbErr::IncompatibleStream, "Invalid file count: %d", {aCount});
  // The files are read aside and taken only once all are sound: a stream
  // short of its count ends in the reader's error, not in a huge allocation.
  // The extensions name files on disk, so they are checked here already.
  std::vector<std::unique_ptr<TzbFileDescriptor>> files;
  for (int32_t i = 0; i < aCount; ++i) {
    const TzbFileClass* cls = ReadDescriptorClass<TzbFileDescriptor>(aReader, "FileDescriptor");
    std::string extension = aReader.ReadString();
    if (aBlobFile) {
      // Only the low byte of the kind counts.
      const int32_t kind = aReader.ReadInteger() & 0xFF;
      if (kind == 0 && i != 0) RaiseError(zbErr::IncompatibleStream);
      if (kind == 2) {
        // An incoming 0 means that no BLOB file is known yet. Then a kind 2 at file 1 sets the
        // number to 1, and another kind 2 at file 2 is refused. With an incoming 2, just file 2
        // may have kind 2.
        if (*aBlobFile != 0 && *aBlobFile != i)
          RaiseError(zbErr::InvalidDescriptor, "A BLOB file has already been defined");
        *aBlobFile = i;
      }
    }
    if (i == 0) {
      extension.clear();  // the base file never has one
    } else {
      CheckExtension(extension);
      for (const auto& file : files)
        if (SameExtension(file->fdExtension, extension))
          RaiseError(zbErr::NameNotUnique, "Duplicated file extension: \"%s\"", {extension});
    }
    std::unique_ptr<TzbFileDescriptor> file = cls->Create(this, extension);
    // Set before the file reads its section, so that its number is right from then on; the list is
    // not renumbered afterwards.
    file->fdNumber = i;
    file->LoadFromReader(aReader);
    files.push_back(std::move(file));
  }
  // The only place where loaded files enter the list. Until here the local vector owns them and
  // frees them if an exception leaves the loop.
  fidFiles = std::move(files);
}
