/*
 * Checks how block 0 of a database file and the blocks tied to it are laid out, read and changed,
 * for the signatures "ZB!1" and "ZB!2": free blocks, named sections, owner ids and the child
 * headers of nested tables. The files are kept in memory, and their bytes are compared with images
 * built by hand, so a layout that was changed in reading and writing alike still fails. A test
 * takes a header access within a transaction, changes the file through it, drops the access and
 * commits before it looks at the file's bytes. The damage tests alter such images and expect a
 * given error code, either at open or at first use.
 */
#include "storage/zbseHeaderAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;

constexpr TzbBlockSignature kV1{'Z', 'B', '!', '1'};

// Gives 0 when nothing was thrown and then leaves aMessage as it was, so a reused string still
// holds the earlier text. Exceptions other than the engine's pass through and fail the test.
uint32_t ErrorCodeOf(const std::function<void()>& aCall, std::string* aMessage = nullptr) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    if (aMessage) *aMessage = e.GetErrorString();
    return e.GetErrorCode();
  }
  return 0;
}

// Copying the bytes allows odd offsets, such as the field at 17 in the damage tests. The number is
// written in the byte order of the machine.
void PutU32(uint8_t* aAt, uint32_t aValue) { std::memcpy(aAt, &aValue, 4); }
void PutU16(uint8_t* aAt, uint16_t aValue) { std::memcpy(aAt, &aValue, 2); }
void PutSignature(uint8_t* aAt, const char* aSignature) { std::memcpy(aAt, aSignature, 4); }

// A block image laid out by hand: signature, own number, owner id.
void PutBlock(uint8_t* aAt, const char* aSignature, uint32_t aNumber, uint32_t aOwner, uint32_t aUsable) {
  PutSignature(aAt, aSignature);
  PutU32(aAt + 4, aNumber);
  // The owner id fills the last 4 bytes of the block, right after the usable part: at 4092 in a 4
  // KB block.
  PutU32(aAt + aUsable, aOwner);
}

// Block 0 of a 4 KB "ZB!2" file with aUsed blocks, built from the layout tables.
std::vector<uint8_t> GoldenV2Header(uint32_t aBlockBytes, uint8_t aSizeCode, uint32_t aUsed,
                                    const std::string& aStreamEngine) {
  std::vector<uint8_t> b(aBlockBytes, 0);
  const uint32_t usable = aBlockBytes - 4;
  PutSignature(b.data(), "ZB!2");
  b[16] = aSizeCode;
  PutU32(&b[20], usable);
  // 0xFFFFFFFF marks the end of a list of blocks, here the absence of a free block map. The count
  // of free numbers at 28 stays 0.
  PutU32(&b[24], 0xFFFFFFFF);
  PutU32(&b[32], aUsed);
  PutU32(&b[36], 41201);
  // The name is stored with its length in front and without a terminator.
  b[72] = static_cast<uint8_t>(aStreamEngine.size());
  std::memcpy(&b[73], aStreamEngine.data(), aStreamEngine.size());
  // The top of the section area, 4091 in a 4 KB block. Sections are laid out downwards from here,
  // while their directory grows upwards from 258; the zero left at 258 says that it is empty.
  PutU16(&b[256], static_cast<uint16_t>(usable - 1));
  return b;
}

class HeaderAccessTest : public ::testing::Test, protected TCache {
 protected:
  void TearDown() override {
    // The block accesses refer to the files, so they go first.
    fAccess.clear();
    CloseFiles();
  }

  TMemFile* NewFile(TzbBlockSize aBlockSize = zbbs4k) {
    TMemFile* file = TCache::NewFile();
    file->SetBlockSize(aBlockSize);
    return file;
  }

  // A new "ZB!2" file, committed.
  TMemFile* CreateV2(TzbBlockSize aBlockSize = zbbs4k) {
    TMemFile* file = NewFile(aBlockSize);
    // The name becomes part of the header, so it has to be set before AddHeader.
    file->fiStreamEngineName = "zb1xDefault";
    TTrans trans(fBufMgr.get());
    EXPECT_EQ(0u, file->AddHeader(&trans, {}, kV2));
    trans.Commit();
    return file;
  }

  // Opens a file over aData.
  TMemFile* Open(const std::vector<uint8_t>& aData) {
    // The file starts out as 4 KB, but attaching it takes the block size from the header, on which
    // the 64 KB case below relies. aData is copied, so the file it came from stays as it was.
    TMemFile* file = NewFile();
    file->Data = aData;
    return Attach(file);
  }

  TzbBlockAccess* AccessOf(TzbBaseFile* aFile) {
    // The fixture owns the accesses through pointers, so the address given back stays valid until
    // TearDown even when the vector grows.
    fAccess.emplace_back(zbNew<TzbBlockAccess>(aFile, nullptr, "", 0));
    return fAccess.back().get();
  }

  // Makes a new block access on each call, so two header accesses to one file are independent and
  // may differ in aDirty. The tests that commit drop or reset the access before they do, so that
  // it no longer holds block 0.
  std::unique_ptr<TzbBaseFileHeaderAccess> Header(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, bool aDirty) {
    return std::unique_ptr<TzbBaseFileHeaderAccess>(AccessOf(aFile)->HeaderAccess(aTrans, aDirty));
  }

  // Allocates with owner aID and returns the block's number.
  TzbBlockNumber Allocate(TzbBaseFileHeaderAccess& aHeader, TzbBaseTransaction* aTrans, int32_t aID = 1,
                          const char* aSignature = "ZBDH") {
    TzbReleaseMethod release;
    PzbBlock block = aHeader.GetNewBlock(aTrans, aID, release);
    // The number is read while the block is held, since the pointer must not be used after the
    // release.
    const TzbBlockNumber n = reinterpret_cast<TzbBlockCommonHeader*>(block)->bchThisBlock;
    PutSignature(block, aSignature);
    release(block);
    return n;
  }

  void Free(TzbBaseFile* aFile, TzbBaseFileHeaderAccess& aHeader, TzbBaseTransaction* aTrans, TzbBlockNumber aBlock) {
    // Releases the block in its destructor, so it is given back also when DeleteBlock throws, as
    // it does for a header access that is not writable.
    struct THeld {
      PzbBlock Block = nullptr;
      TzbReleaseMethod Release;
      ~THeld() { Release(Block); }
    } held;
    held.Block = fBufMgr->GetBlock(aFile, aTrans, aBlock, true, held.Release);
    aHeader.DeleteBlock(aTrans, held.Block);
  }

  std::vector<std::unique_ptr<TzbBlockAccess>> fAccess;
};

