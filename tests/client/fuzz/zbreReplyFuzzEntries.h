#pragma once
// The entry through which the fuzzer and the seeded test run feed replies to
// the remote session, transaction context and database: the first byte
// picks an operation that reads a reply, the second how the reply comes
// (bit 7: the body is a combined reply for the session's queue to split;
// bit 5: the body is the first part of a combined reply under the request's
// own id; bit 6: with an error code, past which no reader may read), the
// rest is the reply body.
// None may crash, read outside the body, allocate more than the body can
// account for, or fail other than with a result code or one of the coded
// errors a malformed reply raises (stream, reader and protocol errors).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "platform/zbStringList.h"
#include "tests/client/zbreTestMakers.h"
#include "tests/client/zbreTestTransport.h"
#include "tests/client/zbreTestValues.h"

#if defined(ZB_ADDRESS_SANITIZER)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*aMalloc)(const volatile void*, size_t),
                                                         void (*aFree)(const volatile void*));
#endif

namespace zbreFuzz {

using zbreTest::Bytes;

// What a reply may cost beyond its own size: stream and list growth, a
// reader's buffer, a dictionary's fixed parts. A size read from the reply
// and believed shows far above this.
inline constexpr size_t kAllocationSlack = 256 * 1024;

// The largest single allocation while armed (address-sanitizer builds only).
struct TAllocationWatch {
  static inline std::atomic<bool> Armed{false};
  static inline std::atomic<size_t> Largest{0};
  static void OnMalloc(const volatile void*, size_t aSize) {
    if (!Armed.load(std::memory_order_relaxed)) return;
    size_t seen = Largest.load(std::memory_order_relaxed);
    while (aSize > seen && !Largest.compare_exchange_weak(seen, aSize)) {
    }
  }
  static void OnFree(const volatile void*) {}
  static void Install() {
#if defined(ZB_ADDRESS_SANITIZER)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    (void)installed;
#endif
  }
};

[[noreturn]] inline void Fail(const char* aWhat, unsigned aOperation, size_t aDetail) {
  std::fprintf(stderr, "reply fuzz check failed for operation %u: %s (%zu)\n", aOperation, aWhat, aDetail);
  std::abort();
}

class TWorld : public zbreTest::TRemoteFixture {
 public:
  TWorld() {
    TAllocationWatch::Install();
    Session = Open();
    Transport.Then({{0, 0, zbreTest::U32(9)}});
    Session->TransContextCreate(Context, 10);
    Transport.Then({{0, 0, Tagged(false, 0x21)}});
    Session->DatabaseOpen(Database, "Name", "Data", Context, omReadWrite, smShared, 10);
    if (!Session || !Context || !Database) Fail("set-up", 0, 0);
    Params.resize(3);
    Params[0].piParamName = "In";
    Params[0].piParamType = zbptInput;
    Params[0].piDataType = zbtInt32;
    Params[0].piData = {1, 2, 3, 4};
    Params[1].piParamName = "Out";
    Params[1].piParamType = zbptOutput;
    Params[1].piDataType = zbtInt32;
    Params[2].piParamName = "Both";
    Params[2].piParamType = zbptInputOutput;
    Params[2].piDataType = zbtShortString;
    Operations = MakeOperations();
  }
  ~TWorld() {
    delete Database;
    delete Context;
  }

  static Bytes Tagged(bool aOwnContext, int32_t aID) {
    TzbMemoryStream stream;
    {
      TzbWriter writer(stream);
      writer.WriteBoolean(aOwnContext);
      writer.WriteInteger(aID);
    }
    const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
    return Bytes(bytes, bytes + stream.Size());
  }

