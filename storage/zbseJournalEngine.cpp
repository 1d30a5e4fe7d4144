#include "storage/zbseJournalEngine.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "foundation/zbllLogWriter.h"
#include "foundation/zbllPlatformInterface.h"
#include "platform/zbFile.h"
#include "platform/zbFormat.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrFileHandling.h"
#include "storage/zbsrEncryptionEngineBase.h"
#include "storage/zbsrFileImplWin32.h"
#include "storage/zbsrStoredWords.h"

#define ZB_CHECK(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbseJournalEngine", __LINE__))

static_assert(std::endian::native == std::endian::little, "journal words are stored little-endian");

namespace {

constexpr char kHeaderSignature[4] = {'Z', 'B', 'J', 'H'};
constexpr char kRecordSignature[4] = {'Z', 'B', 'J', 'R'};
constexpr uint8_t kOldImage = 0xFF;
constexpr uint8_t kNewImage = 0;
constexpr uint32_t kNameAt = 12;
constexpr uint32_t kMaxName = 255;
// Records are gathered and written in pieces of about this size.
constexpr size_t kPendingBytes = size_t{1} << 20;

constexpr const char* kReadExactMsg = "INTERNAL: Could not read exact number of bytes from file [%s, %d bytes]";
constexpr const char* kFlushMsg = "INTERNAL: Error when flushing file [%s, error %d, %s]";
constexpr const char* kBadRecordMsg = "\"%s\" is a damaged journal: %s at offset %d";
constexpr const char* kLogCategory = "Journal";

std::atomic<TzbJournalAnswer> gAnswer{jaCommit};
std::atomic<IzbLogWriter*> gLog{nullptr};

void Log(const std::string& aMsg, TzbLogPriority aPriority) {
  if (IzbLogWriter* log = gLog.load()) log->WriteString(aMsg, 0, aPriority, kLogCategory, 0, zbUnknownTimeBias);
}

bool Prompt(TzbJournalState aState, const std::string& aAlias, const std::string& aPath, const std::string& aName,
            const std::string& aMessage) {
  return zbJournalPrompt != nullptr && zbJournalPrompt(aState, aAlias, aPath, aName, aMessage);
}

std::string FolderOf(const std::string& aFileName) {
  const std::string full = zbExpandFileName(aFileName);
  return full.substr(0, full.find_last_of('/') + 1);
}

// A name the journal may carry: a path inside the folder, nothing that leads
// out of it or that a short string cannot hold.
bool ValidRelativeName(const std::string& aName) {
  if (aName.empty() || aName.size() > kMaxName || aName.front() == '/') return false;
  if (aName.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= aName.size()) {
    size_t end = aName.find('/', start);
    if (end == std::string::npos) end = aName.size();
    const std::string part = aName.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool EndsWithJournalExtension(const std::string& aName) {
  const std::string ext = std::string(".") + zbJournalExtension;
  if (aName.size() <= ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = aName[aName.size() - ext.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != ext[i]) return false;
  }
  return true;
}

// The journals of a folder in commit order: by the number in the name, then
// names without a number, by name.
std::vector<std::string> JournalNames(const std::string& aPath) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(aPath, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const std::string name = it->path().filename().string();
    if (EndsWithJournalExtension(name)) names.push_back(name);
  }
  if (ec) throw Ezb1xJournalEngineException(zbErr::AliasDirectoryMissing);
  auto number = [](const std::string& aName) -> std::string {
    const std::string stem = aName.substr(0, aName.size() - 1 - std::strlen(zbJournalExtension));
    if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) return {};
    const size_t first = stem.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : stem.substr(first);
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const std::string na = number(a), nb = number(b);
    if (na.empty() != nb.empty()) return nb.empty();
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    return a < b;
  });
  return names;
}

// aAsRecorded: a name the journal made itself, spelled as the folder has it.
std::unique_ptr<TzbBaseFile> OpenDefaultFile(const std::string& aName, TzbOpenMode aMode, bool aCreate,
                                             bool aAsRecorded = false) {
  std::unique_ptr<TzbBaseFile> file(TzbBaseFile::Alloc(false, aName, nullptr));
  file->fiNameAsRecorded = aAsRecorded;
  file->OpenFile(aMode, smExclusive, false, aCreate);
  return file;
}

template <class T>
std::unique_ptr<TzbBaseJournalEngine> CreateOf(const std::string& aFileName) {
  return std::unique_ptr<TzbBaseJournalEngine>(zbNew<T>(aFileName));
}

