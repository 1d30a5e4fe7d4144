#pragma once
// Record filters. A filter descriptor is a passive description that can be
// copied and streamed by class name; a filter engine is the live evaluator a
// descriptor turns into over a fields source (a table's fields for record
// buffers, a key engine for key buffers). The engine of a descriptor class is
// the engine class registered under the descriptor's class name with
// "Descriptor" replaced by "Engine".
//
// A holder keeps one engine variable: the first filter goes there, a second
// one turns it into a hub of both, further ones are appended to the hub.
// Clients address an engine by its filter ID, the low 32 bits of its address:
// engines are allocated below 4 GB, so the ID identifies the engine exactly.
//
// Descriptor stream: one byte n, n bytes of the class name, then the class's
// payload, which ends itself. Only classes that read and write a payload are
// streamable; the callback filter and the hubs are not.
//
// An engine is used by one cursor at a time, under the cursor's lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/zbllRegisterable.h"
#include "foundation/zbllTypes.h"
#include "platform/zbInterface.h"

class IzbFieldsSource;
class TStream;

ZB_DECLARE_EXCEPTION(EzbBaseFilterDescriptorException, EzbBaseRegisterableDescriptorException);
ZB_DECLARE_EXCEPTION(EzbBaseFilterEngineException, EzbBaseRegisterableEngineException);

// The ID of an engine; 0 stands for every filter where an operation accepts it.
using TzbFilterID = uint32_t;

// False rejects the record in aBuffer.
using TzbFilterCallback = bool (*)(void* aCookie, PzbByteArray aBuffer);

// What a descriptor is built from when it is read from a stream: the stream,
// positioned after the class name, and the class being built.
struct TzbFilterDescriptorPayload {
  TStream& Stream;
  const TMetaClass* DescriptorClass;
};

// ---------------------------------------------------------------------------
// Descriptors

class TzbBaseFilterDescriptor : public TzbBaseRegisterableDescriptor {
  ZB_CLASS(TzbBaseFilterDescriptor, TzbBaseRegisterableDescriptor)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseFilterDescriptor, const TzbFilterDescriptorPayload&)

 public:
  // Reads a descriptor: the class name, then the payload through the class
  // registered under that name (or under the name followed by "Descriptor").
  // Returns 0 with aFilter set, or an error code with aFilter nil: 9986 for a
  // stream shorter than its class name, 12289 for an unknown class, else the
  // code of the error the class raised reading its payload.
  static uint32_t CreateFromStream(TStream& aStream, std::unique_ptr<TzbBaseFilterDescriptor>& aFilter);

  // Writes the whole envelope for a peer of aVersion and returns 0, or
  // returns an error code with its text left by zbSetMessage. The base is not
  // streamable: 12289.
  virtual uint32_t WriteToStream(TStream& aStream, int32_t aVersion);

 protected:
  TzbBaseFilterDescriptor() noexcept = default;
  // Reads the payload. The base cannot: 12289 "<class> can not be created
  // from a stream".
  explicit TzbBaseFilterDescriptor(const TzbFilterDescriptorPayload& aPayload);

  // The envelope's head: the length byte and the class name.
  void WriteClassName(TStream& aStream) const;
};

class TzbCallbackFilterDescriptor : public TzbBaseFilterDescriptor {
  ZB_CLASS(TzbCallbackFilterDescriptor, TzbBaseFilterDescriptor)

 public:
  TzbCallbackFilterDescriptor(void* aCookie, TzbFilterCallback aCallback) noexcept
      : cbfdCallback(aCallback), cbfdCookie(aCookie) {}
  // Not streamable: raises 12289.
  explicit TzbCallbackFilterDescriptor(const TzbFilterDescriptorPayload& aPayload)
      : TzbBaseFilterDescriptor(aPayload) {}

  TzbFilterCallback Callback() const noexcept { return cbfdCallback; }
  void* Cookie() const noexcept { return cbfdCookie; }

