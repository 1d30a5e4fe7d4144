#pragma once
// Versions, the per-thread peer version, and the small types shared by many
// subsystems.

#include <cstdint>
#include <string>
#include <vector>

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
using TzbByteArray = uint8_t[1];
using PzbByteArray = uint8_t*;

// A session notifier's identifier, laid out like a GUID.
struct TzbNotifierID {
  uint8_t Bytes[16];
};
