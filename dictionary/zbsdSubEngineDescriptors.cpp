/*
 * Holds the small dictionary items that name a table's storage engines, and moves them to and from
 * a versioned stream. Each class here writes its own version number after its base's part, so a
 * loader must walk the levels in the same order. Loaders with owned or inherited parts read into
 * locals first and assign at the end, so a failure midway leaves the old engine settings in place.
 * Items with a file number listen for renumbering from constructor to BeforeDestruction.
 * CheckValid tests that number against the files descriptor and supplies a missing heap or block
 * heap.
 */
#include "dictionary/zbsdSubEngineDescriptors.h"

#include <limits>

#include "dictionary/zbsdFilesDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllTypes.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"

namespace {

// The dividing line for stream forms: a client at or above it gets the newer section layouts, a
// client below it gets version 1 forms or, where those cannot hold the settings, an
// IncompatibleVersion error.
constexpr int32_t kCurrent = zbVersionThresholds::DataDictionary;

// Namespace-scope objects are constructed in order of declaration within this file. That order
// puts the record, BLOB and auto-increment base classes before the classes derived from them, so
// keep it when adding one.
const TzbRegistration<TzbBaseBlockHeapDescriptor> sBlockHeapRegistration;
const TzbRegistration<TzbBaseHeapDescriptor> sHeapRegistration;
const TzbRegistration<TzbBaseRecordDescriptor> sRecordRegistration;
const TzbRegistration<TzbHeapRecordDescriptor> sHeapRecordRegistration;
const TzbRegistration<TzbBaseRecordCompressionDescriptor> sRecordCompressionRegistration;
const TzbRegistration<TzbBaseBlobDescriptor> sBlobRegistration;
const TzbRegistration<TzbHeapBlobDescriptor> sHeapBlobRegistration;
const TzbRegistration<TzbBaseAutoIncDescriptor> sAutoIncRegistration;
const TzbRegistration<TzbAdvAutoIncDescriptor> sAdvAutoIncRegistration;
const TzbRegistration<TzbBaseStreamDescriptor> sStreamRegistration;

// IsEqual goes through this locale comparison while the setters use plain ==. A name changed only
// in case is therefore stored by the setter, yet the item still counts as equal to its former
// self.
bool SameEngine(const std::string& a, const std::string& b) {
  return zbCompareTextLocale(a, b) == 0;
}

// False only when aItem has a files descriptor that lacks file aValue.
bool IsKnownFile(TzbDictionaryItem* aItem, int32_t aValue) {
  TzbDictionaryItem* files;
  // With no files descriptor to ask, any number passes, even a negative one. An item can so be
  // filled in before it belongs to a complete dictionary; CheckValid asks again later.
  if (!aItem->FindRelatedDescriptorOfType(TzbFilesDescriptor::StaticClass(), files, nullptr) ||
      !files)
    return true;
  // Numbers are zero-based: with two files 0 and 1 are known, 2 and -1 are not.
  return aValue >= 0 && aValue < static_cast<TzbFilesDescriptor*>(files)->FileCount();
}

// An owned descriptor as its owner writes it: whether it is there, then its
// class name and its section.
void WriteOwned(TzbWriter& aWriter, TzbDictionaryItem* aItem, int32_t aClientVersion) {
  // The loaders take these pieces back in the same order: ReadBoolean, ReadDescriptorClass, then
  // the new object's LoadFromReader. A null item is just the false flag, with nothing after it.
  aWriter.WriteBoolean(aItem != nullptr);
  if (!aItem) return;
  aWriter.WriteString(aItem->ClassName());
  aItem->SaveToWriter(aWriter, aClientVersion);
}

// Destruction cannot be refused: a failed look-up leaves nothing to undo.
void StopListening(TzbDictionaryItem* aItem) noexcept {
  // The function is noexcept, so an exception that got past this block would end the program
  // through std::terminate.
  try {
    aItem->UnregisterFileChangeNotify();
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseBlockHeapDescriptor

TzbBaseBlockHeapDescriptor::TzbBaseBlockHeapDescriptor(TPersistent* aParent)
    : TzbDictionaryItem(aParent) {}

TzbBaseBlockHeapDescriptor::~TzbBaseBlockHeapDescriptor() = default;

// A frozen dictionary is read by many threads without locks: an unchanged
// value is not written, a changed one only after the read-only check.
void TzbBaseBlockHeapDescriptor::SetBlockHeapEngine(const std::string& aValue) {
  if (aValue == bbhdBlockHeapEngine) return;
  CheckReadOnly();
  bbhdBlockHeapEngine = aValue;
}

// The section has one form for every client version; aClientVersion matters only to the inherited
// part.
void TzbBaseBlockHeapDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteString(bbhdBlockHeapEngine);
}

// The read-only check comes first because the inherited load already changes the item. The name is
// assigned last, once the version has been accepted, so a refused section leaves the old engine
// name.
void TzbBaseBlockHeapDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
  bbhdBlockHeapEngine = aReader.ReadString();
}

// InheritsFrom has to succeed before the static_cast below, which checks nothing itself.
bool TzbBaseBlockHeapDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseBlockHeapDescriptor::StaticClass()))
    return false;
  return SameEngine(bbhdBlockHeapEngine,
                    static_cast<const TzbBaseBlockHeapDescriptor*>(aItem)->bbhdBlockHeapEngine);
}

