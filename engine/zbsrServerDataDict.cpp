/*
 * Loads and stores a table's dictionary as a named stream of its main file and controls when it
 * may change. Reading and writing both end by freezing it; a later change lifts the freeze, drops
 * the cached values it affects and freezes again. Validation and the usable block size add the
 * demands of the header format, the sub-engines and encryption to the base dictionary's own.
 */
#include "engine/zbsrServerDataDict.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "foundation/zbllStreams.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrEncryptionEngineBase.h"
#include "storage/zbsrStreamEngineBase.h"
#include "storage/zbsrSubEngineBase.h"

namespace {

constexpr const char* kDictStream = "DICT";

// Longer text is cut to the signature's size; shorter text leaves zero bytes after it.
TzbBlockSignature SignatureOf(const std::string& aText) {
  TzbBlockSignature signature{};
  std::memcpy(signature.data(), aText.data(), std::min<size_t>(aText.size(), signature.size()));
  return signature;
}

}  // namespace

TzbServerDataDict::~TzbServerDataDict() = default;

void TzbServerDataDict::ReadFromFile(TzbBaseStreamEngine& aStreamEngine, TzbBaseTransaction* aTrans) {
  TzbBlockAccess& dataFile = *aStreamEngine.DataFile();
  TzbMemoryStream stream;
  if (aStreamEngine.ReadNamedStream(aTrans, kDictStream, stream) != 0)
    RaiseError(zbErr::CannotOpenFile, "The data dictionary is missing (%s)", {dataFile.fiName()});
  stream.SetPosition(0);
  try {
    ReadFromStream(stream, dataFile.BaseName());
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the file, so it must not be reported as damage.
    throw;
  } catch (const std::exception& e) {
    // Whatever the reader stumbled on, the table is damaged.
    RaiseError(zbErr::CorruptFile, "The data dictionary of %s is damaged: %s",
               {dataFile.fiName(), std::string(e.what())});
  }
  // The file's header, not the stored dictionary, decides the format.
  const TzbBlockSignature& signature = dataFile._File()->fiHeaderSignature;
  // Assigned with its length, so zero bytes inside the signature are kept. It follows the read,
  // which could otherwise replace it with the stored value.
  HeaderSignature.assign(signature.data(), signature.size());
  ForceOnReadOnly();
}

void TzbServerDataDict::WriteToFile(TzbBaseStreamEngine& aStreamEngine, TzbBaseTransaction* aTrans,
                                    int32_t aVersion) {
  // Checked before anything is written, so an invalid dictionary leaves the stored stream as it
  // was.
  CheckValid(false);
  _BaseName(aStreamEngine.DataFile()->BaseName());
  TzbMemoryStream stream;
  WriteToStream(stream, aVersion);
  // Writing left the position at the end; the engine gets the stream from its first byte.
  stream.SetPosition(0);
  if (const uint32_t result = aStreamEngine.WriteNamedStream(aTrans, kDictStream, stream)) RaiseError(result);
  ForceOnReadOnly();
}

void TzbServerDataDict::NameAndFreeze(TzbBaseStreamEngine& aStreamEngine) {
  CheckValid(false);
  _BaseName(aStreamEngine.DataFile()->BaseName());
  ForceOnReadOnly();
}

void TzbServerDataDict::ForceOffReadOnly() {
  ClearReadOnly();
  DeactivateCachedValues();
}

void TzbServerDataDict::ForceOffReadOnlyFor(TzbDictionaryItem* aPart) {
  ClearReadOnly();
  // With a nil part only the freeze is lifted.
  if (aPart) aPart->DeactivateCachedValues();
}

void TzbServerDataDict::ForceOnReadOnlyFor(TzbDictionaryItem* aPart) {
  // The dictionary itself stays active, so freezing it does not reach a
  // part whose values were dropped: the part is activated on its own.
  if (aPart) aPart->ActivateCachedValues();
  MakeReadOnly();
}

void TzbServerDataDict::CheckValid(bool aForBuild) {
  TzbDataDictionary::CheckValid(aForBuild);
  TzbBaseFileHeaderAccessFactory::CheckValid(*this, aForBuild);
  TzbBaseSubEngine::CheckValidAll(*this);
}

uint32_t TzbServerDataDict::UsableBlockSize(TzbBlockSize aBlockSize) {
  // Both reserves come off the base size: with 4000 bytes usable, 32 for encryption and 16 for the
  // header format, 3952 remain. The result is unsigned, so the reserves must not exceed the base
  // size.
  uint32_t usable = TzbDataDictionary::UsableBlockSize(aBlockSize);
  if (!EncryptionEngine.empty())
    usable -= TzbBaseEncryptionEngine::ReservedSpacePerBlock(EncryptionEngine, false, aBlockSize);
  usable -= static_cast<uint32_t>(TzbBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(SignatureOf(HeaderSignature)));
  return usable;
}

// Compares exact classes: nil and classes derived further from either one do not match.
bool TzbServerDataDict::IsSameClassAs(const TzbDictionaryItem* aItem) const {
  return aItem && (aItem->ClassType() == TzbDataDictionary::StaticClass() ||
                   aItem->ClassType() == TzbServerDataDict::StaticClass());
}