  // Each operation frees what it made.
  std::vector<std::function<uint32_t()>> MakeOperations() {
    auto* s = Session;
    auto* c = Context;
    auto* d = Database;
    auto freeTask = [](uint32_t aResult, TzbAbstractTaskInfo* aTask) {
      delete aTask;
      return aResult;
    };
    return {
        [=, this] {
          Engine.SetCacheAliases(true);
          s->InvalidateAliasCache();
          std::vector<std::unique_ptr<TzbAliasDescriptor>> list;
          const uint32_t result = s->AliasGetList(list);
          // From the cache now, when the list was read.
          std::string path;
          if (result == 0) s->AliasGetPath("Data", path);
          Engine.SetCacheAliases(false);
          return result;
        },
        [=] {
          std::vector<std::unique_ptr<TzbAliasDescriptor>> list;
          return s->AliasGetList(list);
        },
        [=] {
          std::string path;
          return s->AliasGetPath("Data", path);
        },
        [=] {
          std::string value;
          return s->OptionGet("A", value);
        },
        [=] {
          std::string value;
          return s->OptionGetEffective("A", value);
        },
        [=] {
          TStringList list;
          return s->OptionList(list);
        },
        [=] {
          TStringList list;
          return s->OptionListEffective(list);
        },
        [=] {
          TzbAbstractDatabase* database = nullptr;
          const uint32_t result = s->DatabaseOpen(database, "Path", "/p", nullptr, omReadWrite, smShared, 10);
          delete database;
          return result;
        },
        [=] {
          TzbAbstractDatabase* database = nullptr;
          const uint32_t result = s->DatabaseOpen(database, "Name", "Data", c, omReadWrite, smShared, 10);
          delete database;
          return result;
        },
        [=] {
          TzbAbstractTransContext* context = nullptr;
          const uint32_t result = s->TransContextCreate(context, 10);
          delete context;
          return result;
        },
        [=] {
          TStringList list;
          return s->GetRegisteredClassList(setBlobEngines, list);
        },
        [=] {
          int32_t level = 0;
          return c->TransactionGetLevel(level);
        },
        [=] {
          std::string value;
          return c->OptionGet("A", value);
        },
        [=] {
          TStringList list;
          return c->OptionListEffective(list);
        },
        [=] {
          std::string value;
          return d->OptionGetEffective("A", value);
        },
        [=] {
          TStringList list;
          return d->OptionList(list);
        },
        [=] {
          bool exists = false;
          return d->TableExists("T", "", exists, false);
        },
        [=] {
          TzbDataDictionary dictionary;
          return d->TableGetDictionary("T", "", &dictionary);
        },
        [=] {
          TStringList list;
          return d->TableGetList(list);
        },
        [=] {
          TStringList list;
          return d->GetChangedTables(list);
        },
        [=] {
          uint32_t value = 0;
          return d->TableAutoIncGet("T", "", value);
        },
        [=] {
          TzbAbstractCursor* cursor = nullptr;
          return d->CursorOpen(cursor, "T", "", omReadWrite, smShared, 10, false);
        },
        [=] {
          TzbAbstractStatement* statement = nullptr;
          return d->StatementAlloc(statement, 10);
        },
        [=, this] {
          TzbSqlParamList params = Params;
          TzbMemoryStream prepare, setParams, exec, getParams;
          TzbAbstractCursor* cursor = nullptr;
          TzbStatementExecDirectPhase phase = sedAlloc;
          return d->StatementExecDirect(10, stQuery, u"Q", &prepare, &params, &setParams, cursor, omReadOnly, &exec,
                                        &getParams, phase);
        },
        [=] {
          TzbMemoryStream exec;
          TzbAbstractCursor* cursor = nullptr;
          TzbStatementExecDirectPhase phase = sedAlloc;
          return d->StatementExecDirect(10, stQuery, u"Q", nullptr, nullptr, nullptr, cursor, omReadOnly, &exec,
                                        nullptr, phase);
        },
        [=] {
          int64_t space = 0;
          return d->GetFreespace(space);
        },
        [=] {
          std::string path;
          return d->GetPath(path);
        },
        [=] {
          TzbAbstractTaskInfo* task = nullptr;
          return freeTask(d->TablePack("T", "", task), task);
        },
        [=] {
          TzbAbstractTaskInfo* task = nullptr;
          return freeTask(d->TableVerifyChecksum("T", "", false, false, task), task);
        },
    };
  }

  zbreTest::TFakeMakers Makers;
  TzbAbstractTransContext* Context = nullptr;
  TzbAbstractDatabase* Database = nullptr;
  TzbSqlParamList Params;
  std::vector<std::function<uint32_t()>> Operations;
};

inline TWorld& World() {
  static TWorld world;
  return world;
}

// The errors a malformed reply may raise: each carries a code.
inline bool IsCodedError(std::exception_ptr aError) {
  try {
    std::rethrow_exception(aError);
  } catch (const EAssertionFailed&) {
    return true;
  } catch (const EStreamError&) {
    return true;
  } catch (const EzbBaseException&) {
    return zbConvertException(aError) != 0;
  } catch (...) {
    return false;
  }
}

inline void Reply(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return;
  TWorld& world = World();
  const unsigned operation = aData[0] % world.Operations.size();
  const uint8_t how = aData[1];
  // An exact copy, so that a read past the body is a read past a block.
  Bytes body(aData + 2, aData + aSize);
  zbreTest::TReply reply;
  reply.MsgID = (how & 0x80) ? nmCombinedReply : 0;
  reply.ErrorCode = (how & 0x40) ? 10024 : 0;
  reply.Data = std::move(body);
  reply.Wrapped = (how & 0xA0) == 0x20;
  world.Transport.Sent.clear();
  world.Transport.Script.clear();
  world.Transport.Then({reply});
  TAllocationWatch::Largest.store(0);
  TAllocationWatch::Armed.store(true);
  try {
    world.Operations[operation]();
  } catch (...) {
    TAllocationWatch::Armed.store(false);
    if (!IsCodedError(std::current_exception())) Fail("an error without a code", operation, aSize);
  }
  TAllocationWatch::Armed.store(false);
  if (TAllocationWatch::Largest.load() > kAllocationSlack + 4 * aSize)
    Fail("an allocation the reply cannot account for", operation, TAllocationWatch::Largest.load());
  // Whatever the queue kept goes with the next request of another id.
  world.Transport.Script.clear();
}

}  // namespace zbreFuzz