// ---------------------------------------------------------------------------
// TzbBaseHeapDescriptor

TzbBaseHeapDescriptor::TzbBaseHeapDescriptor(TPersistent* aParent) : TzbDictionaryItem(aParent) {}

TzbBaseHeapDescriptor::~TzbBaseHeapDescriptor() = default;

// The block heap was created with this item as its parent, so it goes before the inherited
// teardown begins.
void TzbBaseHeapDescriptor::BeforeDestruction() {
  bhdBlockHeapDescriptor.reset();
  TzbDictionaryItem::BeforeDestruction();
}

void TzbBaseHeapDescriptor::SetHeapEngine(const std::string& aValue) {
  if (aValue == bhdHeapEngine) return;
  CheckReadOnly();
  bhdHeapEngine = aValue;
}

// The old block heap is destroyed before the new one is created, so a pointer obtained earlier
// dangles after this call. The item keeps ownership of the one returned.
TzbBaseBlockHeapDescriptor* TzbBaseHeapDescriptor::AddBlockHeapDescriptor(
    const TzbBlockHeapClass* aClass) {
  CheckReadOnly();
  bhdBlockHeapDescriptor.reset();
  if (!aClass) aClass = TzbBlockHeapClass::For<TzbBaseBlockHeapDescriptor>();
  bhdBlockHeapDescriptor = aClass->Create(this);
  return bhdBlockHeapDescriptor.get();
}

// Leaves the item without a block heap only until the next CheckValid, which adds one of the base
// class.
void TzbBaseHeapDescriptor::RemoveBlockHeapDescriptor() {
  CheckReadOnly();
  bhdBlockHeapDescriptor.reset();
}

void TzbBaseHeapDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // Both versions have the same layout. The number only tells the loader what a false flag means:
  // the default block heap in version 1, none at all in version 2.
  aWriter.WriteInteger(aClientVersion >= kCurrent ? 2 : 1);
  aWriter.WriteString(bhdHeapEngine);
  WriteOwned(aWriter, bhdBlockHeapDescriptor.get(), aClientVersion);
}

// Name and block heap are built in locals and moved in at the end. If the nested load raises, the
// unique_ptr frees the half-read child and the present one stays.
void TzbBaseHeapDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != 2) RaiseError(zbErr::IncompatibleStream);
  std::string engine = aReader.ReadString();
  std::unique_ptr<TzbBaseBlockHeapDescriptor> blockHeap;
  if (aReader.ReadBoolean()) {
    // The class comes from the stream, so a derived block heap is rebuilt as its own type and
    // reads its own section through the virtual LoadFromReader.
    blockHeap = ReadDescriptorClass<TzbBaseBlockHeapDescriptor>(aReader, "BlockHeapDescriptor")
                    ->Create(this);
    blockHeap->LoadFromReader(aReader);
  } else if (version == 1) {
    // A version 1 section without a block heap means the default one; in version 2 the pointer
    // stays null.
    blockHeap = TzbBlockHeapClass::For<TzbBaseBlockHeapDescriptor>()->Create(this);
  }
  // From here on there are only moves, so name and block heap change together.
  bhdHeapEngine = std::move(engine);
  bhdBlockHeapDescriptor = std::move(blockHeap);
}

// Not a pure check: it may create the block heap. AddBlockHeapDescriptor goes through
// CheckReadOnly, so a frozen item must already have one to pass here.
void TzbBaseHeapDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (!bhdBlockHeapDescriptor) AddBlockHeapDescriptor();
  bhdBlockHeapDescriptor->CheckValid(aForBuild);
}

