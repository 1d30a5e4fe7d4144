#pragma once
// Bookmarks: opaque byte strings a cursor hands out for a position on one
// index and accepts back to return there or to compare two positions. The
// same handlers run on server and client, so bookmarks are checked on both
// sides of the wire. Layout (integers little-endian, K the key length of the
// index's key engine, 0 without one):
//
//   offset  width  content
//   0       4      checksum: zbHashBytes of the 20 + K bytes from offset 4
//   4       4      index ID, signed; -1 for a position without an index
//   8       1      position (TzbIndexPathPosition ordinal)
//   9       1      key valid: 1 when the key bytes hold the position's key
//   10      1      deleted: 1 when the record at the position was deleted
//   11      1      zero
//   12      8      record reference, signed
//   20      4      key length K, signed
//   24      K      the key in the key engine's format; a cleared key when
//                  key valid is 0
//
// Invariants a handler enforces on every bookmark it is given: the buffer
// holds at least 24 + K bytes (more is accepted), the index ID is the
// handler's, the stored key length is K, the position is a known ordinal, both flags are 0 or 1 and
// the checksum matches. Anything else is 10021, returned, never raised.
//
// Handlers are read-only after creation (SetIndexID aside) and may be used by
// any number of threads at once.

#include <cstdint>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbllMemoryManager.h"

class TzbBaseKeyEngine;
class Variant;

inline constexpr uint32_t zbBookmarkHeaderSize = 24;

class TzbBookmarkHandler : public TzbObject {
  ZB_CLASS(TzbBookmarkHandler, TzbObject)

 public:
  // aKeyEngine is not owned and must outlive the handler; nil for positions
  // that belong to no index.
  TzbBookmarkHandler(int32_t aIndexID, const TzbBaseKeyEngine* aKeyEngine) noexcept;

  int32_t IndexID() const noexcept { return bmhIndexID; }
  // For an indices engine renumbering its indices after one was removed; the
  // caller holds the table exclusively, so no check runs meanwhile.
  void SetIndexID(int32_t aIndexID) noexcept { bmhIndexID = aIndexID; }
  const TzbBaseKeyEngine* KeyEngine() const noexcept { return bmhKeyEngine; }
  // 24 + the key engine's key length; 24 without a key engine.
  uint32_t BookmarkSize() const noexcept;

  // Writes a bookmark of this handler's index into the first BookmarkSize()
  // bytes of aBookmark: aKey is copied when aKeyValid, otherwise the key area
  // holds a cleared key. 9986 when aBookmark is nil, aSize is below
  // BookmarkSize() or aKeyValid comes without a key; else 0.
  uint32_t MakeBookmark(void* aBookmark, uint32_t aSize, TzbIndexPathPosition aPosition,
                        bool aKeyValid, bool aDeleted, int64_t aRefNr,
                        const uint8_t* aKey) const noexcept;
  // Gives a checked bookmark another index ID and a new checksum, for a
  // cursor that presents an index under another number. 10021 when the
  // bookmark's own stored key length does not fit aSize; else 0.
  static uint32_t RestampBookmark(void* aBookmark, uint32_t aSize, int32_t aIndexID) noexcept;

  // 0 when aBookmark is one of this handler's, else 10021.
  uint32_t CheckBookmark(const void* aBookmark, uint32_t aSize) const noexcept;
  // aCompResult -1, 0 or 1 as the first position lies before, at or after the
  // second; for the same key and record, crack-before < on-key < crack-after.
  // 10021 when a check fails or the positions cannot be compared; any other
  // code comes from the key engine.
  uint32_t CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                            int8_t& aCompResult) const noexcept;
  // The position as one value: Null at the beginning or end, the record
  // reference without a key engine, else the key's value: for a key of
  // several fields an array of Variants from 0, one element per key field in
  // key order (Null for a null field).
  uint32_t BookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) const noexcept;
  // The same values as BookmarkAsVariant, one per key field.
  uint32_t BookmarkAsValues(const void* aBookmark, uint32_t aSize,
                            std::vector<Variant>& aValues) const noexcept;

 private:
  int32_t bmhIndexID;
  const TzbBaseKeyEngine* bmhKeyEngine;  // not owned
};

// Index -1, no key engine: positions of sequential access, on index paths
// without an index and client cursors without a current index.
TzbBookmarkHandler& zbSequentialBookmarkHandler() noexcept;