TEST_F(HeaderAccessTest, NewV2HeaderMatchesTheGoldenImageAndReopens) {
  struct TCase {
    TzbBlockSize Size;
    uint32_t Bytes;
  };
  for (const TCase c : {TCase{zbbs4k, 4096}, TCase{zbbs64k, 65536}}) {
    SCOPED_TRACE(c.Bytes);
    TMemFile* file = CreateV2(c.Size);
    ASSERT_EQ(c.Bytes, file->Data.size());
    // Only the LSN is taken from the real file, as the test can't know it. The other bytes, zeros
    // included, must match.
    std::vector<uint8_t> golden = GoldenV2Header(c.Bytes, static_cast<uint8_t>(c.Size), 1, "zb1xDefault");
    std::memcpy(&golden[8], file->Data.data() + 8, 8);  // the commit's LSN
    EXPECT_EQ(golden, file->Data);

    TMemFile* again = Open(file->Data);
    EXPECT_EQ(c.Size, again->BlockSize());
    EXPECT_EQ(1u, again->fiUsedBlocks);
    EXPECT_EQ("zb1xDefault", again->fiStreamEngineName);
    EXPECT_EQ(41201, again->fiZorbeVersion);
    EXPECT_EQ(c.Bytes - 4, zbUsableBlockSize(*again));
    TTrans trans(fBufMgr.get());
    auto header = Header(again, &trans, true);
    EXPECT_EQ(1u, header->UsedBlocks());
    EXPECT_EQ(0u, header->AvailableBlocks());
    // No block is free, so the file grows: with one block in use, the new one gets number 1 and
    // the count becomes 2.
    EXPECT_EQ(1u, Allocate(*header, &trans, 7));
    EXPECT_EQ(2u, header->UsedBlocks());
    header.reset();
    trans.Commit();
    EXPECT_EQ(7u, U32(again->At(1) + c.Bytes - 4));  // owner id
    EXPECT_EQ(1u, U32(again->At(1) + 4));
    EXPECT_EQ(2u, U32(again->At(0) + 32));
  }
}

TEST_F(HeaderAccessTest, NewV1FilesAreRefused) {
  TMemFile* file = NewFile();
  TTrans trans(fBufMgr.get());
  std::string message;
  EXPECT_EQ(12289u, ErrorCodeOf([&] { file->AddHeader(&trans, {}, kV1); }, &message));
  EXPECT_EQ("Can't create new files with v1 header", message);
}

// A 4 KB "ZB!1" file of blocks 1..aData, each a data block.
std::vector<uint8_t> V1File(uint32_t aDataBlocks) {
  std::vector<uint8_t> d(size_t{aDataBlocks + 1} * 4096, 0);
  PutSignature(d.data(), "ZB!1");
  // This layout stores the whole block size of 4096 here, where "ZB!2" stores the usable 4092. Its
  // blocks get no owner id.
  PutU32(&d[20], 4096);
  PutU32(&d[24], 0xFFFFFFFF);
  PutU32(&d[32], aDataBlocks + 1);
  PutU32(&d[36], 40000);
  for (uint32_t n = 1; n <= aDataBlocks; ++n) {
    PutSignature(&d[n * 4096], "ZBDH");
    PutU32(&d[n * 4096 + 4], n);
  }
  return d;
}

TEST_F(HeaderAccessTest, V1FreedBlocksComeBackLastInFirstOut) {
  TMemFile* file = Open(V1File(3));
  EXPECT_EQ(40000, file->fiZorbeVersion);
  {
    TTrans trans(fBufMgr.get());
    auto header = Header(file, &trans, true);
    // Each freed block becomes the head of the chain and links to the one freed before it, at
    // offset 16. Freeing 1, 2, 3 therefore leaves 3 at the head, and allocation goes back the same
    // way.
    for (TzbBlockNumber n : {1u, 2u, 3u}) Free(file, *header, &trans, n);
    EXPECT_EQ(3u, header->AvailableBlocks());
    header.reset();
    trans.Commit();
  }
  // The chain on disk: head 3 -> 2 -> 1 -> none, each block keeping its content.
  EXPECT_EQ(3u, U32(file->At(0) + 24));
  EXPECT_EQ(3u, U32(file->At(0) + 28));
  // The signature "DEAD" marks a block as free.
  EXPECT_EQ(0, std::memcmp(file->At(3), "DEAD", 4));
  EXPECT_EQ(2u, U32(file->At(3) + 16));
  EXPECT_EQ(1u, U32(file->At(2) + 16));
  EXPECT_EQ(0xFFFFFFFFu, U32(file->At(1) + 16));
  EXPECT_EQ(1u, U32(file->At(1) + 4));

  // Opening a copy makes the chain come from the stored bytes and not from what the first header
  // access knew.
  TMemFile* again = Open(file->Data);
  TTrans trans(fBufMgr.get());
  auto header = Header(again, &trans, true);
  std::vector<TzbBlockNumber> got;
  for (int i = 0; i < 4; ++i) got.push_back(Allocate(*header, &trans));
  // The first three come from the chain. The fourth finds it empty and is appended as block 4,
  // which with block 0 makes 5 blocks in use.
  EXPECT_EQ((std::vector<TzbBlockNumber>{3, 2, 1, 4}), got);
  EXPECT_EQ(0u, header->AvailableBlocks());
  EXPECT_EQ(5u, header->UsedBlocks());
}

TEST_F(HeaderAccessTest, V1SectionsLieAtFixedOffsets) {
  TMemFile* file = Open(V1File(0));
  TTrans trans(fBufMgr.get());
  auto header = Header(file, &trans, true);
  // The offsets belong to the names and not to the order of the calls, so each section must be
  // given the place listed here.
  const std::pair<const char*, uint16_t> fixed[] = {{"Encryption", 256}, {"stream", 512}, {"AUTOINC", 768},
                                                    {"Record", 1024},    {"Blob", 1280},   {"Indices", 1536}};
  for (const auto& [name, offset] : fixed) EXPECT_EQ(offset, header->RegisterHeaderSection(name, 200, true, false));
  // The size may differ from that at creation: with fixed offsets there is nothing to compare it
  // with.
  EXPECT_EQ(1536, header->RegisterHeaderSection("Indices", 3, false, false));
  std::string message;
  EXPECT_EQ(12289u, ErrorCodeOf([&] { header->RegisterHeaderSection("Custom", 4, true, false); }, &message));
  EXPECT_EQ("Custom HeaderSections are not supported in a v1 header", message);
  // Without write access a look-up still works; creating fails with 9218, even for a section with
  // a known place.
  auto clean = Header(file, &trans, false);
  EXPECT_EQ(9218u, ErrorCodeOf([&] { clean->RegisterHeaderSection("Record", 4, true, false); }));
  EXPECT_EQ(1024, clean->RegisterHeaderSection("Record", 4, false, false));
}

TEST_F(HeaderAccessTest, WritingThroughACleanHeaderAccessFails) {
  for (TMemFile* file : {CreateV2(), Open(V1File(1))}) {
    TTrans trans(fBufMgr.get());
    auto clean = Header(file, &trans, false);
    EXPECT_EQ(9218u, ErrorCodeOf([&] { Allocate(*clean, &trans); }));
    EXPECT_EQ(9218u, ErrorCodeOf([&] { clean->RegisterHeaderSection("Record", 4, true, false); }));
    auto dirty = Header(file, &trans, true);
    // The block is made through the writable access: number 1 in the new file, number 2 in the one
    // that already has a data block.
    const TzbBlockNumber n = Allocate(*dirty, &trans);
    EXPECT_EQ(9218u, ErrorCodeOf([&] { Free(file, *clean, &trans, n); }));
    // MarkDirty makes the same access writable. The free that was refused just before now goes
    // through, even after the other writable access is gone.
    clean->MarkDirty(&trans);
    dirty.reset();
    Free(file, *clean, &trans, n);
    EXPECT_EQ(1u, clean->AvailableBlocks());
  }
}

TEST_F(HeaderAccessTest, AppendingBeyondTheMaximumFailsAndLeavesTheHeader) {
  TMemFile* file = CreateV2();
  // The maximum counts block 0 as well, so two allocations fit. The third must fail before a
  // counter moves, both in the header and in the file object.
  file->fiMaxBlocks = 3;
  TTrans trans(fBufMgr.get());
  auto header = Header(file, &trans, true);
  EXPECT_EQ(1u, Allocate(*header, &trans));
  EXPECT_EQ(2u, Allocate(*header, &trans));
  EXPECT_EQ(9479u, ErrorCodeOf([&] { Allocate(*header, &trans); }));
  EXPECT_EQ(3u, header->UsedBlocks());
  EXPECT_EQ(3u, file->fiTransUsedBlocks);
}

