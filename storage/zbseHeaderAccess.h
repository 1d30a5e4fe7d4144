#pragma once
// The table-file header formats: block 0 of "ZB!1" and "ZB!2" files, the
// named header sections that sub-engines keep their state in, and the
// allocation and release of blocks (freed-block chain in "ZB!1", free block
// array and free block maps in "ZB!2"). Only "ZB!2" files are created.

#include <cstdint>
#include <string>

#include "storage/zbsrBufferManager.h"

ZB_DECLARE_EXCEPTION(Ezb1xFileHeaderAccessException, EzbFileHeaderAccessException);
ZB_DECLARE_EXCEPTION(Ezb2xFileHeaderAccessException, EzbFileHeaderAccessException);

// The block types of the format, by the signature that opens each block.
enum TzbBlockKind : uint8_t {
  bkHeader1x,              // "ZB!1" file header
  bkHeader2x,              // "ZB!2" file header and child header
  bkFreed,                 // "DEAD"
  bkFreeBlockMap,          // "FBMH"
  bkChildHeaderOverflow,   // "CHOF"
  bkStaticRecordData,      // "ZBDH"
  bkStream,                // "ZBSH"
  bkHeapMap,               // "ZBHM"
  bkHeapData,              // "ZBHD"
  bkSimpleBlob,            // "ZBBH"
  bkIndex,                 // "ZBIH"
};
inline constexpr TzbBlockSignature zbBlockSignatures[11] = {
    {'Z', 'B', '!', '1'}, {'Z', 'B', '!', '2'}, {'D', 'E', 'A', 'D'}, {'F', 'B', 'M', 'H'},
    {'C', 'H', 'O', 'F'}, {'Z', 'B', 'D', 'H'}, {'Z', 'B', 'S', 'H'}, {'Z', 'B', 'H', 'M'},
    {'Z', 'B', 'H', 'D'}, {'Z', 'B', 'B', 'H'}, {'Z', 'B', 'I', 'H'}};

// Owner ids a "ZB!2" block carries in the u32 at its usable size.
inline constexpr int32_t zbFreeBlockOwnerID = 0;  // also block 0
inline constexpr int32_t zbChildHeaderOverflowOwnerID = 0x7FFFFFFE;
inline constexpr int32_t zbFreeBlockMapOwnerID = 0x7FFFFFFF;

inline constexpr uint32_t zbNoBlock = 0xFFFFFFFF;  // end of a free chain or map list
inline constexpr uint32_t zbFreeBlockSlots = 20;    // entries of fhFreeBlocks
inline constexpr uint16_t zbSectionDirectoryOffset = 258;

#pragma pack(push, 1)
// Offsets 0..103 are common to both header versions.
struct TzbCommonFileHeader {
  TzbBlockCommonHeader fhCommon;
  uint8_t fhBlockSize;              // TzbBlockSize code 0..4
  uint16_t fhEncryptionHeaderSize;  // "ZB!2" only
  uint8_t fhReserved1;
  uint32_t fhUsableBlockSize;
  uint32_t fhFreeHead;   // v1: freed-block chain; v2: first free block map; zbNoBlock = none
  uint32_t fhFreeCount;  // v1: blocks on the chain; v2: valid entries of fhFreeBlocks
  uint32_t fhUsedBlocks;
  int32_t fhEngineVersion;
  uint8_t fhEncryptionEngine[32];  // length byte and up to 31 characters
  uint8_t fhStreamEngine[32];
};
static_assert(sizeof(TzbCommonFileHeader) == 104);

struct Tzb1xFileHeader : TzbCommonFileHeader {
  uint8_t fhReserved2[152];
};
static_assert(sizeof(Tzb1xFileHeader) == 256);

struct Tzb2xFileHeader : TzbCommonFileHeader {
  uint32_t fhFreeBlocks[zbFreeBlockSlots];
  uint8_t fhReserved2[72];
  uint16_t fhSectionTop;
  uint8_t fhSectionDirectory[1];  // runs on to the lowest section
};
static_assert(sizeof(Tzb2xFileHeader) == 259);

// "FBMH": free block numbers that did not fit in block 0.
struct TzbFreeBlockMapHeader {
  TzbBlockCommonHeader fbmCommon;
  uint32_t fbmNext;  // zbNoBlock = last
  uint32_t fbmCapacity;
  uint32_t fbmCount;
  // followed by fbmCapacity u32 block numbers
};
static_assert(sizeof(TzbFreeBlockMapHeader) == 28);