// Either block heap may be null, hence the helper in place of a direct IsEqual call on the member.
bool TzbBaseHeapDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) || !aItem->InheritsFrom(TzbBaseHeapDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbBaseHeapDescriptor*>(aItem);
  return SameEngine(bhdHeapEngine, other->bhdHeapEngine) &&
         zbEqualOrBothNil(bhdBlockHeapDescriptor.get(), other->bhdBlockHeapDescriptor.get());
}

// ---------------------------------------------------------------------------
// TzbBaseRecordCompressionDescriptor

TzbBaseRecordCompressionDescriptor::TzbBaseRecordCompressionDescriptor(TPersistent* aParent)
    : TzbDictionaryItem(aParent) {}

TzbBaseRecordCompressionDescriptor::~TzbBaseRecordCompressionDescriptor() = default;

void TzbBaseRecordCompressionDescriptor::SetRecordCompressionEngine(const std::string& aValue) {
  if (aValue == brcdRecordCompressionEngine) return;
  CheckReadOnly();
  brcdRecordCompressionEngine = aValue;
}

// No client check is needed at this level: the heap record descriptor that owns this item refuses
// older clients before it writes anything.
void TzbBaseRecordCompressionDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteString(brcdRecordCompressionEngine);
}

// Follows the block-heap loader: the name changes only after the version number has been accepted.
void TzbBaseRecordCompressionDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
  brcdRecordCompressionEngine = aReader.ReadString();
}

bool TzbBaseRecordCompressionDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseRecordCompressionDescriptor::StaticClass()))
    return false;
  return SameEngine(
      brcdRecordCompressionEngine,
      static_cast<const TzbBaseRecordCompressionDescriptor*>(aItem)->brcdRecordCompressionEngine);
}

// ---------------------------------------------------------------------------
// TzbBaseRecordDescriptor

TzbBaseRecordDescriptor::TzbBaseRecordDescriptor(TPersistent* aParent,
                                                 const std::string& aHeaderSection)
    : TzbDictionaryItem(aParent), brdHeaderSection(aHeaderSection) {
  // Member initialisers have run by now, so the file number is already 0 when the first
  // notification can arrive. BeforeDestruction ends the listening.
  RegisterFileChangeNotify();
}

TzbBaseRecordDescriptor::~TzbBaseRecordDescriptor() = default;

void TzbBaseRecordDescriptor::BeforeDestruction() {
  // Must precede the inherited teardown, so that no renumbering reaches an item that is being
  // taken apart.
  StopListening(this);
  TzbDictionaryItem::BeforeDestruction();
}

// Setting the present number again returns at once, with neither the read-only nor the file check.
// A number that has become unknown is therefore found by CheckValid, not here.
void TzbBaseRecordDescriptor::SetFileNumber(int32_t aValue) {
  if (aValue == brdFileNumber) return;
  CheckReadOnly();
  if (!IsKnownFile(this, aValue))
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {aValue});
  brdFileNumber = aValue;
}

void TzbBaseRecordDescriptor::SetRecordEngine(const std::string& aValue) {
  if (aValue == brdRecordEngine) return;
  CheckReadOnly();
  brdRecordEngine = aValue;
}

// The shared helper gets the field itself together with the text for a refused removal. The text
// is formatted on every call, whether or not the helper uses it.
void TzbBaseRecordDescriptor::FileNumberChanged(bool aBefore, int32_t aOldNumber,
                                                int32_t aNewNumber) {
  FollowNumberChange(
      aBefore, aOldNumber, aNewNumber, brdFileNumber,
      Format("Cannot remove file %d because it is still referenced by a record engine", {aOldNumber}));
}

void TzbBaseRecordDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Raised before the first write, so a refused save adds nothing of this item to the stream. File
  // 0 passes, because it is what the loader assumes for a version 1 section.
  if (aClientVersion < kCurrent && brdFileNumber != 0) RaiseError(zbErr::IncompatibleVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(aClientVersion >= kCurrent ? 2 : 1);
  aWriter.WriteString(brdRecordEngine);
  // Has to match the version written above: the loader reads a number for version 2 and none for
  // version 1.
  if (aClientVersion >= kCurrent) aWriter.WriteInteger(brdFileNumber);
}

// Shared by this class and the heap record descriptor, which continues with its own section at the
// point where this stops. Only the item header is changed here; the engine values go to aValues.
void TzbBaseRecordDescriptor::ReadRecordSection(TzbReader& aReader, TzbRecordValues& aValues) {
  TzbDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != 2) RaiseError(zbErr::IncompatibleStream);
  aValues.Engine = aReader.ReadString();
  aValues.FileNumber = version >= 2 ? aReader.ReadInteger() : 0;
  // Only negative numbers are refused here. With two files, a stored 7 still loads, and CheckValid
  // reports it once the files descriptor can be asked.
  if (aValues.FileNumber < 0)
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {aValues.FileNumber});
}