TEST_F(HeaderAccessTest, V2FreeBlocksSpillIntoAMapAndTheMapIsReused) {
  TMemFile* file = CreateV2();
  const uint32_t usable = 4092;
  TTrans trans(fBufMgr.get());
  auto header = Header(file, &trans, true);
  // Nothing is free yet, so the blocks come in order from 1 to 40, and the numbers checked below
  // can be told in advance.
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(TzbBlockNumber(i), Allocate(*header, &trans, 3));
  for (TzbBlockNumber n = 1; n <= 20; ++n) Free(file, *header, &trans, n);
  EXPECT_EQ(20u, header->AvailableBlocks());
  // The 21st release: block 21 becomes the map of the last 15 numbers.
  Free(file, *header, &trans, 21);
  header.reset();
  trans.Commit();

  const uint8_t* h = file->At(0);
  // The array in block 0 holds 20 numbers. With 1 to 20 in it, freeing 21 moves the last 15, 6 to
  // 20, into the map and leaves 1 to 5. Block 21 is the map itself and is not listed as free.
  EXPECT_EQ(5u, U32(h + 28));
  EXPECT_EQ(21u, U32(h + 24));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(i + 1, U32(h + 104 + 4 * i));
  const uint8_t* map = file->At(21);
  EXPECT_EQ(0, std::memcmp(map, "FBMH", 4));
  EXPECT_EQ(21u, U32(map + 4));
  // In a map block, offset 16 links to the next map, 20 holds the capacity, (4092 - 28) / 4 =
  // 1016, and 24 the count; the numbers start at 28. The owner id 0x7FFFFFFF is reserved for such
  // blocks.
  EXPECT_EQ(0xFFFFFFFFu, U32(map + 16));
  EXPECT_EQ((usable - 28) / 4, U32(map + 20));
  EXPECT_EQ(15u, U32(map + 24));
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(i + 6, U32(map + 28 + 4 * i));
  EXPECT_EQ(0x7FFFFFFFu, U32(map + usable));

  TTrans trans2(fBufMgr.get());
  header = Header(file, &trans2, true);
  // Fill the array again; the next spill goes into the existing map.
  for (TzbBlockNumber n = 22; n <= 36; ++n) Free(file, *header, &trans2, n);
  Free(file, *header, &trans2, 37);
  // AvailableBlocks counts the array in block 0 and not the map: 1 to 5 and 37 make 6, although 30
  // more numbers wait in the map.
  EXPECT_EQ(6u, header->AvailableBlocks());
  // Numbers are taken from the end of the array, so the block freed last comes back first.
  std::vector<TzbBlockNumber> got;
  for (int i = 0; i < 6; ++i) got.push_back(Allocate(*header, &trans2));
  EXPECT_EQ((std::vector<TzbBlockNumber>{37, 5, 4, 3, 2, 1}), got);
  // The refill takes the map's last 15 (22..36); the map keeps the other 15.
  EXPECT_EQ(36u, Allocate(*header, &trans2));
  EXPECT_EQ(14u, header->AvailableBlocks());
  for (TzbBlockNumber n = 35; n >= 22; --n) ASSERT_EQ(n, Allocate(*header, &trans2));
  // The next refill empties the map, which is itself the new block.
  {
    TzbReleaseMethod release;
    // The array is empty and the map holds 6 to 20. The refill moves all 15 into the array, and
    // the map block, now without a use, answers this request, so none of the 15 is spent on it.
    PzbBlock block = header->GetNewBlock(&trans2, 9, release);
    EXPECT_EQ(21u, reinterpret_cast<TzbBlockCommonHeader*>(block)->bchThisBlock);
    EXPECT_EQ(9u, U32(block + usable));
    release(block);
  }
  EXPECT_EQ(15u, header->AvailableBlocks());
  EXPECT_EQ(20u, Allocate(*header, &trans2));
  // 40 allocated blocks and block 0: the freed ones were reused throughout, and the file did not
  // grow.
  EXPECT_EQ(41u, header->UsedBlocks());
  header.reset();
  trans2.Commit();
  EXPECT_EQ(0xFFFFFFFFu, U32(file->At(0) + 24));
  EXPECT_EQ(14u, U32(file->At(0) + 28));
  EXPECT_EQ(9u, U32(file->At(21) + usable));
}

TEST_F(HeaderAccessTest, AnEmptiedMapIsHandedOutToTheCaller) {
  // Golden file: a map in block 9 with three numbers, nothing in block 0.
  std::vector<uint8_t> d = GoldenV2Header(4096, 0, 10, "");
  d.resize(10 * 4096);
  PutU32(&d[24], 9);
  // Odd blocks are marked free and even ones belong to owner 1. The map in block 9 lists 3, 5 and
  // 7.
  for (uint32_t n = 1; n < 9; ++n) PutBlock(&d[n * 4096], n % 2 ? "DEAD" : "ZBDH", n, n % 2 ? 0 : 1, 4092);
  uint8_t* map = &d[9 * 4096];
  PutBlock(map, "FBMH", 9, 0x7FFFFFFF, 4092);
  PutU32(map + 16, 0xFFFFFFFF);
  PutU32(map + 20, (4092 - 28) / 4);
  PutU32(map + 24, 3);
  PutU32(map + 28, 3);
  PutU32(map + 32, 5);
  PutU32(map + 36, 7);
  TMemFile* file = Open(d);

  TTrans trans(fBufMgr.get());
  auto header = Header(file, &trans, true);
  // The refill takes the whole map, so block 9 itself is handed out and three numbers stay in the
  // array. They come back as 7, 5, 3, and with the array empty and no map left the file grows by
  // block 10.
  EXPECT_EQ(9u, Allocate(*header, &trans, 2));
  EXPECT_EQ(3u, header->AvailableBlocks());
  std::vector<TzbBlockNumber> got;
  for (int i = 0; i < 4; ++i) got.push_back(Allocate(*header, &trans, 2));
  EXPECT_EQ((std::vector<TzbBlockNumber>{7, 5, 3, 10}), got);
  header.reset();
  trans.Commit();
  EXPECT_EQ(0xFFFFFFFFu, U32(file->At(0) + 24));
  // The former map must carry the caller's owner id. With the reserved one left in place, the data
  // signature would fail the owner check.
  EXPECT_EQ(2u, U32(file->At(9) + 4092));
  EXPECT_EQ(0, std::memcmp(file->At(9), "ZBDH", 4));
}

