#pragma once
// Versions, the per-thread peer version, and the small types shared by many
// subsystems.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zbInterface.h"

class TObject;
class Variant;

// Engine version: major * 10000 + a four-digit minor part (41201 = 4.1201).
inline constexpr int32_t zbVersionNumber = 41201;
// Stamped on the additional files a table creates beyond its main file.
inline constexpr int32_t zbAdditionalFileVersion = 30000;

// A peer or stream whose version is below a threshold gets the older form.
namespace zbVersionThresholds {
inline constexpr int32_t DataDictionary = 20000;
inline constexpr int32_t IndexDescriptor = 20400;
inline constexpr int32_t FullTextTokenKey = 20700;
inline constexpr int32_t SecuredProxy = 30000;
inline constexpr int32_t SimpleExpressionFilter = 30001;
inline constexpr int32_t ExtendedRecordCount = 30200;
inline constexpr int32_t TaskStatus = 30500;
inline constexpr int32_t Locale = 30900;
inline constexpr int32_t ErrorMarkers = 41200;
}  // namespace zbVersionThresholds

// The calling thread's peer version, or zbVersionNumber when none is set.
int32_t zbGetThreadPeerVersion() noexcept;
// The smaller of zbGetThreadPeerVersion and zbVersionNumber: the form writers use.
int32_t zbGetPeerVersion() noexcept;
// Sets the calling thread's peer version; 0 clears it.
void zbSetThreadPeerVersion(int32_t aVersion) noexcept;

// Sets the thread's peer version for a scope and clears it (0) on leaving,
// also by an exception: what a transport does around one request.
class TzbPeerVersionScope {
 public:
  explicit TzbPeerVersionScope(int32_t aVersion) noexcept { zbSetThreadPeerVersion(aVersion); }
  ~TzbPeerVersionScope() { zbSetThreadPeerVersion(0); }
  TzbPeerVersionScope(const TzbPeerVersionScope&) = delete;
  TzbPeerVersionScope& operator=(const TzbPeerVersionScope&) = delete;
};

using TzbBaseID = uint32_t;
using TzbSessionID = uint32_t;
using TzbMsgID = uint32_t;
using TzbTransportID = uint32_t;
using TzbThreadPriority = int32_t;  // -15..15, carried in message headers

enum TzbBlockSizeAll : uint8_t { zbbs4k, zbbs8k, zbbs16k, zbbs32k, zbbs64k, zbbs4M };
using TzbBlockSize = TzbBlockSizeAll;  // the subrange zbbs4k..zbbs64k
inline constexpr TzbBlockSizeAll zbbsFirst = zbbs4k;
inline constexpr TzbBlockSizeAll zbbsLast = zbbs4M;
inline constexpr TzbBlockSize zbbsLastPage = zbbs64k;
// Bytes in a block of each size class.
inline constexpr uint32_t zbBlockSizeBytes[6] = {4096, 8192, 16384, 32768, 65536, 4194304};

enum TzbNetMsgDataType : uint8_t { nmdByteArray, nmdStream, nmdStreamLeavePosition };

// Counted UTF-16 code units without terminator.
using TzbWideString = std::u16string;
using TzbUnicodeStrings = std::vector<std::string>;
using TzbDynIntegerArray = std::vector<int32_t>;
using TzbDynDoubleArray = std::vector<double>;
using TzbDynPointerArray = std::vector<void*>;
using TzbDynObjectArray = std::vector<TObject*>;
using TzbByteArray = uint8_t[1];
using PzbByteArray = uint8_t*;

// A session notifier's identifier, laid out like a GUID.
struct TzbNotifierID {
  uint8_t Bytes[16];
};

// --- Exception data (foundation/zbllExceptionData.h) -------------------------
//
// A small tree of named, typed values that objects fill in to describe
// themselves; it travels Base64-encoded inside error texts. Values are
// reference counted; a child knows its parent only by a plain pointer, so a
// child must not outlive its root.

class IzbExceptionDataContainer;

// Kinds of values, as they are written in the encoded tree.
inline constexpr uint8_t zbedkString = 0;
inline constexpr uint8_t zbedkInteger = 1;
inline constexpr uint8_t zbedkBoolean = 2;
inline constexpr uint8_t zbedkFloat = 3;
inline constexpr uint8_t zbedkVariant = 4;
inline constexpr uint8_t zbedkContainer = 5;

class IzbExceptionDataValue : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{2C81CA38-EAE1-49EE-8EDD-56BB2BAA8B28}"};

  virtual std::string GetName() = 0;
  virtual uint8_t GetKind() = 0;
  // Scalars answer every accessor, converting through their Variant; a
  // container answers none of them, a scalar not AsContainer (error 12289).
  virtual std::string AsString() = 0;
  virtual int64_t AsInteger() = 0;
  virtual bool AsBoolean() = 0;
  virtual double AsFloat() = 0;
  virtual Variant AsVariant() = 0;
  virtual TzbIntf<IzbExceptionDataContainer> AsContainer() = 0;
  // The Base64 form of this value as the root of a tree, for a peer of aVersion.
  virtual std::string AsEncodedString(int32_t aVersion) = 0;
  // The readable listing: one line per value, CR LF after each.
  virtual std::string ToString() = 0;

 protected:
  ~IzbExceptionDataValue() = default;
};

class IzbExceptionDataContainer : public virtual IzbExceptionDataValue {
 public:
  static constexpr TGUID IID{"{7C976C71-8844-4615-BD4C-BF15E7E87527}"};

  virtual void AddString(const std::string& aName, const std::string& aValue) = 0;
  virtual void AddInteger(const std::string& aName, int64_t aValue) = 0;
  virtual void AddBoolean(const std::string& aName, bool aValue) = 0;
  virtual void AddFloat(const std::string& aName, double aValue) = 0;
  // Describes aObject under aName: an IzbExceptionData object describes
  // itself into a child container, a string list gives its lines, any other
  // object its ToString(); nil adds nothing. Objects already described
  // further up, or excluded there, are named instead of described.
  virtual void AddObject(const std::string& aName, TObject* aObject, uint8_t aDetail) = 0;
  virtual void AddVariant(const std::string& aName, const Variant& aValue) = 0;
  // Stored as an integer value (the address).
  virtual void AddPointer(const std::string& aName, const void* aValue) = 0;
  virtual TzbIntf<IzbExceptionDataContainer> AddContainer(const std::string& aName) = 0;
  virtual int32_t GetCount() = 0;
  // ERangeError outside 0..GetCount()-1.
  virtual TzbIntf<IzbExceptionDataValue> GetValue(int32_t aIndex) = 0;

 protected:
  ~IzbExceptionDataContainer() = default;
};

// Implemented by objects that can describe themselves into exception data;
// AddObject finds it on any TObject that also derives from it.
class IzbExceptionData {
 public:
  virtual void FillExceptionData(IzbExceptionDataContainer* aContainer, uint8_t aDetail) = 0;

 protected:
  ~IzbExceptionData() = default;
};