void CheckBase(const std::string& aAlias, const std::string& aPath);
void CheckCommit(const std::string& aAlias, const std::string& aPath);
void CheckRollback(const std::string& aAlias, const std::string& aPath);

constexpr TzbJournalEngineClassRec kBaseClass{"Tzb1xJournalEngine", 0, &CreateOf<Tzb1xJournalEngine>, &CheckBase};
constexpr TzbJournalEngineClassRec kCommitClass{"Tzb1xCommitJournalEngine", 1, &CreateOf<Tzb1xCommitJournalEngine>,
                                                &CheckCommit};
constexpr TzbJournalEngineClassRec kRollbackClass{"Tzb1xRollbackJournalEngine", 2,
                                                  &CreateOf<Tzb1xRollbackJournalEngine>, &CheckRollback};

void CheckBase(const std::string& aAlias, const std::string& aPath) {
  Tzb1xJournalEngine::CheckFolder(&kBaseClass, aAlias, aPath);
}
void CheckCommit(const std::string& aAlias, const std::string& aPath) {
  Tzb1xJournalEngine::CheckFolder(&kCommitClass, aAlias, aPath);
}
void CheckRollback(const std::string& aAlias, const std::string& aPath) {
  Tzb1xJournalEngine::CheckFolder(&kRollbackClass, aAlias, aPath);
}

// Unit start and end: the process's journal class, unless another unit set one.
struct TJournalEngineUnit {
  TJournalEngineUnit() {
    if (JournalEngineClass == nullptr) JournalEngineClass = &kRollbackClass;
  }
  ~TJournalEngineUnit() {
    if (JournalEngineClass == &kBaseClass || JournalEngineClass == &kCommitClass ||
        JournalEngineClass == &kRollbackClass)
      JournalEngineClass = nullptr;
  }
} sJournalEngineUnit;

// What a complete journal found by the check turned out to be.
[[noreturn]] void RaiseBadRecord(const std::string& aJournal, const char* aWhat, int64_t aOffset) {
  throw Ezb1xJournalEngineException(zbErr::CannotOpenFile, kBadRecordMsg, {aJournal, std::string(aWhat), aOffset});
}

// What the start of a table's block 0 says, when it is a file header.
struct THeaderFacts {
  bool Known = false;
  // Its counts agree with one another as a table's header opens with.
  bool Sound = false;
  TzbBlockSize Size = zbbs4k;
  uint32_t UsedBlocks = 0;
};
constexpr int64_t kHeaderFactsBytes = sizeof(TzbCommonFileHeader);

THeaderFacts HeaderFactsOf(const uint8_t* aStart) {
  THeaderFacts facts;
  const auto& h = *reinterpret_cast<const TzbCommonFileHeader*>(aStart);
  const bool header = std::memcmp(h.fhCommon.bchSignature, zbBlockSignatures[bkHeader1x].data(), 4) == 0 ||
                      std::memcmp(h.fhCommon.bchSignature, zbBlockSignatures[bkHeader2x].data(), 4) == 0;
  if (!header || h.fhBlockSize > zbbs64k) return facts;
  facts.Known = true;
  facts.Size = static_cast<TzbBlockSize>(h.fhBlockSize);
  facts.UsedBlocks = h.fhUsedBlocks == zbNoBlock ? 0 : h.fhUsedBlocks;
  // The checks a table's header passes when the table opens.
  facts.Sound = zbFileHeaderCountsSound(aStart);
  return facts;
}

}  // namespace

constinit TzbJournalEngineClass JournalEngineClass = nullptr;