TEST_F(HeaderAccessTest, V2SectionsAreFoundByNameAndSize) {
  TMemFile* file = CreateV2();
  TTrans trans(fBufMgr.get());
  auto header = Header(file, &trans, true);
  // Sections are stacked downwards from here: "Record" takes 10 bytes from 4081 and "Stream" the
  // 20 below it, from 4061.
  const uint16_t top = 4091;
  EXPECT_EQ(top - 10, header->RegisterHeaderSection("Record", 10, true, false));
  EXPECT_EQ(top - 30, header->RegisterHeaderSection("Stream", 20, true, false));
  // Names are compared without regard to case. Creating with overwrite gives back the place of the
  // existing section.
  EXPECT_EQ(top - 10, header->RegisterHeaderSection("record", 10, false, false));
  EXPECT_EQ(top - 30, header->RegisterHeaderSection("STREAM", 20, true, true));
  struct TCase {
    const char* Name;
    uint8_t Size;
    bool Create, Overwrite;
    uint32_t Code;
  };
  // The directory stores offsets but no sizes, so a size follows from the distance to the section
  // before: 4091 - 4081 = 10 for "Record". A different size fails even with overwrite; creating
  // again without overwrite and looking up an absent name have codes of their own.
  for (const TCase c : {TCase{"Record", 11, false, false, 8961}, TCase{"Record", 9, true, true, 8961},
                        TCase{"Record", 10, true, false, 10009}, TCase{"Blob", 10, false, false, 8712}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Code, ErrorCodeOf([&] { header->RegisterHeaderSection(c.Name, c.Size, c.Create, c.Overwrite); }));
  }
  header.reset();
  trans.Commit();
  // Directory: "Record" then "Stream", each followed by its offset.
  const uint8_t* h = file->At(0);
  // An entry is a length byte, the name and a two-byte offset. "Record" fills 258 to 266, "Stream"
  // 267 to 275, and the zero at 276 ends the list.
  EXPECT_EQ(6, h[258]);
  EXPECT_EQ(0, std::memcmp(h + 259, "Record", 6));
  EXPECT_EQ(top - 10, h[265] | h[266] << 8);
  EXPECT_EQ(6, h[267]);
  EXPECT_EQ(top - 30, h[274] | h[275] << 8);
  EXPECT_EQ(0, h[276]);

  TMemFile* again = Open(file->Data);
  auto reader = Header(again, nullptr, false);
  EXPECT_EQ(top - 30, reader->RegisterHeaderSection("Stream", 20, false, false));
}

TEST_F(HeaderAccessTest, ASectionThatExactlyFillsTheHeaderFitsAndOneByteMoreDoesNot) {
  TMemFile* file = CreateV2();
  TTrans trans(fBufMgr.get());
  auto header = Header(file, &trans, true);
  // Directory and sections grow towards each other. These two track their borders the way the
  // header should, so the room left is known to the byte.
  uint32_t dirEnd = 258;  // where the terminating zero is
  uint32_t lowest = 4091;
  // Fill the area until about 100 bytes are left.
  for (int i = 0;; ++i) {
    const std::string name = "S" + std::to_string(i);
    // A size is one byte, so no section is above 255. The cost of the entry itself, length byte,
    // name and offset, is taken off too, so that the last section brings the room down to about
    // 100 bytes.
    const int64_t size = std::min<int64_t>(255, int64_t{lowest} - dirEnd - 100 - (1 + name.size() + 2));
    if (size <= 0) break;
    lowest = header->RegisterHeaderSection(name, static_cast<uint8_t>(size), true, false);
    dirEnd += 1 + name.size() + 2;
  }
  const uint32_t room = lowest - dirEnd;
  // The entry for "Z" costs 1 + 1 + 2 = 4 bytes, and one more goes to the terminating zero that
  // moves up behind it.
  const auto fit = static_cast<uint8_t>(room - 1 - 4);  // name "Z"
  std::string message;
  EXPECT_EQ(9473u, ErrorCodeOf([&] { header->RegisterHeaderSection("Z", fit + 1, true, false); }, &message));
  EXPECT_EQ("File header is full", message);
  EXPECT_EQ(lowest - fit, header->RegisterHeaderSection("Z", fit, true, false));
  EXPECT_EQ(0, header->Header[dirEnd + 4]);  // the new terminating zero
  EXPECT_EQ(dirEnd + 5, lowest - fit);  // the section starts right after it
  // Even an empty section needs a directory entry, for which there is no room left.
  EXPECT_EQ(9473u, ErrorCodeOf([&] { header->RegisterHeaderSection("Y", 0, true, false); }));
}

TEST_F(HeaderAccessTest, OwnerIdChecksGiveTheirTexts) {
  TMemFile* file = CreateV2();
  // The largest owner id in use; the valid case with 3 sits right on this limit. The check gets
  // the bytes of a block, so no such block has to be in the file.
  file->fiMaxID = 3;
  TzbBaseFileHeaderAccessFactory& f = *file->HeaderAccessFactory();
  std::vector<uint8_t> b(4096, 0);
  struct TCase {
    TzbBlockNumber Number;
    const char* Signature;
    uint32_t Owner;
    const char* Message;  // nullptr: valid
  };
  // The top two ids are reserved and must come with the signature that belongs to them. A freed
  // block with owner 0 passes, and block 0 needs the signature of this file's own layout.
  const TCase cases[] = {
      {4, "DEAD", 0, nullptr},
      {4, "ZBDH", 3, nullptr},
      {4, "FBMH", 0x7FFFFFFF, nullptr},
      {4, "ZBDH", 0x7FFFFFFF,
       "Block 4 in file \"t1.zb\" has the BlockOwnerID of the free block map but has a signature of \"ZBDH\""},
      {4, "ZBDH", 0x7FFFFFFE,
       "Block 4 in file \"t1.zb\" has the BlockOwnerID of a child header overflow block but has a signature of "
       "\"ZBDH\""},
      {4, "ZBSH", 5,
       "Expected BlockOwnerID smaller or equal to 3 but found 5 in file \"t1.zb\" for block 4. The header "
       "signature is \"ZBSH\""},
      {0, "ZB!1", 0, "Block 0 has not the correct signature"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Signature);
    PutBlock(b.data(), c.Signature, c.Number, c.Owner, 4092);
    std::string message;
    const uint32_t code = ErrorCodeOf([&] { f.ValidateBlock(b.data(), c.Number); }, &message);
    EXPECT_EQ(c.Message ? 8962u : 0u, code);
    if (c.Message) {
      EXPECT_EQ(c.Message, message);
    }
  }
  PutBlock(b.data(), "ZBDH", 4, 2, 4092);
  EXPECT_EQ(2, f.GetID(b.data()));
  EXPECT_EQ(0u, ErrorCodeOf([&] { f.VerifyID(b.data(), 4, 2); }));
  // An expected id of 0 accepts any owner.
  EXPECT_EQ(0u, ErrorCodeOf([&] { f.VerifyID(b.data(), 4, 0); }));
  std::string message;
  EXPECT_EQ(8962u, ErrorCodeOf([&] { f.VerifyID(b.data(), 4, 1); }, &message));
  EXPECT_EQ("Expected BlockOwnerID 1 but found 2 in file \"t1.zb\" for block 4", message);
  // VerifyID also compares the number stored in the block with the one asked for, which catches a
  // block that was read from the wrong place.
  EXPECT_EQ(8962u, ErrorCodeOf([&] { f.VerifyID(b.data(), 5, 2); }, &message));
  EXPECT_EQ("Block 5 is identified as block 4 in the block header in file \"t1.zb\"", message);
}