// The last step of a load. Being noexcept, it lets callers do everything that can fail beforehand.
// The engine name is moved out, so aValues must not be used for it afterwards.
void TzbBaseRecordDescriptor::TakeRecordValues(TzbRecordValues& aValues) noexcept {
  brdRecordEngine = std::move(aValues.Engine);
  brdFileNumber = aValues.FileNumber;
}

// The derived class does not call this but ReadRecordSection and TakeRecordValues separately, so
// that its owned descriptors can be read between the two. A change here has to be repeated there.
void TzbBaseRecordDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbRecordValues values;
  ReadRecordSection(aReader, values);
  TakeRecordValues(values);
}

// Catches numbers that came in without a file check: those loaded from a stream and those set
// while there was no files descriptor.
void TzbBaseRecordDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (!IsKnownFile(this, brdFileNumber))
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {brdFileNumber});
}

// The file number must match exactly, the engine name only as SameEngine sees it.
bool TzbBaseRecordDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseRecordDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbBaseRecordDescriptor*>(aItem);
  return brdFileNumber == other->brdFileNumber && SameEngine(brdRecordEngine, other->brdRecordEngine);
}

// ---------------------------------------------------------------------------
// TzbHeapRecordDescriptor

TzbHeapRecordDescriptor::TzbHeapRecordDescriptor(TPersistent* aParent,
                                                 const std::string& aHeaderSection)
    : TzbBaseRecordDescriptor(aParent, aHeaderSection) {}

TzbHeapRecordDescriptor::~TzbHeapRecordDescriptor() = default;

// Owned descriptors go first; the base call then stops the file notifications.
void TzbHeapRecordDescriptor::BeforeDestruction() {
  hrdRecordCompressionDescriptor.reset();
  hrdHeapDescriptor.reset();
  TzbBaseRecordDescriptor::BeforeDestruction();
}

// Frees the present heap, and the block heap it owns, before creating the new one. Pointers to
// either are invalid afterwards.
TzbBaseHeapDescriptor* TzbHeapRecordDescriptor::AddHeapDescriptor(const TzbHeapClass* aClass) {
  CheckReadOnly();
  hrdHeapDescriptor.reset();
  if (!aClass) aClass = TzbHeapClass::For<TzbBaseHeapDescriptor>();
  hrdHeapDescriptor = aClass->Create(this);
  return hrdHeapDescriptor.get();
}

void TzbHeapRecordDescriptor::RemoveHeapDescriptor() {
  CheckReadOnly();
  hrdHeapDescriptor.reset();
}

// Compression is optional: no other method here adds it by default, so without this call or a
// stream that has it the records stay uncompressed.
TzbBaseRecordCompressionDescriptor* TzbHeapRecordDescriptor::AddRecordCompressionDescriptor(
    const TzbRecordCompressionClass* aClass) {
  CheckReadOnly();
  hrdRecordCompressionDescriptor.reset();
  if (!aClass) aClass = TzbRecordCompressionClass::For<TzbBaseRecordCompressionDescriptor>();
  hrdRecordCompressionDescriptor = aClass->Create(this);
  return hrdRecordCompressionDescriptor.get();
}

void TzbHeapRecordDescriptor::RemoveRecordCompressionDescriptor() {
  CheckReadOnly();
  hrdRecordCompressionDescriptor.reset();
}

void TzbHeapRecordDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Checked before anything is written.
  if (aClientVersion < kCurrent && hrdRecordCompressionDescriptor)
    RaiseError(zbErr::IncompatibleVersion);
  // The base may still refuse an old client because of the file number. It does so before its own
  // first write, so both refusals leave the stream untouched.
  TzbBaseRecordDescriptor::SaveToWriter(aWriter, aClientVersion);
  const bool current = aClientVersion >= kCurrent;
  // This number belongs to the heap part alone and follows the record section, which has its own.
  // An old client gets 1 and 1, a current one 2 and 3.
  aWriter.WriteInteger(current ? 3 : 1);
  WriteOwned(aWriter, hrdHeapDescriptor.get(), aClientVersion);
  // The compression flag exists only in version 3. An older form must not contain even a false
  // one, since its reader would take it for the data that follows.
  if (current) WriteOwned(aWriter, hrdRecordCompressionDescriptor.get(), aClientVersion);
}

