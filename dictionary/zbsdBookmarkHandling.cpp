/*
 * Builds, checks, compares and unpacks bookmarks, which are flat byte blocks of a fixed header
 * and, for an index with a key engine, a key of that engine's length. MakeBookmark fills in the
 * fields and stamps a checksum over them last. Comparing and unpacking first run CheckBookmark,
 * and only then read the position, key and record number. Methods report failure through a
 * returned code, with 0 for success, and turn exceptions caught from key comparison or unpacking
 * into such a code.
 */
#include "dictionary/zbsdBookmarkHandling.h"

#include <bit>
#include <cstring>
#include <exception>

#include "dictionary/zbsdKeyEngineBase.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "platform/zbVariant.h"

static_assert(std::endian::native == std::endian::little,
              "bookmarks are read and written in place as little-endian");

namespace {

// The checksum occupies bytes 0 to 3. Byte 11 belongs to no field, and the record number fills
// bytes 12 to 19. Bookmarks come back from clients, so moving an offset makes those already handed
// out unreadable.
constexpr size_t kOffIndexID = 4;
constexpr size_t kOffPosition = 8;
constexpr size_t kOffKeyValid = 9;
constexpr size_t kOffDeleted = 10;
constexpr size_t kOffRefNr = 12;
constexpr size_t kOffKeyLen = 20;
constexpr size_t kOffKey = zbBookmarkHeaderSize;
// The checksum covers everything behind itself.
constexpr size_t kHashedHeader = zbBookmarkHeaderSize - kOffIndexID;

// Bookmarks come from clients at any alignment.
template <class T>
T LoadBookmarkField(const uint8_t* aAt) noexcept {
  T v;
  std::memcpy(&v, aAt, sizeof v);
  return v;
}

template <class T>
void StoreBookmarkField(uint8_t* aAt, T aValue) noexcept {
  std::memcpy(aAt, &aValue, sizeof aValue);
}

// For a 10-byte key this hashes the header less its first 4 bytes, plus 10. The caller must
// already have made sure that the buffer holds aKeyLen bytes behind the header.
uint32_t Checksum(const uint8_t* aBookmark, uint32_t aKeyLen) noexcept {
  return zbHashBytes(aBookmark + kOffIndexID, kHashedHeader + aKeyLen);
}

// The byte is cast as it stands; it is known to be in range only after CheckBookmark.
TzbIndexPathPosition BookmarkHandlingPositionOf(const uint8_t* aBookmark) noexcept {
  return static_cast<TzbIndexPathPosition>(aBookmark[kOffPosition]);
}

bool KeyValid(const uint8_t* aBookmark) noexcept { return aBookmark[kOffKeyValid] == 1; }

bool OnIndex(TzbIndexPathPosition aPosition) noexcept {
  return aPosition == ippOnCrackBefore || aPosition == ippOnCrackAfter || aPosition == ippOnKey;
}

// Same key and record: crack-before, then on-key, then crack-after.
int8_t CompareOnIndexPositions(TzbIndexPathPosition a1, TzbIndexPathPosition a2) noexcept {
  // Any position other than the first two ranks last, so callers test with OnIndex beforehand.
  auto rank = [](TzbIndexPathPosition p) {
    return p == ippOnCrackBefore ? 0 : p == ippOnKey ? 1 : 2;
  };
  return zbCompareInt64(rank(a1), rank(a2));
}

}  // namespace

// The key engine is kept as a plain pointer and not owned, so it must outlive the handler. Null
// means an index without keys, whose bookmarks are the header alone.
TzbBookmarkHandler::TzbBookmarkHandler(int32_t aIndexID, const TzbBaseKeyEngine* aKeyEngine) noexcept
    : bmhIndexID(aIndexID), bmhKeyEngine(aKeyEngine) {}

uint32_t TzbBookmarkHandler::BookmarkSize() const noexcept {
  return zbBookmarkHeaderSize + (bmhKeyEngine ? bmhKeyEngine->KeyLength() : 0u);
}

