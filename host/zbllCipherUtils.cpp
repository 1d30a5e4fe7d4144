#include "host/zbllCipherUtils.h"

#include <string.h>

#include <limits>
#include <memory>

#include "foundation/zbllCipher.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

// Plain keys and passwords must not linger in freed memory: a plain buffer
// is wiped when it goes out of scope.
template <class T>
struct TWipeOnExit {
  T& Buffer;
  ~TWipeOnExit() {
    if (!Buffer.empty()) explicit_bzero(Buffer.data(), Buffer.size());
  }
};

[[noreturn]] void RaiseDamaged(const char* aWhat) {
  throw EzbKeyWrapException(zbErr::IncompatibleStream, "Wrapped key is damaged: %s", {std::string(aWhat)});
}

// Leaves room for the value's tag, length and padding within 32 bits.
int32_t CheckedLength(size_t aLen) {
  if (aLen > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1024))
    throw EzbKeyWrapException(zbErr::InvalidParameter, "Data of %d bytes is too long for a wrapped key",
                              {static_cast<int64_t>(aLen)});
  return static_cast<int32_t>(aLen);
}

// An empty password counts as a single space, so that it still keys the
// cipher; both directions must agree on it.
std::string PasswordBytes(std::u16string_view aPassword) {
  return aPassword.empty() ? std::string(" ") : zbUtf16ToUtf8(aPassword);
}

TzbKeyBytes WrappedBytes(const Variant& aWrapped) {
  if (aWrapped.IsEmpty() || aWrapped.IsNull()) return {};
  return aWrapped.AsBytes();
}

TzbKeyBytes NewKey(const TzbCipherClass& aClass, size_t aSize) {
  TzbKeyBytes key(aSize);
  aClass.GenerateRandom(key.data(), key.size());
  return key;
}

}  // namespace

TzbKeyBytes zbWrapBytes(const TzbCipherClass& aClass, const void* aKey, size_t aKeyLen, const void* aData,
                        size_t aDataLen) {
  const uint32_t block = aClass.BlockLength();
  const std::string name = aClass.KeyWrapName();
  if (block == 0 || name.empty())
    throw EzbKeyWrapException(zbErr::NotSupported, "%s is not a key-wrap cipher class", {aClass.ClassName()});

  // The data as one binary value (tag, 32-bit length, bytes), zero-padded
  // to whole blocks.
  const int32_t dataLen = CheckedLength(aDataLen);
  TzbKeyBytes payload((aDataLen + 5 + block - 1) / block * block, 0);
  TWipeOnExit<TzbKeyBytes> wipePayload{payload};
  {
    TzbStaticMemoryStream payloadStream(payload.data(), static_cast<int32_t>(payload.size()));
    TzbWriter writer(payloadStream);
    writer.WriteBinary(aData, dataLen);
    writer.FlushBuffer();
  }

  TzbBytesStream out;
  TzbWriter writer(out);
  writer.WriteAnsiString(name);
  uint8_t salt[zbKeyWrapSaltLength];
  aClass.GenerateRandom(salt, sizeof salt);
  writer.WriteBinary(salt, sizeof salt);

  TzbKeyBytes iv(block), check(block);
  {
    const std::unique_ptr<TzbBaseCipher> cipher = aClass.DeriveKey(aKey, aKeyLen, salt, sizeof salt, name);
    if (!cipher)
      throw EzbKeyWrapException(zbErr::NotSupported, "%s derives no keys", {aClass.ClassName()});
    cipher->EncodeKey(iv.data(), payload.data(), payload.size(), check.data());
  }
  writer.WriteBytes(iv);
  writer.WriteBytes(payload);
  writer.WriteBytes(check);
  writer.FlushBuffer();
  return out.Bytes();
}

TzbKeyBytes zbWrapBytesWithPassword(const TzbCipherClass& aClass, std::u16string_view aPassword,
                                    const TzbKeyBytes& aData) {
  std::string password = PasswordBytes(aPassword);
  TWipeOnExit<std::string> wipe{password};
  return zbWrapBytes(aClass, password.data(), password.size(), aData.data(), aData.size());
}

TzbKeyBytes zbWrapBytesWithKey(const TzbCipherClass& aClass, const TzbKeyBytes& aKey, const TzbKeyBytes& aData) {
  return zbWrapBytes(aClass, aKey.data(), aKey.size(), aData.data(), aData.size());
}