 private:
  TzbFilterCallback cbfdCallback = nullptr;
  void* cbfdCookie = nullptr;  // not owned
};

// Several filters that a record must all pass. Not streamable.
class TzbFilterDescriptorHub : public TzbBaseFilterDescriptor {
  ZB_CLASS(TzbFilterDescriptorHub, TzbBaseFilterDescriptor)

 public:
  TzbFilterDescriptorHub() noexcept = default;
  // Not streamable: raises 12289.
  explicit TzbFilterDescriptorHub(const TzbFilterDescriptorPayload& aPayload)
      : TzbBaseFilterDescriptor(aPayload) {}
  ~TzbFilterDescriptorHub() override;

  // Appends aFilter; the hub owns it from then on.
  void AddFilter(std::unique_ptr<TzbBaseFilterDescriptor> aFilter);
  // Takes the descriptor at aInx out and frees it; EListError outside the list.
  void RemoveFilter(int32_t aInx);
  // The same for the descriptor aFilter itself.
  void RemoveFilter(const TzbBaseFilterDescriptor* aFilter);

  int32_t FilterCount() const noexcept { return static_cast<int32_t>(fdhList.size()); }
  // EListError outside the list.
  TzbBaseFilterDescriptor* Filters(int32_t aIndex) const { return fdhGetFilter(aIndex); }

  // The inherited values, then each sub-descriptor as "Filters[<i>]".
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;

 private:
  TzbBaseFilterDescriptor* fdhGetFilter(int32_t aIndex) const;

  std::vector<std::unique_ptr<TzbBaseFilterDescriptor>> fdhList;
};

// ---------------------------------------------------------------------------
// Engines

class TzbBaseFilterEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseFilterEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseFilterEngine, const TzbBaseFilterDescriptor*, IzbFieldsSource*)

 public:
  // Engines lie below 4 GB, so that their address serves as their ID.
  static void* operator new(std::size_t aSize);
  static void operator delete(TzbBaseFilterEngine* aObj, std::destroying_delete_t) noexcept;
  // For a constructor that raised.
  static void operator delete(void* aP) noexcept;

  // Keeps a reference to aFieldsSource (nil allowed) for the engine's life.
  // Subclasses copy what they need from aDescriptor and never keep it.
  TzbBaseFilterEngine(const TzbBaseFilterDescriptor* aDescriptor, IzbFieldsSource* aFieldsSource);
  ~TzbBaseFilterEngine() override;

  // The engine registered for aDescriptor's class; 15503 when there is none.
  // The descriptor stays the caller's.
  static std::unique_ptr<TzbBaseFilterEngine> CreateFor(const TzbBaseFilterDescriptor* aDescriptor,
                                                        IzbFieldsSource* aFieldsSource);

  TzbFilterID FilterID() const noexcept;
  IzbFieldsSource* FieldsSource() const noexcept;

  virtual bool GetActive() const;
  virtual void SetActive(bool aValue);
  // An engine of the same kind and activity over aFieldsSource.
  virtual std::unique_ptr<TzbBaseFilterEngine> Duplicate(IzbFieldsSource* aFieldsSource) const;
  // A descriptor equal to the one the engine was built from.
  virtual std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const = 0;
  // Whether the record in aBuffer passes; an inactive engine passes every record.
  virtual bool MatchesBuffer(PzbByteArray aBuffer) = 0;
  // Frees the engine that aFilterID names, where aFilterVar is the holder's
  // variable, which holds this engine: afterwards it holds nil or whatever
  // took the freed engine's place. 10050 and no change when the ID names no
  // engine here; 0 never names one.
  virtual uint32_t RemoveFilter(TzbFilterID aFilterID, std::unique_ptr<TzbBaseFilterEngine>& aFilterVar);
  // 0 switches every filter; 10050 and no change when the ID names none here.
  virtual uint32_t ActivateFilter(TzbFilterID aFilterID);
  virtual uint32_t DeactivateFilter(TzbFilterID aFilterID);
  // Drops links to resources outside the process.
  virtual void Disconnect() {}
  // Records must be tested by this engine in this process.
  virtual bool IsEvalLocal() const;
  // Another process (the server) applies the filter before records arrive.
  virtual bool IsEvalRemote() const;

  // The inherited values, then "Active".
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;

 private:
  TzbIntf<IzbFieldsSource> bfFieldsSource;
  bool bfActive = false;
};

