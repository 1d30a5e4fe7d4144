#pragma once
// Locale-aware comparison of UTF-16 text by a Windows locale identifier and
// the CompareString flags that locale descriptors store. Everything that
// orders text by locale (wide-string comparers, key-field and token-key
// engines) goes through this one mapping, so that stored keys keep one order.
//
// How the flags map onto ICU:
//   NORM_IGNORECASE, NORM_IGNOREWIDTH,   ICU's tertiary level holds case,
//   NORM_IGNOREKANATYPE                  width and kana type together, so
//                                        each is ignored on its own by
//                                        mapping both texts first with
//                                        zbWideLCMapString: to lower case,
//                                        to full width, to hiragana
//   NORM_IGNORENONSPACE                  both texts lose their nonspacing
//                                        marks (zbWideLCMapString with the
//                                        same flag)
//   NORM_IGNORESYMBOLS                   spaces, punctuation, symbols and
//                                        currency signs are ignorable
//                                        (alternate shifted up to currency,
//                                        tertiary strength)
//   SORT_STRINGSORT                      punctuation weighs like any
//                                        character (non-ignorable); without
//                                        it (word sort) spaces and
//                                        punctuation only break ties
//                                        (shifted up to punctuation,
//                                        quaternary strength)
// The collator always normalises, so canonically equivalent texts are equal.
// Any other flag is refused with 12289 naming it.
//
// A sort key is the text's weights as bytes under the same mapping: two keys
// compared byte by byte (unsigned, a proper prefix first) order as Compare
// orders their texts, and texts that compare equal have equal keys. Hashes
// of text that must agree with the collation are taken over the key.

#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/zbllWideString.h"

// CompareString flags; the NORM_ ones come from foundation/zbllWideString.h.
inline constexpr uint32_t SORT_STRINGSORT = 0x00001000;

// The comparison flags the mapping honours.
extern const uint32_t zbCollationFlags;

// Raises 12289 naming the first flag of aFlags that is not honoured.
void zbCheckCollationFlags(uint32_t aFlags);

class TzbCollation {
 public:
  // aLocale is an LCID: 0 and the user and system default identifiers stand
  // for the calling thread's locale, $7F for the invariant (root) order.
  // Refuses flags as zbCheckCollationFlags does.
  TzbCollation(uint32_t aLocale, uint32_t aFlags);
  ~TzbCollation();
  TzbCollation(const TzbCollation&) = delete;
  TzbCollation& operator=(const TzbCollation&) = delete;

  uint32_t Locale() const noexcept { return cLocale; }
  uint32_t Flags() const noexcept { return cFlags; }
  // False for a locale ICU does not know: such a collation orders texts by
  // their code units' bytes in memory order, then by length, so that it still
  // gives a total order.
  bool Known() const noexcept { return cCollator != nullptr; }

  // -1, 0, 1. Safe to call from several threads at once.
  int8_t Compare(std::u16string_view a, std::u16string_view b) const;
  // The sort key of aText. It holds no zero byte, so its c_str() is the
  // zero-terminated key. Safe to call from several threads at once.
  std::string SortKey(std::u16string_view aText) const;

 private:
  uint32_t cLocale;
  uint32_t cFlags;
  struct TzbCollator;  // the ICU collator
  std::unique_ptr<TzbCollator> cCollator;
};

// The process's one collation for a locale and flags, built on first use and
// kept until the process ends: for callers that compare or hash text under
// locales that change from call to call (SQL values carry their locale), and
// cannot afford to build a collator each time. The default identifiers stand
// for the calling thread's locale at the time of the call. Refuses flags as
// zbCheckCollationFlags does. Safe to call from several threads at once.
const TzbCollation& zbSharedCollation(uint32_t aLocale, uint32_t aFlags);