// Replaces the base loader instead of calling it, because that one would assign the record values
// before the heap part had been read.
void TzbHeapRecordDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbRecordValues values;
  ReadRecordSection(aReader, values);
  const int32_t version = aReader.ReadInteger();
  // Version 2 is accepted although SaveToWriter writes only 1 and 3. It has no default heap for a
  // false flag, and no compression flag.
  if (version < 1 || version > 3) RaiseError(zbErr::IncompatibleStream);
  std::unique_ptr<TzbBaseHeapDescriptor> heap;
  if (aReader.ReadBoolean()) {
    heap = ReadDescriptorClass<TzbBaseHeapDescriptor>(aReader, "HeapDescriptor")->Create(this);
    heap->LoadFromReader(aReader);
  } else if (version == 1) {
    heap = TzbHeapClass::For<TzbBaseHeapDescriptor>()->Create(this);
  }
  std::unique_ptr<TzbBaseRecordCompressionDescriptor> compression;
  // The version test must come first: for versions 1 and 2 the short circuit keeps ReadBoolean
  // from consuming a value that belongs to the next section.
  if (version == 3 && aReader.ReadBoolean()) {
    compression = ReadDescriptorClass<TzbBaseRecordCompressionDescriptor>(
                      aReader, "RecordCompressionDescriptor")
                      ->Create(this);
    compression->LoadFromReader(aReader);
  }
  // Everything has been read by now; the record values and both owned descriptors change together.
  // A part absent from the stream replaces the present one with null.
  TakeRecordValues(values);
  hrdHeapDescriptor = std::move(heap);
  hrdRecordCompressionDescriptor = std::move(compression);
}

// The base goes first, so an unknown file number is reported before a default heap is added. That
// heap's own CheckValid then adds its block heap, which completes the chain.
void TzbHeapRecordDescriptor::CheckValid(bool aForBuild) {
  TzbBaseRecordDescriptor::CheckValid(aForBuild);
  if (!hrdHeapDescriptor) AddHeapDescriptor();
  hrdHeapDescriptor->CheckValid(aForBuild);
  if (hrdRecordCompressionDescriptor) hrdRecordCompressionDescriptor->CheckValid(aForBuild);
}

// The base compares file number and engine name; this level adds the two owned descriptors, either
// of which may be null.
bool TzbHeapRecordDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseRecordDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbHeapRecordDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbHeapRecordDescriptor*>(aItem);
  return zbEqualOrBothNil(hrdHeapDescriptor.get(), other->hrdHeapDescriptor.get()) &&
         zbEqualOrBothNil(hrdRecordCompressionDescriptor.get(),
                          other->hrdRecordCompressionDescriptor.get());
}

// ---------------------------------------------------------------------------
// TzbBaseBlobDescriptor

TzbBaseBlobDescriptor::TzbBaseBlobDescriptor(TPersistent* aParent, const std::string& aHeaderSection)
    : TzbDictionaryItem(aParent), bbdHeaderSection(aHeaderSection) {
  // From here until BeforeDestruction, FileNumberChanged keeps the BLOB file number in step with
  // the files descriptor.
  RegisterFileChangeNotify();
}

TzbBaseBlobDescriptor::~TzbBaseBlobDescriptor() = default;

void TzbBaseBlobDescriptor::BeforeDestruction() {
  StopListening(this);
  TzbDictionaryItem::BeforeDestruction();
}

// Order matters: an unchanged value returns early, then the read-only check, then the file check,
// so a frozen item reports that it is frozen even when the number is wrong as well.
void TzbBaseBlobDescriptor::SetFileNumber(int32_t aValue) {
  if (aValue == bbdFileNumber) return;
  CheckReadOnly();
  if (!IsKnownFile(this, aValue))
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {aValue});
  bbdFileNumber = aValue;
}

void TzbBaseBlobDescriptor::SetBlobEngine(const std::string& aValue) {
  if (aValue == bbdBlobEngine) return;
  CheckReadOnly();
  bbdBlobEngine = aValue;
}

void TzbBaseBlobDescriptor::FileNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) {
  FollowNumberChange(
      aBefore, aOldNumber, aNewNumber, bbdFileNumber,
      Format("Cannot remove file %d because it is still referenced by a blob engine", {aOldNumber}));
}

void TzbBaseBlobDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // An old peer learns the BLOB file from the dictionary's file list.
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(aClientVersion >= kCurrent ? 2 : 1);
  aWriter.WriteString(bbdBlobEngine);
  if (aClientVersion >= kCurrent) aWriter.WriteInteger(bbdFileNumber);
}

