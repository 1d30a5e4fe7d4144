#pragma once
// Key wrapping: a key (or any short data) enciphered under a key derived
// from a password or from another key, together with a check value, so that
// a password is known to be right when what it wraps unwraps. The security
// monitor stores user keys, admin keys and table passwords this way and never
// a password.
//
// A wrapped key is written with TzbWriter as five values:
//   1  algorithm name   vaString     KeyWrapName of the wrapping class
//   2  salt             vaBinary     16 random bytes
//   3  IV               vaBinary     BlockLength bytes
//   4  payload          vaBinary     a multiple of BlockLength bytes, enciphered
//   5  check value      vaBinary     BlockLength bytes
// The payload before enciphering is the data as one vaBinary value, padded
// with zeros to a multiple of BlockLength. The cipher is keyed by the class's
// DeriveKey(key bytes, salt, algorithm name).
//
// Passwords are used as UTF-8, an empty one as a single space. Strings are
// wrapped as UTF-16LE code units.
//
// Unwrapping gives an empty result, never an exception, for a wrong key, an
// unknown algorithm or an empty input. A wrapped key whose values cannot be
// read or whose lengths do not fit its algorithm raises EzbKeyWrapException
// (15498). No routine keeps state: any number of threads may call them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/zbllException.h"

class TzbCipherClass;
class Variant;

using TzbKeyBytes = std::vector<uint8_t>;

// A wrapped key that does not hold together (lengths, values, tags).
ZB_DECLARE_ENGINE_EXCEPTION(EzbKeyWrapException);

// Length of the random salt of every wrapped key.
inline constexpr size_t zbKeyWrapSaltLength = 16;

TzbKeyBytes zbWrapBytes(const TzbCipherClass& aClass, const void* aKey, size_t aKeyLen, const void* aData,
                        size_t aDataLen);
TzbKeyBytes zbWrapBytesWithPassword(const TzbCipherClass& aClass, std::u16string_view aPassword,
                                    const TzbKeyBytes& aData);
TzbKeyBytes zbWrapBytesWithKey(const TzbCipherClass& aClass, const TzbKeyBytes& aKey, const TzbKeyBytes& aData);
TzbKeyBytes zbWrapStringWithKey(const TzbCipherClass& aClass, const TzbKeyBytes& aKey, std::u16string_view aText);
// A new random key of aSize bytes (a multiple of the class's BlockLength),
// returned wrapped; the plain key is known only to whoever unwraps it.
TzbKeyBytes zbNewKeyWithPassword(const TzbCipherClass& aClass, std::u16string_view aPassword, size_t aSize);
TzbKeyBytes zbNewKeyWithKey(const TzbCipherClass& aClass, const TzbKeyBytes& aKey, size_t aSize);

// The data, or empty (wrong key, damaged data, unknown algorithm, empty
// input). aAlgorithm, when given, receives the name read from the wrapped
// key, also when no class is registered under it.
TzbKeyBytes zbUnwrapBytes(const void* aKey, size_t aKeyLen, const void* aWrapped, size_t aWrappedLen,
                          std::string* aAlgorithm = nullptr);
// aWrapped is a BLOB field's value: empty, null or an empty byte array gives
// an empty result and an empty name.
TzbKeyBytes zbUnwrapWithPassword(std::u16string_view aPassword, const Variant& aWrapped,
                                 std::string* aAlgorithm = nullptr);
TzbKeyBytes zbUnwrapWithKey(const TzbKeyBytes& aKey, const Variant& aWrapped, std::string* aAlgorithm = nullptr);
// An odd number of unwrapped bytes raises EzbKeyWrapException.
std::u16string zbUnwrapStringWithKey(const TzbKeyBytes& aKey, const Variant& aWrapped,
                                     std::string* aAlgorithm = nullptr);