// Fetches after the first are hits without the lock: the owner check holds
// for them as for the first, and follows a committed change of the owner.
TEST_F(HeaderAccessTest, RepeatedFetchesCheckTheOwnerOfTheImageTheyGet) {
  TMemFile* file = CreateV2();
  TzbBlockNumber n = 0;
  {
    TTrans trans(fBufMgr.get());
    auto header = Header(file, &trans, true);
    n = Allocate(*header, &trans, 2);
    header.reset();
    trans.Commit();
  }
  TzbBlockAccess* access = AccessOf(file);
  // Fetches without a transaction, for reading, and gives 0 when the block passed the owner check.
  auto fetch = [&](int32_t aID, std::string* aMessage = nullptr) {
    return ErrorCodeOf(
        [&] {
          TzbReleaseMethod release;
          PzbBlock b = access->GetBlock(nullptr, n, aID, false, release);
          release(b);
        },
        aMessage);
  };
  // The first round may have to load the block, the later ones find it in memory. All must give
  // the same answers, with the wrong id refused after right ones.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0u, fetch(2));
    EXPECT_EQ(0u, fetch(0));
    std::string message;
    EXPECT_EQ(8962u, fetch(1, &message));
    EXPECT_EQ("Expected BlockOwnerID 1 but found 2 in file \"t1.zb\" for block " + std::to_string(n), message);
  }
  {
    TTrans trans(fBufMgr.get());
    TzbReleaseMethod release;
    PzbBlock b = fBufMgr->GetBlock(file, &trans, n, true, release);
    // Writes the new owner straight into the last 4 bytes. After the commit, a check result
    // remembered from the old image would still let owner 2 pass.
    PutU32(b + 4092, 5);
    release(b);
    trans.Commit();
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0u, fetch(5));
    EXPECT_EQ(8962u, fetch(2));
  }
}

// Readers race commits that move a block between two owners: a fetch that
// passes the owner check holds an image of that owner, whichever image the
// hit without the lock took.
class OwnerCheckThreadTest : public HeaderAccessTest {};

TEST_F(OwnerCheckThreadTest, APassedOwnerCheckHoldsAnImageOfThatOwner) {
  TMemFile* file = CreateV2();
  TzbBlockNumber n = 0;
  {
    TTrans trans(fBufMgr.get());
    auto header = Header(file, &trans, true);
    n = Allocate(*header, &trans, 2);
    header.reset();
    trans.Commit();
  }
  TzbBlockAccess* access = AccessOf(file);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 1; round <= 300; ++round) {
      TTrans trans(fBufMgr.get());
      TzbReleaseMethod release;
      PzbBlock b = fBufMgr->GetBlock(file, &trans, n, true, release);
      // The owner alternates between 3 in odd rounds and 2 in even ones, so no other id is ever
      // committed.
      PutU32(b + 4092, 2 + static_cast<uint32_t>(round % 2));
      release(b);
      trans.Commit();
    }
    // Set after the last commit, so the readers race the writer through all its rounds.
    stop = true;
  });
  std::atomic<int> wrong{0};
  std::atomic<int> passed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        // Each reader switches between both owners, and neighbouring threads start with different
        // ones, so both are asked for whichever image is current.
        const int32_t id = 2 + (i + t) % 2;
        TzbReleaseMethod release;
        PzbBlock b = nullptr;
        try {
          b = access->GetBlock(nullptr, n, id, false, release);
        } catch (const EzbBaseException& e) {
          // 8962 is the proper answer when the block belongs to the other owner just then. Any
          // other error counts as wrong.
          if (e.GetErrorCode() != 8962) ++wrong;
          continue;
        }
        // The block is still held here, so its bytes must show the owner that the check approved,
        // even if a commit has changed the block since.
        if (U32(b + 4092) != static_cast<uint32_t>(id)) ++wrong;
        ++passed;
        release(b);
      }
    });
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(0, wrong.load());
  // Without this, a run in which every fetch was refused would pass having compared nothing.
  EXPECT_GT(passed.load(), 0);
}

// A damaged file gives an engine error at open or at the first use of the
// damaged field, never a crash.
TEST_F(HeaderAccessTest, DamagedFilesGiveErrors) {
  // Block 0 and three data blocks of owner 1, all intact. Each case starts from a fresh copy, so
  // the one field it changes is what causes the error.
  auto v2 = [] {
    std::vector<uint8_t> d = GoldenV2Header(4096, 0, 4, "zb1xDefault");
    d.resize(4 * 4096);
    for (uint32_t n = 1; n < 4; ++n) PutBlock(&d[n * 4096], "ZBDH", n, 1, 4092);
    return d;
  };
  auto v1 = [] { return V1File(3); };
  // Turns block 3 into the only map, with a given count and first number; the count need not fit
  // what is stored.
  auto mapAt3 = [](std::vector<uint8_t>& d, uint32_t aCount, uint32_t aEntry) {
    PutU32(&d[24], 3);
    uint8_t* m = &d[3 * 4096];
    PutBlock(m, "FBMH", 3, 0x7FFFFFFF, 4092);
    PutU32(m + 16, 0xFFFFFFFF);
    PutU32(m + 20, (4092 - 28) / 4);
    PutU32(m + 24, aCount);
    PutU32(m + 28, aEntry);
  };
  struct TCase {
    const char* What;
    std::function<std::vector<uint8_t>()> Make;
    bool AtOpen;  // else at the first allocation or section look-up
    uint32_t Code;
  };
  // Several values sit right past a limit: 21 free numbers for an array of 20, a section top of
  // 4092 instead of 4091, map head 4 in a file of blocks 0 to 3. A map count of 2000 exceeds the
  // capacity of 1016, and map entry 0 would hand out the header itself.
  const TCase cases[] = {
      {"block size code", [&] { auto d = v2(); d[16] = 5; return d; }, true, 8961},
      {"usable size", [&] { auto d = v2(); PutU32(&d[20], 4096); return d; }, true, 8961},
      {"used blocks", [&] { auto d = v2(); PutU32(&d[32], 0); return d; }, true, 8961},
      {"free count", [&] { auto d = v2(); PutU32(&d[28], 21); return d; }, true, 8961},
      {"map head", [&] { auto d = v2(); PutU32(&d[24], 4); return d; }, true, 15409},
      {"engine name", [&] { auto d = v2(); d[72] = 40; return d; }, true, 8961},
      {"section top", [&] { auto d = v2(); PutU16(&d[256], 4092); return d; }, true, 8961},
      {"encryption header", [&] { auto d = v2(); PutU16(&d[17], 4000); return d; }, true, 8961},
      {"v1 free count", [&] { auto d = v1(); PutU32(&d[28], 4); return d; }, true, 8961},
      {"v1 chain head", [&] { auto d = v1(); PutU32(&d[28], 1); PutU32(&d[24], 7); return d; }, true, 15409},
      {"free array entry", [&] { auto d = v2(); PutU32(&d[28], 1); PutU32(&d[104], 9); return d; }, false, 15409},
      {"map count", [&] { auto d = v2(); mapAt3(d, 2000, 1); return d; }, false, 8962},
      {"map entry", [&] { auto d = v2(); mapAt3(d, 1, 0); return d; }, false, 15409},
      {"map signature", [&] { auto d = v2(); mapAt3(d, 1, 1); PutSignature(&d[3 * 4096], "ZBDH"); return d; }, false, 8962},
      {"v1 chain block alive", [&] { auto d = v1(); PutU32(&d[28], 1); PutU32(&d[24], 2); return d; }, false, 8962},
      {"directory past its top",
       [&] {
         // The first entry places "A" at 300. The second starts at 262 and claims a name of 250
         // bytes, so it would end at 515, inside that section.
         auto d = v2();
         d[258] = 1, d[259] = 'A', PutU16(&d[260], 300);
         d[262] = 250;  // the second entry would run into the first section
         return d;
       },
       false, 8961},
      {"section above the one before",
       [&] {
         // Sections must go downwards in the order of the directory, so "B" at 4050 may not follow
         // "A" at 4000.
         auto d = v2();
         d[258] = 1, d[259] = 'A', PutU16(&d[260], 4000);
         d[262] = 1, d[263] = 'B', PutU16(&d[264], 4050);
         return d;
       },
       false, 8961},
      {"section above the top", [&] { auto d = v2(); d[258] = 1; d[259] = 'A'; PutU16(&d[260], 4095); return d; },
       false, 8961},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<uint8_t> data = c.Make();
    TMemFile* file = NewFile();
    file->Data = data;
    TzbReleaseMethod release;
    PzbBlock block0 = nullptr;
    bool readOnly = false;
    // The file is added by hand because the error of the opening itself is wanted here. Block 0 is
    // handed out held and has to be released if it was.
    const uint32_t openCode =
        ErrorCodeOf([&] { fBufMgr->AddFile(file, nullptr, {}, false, release, block0, readOnly); });
    if (block0) release(block0);
    if (c.AtOpen) {
      EXPECT_EQ(c.Code, openCode);
      // A refused file must not be left with a factory, or it would look like an opened one.
      EXPECT_EQ(nullptr, file->HeaderAccessFactory());
      continue;
    }
    ASSERT_EQ(0u, openCode);
    TTrans trans(fBufMgr.get());
    auto header = Header(file, &trans, true);
    // The text of the case picks the first use: with "section" or "directory" in it a section is
    // looked up, otherwise a block is allocated. Rewording a case can therefore change what it
    // tests.
    if (std::string(c.What).find("section") != std::string::npos ||
        std::string(c.What).find("directory") != std::string::npos)
      EXPECT_EQ(c.Code, ErrorCodeOf([&] { header->RegisterHeaderSection("Record", 4, false, false); }));
    else
      EXPECT_EQ(c.Code, ErrorCodeOf([&] { Allocate(*header, &trans); }));
  }
}