void TzbBaseBlobDescriptor::ReadBlobSection(TzbReader& aReader, TzbBlobValues& aValues) {
  TzbDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != 2) RaiseError(zbErr::IncompatibleStream);
  aValues.Engine = aReader.ReadString();
  // A version 1 section has no number, and reading one would take a value from the heap part or
  // the next item. File 0 is used instead.
  aValues.FileNumber = version >= 2 ? aReader.ReadInteger() : 0;
  if (aValues.FileNumber < 0)
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {aValues.FileNumber});
}

// Keep this free of anything that can throw: TzbHeapBlobDescriptor calls it after its heap has
// been read and relies on it to finish.
void TzbBaseBlobDescriptor::TakeBlobValues(TzbBlobValues& aValues) noexcept {
  bbdBlobEngine = std::move(aValues.Engine);
  bbdFileNumber = aValues.FileNumber;
}

// Read-only is checked before ReadBlobSection, which already changes the item header.
void TzbBaseBlobDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbBlobValues values;
  ReadBlobSection(aReader, values);
  TakeBlobValues(values);
}

// A loaded number has been tested only for being negative; its upper bound is tested here, against
// the file count.
void TzbBaseBlobDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (!IsKnownFile(this, bbdFileNumber))
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {bbdFileNumber});
}

bool TzbBaseBlobDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) || !aItem->InheritsFrom(TzbBaseBlobDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbBaseBlobDescriptor*>(aItem);
  return bbdFileNumber == other->bbdFileNumber && SameEngine(bbdBlobEngine, other->bbdBlobEngine);
}

// ---------------------------------------------------------------------------
// TzbHeapBlobDescriptor

TzbHeapBlobDescriptor::TzbHeapBlobDescriptor(TPersistent* aParent, const std::string& aHeaderSection)
    : TzbBaseBlobDescriptor(aParent, aHeaderSection) {}

TzbHeapBlobDescriptor::~TzbHeapBlobDescriptor() = default;

// The heap was created with this item as its parent, so it is released before the base stops
// listening and tears down.
void TzbHeapBlobDescriptor::BeforeDestruction() {
  hbdHeapDescriptor.reset();
  TzbBaseBlobDescriptor::BeforeDestruction();
}

// A null aClass means the plain heap descriptor. Whatever the class, the new heap has no block
// heap yet unless its constructor makes one; CheckValid fills it in.
TzbBaseHeapDescriptor* TzbHeapBlobDescriptor::AddHeapDescriptor(const TzbHeapClass* aClass) {
  CheckReadOnly();
  hbdHeapDescriptor.reset();
  if (!aClass) aClass = TzbHeapClass::For<TzbBaseHeapDescriptor>();
  hbdHeapDescriptor = aClass->Create(this);
  return hbdHeapDescriptor.get();
}

void TzbHeapBlobDescriptor::RemoveHeapDescriptor() {
  CheckReadOnly();
  hbdHeapDescriptor.reset();
}

void TzbHeapBlobDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbBaseBlobDescriptor::SaveToWriter(aWriter, aClientVersion);
  // As with the heap descriptor, versions 1 and 2 differ only in how the loader takes a missing
  // heap.
  aWriter.WriteInteger(aClientVersion >= kCurrent ? 2 : 1);
  WriteOwned(aWriter, hbdHeapDescriptor.get(), aClientVersion);
}

// The heap is loaded while the old settings are still in force; an error in it, or in its nested
// block heap, leaves engine, file number and heap as they were.
void TzbHeapBlobDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbBlobValues values;
  ReadBlobSection(aReader, values);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != 2) RaiseError(zbErr::IncompatibleStream);
  std::unique_ptr<TzbBaseHeapDescriptor> heap;
  if (aReader.ReadBoolean()) {
    heap = ReadDescriptorClass<TzbBaseHeapDescriptor>(aReader, "HeapDescriptor")->Create(this);
    heap->LoadFromReader(aReader);
  } else if (version == 1) {
    // Only version 1 implies a heap when the flag is false. A version 2 section without one stays
    // so until CheckValid.
    heap = TzbHeapClass::For<TzbBaseHeapDescriptor>()->Create(this);
  }
  TakeBlobValues(values);
  hbdHeapDescriptor = std::move(heap);
}

// On a frozen item the heap must already exist, because AddHeapDescriptor raises through
// CheckReadOnly.
void TzbHeapBlobDescriptor::CheckValid(bool aForBuild) {
  TzbBaseBlobDescriptor::CheckValid(aForBuild);
  if (!hbdHeapDescriptor) AddHeapDescriptor();
  hbdHeapDescriptor->CheckValid(aForBuild);
}