// Where the child header of one nested table lies.
struct TzbChildHeaderEntry {
  int32_t cheID;
  uint32_t cheBlock;
};
static_assert(sizeof(TzbChildHeaderEntry) == 8);

inline constexpr uint8_t zbSubHeadersSlots = 31;

// The "SubHeaders" section of block 0: the child headers of the nested
// tables with the lowest ids, sorted by id; the others are in the overflow
// chain, each block holding higher ids than everything before it.
struct TzbSubHeadersSection {
  TzbChildHeaderEntry shEntries[zbSubHeadersSlots];
  uint32_t shOverflow;  // first "CHOF" block, 0 = none
  uint8_t shCount;
};
static_assert(sizeof(TzbSubHeadersSection) == 253);

// "CHOF": more child header entries, sorted by id.
struct TzbChildHeaderOverflowHeader {
  TzbBlockCommonHeader chofCommon;
  uint32_t chofNext;  // 0 = last
  uint16_t chofCapacity;
  uint16_t chofCount;  // at least 1
  // followed by chofCapacity entries
};
static_assert(sizeof(TzbChildHeaderOverflowHeader) == 24);
#pragma pack(pop)

// --- header access ----------------------------------------------------------

class TzbCommonFileHeaderAccess : public TzbBaseFileHeaderAccess {
  ZB_CLASS(TzbCommonFileHeaderAccess, TzbBaseFileHeaderAccess)

 public:
  // fhUsedBlocks and fhFreeCount of block 0. A "ZB!2" count leaves out the
  // blocks held in free block maps.
  uint32_t UsedBlocks() override;
  uint32_t AvailableBlocks() override;

 protected:
  // Block 0, through the main header access when this one is a nested table's.
  TzbCommonFileHeader* MainFileHeader() const noexcept;
};

class Tzb1xFileHeaderAccess : public TzbCommonFileHeaderAccess {
  ZB_CLASS(Tzb1xFileHeaderAccess, TzbCommonFileHeaderAccess)

 public:
  // aID is not used: "ZB!1" blocks carry no owner.
  PzbBlock GetNewBlock(TzbBaseTransaction* aTrans, int32_t aID, TzbReleaseMethod& aReleaseMethod) override;
  void DeleteBlock(TzbBaseTransaction* aTrans, PzbBlock aBlock) override;
  // Only the six fixed sections; aSize and aOverwrite are not used.
  uint16_t RegisterHeaderSection(const std::string& aName, uint8_t aSize, bool aCreate,
                                 bool aOverwrite) override;

 protected:
  TzbBaseFileHeaderAccess* NewSameClass() const override;
};

class Tzb2xFileHeaderAccess : public TzbCommonFileHeaderAccess {
  ZB_CLASS(Tzb2xFileHeaderAccess, TzbCommonFileHeaderAccess)

 public:
  PzbBlock GetNewBlock(TzbBaseTransaction* aTrans, int32_t aID, TzbReleaseMethod& aReleaseMethod) override;
  void DeleteBlock(TzbBaseTransaction* aTrans, PzbBlock aBlock) override;
  // Works on Header: a nested table's sections live in its child header.
  uint16_t RegisterHeaderSection(const std::string& aName, uint8_t aSize, bool aCreate,
                                 bool aOverwrite) override;
  void ChangePassword(const std::string& aNewPassword) override;
  // A nested table's block access leads to its child header, looked up once
  // through block 0 and then kept in the block access.
  void LoadHeaderBlock(TzbBaseTransaction* aTrans) override;

  // On the access of block 0: the child header of nested table aID. With
  // aTrans a missing one is made and entered in the directory; without it
  // a missing one raises 8961 (8712 while the file has no directory).
  TzbBlockNumber GetHeaderBlockForID(TzbBaseTransaction* aTrans, int32_t aID);

 protected:
  TzbBaseFileHeaderAccess* NewSameClass() const override;

