#include "storage/zbsrBlobEngineBase.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllLogWriter.h"
#include "platform/zbFile.h"
#include "platform/zbStream.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbseHeaderAccess.h"

namespace {

// Reads go to the stream in pieces, so a large range needs no large buffer.
constexpr uint32_t kReadChunk = 1 << 20;

const TzbSubEngineKindRegistration sBlobKind(
    {TzbBaseBlobEngine::StaticClass(), skrBlob, &TzbBaseBlobEngine::CheckValidDictionary});

struct TFileBlobSettings {
  std::mutex Lock;
  bool Enabled = false;
  std::vector<std::string> Roots;
  IzbLogWriter* Log = nullptr;
};

TFileBlobSettings& Settings() {
  static TFileBlobSettings sSettings;
  return sSettings;
}

void Report(const std::string& aMessage) {
  TFileBlobSettings& s = Settings();
  std::lock_guard guard(s.Lock);
  if (s.Log) s.Log->WriteString(aMessage, zbErr::FileBlobOpenFailed, lpWarn, "File BLOB", 0, zbUnknownTimeBias);
}

std::string WithoutTrailingSlash(std::string aFolder) {
  while (aFolder.size() > 1 && aFolder.back() == '/') aFolder.pop_back();
  return aFolder;
}

const TzbBaseBlobEngine::TzbKindClass* BlobEngineBaseFindOrRaise(const std::string& aName) {
  const auto* cls = TzbBaseBlobEngine::FindEngineClass(aName);
  if (!cls) throw EzbBaseBlobEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"BLOB", aName});
  return cls;
}

}  // namespace

void zbSetFileBlobsEnabled(bool aEnabled) {
  TFileBlobSettings& s = Settings();
  std::lock_guard guard(s.Lock);
  s.Enabled = aEnabled;
}

bool zbFileBlobsEnabled() {
  TFileBlobSettings& s = Settings();
  std::lock_guard guard(s.Lock);
  return s.Enabled;
}

void zbSetFileBlobRoots(const std::vector<std::string>& aRoots) {
  std::vector<std::string> roots;
  for (const std::string& root : aRoots)
    if (!root.empty() && root.front() == '/') roots.push_back(WithoutTrailingSlash(zbExpandFileName(root)));
  TFileBlobSettings& s = Settings();
  std::lock_guard guard(s.Lock);
  s.Roots = std::move(roots);
}

std::vector<std::string> zbFileBlobRoots() {
  TFileBlobSettings& s = Settings();
  std::lock_guard guard(s.Lock);
  return s.Roots;
}

void zbSetFileBlobLog(IzbLogWriter* aLog) {
  TFileBlobSettings& s = Settings();
  std::lock_guard guard(s.Lock);
  s.Log = aLog;
}

TzbBaseBlobEngine::TzbBaseBlobEngine(TzbBaseBlobDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                                     TzbBaseTransaction* /*aTrans*/)
    : TzbBaseSubEngine(aDescriptor->ID(), VersionOf(aFiles)), bbeBlobFile(FileOf(aFiles, aDescriptor->FileNumber())) {
  if (!bbeBlobFile)
    throw EzbBaseBlobEngineException(zbErr::InvalidDescriptorNumber, "Invalid file number: %d",
                                     {aDescriptor->FileNumber()});
}

void TzbBaseBlobEngine::CheckValidDictionary(TzbBaseTableDescriptor& aDictionary) {
  CheckValidFromDescriptor(aDictionary.BlobDescriptor());
}

void TzbBaseBlobEngine::CheckValidFromDescriptor(TzbBaseBlobDescriptor* aDescriptor) {
  if (!aDescriptor) return;
  BlobEngineBaseFindOrRaise(aDescriptor->BlobEngine())->CheckDescriptor(aDescriptor);
}

std::unique_ptr<TzbBaseBlobEngine> TzbBaseBlobEngine::CreateEngine(TzbBaseBlobDescriptor* aDescriptor,
                                                                   const TzbBlockAccessList& aFiles,
                                                                   TzbBaseTransaction* aTrans) {
  if (!aDescriptor) return nullptr;
  return BlobEngineBaseFindOrRaise(aDescriptor->BlobEngine())->Create(aDescriptor, aFiles, aTrans);
}

std::unique_ptr<TzbBaseBlobEngine> TzbBaseBlobEngine::CreateEngine(TzbBaseTableDescriptor& aDataDict,
                                                                   const TzbBlockAccessList& aFiles,
                                                                   TzbBaseTransaction* aTrans) {
  return CreateEngine(aDataDict.BlobDescriptor(), aFiles, aTrans);
}