bool TzbHeapBlobDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseBlobDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbHeapBlobDescriptor::StaticClass()))
    return false;
  return zbEqualOrBothNil(hbdHeapDescriptor.get(),
                          static_cast<const TzbHeapBlobDescriptor*>(aItem)->hbdHeapDescriptor.get());
}

// ---------------------------------------------------------------------------
// TzbBaseAutoIncDescriptor

TzbBaseAutoIncDescriptor::TzbBaseAutoIncDescriptor(TPersistent* aParent,
                                                   const std::string& aHeaderSection)
    : TzbDictionaryItem(aParent), baidHeaderSection(aHeaderSection) {
  // Derived descriptors inherit this registration and must not repeat it; the matching
  // StopListening sits in this class as well.
  RegisterFileChangeNotify();
}

TzbBaseAutoIncDescriptor::~TzbBaseAutoIncDescriptor() = default;

void TzbBaseAutoIncDescriptor::BeforeDestruction() {
  StopListening(this);
  TzbDictionaryItem::BeforeDestruction();
}

void TzbBaseAutoIncDescriptor::SetFileNumber(int32_t aValue) {
  if (aValue == baidFileNumber) return;
  CheckReadOnly();
  if (!IsKnownFile(this, aValue))
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {aValue});
  baidFileNumber = aValue;
}

void TzbBaseAutoIncDescriptor::SetAutoIncEngine(const std::string& aValue) {
  if (aValue == baidAutoIncEngine) return;
  CheckReadOnly();
  baidAutoIncEngine = aValue;
}

void TzbBaseAutoIncDescriptor::FileNumberChanged(bool aBefore, int32_t aOldNumber,
                                                 int32_t aNewNumber) {
  FollowNumberChange(
      aBefore, aOldNumber, aNewNumber, baidFileNumber,
      Format("Cannot remove file %d because it is still referenced by an autoinc engine", {aOldNumber}));
}

// The file number is part of version 1 here, unlike in the record and BLOB sections, so older
// clients can be given any file and no version check is needed.
void TzbBaseAutoIncDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteString(baidAutoIncEngine);
  aWriter.WriteInteger(baidFileNumber);
}

// Leaves the reader right after the file number, where the advanced descriptor's own version
// number begins.
void TzbBaseAutoIncDescriptor::ReadAutoIncSection(TzbReader& aReader, TzbAutoIncValues& aValues) {
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
  aValues.Engine = aReader.ReadString();
  aValues.FileNumber = aReader.ReadInteger();
  if (aValues.FileNumber < 0)
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {aValues.FileNumber});
}

void TzbBaseAutoIncDescriptor::TakeAutoIncValues(TzbAutoIncValues& aValues) noexcept {
  baidAutoIncEngine = std::move(aValues.Engine);
  baidFileNumber = aValues.FileNumber;
}

// TzbAdvAutoIncDescriptor repeats these steps with its own values read in between, so keep the two
// in line.
void TzbBaseAutoIncDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbAutoIncValues values;
  ReadAutoIncSection(aReader, values);
  TakeAutoIncValues(values);
}

void TzbBaseAutoIncDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (!IsKnownFile(this, baidFileNumber))
    RaiseError(zbErr::InvalidDescriptorNumber, "Invalid file number: %d", {baidFileNumber});
}

bool TzbBaseAutoIncDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseAutoIncDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbBaseAutoIncDescriptor*>(aItem);
  return baidFileNumber == other->baidFileNumber &&
         SameEngine(baidAutoIncEngine, other->baidAutoIncEngine);
}

// ---------------------------------------------------------------------------
// TzbAdvAutoIncDescriptor

TzbAdvAutoIncDescriptor::TzbAdvAutoIncDescriptor(TPersistent* aParent,
                                                 const std::string& aHeaderSection)
    : TzbBaseAutoIncDescriptor(aParent, aHeaderSection) {}

TzbAdvAutoIncDescriptor::~TzbAdvAutoIncDescriptor() = default;

void TzbAdvAutoIncDescriptor::SetInitialValue(TzbAutoIncStepRange aValue) {
  if (aValue == aaidInitialValue) return;
  CheckReadOnly();
  // Always reached for 0 on an item that may be changed: the field starts at 1 and the loader
  // refuses anything below 1, so the early return above cannot hide a 0.
  if (aValue == 0) RaiseError(zbErr::InvalidDescriptor, "%u is not a valid InitialValue", {aValue});
  aaidInitialValue = aValue;
}