// Asks a plain function about each record.
class TzbCallbackFilterEngine : public TzbBaseFilterEngine {
  ZB_CLASS(TzbCallbackFilterEngine, TzbBaseFilterEngine)

 public:
  // aDescriptor must be a TzbCallbackFilterDescriptor (EInvalidCast).
  TzbCallbackFilterEngine(const TzbBaseFilterDescriptor* aDescriptor, IzbFieldsSource* aFieldsSource);

  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override;
  // False only when active with a callback that answers false.
  bool MatchesBuffer(PzbByteArray aBuffer) override;
  // The inherited values, then "Cookie".
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;

 private:
  TzbFilterCallback cbfeCallback = nullptr;
  void* cbfeCookie = nullptr;
};

// Several engines that a record must all pass. A hub answers for its direct
// children: IDs reach them, never the hub's own ID except for removal of the
// whole hub.
class TzbFilterEngineHub : public TzbBaseFilterEngine {
  ZB_CLASS(TzbFilterEngineHub, TzbBaseFilterEngine)

 public:
  // With a descriptor (which must be a TzbFilterDescriptorHub, EInvalidCast
  // otherwise) an engine for each of its sub-descriptors, in order.
  TzbFilterEngineHub(const TzbBaseFilterDescriptor* aDescriptor, IzbFieldsSource* aFieldsSource);
  // Takes both engines, in that order, over aFilter1's fields source.
  TzbFilterEngineHub(std::unique_ptr<TzbBaseFilterEngine> aFilter1,
                     std::unique_ptr<TzbBaseFilterEngine> aFilter2);
  ~TzbFilterEngineHub() override;

  // Appends aFilter; the hub owns it from then on.
  void AddFilter(std::unique_ptr<TzbBaseFilterEngine> aFilter);
  int32_t FilterCount() const noexcept { return static_cast<int32_t>(fehList.size()); }
  // EListError outside the list.
  TzbBaseFilterEngine* Filters(int32_t aIndex) const { return fehGetFilter(aIndex); }

  // Any child active; false when empty.
  bool GetActive() const override;
  std::unique_ptr<TzbBaseFilterEngine> Duplicate(IzbFieldsSource* aFieldsSource) const override;
  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override;
  // Every child matches; an empty hub matches every record.
  bool MatchesBuffer(PzbByteArray aBuffer) override;
  // The hub's own ID frees the whole hub. A child's ID frees the child; a
  // single remaining child then takes the hub's place in aFilterVar, and
  // with none left aFilterVar becomes nil.
  uint32_t RemoveFilter(TzbFilterID aFilterID, std::unique_ptr<TzbBaseFilterEngine>& aFilterVar) override;
  // 0: every child, with the last child's result. Another ID: the children
  // in order until one accepts it. An empty hub gives 10050.
  uint32_t ActivateFilter(TzbFilterID aFilterID) override;
  uint32_t DeactivateFilter(TzbFilterID aFilterID) override;
  void Disconnect() override;
  // Any child local (remote); a hub can be both, an empty one neither.
  bool IsEvalLocal() const override;
  bool IsEvalRemote() const override;

 private:
  TzbBaseFilterEngine* fehGetFilter(int32_t aIndex) const;
  uint32_t SwitchFilter(TzbFilterID aFilterID, bool aActivate);
  void FreeFilters() noexcept;

  std::vector<std::unique_ptr<TzbBaseFilterEngine>> fehList;
};