// --- child headers of nested tables -----------------------------------------

constexpr uint32_t kUsable4k = 4096 - 4;
// The section's 253 bytes are 31 entries of id and block number, 8 bytes each, then a 4-byte link
// to the first overflow block at 248 and the count at 252. It starts at 4092 - 1 - 253 = 3838.
constexpr uint32_t kSubHeadersAt = kUsable4k - 1 - 253;  // the first section of a new file
// An overflow block has 24 bytes in front of its entries, so 4068 / 8 gives room for 508 of them.
constexpr uint32_t kOverflowCapacity4k = (kUsable4k - 24) / 8;

class ChildHeaderTest : public HeaderAccessTest {
 protected:
  TzbBlockAccess* NestedAccessOf(TzbBaseFile* aFile, int32_t aID) {
    // The nested access is built on one for the root table, through which it reaches block 0.
    TzbBlockAccess* root = AccessOf(aFile);
    fAccess.emplace_back(zbNew<TzbBlockAccess>(aFile, root, "nested", aID));
    return fAccess.back().get();
  }

  // The child header of aID through a block 0 access of its own.
  TzbBlockNumber ChildHeaderOf(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, int32_t aID) {
    auto header = Header(aFile, aTrans, false);
    // The cast to a reference throws for a file of the older layout, so these helpers work with
    // "ZB!2" files alone. Without a transaction the call can only look up.
    return dynamic_cast<Tzb2xFileHeaderAccess&>(*header).GetHeaderBlockForID(aTrans, aID);
  }

  // Makes the child headers of aIDs in one committed transaction.
  std::map<int32_t, TzbBlockNumber> AddChildren(TMemFile* aFile, const std::vector<int32_t>& aIDs) {
    std::map<int32_t, TzbBlockNumber> made;
    TTrans trans(fBufMgr.get());
    auto header = Header(aFile, &trans, true);
    auto& v2 = dynamic_cast<Tzb2xFileHeaderAccess&>(*header);
    // An id that has no child header yet gets one here. On a new file the blocks are numbered in
    // the order of aIDs, with overflow blocks taken in between.
    for (int32_t id : aIDs) made[id] = v2.GetHeaderBlockForID(&trans, id);
    header.reset();
    trans.Commit();
    return made;
  }

  // The ids of the "SubHeaders" section, then those of each overflow block,
  // read from the file image.
  static std::vector<std::vector<int32_t>> Directory(TMemFile* aFile) {
    // Works on stored bytes, so changes must be committed first. It expects "SubHeaders" to be the
    // first section of the file and the chain to end with link 0; a file without the section gives
    // one empty list.
    std::vector<std::vector<int32_t>> result(1);
    const uint8_t* section = aFile->At(0) + kSubHeadersAt;
    for (uint32_t i = 0; i < section[252]; ++i) result[0].push_back(static_cast<int32_t>(U32(section + 8 * i)));
    for (uint32_t link = U32(section + 248); link != 0; link = U32(aFile->At(link) + 16)) {
      const uint8_t* block = aFile->At(link);
      result.emplace_back();
      for (uint32_t i = 0; i < U16(block + 22); ++i) result.back().push_back(static_cast<int32_t>(U32(block + 24 + 8 * i)));
    }
    return result;
  }

  static uint16_t U16(const uint8_t* aAt) {
    uint16_t v;
    std::memcpy(&v, aAt, 2);
    return v;
  }

  // Every id of aMade is found again, outside a transaction, in a new file object.
  void ExpectFound(TMemFile* aFile, const std::map<int32_t, TzbBlockNumber>& aMade) {
    // A new file object has nothing loaded or remembered, so the numbers must come from the stored
    // directory.
    TMemFile* again = Open(aFile->Data);
    for (const auto& [id, block] : aMade) {
      SCOPED_TRACE(id);
      EXPECT_EQ(block, ChildHeaderOf(again, nullptr, id));
      EXPECT_EQ(static_cast<uint32_t>(id), U32(again->At(block) + kUsable4k));
    }
  }
};

std::vector<int32_t> Ids(int32_t aFirst, int32_t aLast, int32_t aStep = 1) {
  std::vector<int32_t> ids;
  for (int32_t id = aFirst; id <= aLast; id += aStep) ids.push_back(id);
  return ids;
}