// Same order as SetInitialValue. The parameter is unsigned, so 0 is the only value outside the
// range, and a counter that only goes down cannot be expressed.
void TzbAdvAutoIncDescriptor::SetStep(TzbAutoIncStepRange aValue) {
  if (aValue == aaidStep) return;
  CheckReadOnly();
  if (aValue == 0) RaiseError(zbErr::InvalidDescriptor, "%u is not a valid Step", {aValue});
  aaidStep = aValue;
}

void TzbAdvAutoIncDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Comes before the base call, which would accept an old client and write its section.
  if (aClientVersion < kCurrent) RaiseError(zbErr::IncompatibleVersion);
  TzbBaseAutoIncDescriptor::SaveToWriter(aWriter, aClientVersion);
  // Only the newer form is written, in which the initial value is the first one itself; version 1
  // is just read.
  aWriter.WriteInteger(2);
  // Widened because values above 2147483647 do not fit a signed 32-bit integer; the loader reads
  // both with ReadInt64.
  aWriter.WriteInteger(static_cast<int64_t>(aaidInitialValue));
  aWriter.WriteInteger(static_cast<int64_t>(aaidStep));
}

void TzbAdvAutoIncDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbAutoIncValues values;
  ReadAutoIncSection(aReader, values);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != 2) RaiseError(zbErr::IncompatibleStream);
  // In version 1 the step is added below: a stored 0 with step 5 gives 5, and -4 with step 5 gives
  // 1. In version 2 the stored value is taken as it is.
  int64_t initialValue = aReader.ReadInt64();
  const int64_t step = aReader.ReadInt64();
  constexpr int64_t kMax = std::numeric_limits<TzbAutoIncStepRange>::max();
  // The step is checked first because the version 1 conversion adds it to the initial value.
  if (step < 1 || step > kMax)
    RaiseError(zbErr::IncompatibleStream, "Invalid auto-increment step: %d", {step});
  // The older form keeps the value before the first one; bounded first so
  // that the sum cannot overflow.
  if (version == 1 && initialValue >= -kMax && initialValue <= kMax) initialValue += step;
  // Tests the converted value. A version 1 pair of 4294967295 and step 1 sums to 4294967296 and is
  // refused, as is any value that was too far out to be converted.
  if (initialValue < 1 || initialValue > kMax)
    RaiseError(zbErr::IncompatibleStream, "Invalid auto-increment initial value: %d", {initialValue});
  TakeAutoIncValues(values);
  // Both casts are lossless, as the checks above confine the values to 1 to 4294967295.
  aaidInitialValue = static_cast<TzbAutoIncStepRange>(initialValue);
  aaidStep = static_cast<TzbAutoIncStepRange>(step);
}

// Two counters are equal only if first value and step both match, besides the engine name and file
// number compared by the base.
bool TzbAdvAutoIncDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbBaseAutoIncDescriptor::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbAdvAutoIncDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbAdvAutoIncDescriptor*>(aItem);
  return aaidInitialValue == other->aaidInitialValue && aaidStep == other->aaidStep;
}

// ---------------------------------------------------------------------------
// TzbBaseStreamDescriptor

TzbBaseStreamDescriptor::TzbBaseStreamDescriptor(TPersistent* aParent,
                                                 const std::string& aHeaderSection)
    : TzbDictionaryItem(aParent), bsdHeaderSection(aHeaderSection) {}

TzbBaseStreamDescriptor::~TzbBaseStreamDescriptor() = default;

// Any text is accepted; whether an engine of that name exists is not checked here.
void TzbBaseStreamDescriptor::SetStreamEngine(const std::string& aValue) {
  if (aValue == bsdStreamEngine) return;
  CheckReadOnly();
  bsdStreamEngine = aValue;
}

// The header section is not written: it comes from the constructor, and a loaded item keeps the
// one it was created with.
void TzbBaseStreamDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteString(bsdStreamEngine);
}

// This item has no file number and owns nothing, so a single assignment after the version check is
// enough to keep the old name on a refused section.
void TzbBaseStreamDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) RaiseError(zbErr::IncompatibleStream);
  bsdStreamEngine = aReader.ReadString();
}

// Two items with different header sections still count as equal, since only the inherited part and
// the engine name are compared.
bool TzbBaseStreamDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseStreamDescriptor::StaticClass()))
    return false;
  return SameEngine(bsdStreamEngine,
                    static_cast<const TzbBaseStreamDescriptor*>(aItem)->bsdStreamEngine);
}