TzbKeyBytes zbWrapStringWithKey(const TzbCipherClass& aClass, const TzbKeyBytes& aKey, std::u16string_view aText) {
  TzbKeyBytes data;
  data.reserve(aText.size() * 2);
  for (const char16_t unit : aText) {
    data.push_back(static_cast<uint8_t>(unit & 0xFF));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  TWipeOnExit<TzbKeyBytes> wipe{data};
  return zbWrapBytesWithKey(aClass, aKey, data);
}

TzbKeyBytes zbNewKeyWithPassword(const TzbCipherClass& aClass, std::u16string_view aPassword, size_t aSize) {
  TzbKeyBytes key = NewKey(aClass, aSize);
  TWipeOnExit<TzbKeyBytes> wipe{key};
  return zbWrapBytesWithPassword(aClass, aPassword, key);
}

TzbKeyBytes zbNewKeyWithKey(const TzbCipherClass& aClass, const TzbKeyBytes& aKey, size_t aSize) {
  TzbKeyBytes key = NewKey(aClass, aSize);
  TWipeOnExit<TzbKeyBytes> wipe{key};
  return zbWrapBytesWithKey(aClass, aKey, key);
}

TzbKeyBytes zbUnwrapBytes(const void* aKey, size_t aKeyLen, const void* aWrapped, size_t aWrappedLen,
                          std::string* aAlgorithm) {
  if (aAlgorithm) aAlgorithm->clear();
  if (aWrapped == nullptr || aWrappedLen == 0) return {};

  // A wrapped key comes from a file; whatever the reader refuses in it is
  // reported as a damaged key, with its code.
  try {
    TzbBytesStream in(aWrapped, CheckedLength(aWrappedLen));
    TzbReader reader(in);
    const std::string name = reader.ReadString();
    if (aAlgorithm) *aAlgorithm = name;
    const TzbCipherClass* cls = TzbBaseCipher::FindKeyWrapClass(name);
    if (cls == nullptr) return {};
    const size_t block = cls->BlockLength();
    if (block == 0) RaiseDamaged("its algorithm has no block length");

    const TzbKeyBytes salt = reader.ReadBytes();
    const std::unique_ptr<TzbBaseCipher> cipher = cls->DeriveKey(aKey, aKeyLen, salt.data(), salt.size(), name);
    if (!cipher) RaiseDamaged("its algorithm derives no keys");
    const TzbKeyBytes iv = reader.ReadBytes();
    TzbKeyBytes payload = reader.ReadBytes();
    TWipeOnExit<TzbKeyBytes> wipePayload{payload};
    const TzbKeyBytes check = reader.ReadBytes();
    if (iv.size() != block || check.size() != block || payload.size() % block != 0)
      RaiseDamaged("the lengths of its values do not fit its algorithm");

    if (!cipher->DecodeKey(iv.data(), payload.data(), payload.size(), check.data())) return {};

    TzbStaticMemoryStream plainStream(payload.data(), static_cast<int32_t>(payload.size()));
    TzbReader plainReader(plainStream);
    return plainReader.ReadBytes();
  } catch (const EStreamError&) {
    RaiseDamaged("its values cannot be read");
  }
}

TzbKeyBytes zbUnwrapWithPassword(std::u16string_view aPassword, const Variant& aWrapped, std::string* aAlgorithm) {
  if (aAlgorithm) aAlgorithm->clear();
  const TzbKeyBytes wrapped = WrappedBytes(aWrapped);
  if (wrapped.empty()) return {};
  std::string password = PasswordBytes(aPassword);
  TWipeOnExit<std::string> wipe{password};
  return zbUnwrapBytes(password.data(), password.size(), wrapped.data(), wrapped.size(), aAlgorithm);
}

TzbKeyBytes zbUnwrapWithKey(const TzbKeyBytes& aKey, const Variant& aWrapped, std::string* aAlgorithm) {
  if (aAlgorithm) aAlgorithm->clear();
  const TzbKeyBytes wrapped = WrappedBytes(aWrapped);
  if (wrapped.empty()) return {};
  return zbUnwrapBytes(aKey.data(), aKey.size(), wrapped.data(), wrapped.size(), aAlgorithm);
}

std::u16string zbUnwrapStringWithKey(const TzbKeyBytes& aKey, const Variant& aWrapped, std::string* aAlgorithm) {
  TzbKeyBytes data = zbUnwrapWithKey(aKey, aWrapped, aAlgorithm);
  TWipeOnExit<TzbKeyBytes> wipe{data};
  if (data.size() % 2 != 0)
    throw EzbKeyWrapException(zbErr::IncompatibleStream, "Wrapped string has an odd length of %d bytes",
                              {static_cast<int64_t>(data.size())});
  std::u16string text(data.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return text;
}
