#pragma once
// Variants through the value writer and reader: the 16-bit type word as an
// integer, then the value by its kind: texts as texts, interfaces through
// the writer's and reader's interface marshalling (nil as the nil marker),
// the other scalar kinds as a binary of their raw bytes, a reference to a
// variant as that variant in full, and arrays as their type word, dimension
// count, lower and upper bounds, then either one block of raw elements or
// every element as a variant, last dimension fastest.
//
// Each routine answers RPC_E_INVALID_PARAMETER for a value that cannot be
// transferred; what was already written stays written. The reader's own
// errors (tags it does not expect) are raised as EReadError.
//
// Reading is bounded by what the reader has left (IzbReaderLimit): a count,
// bound or byte count that the remaining bytes cannot hold is refused before
// anything is sized by it, and so is nesting deeper than
// zbVariantMaxNesting.

#include <cstdint>

#include "platform/zbVariant.h"
#include "remoting/zbrbTypes.h"

inline constexpr int zbVariantMaxDimensions = 64;
inline constexpr int zbVariantMaxNesting = 64;

// Flags of a received variant.
inline constexpr uint8_t zbVariantSentByReference = 0x01;  // bit 0
inline constexpr uint8_t zbVariantReferredToVariant = 0x02;  // bit 1

HRESULT zbWriteVariant(const Variant& aVariant, IzbWriter& aWriter);
// aVariant and aFlags are cleared first. A value sent by reference arrives
// as a value, with the flags saying how it was sent.
HRESULT zbReadVariant(uint8_t& aFlags, Variant& aVariant, IzbReader& aReader);

// Stores a received value into a caller's argument, through the argument's
// reference when it is passed by reference: an array, Empty, Null or an
// interface replaces the argument; a text goes into a text argument (a
// referenced one through its reference), converted to that argument's kind;
// a reference to a variant is followed; other values replace an Empty or
// plain argument and are written through a reference converted to the
// referenced kind, so that the caller's storage is never overrun.
void zbAssignVariant(const Variant& aSource, Variant& aTarget);

// The address a by-reference variant is to hold to refer to aVariant's
// value: nil for Empty and Null, aVariant itself for a variant, else where
// the value is kept (Variant::ValueAddress; nil for kinds the Variant keeps
// wider than their raw form, which cannot be referred to in place).
void* zbVariantDataAddress(Variant& aVariant) noexcept;

// The element types of arrays kept and sent as one block of raw values.
bool zbVariantIsFlatElement(TzbVarType aType) noexcept;