void TzbBaseBlobEngine::CheckFileBlobAllowed(const std::string& aFileName) const {
  if (zbFileBlobsEnabled()) return;
  Report("File BLOB refused, file BLOBs are switched off: \"" + aFileName + "\" [" + bbeBlobFile->fiName() + "]");
  throw EzbBaseBlobEngineException(zbErr::FileBlobOpenFailed, "File BLOBs are switched off [%s]",
                                   {bbeBlobFile->fiName()});
}

int TzbBaseBlobEngine::OpenFileBlob(const std::string& aFileName, uint32_t& aResult) const {
  aResult = zbErr::FileBlobOpenFailed;
  if (!zbFileBlobsEnabled()) {
    Report("File BLOB not read, file BLOBs are switched off: \"" + aFileName + "\" [" + bbeBlobFile->fiName() + "]");
    return -1;
  }
  TzbBaseFile& file = *bbeBlobFile->_File();
  std::vector<std::string> roots;
  // The table's own folder, where relative names resolve; a file without a
  // folder (memory only) has none.
  if (!file.fiPath.empty()) roots.push_back(WithoutTrailingSlash(zbExpandFileName(file.fiPath)));
  for (std::string& root : zbFileBlobRoots()) roots.push_back(std::move(root));
  if (aFileName.empty() || aFileName.find('\0') != std::string::npos) return -1;
  if (aFileName.front() != '/' && file.fiPath.empty()) return -1;
  const std::string full = zbExpandFileName(aFileName.front() == '/' ? aFileName : file.ExpandRelativeFileName(aFileName));
  bool below = false;
  for (const std::string& root : roots) {
    const std::string prefix = root == "/" ? root : root + "/";
    if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) continue;
    below = true;
    try {
      return zbOpenFileBeneath(root, full.substr(prefix.size()));
    } catch (const EOSError&) {
    }
  }
  if (!below)
    Report("File BLOB not read, it lies outside the allowed folders: \"" + aFileName + "\" [" + bbeBlobFile->fiName() +
           "]");
  return -1;
}

uint32_t TzbBaseBlobEngine::ReadFileBlob(const std::string& aFileName, uint32_t aOffset, uint32_t aLen,
                                         TStream& aStream) {
  uint32_t result;
  const int fd = OpenFileBlob(aFileName, result);
  if (fd < 0) return result;
  result = 0;
  try {
    const int64_t size = zbFileSizeOf(fd);
    if (size > int64_t{0xFFFFFFFF}) {
      result = zbErr::BlobTooLarge;
    } else if (aOffset < size) {
      // Never more than the file can still supply.
      uint32_t remaining = static_cast<uint32_t>(std::min<int64_t>(aLen, size - aOffset));
      std::vector<uint8_t> buffer(std::min(remaining, kReadChunk));
      int64_t at = aOffset;
      while (remaining > 0) {
        const size_t got = zbReadAt(fd, buffer.data(), std::min<size_t>(remaining, buffer.size()), at);
        if (got == 0) break;
        aStream.WriteBuffer(buffer.data(), static_cast<int32_t>(got));
        at += static_cast<int64_t>(got);
        remaining -= static_cast<uint32_t>(got);
      }
    }
  } catch (const EOSError&) {
    result = zbErr::FileBlobReadFailed;
  } catch (...) {
    zbCloseFd(fd);
    throw;
  }
  try {
    zbCloseFdChecked(fd);
  } catch (const EOSError&) {
    if (result == 0) result = zbErr::FileBlobCloseFailed;
  }
  return result;
}

uint32_t TzbBaseBlobEngine::GetFileBlobLength(const std::string& aFileName, uint32_t& aLength) {
  aLength = 0;
  uint32_t result;
  const int fd = OpenFileBlob(aFileName, result);
  if (fd < 0) return result;
  result = 0;
  try {
    const int64_t size = zbFileSizeOf(fd);
    if (size > int64_t{0xFFFFFFFF})
      result = zbErr::BlobTooLarge;
    else
      aLength = static_cast<uint32_t>(size);
  } catch (const EOSError&) {
    result = zbErr::FileBlobOpenFailed;
  }
  try {
    zbCloseFdChecked(fd);
  } catch (const EOSError&) {
    if (result == 0) result = zbErr::FileBlobCloseFailed;
  }
  return result;
}

bool TzbBaseBlobEngine::BlockReadsFree(const uint8_t* aBlock) noexcept {
  const auto* common = reinterpret_cast<const TzbBlockCommonHeader*>(aBlock);
  return common->bchThisBlock == 0 || std::memcmp(common->bchSignature, zbBlockSignatures[bkFreed].data(), 4) == 0 ||
         std::memcmp(common->bchSignature, zbBlockSignatures[bkFreeBlockMap].data(), 4) == 0;
}