uint32_t TzbBookmarkHandler::MakeBookmark(void* aBookmark, uint32_t aSize, TzbIndexPathPosition aPosition,
                                          bool aKeyValid, bool aDeleted, int64_t aRefNr,
                                          const uint8_t* aKey) const noexcept {
  // A missing key is an error only when it would be copied, that is with an engine and aKeyValid
  // set.
  if (!aBookmark || aSize < BookmarkSize() || (aKeyValid && bmhKeyEngine && !aKey))
    return zbErr::InvalidParameter;
  auto* b = static_cast<uint8_t*>(aBookmark);
  const uint32_t keyLen = BookmarkSize() - zbBookmarkHeaderSize;
  // Clears byte 11 and any other header byte not written below; they are part of the checksum,
  // which would otherwise depend on what the buffer held before.
  std::memset(b, 0, zbBookmarkHeaderSize);
  StoreBookmarkField<int32_t>(b + kOffIndexID, bmhIndexID);
  b[kOffPosition] = static_cast<uint8_t>(aPosition);
  b[kOffKeyValid] = aKeyValid ? 1 : 0;
  b[kOffDeleted] = aDeleted ? 1 : 0;
  StoreBookmarkField<int64_t>(b + kOffRefNr, aRefNr);
  // The full key length is stored even when the key is not valid, since CheckBookmark expects
  // exactly this length.
  StoreBookmarkField<int32_t>(b + kOffKeyLen, static_cast<int32_t>(keyLen));
  if (bmhKeyEngine) {
    if (aKeyValid)
      bmhKeyEngine->CopyKey(aKey, b + kOffKey);
    else
      bmhKeyEngine->ClearKey(b + kOffKey);
  }
  // Must stay the last write, because it covers everything stored above.
  StoreBookmarkField<uint32_t>(b, Checksum(b, keyLen));
  return 0;
}

// Moves a bookmark to another index id without needing a handler for it. The key length therefore
// comes from the bookmark itself and has to be bounded before it is used.
uint32_t TzbBookmarkHandler::RestampBookmark(void* aBookmark, uint32_t aSize, int32_t aIndexID) noexcept {
  if (!aBookmark || aSize < zbBookmarkHeaderSize) return zbErr::BookmarksDoNotMatch;
  auto* b = static_cast<uint8_t*>(aBookmark);
  const int32_t keyLen = LoadBookmarkField<int32_t>(b + kOffKeyLen);
  // The negative test comes before the cast, which would turn -1 into a huge length. The
  // subtraction cannot wrap, as aSize was found to cover the header.
  if (keyLen < 0 || static_cast<uint32_t>(keyLen) > aSize - zbBookmarkHeaderSize) return zbErr::BookmarksDoNotMatch;
  StoreBookmarkField<int32_t>(b + kOffIndexID, aIndexID);
  StoreBookmarkField<uint32_t>(b, Checksum(b, static_cast<uint32_t>(keyLen)));
  return 0;
}

uint32_t TzbBookmarkHandler::CheckBookmark(const void* aBookmark, uint32_t aSize) const noexcept {
  const auto* b = static_cast<const uint8_t*>(aBookmark);
  // The expected length comes from the key engine, not from the bookmark, so the size test below
  // bounds the later reads. A larger buffer is accepted.
  const uint32_t keyLen = BookmarkSize() - zbBookmarkHeaderSize;
  if (!b || aSize < zbBookmarkHeaderSize + keyLen) return zbErr::BookmarksDoNotMatch;
  if (LoadBookmarkField<int32_t>(b + kOffIndexID) != bmhIndexID) return zbErr::BookmarksDoNotMatch;
  if (LoadBookmarkField<int32_t>(b + kOffKeyLen) != static_cast<int32_t>(keyLen)) return zbErr::BookmarksDoNotMatch;
  // A forged position would otherwise reach the index path that restores it.
  if (b[kOffPosition] > ippEof) return zbErr::BookmarksDoNotMatch;
  // So do flags other than 0 and 1 (the checksum proves nothing: anyone can compute it).
  if (b[kOffKeyValid] > 1 || b[kOffDeleted] > 1) return zbErr::BookmarksDoNotMatch;
  if (LoadBookmarkField<uint32_t>(b) != Checksum(b, keyLen)) return zbErr::BookmarksDoNotMatch;
  return 0;
}