TzbJournalEngineClass zbFindJournalEngineClass(const std::string& aName) {
  for (TzbJournalEngineClass c : {&kRollbackClass, &kBaseClass, &kCommitClass}) {
    const std::string name = c->Name;
    if (name.size() == aName.size() &&
        std::equal(name.begin(), name.end(), aName.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return c;
  }
  return nullptr;
}

std::string zbJournalFileName(const std::string& aPath, int64_t aNumber) {
  return zbJoinPath(aPath, std::to_string(aNumber) + "." + zbJournalExtension);
}

void zbSetJournalAnswer(TzbJournalAnswer aAnswer) { gAnswer.store(aAnswer); }
TzbJournalAnswer zbJournalAnswer() { return gAnswer.load(); }
void zbSetJournalLog(IzbLogWriter* aLog) { gLog.store(aLog); }

// --- Tzb1xJournalEngine ---------------------------------------------------------

TzbJournalEngineClass Tzb1xJournalEngine::JournalClass() noexcept { return &kBaseClass; }
TzbJournalEngineClass Tzb1xCommitJournalEngine::JournalClass() noexcept { return &kCommitClass; }
TzbJournalEngineClass Tzb1xRollbackJournalEngine::JournalClass() noexcept { return &kRollbackClass; }

Tzb1xJournalEngine::~Tzb1xJournalEngine() {
  if (!jeJournalFile) return;
  try {
    if (jeJournalFile->FileIsOpen()) jeJournalFile->CloseFile();
  } catch (...) {
    // The descriptor is gone either way.
  }
  jeJournalFile.reset();
  if (bjeKeepFile) return;
  try {
    if (zbFileExists(bjeFileName)) zbDeleteFile(bjeFileName);
  } catch (...) {
    // Left for the next check, which finds it incomplete or judges it whole.
  }
}

void Tzb1xJournalEngine::PrepareJournal() {
  ZB_CHECK(!jeJournalFile);
  TzbBufferManager::CheckCanSync();
  // The create makes the name durable in the folder before anything else is
  // written, so a complete journal is always found again. The name is the
  // journal's own, in the folder its tables were found in.
  jeJournalFile = OpenDefaultFile(bjeFileName, omReadWrite, true, true);
  jePending.clear();
  jeSize = 0;
  WriteJournalHeader(false);
}

void Tzb1xJournalEngine::WriteJournalHeader(bool aComplete) {
  uint8_t header[zbJournalHeaderSize];
  std::memcpy(header, kHeaderSignature, 4);
  SetU32(header + 4, aComplete ? 0xFFFFFFFFu : 0u);
  SetU32(header + 8, static_cast<uint32_t>(JournalKind()));
  if (!aComplete) {
    // Goes out with the first records: an incomplete header that is lost
    // leaves an incomplete journal all the same.
    ZB_CHECK(jeSize == 0 && jePending.empty());
    jePending.assign(header, header + zbJournalHeaderSize);
    jeSize = zbJournalHeaderSize;
    return;
  }
  jeJournalFile->WriteFileExactAt(0, zbJournalHeaderSize, header);
  jeJournalFile->FlushFile(true, nullptr);
}

void Tzb1xJournalEngine::AddBlock(TzbBaseTransaction* aTrans, TzbReadOnlyBlock* aBlock) {
  ZB_CHECK(jeJournalFile != nullptr);
  // An engine that keeps a table checksum finishes the header only while the
  // flush writes the other blocks, after the journal is whole.
  TzbBaseFile* file = aBlock->robFile;
  if (file->fiEncryptionEngine != nullptr && !file->fiChecksum.empty())
    throw Ezb1xJournalEngineException("INTERNAL: Journals of tables with a table checksum are not supported [%s]",
                                      {file->fiName});
  const TzbBlockSize size = aBlock->robFile->fiBlockSize;
  const int32_t kind = JournalKind();
  if (kind != 1) WriteJournalRecord(aBlock, aTrans, size, true);
  if (kind != 2) WriteJournalRecord(aBlock, aTrans, size, false);
}

void Tzb1xJournalEngine::WriteJournalRecord(TzbReadOnlyBlock* aBlock, TzbBaseTransaction* /*aTrans*/,
                                            TzbBlockSize aBlockSize, bool aOldImage) {
  // A discarded block is not written by the flush: the file keeps what it has.
  TzbModifiedBlock* newest = aBlock->robBlockListTail;
  if (!newest || newest->mbDiscarded) return;
  // A block new in the transaction has no old content to restore.
  if (aOldImage && aBlock->robNew) return;
  TzbBaseFile* file = aBlock->robFile;
  if (file != jeNamedFile) {
    const std::string folder = FolderOf(bjeFileName);
    const std::string full = zbExpandFileName(file->fiName);
    std::string relative = full.compare(0, folder.size(), folder) == 0 ? full.substr(folder.size()) : std::string();
    if (!ValidRelativeName(relative))
      throw Ezb1xJournalEngineException("INTERNAL: Table file cannot be named in the journal of folder %s [%s]",
                                        {folder, file->fiName});
    jeRelativeName = std::move(relative);
    jeNamedFile = file;
  }
  const uint32_t bytes = zbBlockSizeBytes[aBlockSize];
  const size_t at = jePending.size();
  jePending.resize(at + zbJournalRecordHeadSize + bytes, 0);
  uint8_t* head = jePending.data() + at;
  std::memcpy(head, kRecordSignature, 4);
  SetU32(head + 4, aBlock->robBlockNum);
  head[8] = static_cast<uint8_t>(aBlockSize);
  head[9] = aOldImage ? kOldImage : kNewImage;
  head[kNameAt] = static_cast<uint8_t>(jeRelativeName.size());
  std::memcpy(head + kNameAt + 1, jeRelativeName.data(), jeRelativeName.size());
  uint8_t* image = head + zbJournalRecordHeadSize;
  if (!aOldImage) {
    ZB_CHECK(newest->CacheBlock() != nullptr);
    CopyAsWritten(file, aBlock, newest->CacheBlock()->Block(), image, bytes);
  } else if (aBlock->CacheBlock() && !aBlock->robLoading) {
    CopyAsWritten(file, aBlock, aBlock->CacheBlock()->Block(), image, bytes);
  } else {
    // Not in memory, or being read: the file holds the committed image (a
    // block not yet written stays in memory until it is).
    file->ReadFileExactAt(static_cast<int64_t>(aBlock->robBlockNum) << zbBlockSizeShift[aBlockSize], bytes, image);
  }
  jeSize += zbJournalRecordHeadSize + bytes;
  if (jePending.size() >= kPendingBytes) WritePending();
}

// The journal holds each image as the table file holds it: replay copies
// bytes, and a deciphered image must never reach the disk in the clear.
void Tzb1xJournalEngine::CopyAsWritten(TzbBaseFile* aFile, TzbReadOnlyBlock* aBlock, const void* aImage,
                                       uint8_t* aOut, uint32_t aBytes) {
  TzbBaseEncryptionEngine* engine = aFile->fiEncryptionEngine;
  if (engine == nullptr) {
    std::memcpy(aOut, aImage, aBytes);
  } else if (aBlock->robBlockNum == 0) {
    std::memcpy(aOut, aImage, aBytes);
    engine->UpdateHeaderChecksum(aOut, aBytes);
  } else {
    std::vector<uint8_t> cookie = aBlock->robEncryptionCookie;
    std::vector<uint8_t> checksum;
    engine->CodeBlockEx(aImage, aOut, aBytes, aBlock->robBlockNum, cookie, checksum);
  }
}

void Tzb1xJournalEngine::WritePending() {
  if (jePending.empty()) return;
  const int64_t at = jeSize - static_cast<int64_t>(jePending.size());
  jeJournalFile->WriteFileExactAt(at, static_cast<uint32_t>(jePending.size()), jePending.data());
  jePending.clear();
}

void Tzb1xJournalEngine::FinalizeJournal() {
  ZB_CHECK(jeJournalFile != nullptr);
  WritePending();
  // Every record is on the disk before the flag says the journal is whole.
  jeJournalFile->FlushFile(true, nullptr);
  WriteJournalHeader(true);
}

void Tzb1xJournalEngine::RemoveJournal() {
  if (!jeJournalFile) return;
  TzbBufferManager::CheckCanSync();
  jeJournalFile->CloseFile();
  jeJournalFile.reset();
  // Unlinks and syncs the folder.
  zbDeleteFileAsRecorded(bjeFileName);
}

// --- Replay and check -------------------------------------------------------------

void Tzb1xJournalEngine::ReplayJournal(TzbBaseFile& aFile, const std::string& aPath, bool aNewImages) {
  struct TRecord {
    int64_t At;  // of the record head
    TzbBlockNumber Block;
    size_t Target;
    bool Applied;  // of the direction replayed
  };
  // What the journal and the table say of one table.
  struct TTable {
    std::string Name;
    TzbBlockSize Size;    // of its records
    int64_t FirstAt;      // the first record naming it
    std::set<TzbBlockNumber> Blocks;
    THeaderFacts Header;  // of a file header image the journal holds
  };
  const std::string& journal = aFile.fiName;
  const int64_t size = aFile.FileSize();
  std::vector<TTable> tables;
  std::vector<TRecord> records;
  uint8_t head[zbJournalRecordHeadSize];
  uint8_t start[kHeaderFactsBytes];
  // Everything is checked before the first table block is written.
  for (int64_t at = zbJournalHeaderSize; at < size;) {
    if (size - at < zbJournalRecordHeadSize)
      throw Ezb1xJournalEngineException(zbErr::ReadFailure, kReadExactMsg, {journal, zbJournalRecordHeadSize});
    aFile.ReadFileExactAt(at, zbJournalRecordHeadSize, head);
    if (std::memcmp(head, kRecordSignature, 4) != 0) RaiseBadRecord(journal, "record signature", at);
    if (head[8] > zbbs64k) RaiseBadRecord(journal, "block size code", at);
    if (head[9] != kOldImage && head[9] != kNewImage) RaiseBadRecord(journal, "image kind", at);
    if (head[10] != 0 || head[11] != 0) RaiseBadRecord(journal, "reserved bytes", at);
    const uint8_t length = head[kNameAt];
    const std::string name(reinterpret_cast<const char*>(head + kNameAt + 1), length);
    if (!ValidRelativeName(name) ||
        std::any_of(head + kNameAt + 1 + length, head + zbJournalRecordHeadSize, [](uint8_t b) { return b != 0; }))
      RaiseBadRecord(journal, "table name", at);
    const TzbBlockSize blockSize = static_cast<TzbBlockSize>(head[8]);
    const uint32_t bytes = zbBlockSizeBytes[blockSize];
    if (size - at - zbJournalRecordHeadSize < bytes)
      throw Ezb1xJournalEngineException(zbErr::ReadFailure, kReadExactMsg, {journal, bytes});
    size_t target = std::find_if(tables.begin(), tables.end(), [&](const TTable& t) { return t.Name == name; }) -
                    tables.begin();
    if (target == tables.size()) {
      tables.push_back({name, blockSize, at, {}, {}});
    } else if (tables[target].Size != blockSize) {
      RaiseBadRecord(journal, "block size code", at);
    }
    TTable& table = tables[target];
    const TzbBlockNumber block = GetU32(head + 4);
    table.Blocks.insert(block);
    if (block == 0) {
      aFile.ReadFileExactAt(at + zbJournalRecordHeadSize, kHeaderFactsBytes, start);
      const THeaderFacts facts = HeaderFactsOf(start);
      if (facts.Known) {
        // Its used-block count bounds the blocks the journal may write.
        if (!facts.Sound) RaiseBadRecord(journal, "file header image", at);
        if (facts.Size != blockSize) RaiseBadRecord(journal, "block size code", at);
        table.Header.Known = true;
        table.Header.Size = facts.Size;
        table.Header.UsedBlocks = std::max(table.Header.UsedBlocks, facts.UsedBlocks);
      }
    }
    records.push_back({at, block, target, (head[9] == kNewImage) == aNewImages});
    at += zbJournalRecordHeadSize + bytes;
  }
  // Every table named must open for writing before any of them is written,
  // and must be one the journal fits: its block size, and blocks within what
  // it holds (the file, or the used blocks its sound header counts) and what
  // the header image of the journal counts; without such an image, one new
  // block for each block the journal holds of it.
  std::vector<std::unique_ptr<TzbBaseFile>> targets;
  std::vector<uint64_t> limits;
  for (const TTable& table : tables) {
    targets.push_back(OpenDefaultFile(aPath + table.Name, omReadWrite, false));
    TzbBaseFile& file = *targets.back();
    if (file.fiOpenMode != omReadWrite)
      throw Ezb1xJournalEngineException("INTERNAL: Table file named in the journal cannot be written [%s, %s]",
                                        {journal, aPath + table.Name});
    const int64_t tableSize = file.FileSize();
    THeaderFacts facts;
    if (tableSize >= kHeaderFactsBytes) {
      file.ReadFileExactAt(0, kHeaderFactsBytes, start);
      facts = HeaderFactsOf(start);
      // A damaged header counts nothing: the file's size is what is known.
      if (facts.Known && !facts.Sound) facts = THeaderFacts{};
    }
    // A table without a readable header (new in the transaction) has the
    // block size of the header image the journal holds, if any.
    if (!facts.Known) facts.Size = table.Header.Known ? table.Header.Size : table.Size;
    if (facts.Size != table.Size) RaiseBadRecord(journal, "block size code", table.FirstAt);
    uint64_t holds = static_cast<uint64_t>(tableSize) >> zbBlockSizeShift[table.Size];
    holds = std::max<uint64_t>(holds, facts.UsedBlocks);
    // Every block a commit adds is counted in the header image it writes.
    limits.push_back(table.Header.Known ? std::max<uint64_t>(holds, table.Header.UsedBlocks)
                                        : holds + table.Blocks.size());
  }
  for (const TRecord& r : records)
    if (r.Block >= limits[r.Target]) RaiseBadRecord(journal, "block number", r.At);
  std::vector<uint8_t> image(zbBlockSizeBytes[zbbs64k]);
  for (const TRecord& r : records) {
    if (!r.Applied) continue;
    const TzbBlockSize blockSize = tables[r.Target].Size;
    const uint32_t bytes = zbBlockSizeBytes[blockSize];
    aFile.ReadFileExactAt(r.At + zbJournalRecordHeadSize, bytes, image.data());
    targets[r.Target]->WriteFileExactAt(static_cast<int64_t>(r.Block) << zbBlockSizeShift[blockSize], bytes,
                                        image.data());
  }
  // The tables are on the disk before the journal may go.
  for (auto& t : targets) {
    t->FlushFile(true, nullptr);
    t->CloseFile();
  }
}

void Tzb1xJournalEngine::CheckFolder(TzbJournalEngineClass aClass, const std::string& aAlias,
                                     const std::string& aPath) {
  std::string path = aPath;
  if (path.empty() || path.back() != '/') path += '/';
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) throw Ezb1xJournalEngineException(zbErr::AliasDirectoryMissing);
  for (const std::string& name : JournalNames(path)) {
    const std::string full = path + name;
    // A journal that cannot be judged, replayed or removed ends the check:
    // the folder stays closed for writing and the journal stays for later.
    auto trash = [&](const std::string& aMessage) {
      Log("Error processing journal file! Cannot recover! " + full + " (" + aAlias +
              ") stays, and the folder stays closed for writing: " + aMessage,
          lpError);
      if (zbJournalPrompt) zbJournalPrompt(jsTrash, aAlias, path, name, aMessage);
      if (zbTerminateHook) zbTerminateHook();
    };
    try {
      std::unique_ptr<TzbBaseFile> file = OpenDefaultFile(full, omReadOnly, false);
      uint8_t header[zbJournalHeaderSize] = {};
      const uint32_t got = file->ReadFileAt(0, zbJournalHeaderSize, header);
      const bool blank = std::all_of(header, header + zbJournalHeaderSize, [](uint8_t b) { return b == 0; });
      if (got == zbJournalHeaderSize && !blank && std::memcmp(header, kHeaderSignature, 4) != 0) {
        // Not a journal of this system: reported and left alone.
        const std::string msg = Format("\"%s\" is not a ZorbeDB formatted file, or its file header is corrupt", {full});
        Log("Error processing file! Skipped the file " + full + " (" + aAlias + "): " + msg, lpWarn);
        Prompt(jsSkipping, aAlias, path, name, msg);
        continue;
      }
      const uint32_t flag = GetU32(header + 4);
      if (got < zbJournalHeaderSize || blank || flag == 0) {
        // Never completed: no table file was touched.
        Log("Incomplete journal file found! Recovery is impossible! " + full + " (" + aAlias +
                ") touched no table and is discarded",
            lpWarn);
        Prompt(jsIncomplete, aAlias, path, name, "");
        file->CloseFile();
        file.reset();
        zbDeleteFile(full);
        continue;
      }
      const int32_t kind = static_cast<int32_t>(GetU32(header + 8));
      bool newImages;
      if (kind == 1) {
        newImages = true;
      } else if (kind == 2) {
        newImages = false;
      } else if (kind == 0) {
        if (aClass->Kind == 1) {
          newImages = true;
        } else if (aClass->Kind == 2) {
          newImages = false;
        } else if (zbJournalPrompt) {
          newImages = zbJournalPrompt(jsComplete, aAlias, path, name, "");
        } else {
          newImages = zbJournalAnswer() == jaCommit;
        }
      } else {
        throw Ezb1xJournalEngineException(zbErr::CannotOpenFile, kBadRecordMsg, {full, std::string("journal kind"), 8});
      }
      ReplayJournal(*file, path, newImages);
      file->CloseFile();
      file.reset();
      zbDeleteFile(full);
      Log("Complete journal file found! Recovery is possible! " + full + " (" + aAlias + ") was " +
              (newImages ? "committed" : "rolled back"),
          lpWarn);
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      trash(e.Message());
      if (zbJournalPrompt) zbRaiseAbort();
      throw;
    } catch (const std::exception& e) {
      trash(e.what());
      if (zbJournalPrompt) zbRaiseAbort();
      throw;
    }
  }
}