TEST_F(ChildHeaderTest, ANestedTableGetsAChildHeaderMatchingTheGoldenImages) {
  TMemFile* file = CreateV2();
  TzbBlockAccess* nested = NestedAccessOf(file, 5);
  {
    TTrans trans(fBufMgr.get());
    // Asking for the header access of nested table 5 within a transaction makes its child header
    // in block 1 and enters it in block 0.
    std::unique_ptr<TzbBaseFileHeaderAccess> child(nested->HeaderAccess(&trans, true));
    const uint16_t at = child->RegisterHeaderSection("AutoInc", 4, true, false);
    // The child header has a section area of its own that starts at the full top, so the first
    // section of 4 bytes lies at 4087.
    EXPECT_EQ(kUsable4k - 1 - 4, at);
    PutU32(child->Header + at, 0xA1B2C3D4);
    child.reset();
    // The root's section of the same name lives in block 0.
    auto root = Header(file, &trans, true);
    // In block 0 "SubHeaders" came first, so the section of the same name lies right below it, at
    // 3834.
    const uint16_t rootAt = root->RegisterHeaderSection("AutoInc", 4, true, false);
    EXPECT_EQ(kSubHeadersAt - 4, rootAt);
    PutU32(root->Header + rootAt, 7);
    root.reset();
    // Nothing the transaction made may outlive a rollback in the block access.
    EXPECT_EQ(0u, nested->HeaderBlock());
    trans.Commit();
  }

  std::vector<uint8_t> block0 = GoldenV2Header(4096, zbbs4k, 2, "zb1xDefault");
  std::memcpy(&block0[8], file->At(0) + 8, 8);
  // Two directory entries and the closing zero. The offsets are left 0 here and set below, at 11
  // and 21 from the start, behind the length byte and the name of their entry.
  const uint8_t dir[] = {10, 'S', 'u', 'b', 'H', 'e', 'a', 'd', 'e', 'r', 's', 0, 0,
                         7,  'A', 'u', 't', 'o', 'I', 'n', 'c', 0,   0,   0};
  std::memcpy(&block0[258], dir, sizeof dir);
  PutU16(&block0[258 + 11], static_cast<uint16_t>(kSubHeadersAt));
  PutU16(&block0[258 + 21], static_cast<uint16_t>(kSubHeadersAt - 4));
  PutU32(&block0[kSubHeadersAt - 4], 7);
  PutU32(&block0[kSubHeadersAt], 5);      // id
  PutU32(&block0[kSubHeadersAt + 4], 1);  // its child header
  block0[kSubHeadersAt + 252] = 1;        // count; overflow link stays 0
  EXPECT_EQ(block0, std::vector<uint8_t>(file->At(0), file->At(0) + 4096));

  std::vector<uint8_t> block1(4096, 0);
  // A child header has the signature of a file header but its own number and owner id. The fields
  // for the whole file, such as size and used blocks, stay 0.
  PutBlock(block1.data(), "ZB!2", 1, 5, kUsable4k);
  std::memcpy(&block1[8], file->At(1) + 8, 8);
  PutU16(&block1[256], static_cast<uint16_t>(kUsable4k - 1));
  const uint8_t childDir[] = {7, 'A', 'u', 't', 'o', 'I', 'n', 'c'};
  std::memcpy(&block1[258], childDir, sizeof childDir);
  PutU16(&block1[266], static_cast<uint16_t>(kUsable4k - 1 - 4));
  PutU32(&block1[kUsable4k - 1 - 4], 0xA1B2C3D4);
  EXPECT_EQ(block1, std::vector<uint8_t>(file->At(1), file->At(1) + 4096));

  // Found again without a transaction, and then kept in the block access.
  TMemFile* again = Open(file->Data);
  TzbBlockAccess* reopened = NestedAccessOf(again, 5);
  std::unique_ptr<TzbBaseFileHeaderAccess> child(reopened->HeaderAccess(nullptr, false));
  const uint16_t at = child->RegisterHeaderSection("AutoInc", 4, false, false);
  EXPECT_EQ(0xA1B2C3D4u, U32(child->Header + at));
  // Read outside a transaction, the number comes from committed data, so the block access may keep
  // it for later calls.
  EXPECT_EQ(1u, reopened->HeaderBlock());
}

// A header access given back with Reset holds no block, its own or block
// 0 through the main header, and serves again after Init, also for another
// block access and with another transaction.
TEST_F(ChildHeaderTest, AResetAccessHoldsNothingAndServesAgain) {
  TMemFile* file = CreateV2();
  const TzbBlockNumber childBlock = AddChildren(file, {5}).at(5);
  TzbBlockAccess* nested = NestedAccessOf(file, 5);
  std::unique_ptr<TzbBaseFileHeaderAccess> access(nested->HeaderAccess(nullptr, false));
  // The child access holds two blocks, its own and, through its main header, block 0. A missed
  // release of either would show in these counts.
  EXPECT_EQ(1, fBufMgr->FindBlock(file, 0)->RefCount());
  EXPECT_EQ(1, fBufMgr->FindBlock(file, childBlock)->RefCount());
  access->Reset();
  EXPECT_EQ(nullptr, access->Header);
  EXPECT_EQ(0, fBufMgr->FindBlock(file, 0)->RefCount());
  EXPECT_EQ(0, fBufMgr->FindBlock(file, childBlock)->RefCount());

  {
    TTrans trans(fBufMgr.get());
    access->Init(&trans, nested, true);
    EXPECT_TRUE(access->IsDirty());
    const uint16_t at = access->RegisterHeaderSection("AutoInc", 4, true, false);
    PutU32(access->Header + at, 0x01020304);
    access->Reset();
    // The same object now serves the root table.
    access->Init(&trans, AccessOf(file), false);
    // The root table's header is block 0 itself, so there is no main header behind it. One left
    // over from the nested table would keep a second hold on block 0.
    EXPECT_EQ(nullptr, access->bfhaMainHeader);
    EXPECT_EQ(0u, reinterpret_cast<const TzbBlockCommonHeader*>(access->Header)->bchThisBlock);
    access->Reset();
    trans.Commit();
  }
  EXPECT_EQ(0, fBufMgr->FindBlock(file, 0)->RefCount());
  access->Init(nullptr, nested, false);
  // The value written before the first Reset is found again with no transaction, through the same
  // object.
  EXPECT_EQ(0x01020304u, U32(access->Header + access->RegisterHeaderSection("AutoInc", 4, false, false)));
}

TEST_F(ChildHeaderTest, ASmallerIdPushesTheSectionsLargestIntoTheOverflowBlock) {
  TMemFile* file = CreateV2();
  std::vector<int32_t> ids = Ids(1, 4);
  for (int32_t id : Ids(6, 33)) ids.push_back(id);
  auto made = AddChildren(file, ids);
  // The 32 ids 1 to 4 and 6 to 33 are one more than the section takes. It keeps the 31 smallest,
  // and 33 goes to an overflow block.
  std::vector<int32_t> section = Ids(1, 4);
  for (int32_t id : Ids(6, 32)) section.push_back(id);
  EXPECT_EQ((std::vector<std::vector<int32_t>>{section, {33}}), Directory(file));

  auto more = AddChildren(file, {5});
  made.insert(more.begin(), more.end());
  // Id 5 belongs in the full section, so its largest, 32, moves to the front of the overflow
  // block. This keeps ids ascending across section and chain.
  EXPECT_EQ((std::vector<std::vector<int32_t>>{Ids(1, 31), {32, 33}}), Directory(file));
  ExpectFound(file, made);

  // The overflow block as laid out.
  const uint32_t n = U32(file->At(0) + kSubHeadersAt + 248);
  std::vector<uint8_t> golden(4096, 0);
  PutBlock(golden.data(), "CHOF", n, zbChildHeaderOverflowOwnerID, kUsable4k);
  std::memcpy(&golden[8], file->At(n) + 8, 8);
  // Capacity at 20 and count at 22, then the entries from 24. The link at 16 stays 0 as no further
  // block follows.
  PutU16(&golden[20], kOverflowCapacity4k);
  PutU16(&golden[22], 2);
  PutU32(&golden[24], 32);
  PutU32(&golden[28], made[32]);
  PutU32(&golden[32], 33);
  PutU32(&golden[36], made[33]);
  EXPECT_EQ(golden, std::vector<uint8_t>(file->At(n), file->At(n) + 4096));
}

TEST_F(ChildHeaderTest, FullOverflowBlocksPassTheirLastEntryOn) {
  TMemFile* file = CreateV2();
  // 31 + 508 even ids fill the section and one overflow block; the next opens a second.
  auto made = AddChildren(file, Ids(2, 2 * (31 + kOverflowCapacity4k), 2));
  EXPECT_EQ(2u, Directory(file).size());
  // Ids 2 to 1078 fill the 539 places exactly, so 1080 opens the second overflow block.
  auto more = AddChildren(file, {2 * (31 + kOverflowCapacity4k + 1)});
  made.insert(more.begin(), more.end());
  std::vector<size_t> sizes;
  for (const auto& d : Directory(file)) sizes.push_back(d.size());
  EXPECT_EQ((std::vector<size_t>{31, kOverflowCapacity4k, 1}), sizes);

  // Ids below, between and above: each lands in order, shifting the rest on.
  more = AddChildren(file, {1, 63, 2000, 1061});
  made.insert(more.begin(), more.end());
  std::vector<int32_t> all;
  sizes.clear();
  for (const auto& d : Directory(file)) {
    sizes.push_back(d.size());
    all.insert(all.end(), d.begin(), d.end());
  }
  EXPECT_EQ((std::vector<size_t>{31, kOverflowCapacity4k, 5}), sizes);
  // The map is sorted by id, so this demands ascending order over the whole directory, without
  // gaps or repeats.
  std::vector<int32_t> expected;
  for (const auto& [id, block] : made) expected.push_back(id);
  EXPECT_EQ(expected, all);
  ExpectFound(file, made);
}