 private:
  uint16_t FindHeaderSection(const std::string& aName, uint8_t aSize);
  // The section's offset, 0 when the directory has no such name.
  uint16_t LocateHeaderSection(const std::string& aName, uint8_t aSize);
  bool LookupChildHeader(TzbBaseTransaction* aTrans, uint16_t aSection, int32_t aID, TzbBlockNumber& aBlock);
  void InsertChildHeader(TzbBaseTransaction* aTrans, uint16_t aSection, TzbChildHeaderEntry aPending);
  // The overflow block aBlock, checked to be one and to hold only ids above aLastSeen.
  PzbBlock GetOverflowBlock(TzbBaseTransaction* aTrans, uint32_t aBlock, int32_t aLastSeen, bool aWritable,
                            TzbReleaseMethod& aReleaseMethod);
  TzbBlockNumber NewOverflowBlock(TzbBaseTransaction* aTrans, TzbChildHeaderEntry aEntry);
  TzbBlockNumber NewChildHeader(TzbBaseTransaction* aTrans, int32_t aID);
  // Moves free block numbers from the maps into block 0; an emptied map
  // block is kept held and returned (nullptr when none was emptied).
  PzbBlock Refill(TzbBaseTransaction* aTrans, TzbReleaseMethod& aReleaseMethod);
  // Moves free block numbers from block 0 into the maps; true when aBlock
  // became a new map block.
  bool Spill(TzbBaseTransaction* aTrans, PzbBlock aBlock);
};

// --- factories --------------------------------------------------------------

class TzbCommonFileHeaderAccessFactory : public TzbBaseFileHeaderAccessFactory {
 public:
  TzbCommonFileHeaderAccessFactory(TzbBaseFile* aFile, uint32_t aUsableBlockSize) noexcept
      : TzbBaseFileHeaderAccessFactory(aFile), fUsableBlockSize(aUsableBlockSize) {}

  uint32_t GetUsedBlocks(PzbBlock aHeader) override;
  // Bytes of every block that carry data (the file has no field for it).
  uint32_t UsableBlockSize() const noexcept { return fUsableBlockSize; }
  // The checks the fields both versions share pass when a table opens: 0,
  // or the code the open raises.
  static uint32_t CheckCounts(const uint8_t* aHeader, int32_t aAdditionalReservedSpace,
                              uint32_t aMaxFreeCount) noexcept;

 protected:
  // Lays out the fields both versions share on the fresh block 0 image;
  // returns the usable size.
  static uint32_t FormatHeader(const TzbBlockSignature& aSignature, PzbBlock aHeader, TzbBaseFile* aFile,
                               int32_t aAdditionalReservedSpace);
  // Takes the file's settings from an existing block 0, checking each field;
  // returns the usable size.
  static uint32_t ReadSettings(PzbBlock aHeader, TzbBaseFile* aFile, int32_t aAdditionalReservedSpace,
                               uint32_t aMaxFreeCount);

 private:
  uint32_t fUsableBlockSize;
};

class Tzb1xFileHeaderAccessFactory : public TzbCommonFileHeaderAccessFactory {
 public:
  using TzbCommonFileHeaderAccessFactory::TzbCommonFileHeaderAccessFactory;

  // A non-zero aSignature (a new file) raises 12289: "ZB!1" files are never created.
  static TzbBaseFileHeaderAccessFactory* Create(const TzbBlockSignature& aSignature, PzbBlock aHeader,
                                                TzbBaseFile* aFile);
  static void CheckDictionary(TzbDataDictionary& aDataDictionary, bool aForBuild);

  TzbBaseFileHeaderAccess* NewHeaderAccess() const override;
};

class Tzb2xFileHeaderAccessFactory : public TzbCommonFileHeaderAccessFactory {
 public:
  using TzbCommonFileHeaderAccessFactory::TzbCommonFileHeaderAccessFactory;

  static constexpr int32_t AdditionalReservedSpace = 4;  // the owner id

  static TzbBaseFileHeaderAccessFactory* Create(const TzbBlockSignature& aSignature, PzbBlock aHeader,
                                                TzbBaseFile* aFile);

  TzbBaseFileHeaderAccess* NewHeaderAccess() const override;
  void LoadTableChecksum(PzbBlock aHeader, bool aCreating) override;
  void VerifyID(PzbBlock aBlock, TzbBlockNumber aBlockNum, int32_t aID) override;
  void ValidateBlock(PzbBlock aBlock, TzbBlockNumber aBlockNum) override;
  int32_t GetID(PzbBlock aBlock) override;
  PzbByteArray GetEncryptionEngineHeader(PzbBlock aHeader) override;
  PzbByteArray GetTableChecksum(PzbBlock aHeader) override;
};

// Whether the block 0 image aHeader (at least a TzbCommonFileHeader) is a
// file header of either version whose counts a table opens with.
bool zbFileHeaderCountsSound(const uint8_t* aHeader) noexcept;

// The usable size of aFile's blocks, from its header format.
uint32_t zbUsableBlockSize(const TzbBaseFile& aFile);

extern const int zbseHeaderAccessUnit;
[[maybe_unused]] __attribute__((used)) static const int* const zbseHeaderAccessUnitLink = &zbseHeaderAccessUnit;