// Orders by position for the two ends, and otherwise by key, then record number, then position
// around the record. aCompResult is written only when 0 is returned.
uint32_t TzbBookmarkHandler::CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                              int8_t& aCompResult) const noexcept {
  if (const uint32_t code = CheckBookmark(aBookmark1, aSize)) return code;
  if (const uint32_t code = CheckBookmark(aBookmark2, aSize)) return code;
  const auto* b1 = static_cast<const uint8_t*>(aBookmark1);
  const auto* b2 = static_cast<const uint8_t*>(aBookmark2);
  const TzbIndexPathPosition p1 = BookmarkHandlingPositionOf(b1);
  const TzbIndexPathPosition p2 = BookmarkHandlingPositionOf(b2);

  switch (p1) {
    case ippUnknown:
      return zbErr::BookmarksDoNotMatch;
    case ippBof:
      aCompResult = p2 == ippBof ? 0 : -1;
      return 0;
    case ippEof:
      aCompResult = p2 == ippEof ? 0 : 1;
      return 0;
    default:
      break;
  }
  switch (p2) {
    case ippUnknown:
      return zbErr::BookmarksDoNotMatch;
    case ippBof:
      // The first bookmark cannot be at either end here, as the switch above has returned for
      // those, so equality is ruled out.
      aCompResult = 1;
      return 0;
    case ippEof:
      aCompResult = -1;
      return 0;
    default:
      break;
  }
  if (!OnIndex(p1) || !OnIndex(p2)) return zbErr::BookmarksDoNotMatch;

  int8_t result = 0;
  if (bmhKeyEngine) {
    // Without a key engine the flag is not looked at, and the record number decides.
    if (!KeyValid(b1) || !KeyValid(b2)) return zbErr::BookmarksDoNotMatch;
    try {
      result = bmhKeyEngine->CompareKey(b1 + kOffKey, b2 + kOffKey, 0, 0);
    } catch (...) {
      return zbConvertCurrentException();
    }
  }
  // Equal keys are told apart by record: with the same key, record 7 sorts before record 9.
  if (result == 0) result = zbCompareInt64(LoadBookmarkField<int64_t>(b1 + kOffRefNr), LoadBookmarkField<int64_t>(b2 + kOffRefNr));
  if (result == 0) result = CompareOnIndexPositions(p1, p2);
  aCompResult = result;
  return 0;
}

uint32_t TzbBookmarkHandler::BookmarkAsValues(const void* aBookmark, uint32_t aSize,
                                              std::vector<Variant>& aValues) const noexcept {
  // Cleared before the check, so that a refused bookmark leaves no values of an earlier call
  // behind.
  aValues.clear();
  if (const uint32_t code = CheckBookmark(aBookmark, aSize)) return code;
  const auto* b = static_cast<const uint8_t*>(aBookmark);
  try {
    switch (BookmarkHandlingPositionOf(b)) {
      case ippUnknown:
        return zbErr::BookmarksDoNotMatch;
      case ippBof:
      case ippEof:
        // Either end of the index has no key to show and gives a single Null.
        aValues.push_back(Variant::Null());
        return 0;
      default:
        break;
    }
    if (!bmhKeyEngine) {
      // Without a key engine the record number is the only value.
      aValues.emplace_back(LoadBookmarkField<int64_t>(b + kOffRefNr));
      return 0;
    }
    if (!KeyValid(b)) return zbErr::BookmarksDoNotMatch;
    aValues = bmhKeyEngine->KeyAsValues(b + kOffKey);
    return 0;
  } catch (...) {
    // Drops whatever was stored before the exception, so that an error code comes with an empty
    // list.
    aValues.clear();
    return zbConvertCurrentException();
  }
}

// One value is returned plain, several as a variant array; on an error the result stays
// Unassigned.
uint32_t TzbBookmarkHandler::BookmarkAsVariant(const void* aBookmark, uint32_t aSize,
                                               Variant& aVariant) const noexcept {
  aVariant = Variant::Unassigned();
  std::vector<Variant> values;
  if (const uint32_t code = BookmarkAsValues(aBookmark, aSize, values)) return code;
  if (values.size() > 1)
    aVariant = VarArrayOf(std::move(values));
  else if (!values.empty())
    aVariant = std::move(values.front());
  return 0;
}

// One handler shared by all callers, created on the first call. It has index id -1 and no key
// engine, so its bookmarks are the bare header, and CheckBookmark refuses bookmarks stamped for
// any other index.
TzbBookmarkHandler& zbSequentialBookmarkHandler() noexcept {
  static TzbBookmarkHandler sHandler(-1, nullptr);
  return sHandler;
}