TEST_F(ChildHeaderTest, WithoutATransactionNothingIsMade) {
  TMemFile* file = CreateV2();
  // The new file has no "SubHeaders" section at all, which gives another code than a section that
  // lacks the id.
  EXPECT_EQ(8712u, ErrorCodeOf([&] { ChildHeaderOf(file, nullptr, 3); }));
  AddChildren(file, {1});
  const std::vector<uint8_t> before = file->Data;
  EXPECT_EQ(8961u, ErrorCodeOf([&] { ChildHeaderOf(file, nullptr, 3); }));
  EXPECT_EQ(8961u, ErrorCodeOf([&] {
              std::unique_ptr<TzbBaseFileHeaderAccess> child(NestedAccessOf(file, 3)->HeaderAccess(nullptr, false));
            }));
  // The failed look-ups must leave the file byte for byte as it was and must not leave a
  // transaction on it.
  EXPECT_EQ(before, file->Data);
  EXPECT_EQ(nullptr, file->fiTrans);
}

TEST_F(ChildHeaderTest, ARolledBackChildHeaderIsNotRemembered) {
  TMemFile* file = CreateV2();
  TzbBlockAccess* nested = NestedAccessOf(file, 4);
  {
    TTrans trans(fBufMgr.get());
    std::unique_ptr<TzbBaseFileHeaderAccess> child(nested->HeaderAccess(&trans, true));
    child->RegisterHeaderSection("AutoInc", 4, true, false);
    child.reset();
    trans.Rollback();
  }
  // The rollback took the block away, so a number kept here would point to a block that no longer
  // belongs to table 4.
  EXPECT_EQ(0u, nested->HeaderBlock());
  {
    // A header access that becomes writable later can allocate through block 0.
    TTrans trans(fBufMgr.get());
    std::unique_ptr<TzbBaseFileHeaderAccess> child(nested->HeaderAccess(&trans, false));
    // The access was asked for as read-only, though the transaction let the child header be made
    // as block 1. Writing a section needs MarkDirty, which must reach block 0 too, or the new
    // block 2 could not be allocated.
    child->MarkDirty(&trans);
    child->RegisterHeaderSection("AutoInc", 4, true, false);
    TzbReleaseMethod release;
    PzbBlock block = child->GetNewBlock(&trans, 4, release);
    EXPECT_EQ(2u, reinterpret_cast<TzbBlockCommonHeader*>(block)->bchThisBlock);
    release(block);
    child.reset();
    trans.Commit();
  }
  EXPECT_EQ(3u, U32(file->At(0) + 32));
  std::unique_ptr<TzbBaseFileHeaderAccess> child(nested->HeaderAccess(nullptr, false));
  EXPECT_EQ(kUsable4k - 1 - 4, child->RegisterHeaderSection("AutoInc", 4, false, false));
  EXPECT_EQ(1u, nested->HeaderBlock());
}

TEST_F(ChildHeaderTest, DamagedDirectoriesGiveErrors) {
  TMemFile* file = CreateV2();
  // 31 ids fill the section, and 32 and 33 go to one overflow block, so both parts of the
  // directory can be damaged.
  auto made = AddChildren(file, Ids(1, 33));
  const uint32_t overflow = U32(file->At(0) + kSubHeadersAt + 248);
  ASSERT_NE(0u, overflow);
  struct TCase {
    const char* What;
    std::function<void(TMemFile&)> Damage;
    // Ids 2 and 3 lie in the section. Id 40 is above all stored ones, so the search has to go on
    // into the overflow block to meet the damage there.
    int32_t Lookup;
    uint32_t Code;
  };
  // The second entry of the section has its id at 8 and its block number at 12. Setting the
  // overflow block's second id to 32 repeats the first, so ids must strictly ascend. A count of
  // 600 or a capacity of 600 exceeds the 508 that fit.
  const std::vector<TCase> cases = {
      {"section count above 31", [](TMemFile& f) { f.At(0)[kSubHeadersAt + 252] = 32; }, 3, 8961},
      {"section ids out of order", [](TMemFile& f) { PutU32(f.At(0) + kSubHeadersAt + 8, 9); }, 3, 8961},
      {"overflow ids out of order", [=](TMemFile& f) { PutU32(f.At(overflow) + 24 + 8, 32); }, 40, 8962},
      {"overflow behind a section not full", [](TMemFile& f) { f.At(0)[kSubHeadersAt + 252] = 30; }, 3, 8961},
      {"overflow link outside the file", [](TMemFile& f) { PutU32(f.At(0) + kSubHeadersAt + 248, 9999); }, 40, 15409},
      {"child header number outside the file", [](TMemFile& f) { PutU32(f.At(0) + kSubHeadersAt + 12, 9999); }, 2,
       15409},
      {"overflow block of another owner", [=](TMemFile& f) { PutU32(f.At(overflow) + kUsable4k, 7); }, 40, 8962},
      {"overflow block without its signature",
       [=](TMemFile& f) {
         // The owner id is cleared as well, because the reserved one with a data signature would
         // already fail the general block check. This way the directory has to notice the
         // signature itself.
         PutSignature(f.At(overflow), "ZBDH");
         PutU32(f.At(overflow) + kUsable4k, 0);
       },
       40, 8962},
      {"overflow count 0", [=](TMemFile& f) { PutU16(f.At(overflow) + 22, 0); }, 40, 8962},
      {"overflow count above capacity", [=](TMemFile& f) { PutU16(f.At(overflow) + 22, 600); }, 40, 8962},
      {"overflow capacity above the block", [=](TMemFile& f) { PutU16(f.At(overflow) + 20, 600); }, 40, 8962},
      {"overflow chain in a circle", [=](TMemFile& f) { PutU32(f.At(overflow) + 16, overflow); }, 40, 8962},
      {"child header without its signature", [&](TMemFile& f) { PutSignature(f.At(made[2]), "ZBDH"); }, 2, 8961},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TMemFile* damaged = NewFile();
    damaged->Data = file->Data;
    // The damage is done to a copy before it is opened. Opening must still succeed, since the
    // directory is not read until a child header is wanted.
    c.Damage(*damaged);
    TzbReleaseMethod release;
    PzbBlock block0 = nullptr;
    bool readOnly = false;
    ASSERT_EQ(0u, fBufMgr->AddFile(damaged, nullptr, {}, false, release, block0, readOnly));
    if (block0) release(block0);
    TTrans trans(fBufMgr.get());
    // Through the nested table's block access, so that the child header is loaded too.
    EXPECT_EQ(c.Code, ErrorCodeOf([&] {
                // In an intact file this call would make a child header for id 40, so the error
                // also shows that nothing is inserted into a damaged directory.
                std::unique_ptr<TzbBaseFileHeaderAccess> h(NestedAccessOf(damaged, c.Lookup)->HeaderAccess(&trans, true));
              }));
  }
}

}  // namespace
