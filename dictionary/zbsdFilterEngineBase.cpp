/*
 * Decides whether a buffer passes a filter, which is either a single callback or a hub that joins
 * several filters. Descriptors hold a filter's settings, and engines do the matching. CreateFor
 * finds the engine class through the descriptor's class name, and CreateDescriptor goes the other
 * way, which is how a single engine is duplicated. Hubs own their children and pass calls on to
 * them. Engines are removed through the variable that owns them, which may afterwards be empty or
 * hold a different engine, so a plain pointer kept from before must not be used again.
 */
#include "dictionary/zbsdFilterEngineBase.h"

#include <cassert>
#include <cstring>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllList.h"
#include "platform/zbClasses.h"
#include "platform/zbStream.h"

namespace {

// The mark [[noreturn]] rests on TzbBaseList::Error raising an exception; if that call came back,
// the behaviour would be undefined.
[[noreturn]] void RaiseIndexError(int32_t aIndex) {
  TzbBaseList::Error("List index out of bounds (%d)", aIndex);
}

// The holder's variable must hold the engine that frees itself; anything else
// would leave the variable pointing at freed memory.
bool HoldsEngine(const std::unique_ptr<TzbBaseFilterEngine>& aFilterVar, const TzbBaseFilterEngine* aEngine) {
  // Where asserts are compiled in, the mistake stops the program here. With NDEBUG only the
  // returned false is left, which the callers turn into InvalidFilterHandle.
  assert(aFilterVar.get() == aEngine && "the holder's variable does not hold the engine");
  return aFilterVar.get() == aEngine;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseFilterDescriptor

TzbBaseFilterDescriptor::TzbBaseFilterDescriptor(const TzbFilterDescriptorPayload& aPayload) {
  // A descriptor class that can be read from a stream must not pass its payload to this
  // constructor, as it does nothing but throw. CreateFromStream catches the exception and returns
  // it as an error code.
  throw EzbBaseFilterDescriptorException(zbErr::NotSupported, "%s can not be created from a stream",
                                         {aPayload.DescriptorClass->ClassName()});
}

uint32_t TzbBaseFilterDescriptor::CreateFromStream(TStream& aStream,
                                                   std::unique_ptr<TzbBaseFilterDescriptor>& aFilter) {
  // Emptied first, so that every error return leaves the caller without a filter.
  aFilter.reset();
  uint8_t length = 0;
  // The stream starts with one length byte, followed by that many characters of the class name. A
  // stream that ends within either part gives InvalidParameter.
  if (aStream.Read(&length, 1) < 1) return zbErr::InvalidParameter;
  std::string name(length, '\0');
  if (length > 0 && aStream.Read(name.data(), length) < length) return zbErr::InvalidParameter;

  const TzbFamilyClass* cls = FindDescriptorClass(name);
  // The name may come without its ending: "TzbCallbackFilter" is not found as such, but the second
  // attempt looks for "TzbCallbackFilterDescriptor".
  if (!cls) cls = FindDescriptorClass(name + "Descriptor");
  if (!cls)
    return EzbBaseException::zbSetMessage(zbErr::NotSupported, "Filter descriptor not supported: %s", {name});

  try {
    // The stream now stands just behind the name, so the descriptor's constructor goes on with its
    // own data.
    aFilter = cls->Create(TzbFilterDescriptorPayload{aStream, cls->MetaClass()});
    return 0;
  } catch (...) {
    aFilter.reset();
    // Callers of this method work with result codes, so an exception from the constructor is
    // converted and does not leave it.
    return zbConvertCurrentException(nullptr, nullptr, zbVersionNumber);
  }
}

// The default for descriptors without a stream form; a class that has one overrides it and begins
// with WriteClassName, so that CreateFromStream can find the class again.
uint32_t TzbBaseFilterDescriptor::WriteToStream(TStream&, int32_t) {
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "WriteToStream is not supported by %s",
                                        {ClassName()});
}

void TzbBaseFilterDescriptor::WriteClassName(TStream& aStream) const {
  const std::string name = ClassName();
  // The length has to fit the single byte in front of the name. Without this check a name of 300
  // characters would be announced as 44, and the reader would take the rest for data.
  if (name.size() > 255)
    throw EzbBaseFilterDescriptorException(zbErr::NotSupported, "Class name too long for a filter stream: %s",
                                           {name});
  const uint8_t length = static_cast<uint8_t>(name.size());
  aStream.WriteBuffer(&length, 1);
  if (length > 0) aStream.WriteBuffer(name.data(), length);
}

// ---------------------------------------------------------------------------
// TzbFilterDescriptorHub

TzbFilterDescriptorHub::~TzbFilterDescriptorHub() {
  while (!fdhList.empty()) fdhList.pop_back();
}

void TzbFilterDescriptorHub::AddFilter(std::unique_ptr<TzbBaseFilterDescriptor> aFilter) {
  fdhList.push_back(std::move(aFilter));
}

void TzbFilterDescriptorHub::RemoveFilter(int32_t aInx) {
  if (aInx < 0 || aInx >= FilterCount()) RaiseIndexError(aInx);
  // Taken out of the list before it is freed: the descriptor is destroyed when the method returns,
  // and by then the list no longer has a slot for it.
  std::unique_ptr<TzbBaseFilterDescriptor> removed = std::move(fdhList[static_cast<size_t>(aInx)]);
  fdhList.erase(fdhList.begin() + aInx);
}

void TzbFilterDescriptorHub::RemoveFilter(const TzbBaseFilterDescriptor* aFilter) {
  int32_t index = -1;
  for (int32_t i = 0; i < FilterCount() && index < 0; ++i)
    if (fdhList[static_cast<size_t>(i)].get() == aFilter) index = i;
  // A descriptor that is not in the list arrives as -1 and ends in the index error of the other
  // overload.
  RemoveFilter(index);
}

TzbBaseFilterDescriptor* TzbFilterDescriptorHub::fdhGetFilter(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= FilterCount()) RaiseIndexError(aIndex);
  return fdhList[static_cast<size_t>(aIndex)].get();
}

void TzbFilterDescriptorHub::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbBaseFilterDescriptor::AddExceptionData(aContainer);
  for (int32_t i = 0; i < FilterCount(); ++i)
    aContainer->AddObject("Filters[" + std::to_string(i) + "]", fdhList[static_cast<size_t>(i)].get(), 0);
}

// ---------------------------------------------------------------------------
// TzbBaseFilterEngine

void* TzbBaseFilterEngine::operator new(std::size_t aSize) {
  void* p = zbGetMemLow(static_cast<int64_t>(aSize));
  // A throwing operator new must not return null, since the new expression would go on to
  // construct at that address.
  if (!p) zbRaiseOutOfMemory();
  // Engine objects rely on zero-filled memory, as every engine allocation gives.
  std::memset(p, 0, aSize);
  return p;
}

// With a destroying delete the operator itself has to run the destructor, not the delete
// expression. That work is left to the version in TzbPersistent.
void TzbBaseFilterEngine::operator delete(TzbBaseFilterEngine* aObj, std::destroying_delete_t) noexcept {
  TzbPersistent::operator delete(aObj, std::destroying_delete);
}

// Used when a constructor throws inside a new expression, as with EInvalidCast below: there is no
// finished object to destroy, just memory from operator new to give back.
void TzbBaseFilterEngine::operator delete(void* aP) noexcept { zbFreeMem(aP); }

TzbBaseFilterEngine::TzbBaseFilterEngine(const TzbBaseFilterDescriptor*, IzbFieldsSource* aFieldsSource)
    : bfFieldsSource(aFieldsSource) {}

TzbBaseFilterEngine::~TzbBaseFilterEngine() = default;

std::unique_ptr<TzbBaseFilterEngine> TzbBaseFilterEngine::CreateFor(
    const TzbBaseFilterDescriptor* aDescriptor, IzbFieldsSource* aFieldsSource) {
  if (!aDescriptor) throw EzbBaseFilterEngineException(zbErr::InvalidParameter, "No filter descriptor");
  // The engine's name is derived from the descriptor's class at run time. A new kind of filter
  // therefore needs an engine registered under the derived name, or it ends in the error below.
  const std::string name = zbEngineClassNameFor(aDescriptor->ClassName());
  const TzbFamilyClass* cls = FindEngineClass(name);
  if (!cls)
    throw EzbBaseFilterEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"Filter", name});
  return cls->Create(aDescriptor, aFieldsSource);
}

TzbFilterID TzbBaseFilterEngine::FilterID() const noexcept {
  // The id is the engine's own address, so no counter or table is needed. It is good only while
  // the engine lives: a duplicate has another id, and a later engine may be given the same one.
  return static_cast<TzbFilterID>(reinterpret_cast<uintptr_t>(this));
}

IzbFieldsSource* TzbBaseFilterEngine::FieldsSource() const noexcept { return bfFieldsSource.Get(); }

bool TzbBaseFilterEngine::GetActive() const { return bfActive; }

void TzbBaseFilterEngine::SetActive(bool aValue) { bfActive = aValue; }

std::unique_ptr<TzbBaseFilterEngine> TzbBaseFilterEngine::Duplicate(IzbFieldsSource* aFieldsSource) const {
  // The descriptor is freed when this method returns, so an engine must copy what it needs from
  // it, as the callback engine does with its callback and cookie.
  const std::unique_ptr<TzbBaseFilterDescriptor> descriptor = CreateDescriptor();
  std::unique_ptr<TzbBaseFilterEngine> engine = CreateFor(descriptor.get(), aFieldsSource);
  // The descriptor does not carry the active state, so it is copied separately.
  engine->SetActive(bfActive);
  return engine;
}

uint32_t TzbBaseFilterEngine::RemoveFilter(TzbFilterID aFilterID,
                                           std::unique_ptr<TzbBaseFilterEngine>& aFilterVar) {
  // Both tests come before the reset. If the variable held another engine, the reset would free
  // that one instead.
  if (aFilterID != FilterID() || !HoldsEngine(aFilterVar, this)) return zbErr::InvalidFilterHandle;
  aFilterVar.reset();  // frees this engine
  // The object no longer exists at this point, so nothing after the reset may touch a member.
  return 0;
}

uint32_t TzbBaseFilterEngine::ActivateFilter(TzbFilterID aFilterID) {
  // Id 0 addresses whichever engine receives the call, which lets a hub switch all its children at
  // once.
  if (aFilterID != 0 && aFilterID != FilterID()) return zbErr::InvalidFilterHandle;
  SetActive(true);
  return 0;
}

uint32_t TzbBaseFilterEngine::DeactivateFilter(TzbFilterID aFilterID) {
  if (aFilterID != 0 && aFilterID != FilterID()) return zbErr::InvalidFilterHandle;
  SetActive(false);
  return 0;
}

bool TzbBaseFilterEngine::IsEvalLocal() const { return GetActive(); }

// For a single engine exactly one of the two answers is true, depending on whether it is active.
bool TzbBaseFilterEngine::IsEvalRemote() const { return !IsEvalLocal(); }

void TzbBaseFilterEngine::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbBaseRegisterableEngine::AddExceptionData(aContainer);
  aContainer->AddBoolean("Active", GetActive());
}

// ---------------------------------------------------------------------------
// TzbCallbackFilterEngine

TzbCallbackFilterEngine::TzbCallbackFilterEngine(const TzbBaseFilterDescriptor* aDescriptor,
                                                 IzbFieldsSource* aFieldsSource)
    : TzbBaseFilterEngine(aDescriptor, aFieldsSource) {
  const auto* descriptor = dynamic_cast<const TzbCallbackFilterDescriptor*>(aDescriptor);
  // The cast also gives null for a null descriptor, so this engine cannot be created without one.
  if (!descriptor) throw EInvalidCast();
  cbfeCallback = descriptor->Callback();
  cbfeCookie = descriptor->Cookie();
}

std::unique_ptr<TzbBaseFilterDescriptor> TzbCallbackFilterEngine::CreateDescriptor() const {
  return std::make_unique<TzbCallbackFilterDescriptor>(cbfeCookie, cbfeCallback);
}

bool TzbCallbackFilterEngine::MatchesBuffer(PzbByteArray aBuffer) {
  // A buffer passes when the filter is inactive, has no callback, or has one that accepts it. The
  // order of the tests matters: an inactive filter does not run its callback, and a missing one is
  // not called.
  return !(GetActive() && cbfeCallback && !cbfeCallback(cbfeCookie, aBuffer));
}

void TzbCallbackFilterEngine::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbBaseFilterEngine::AddExceptionData(aContainer);
  aContainer->AddPointer("Cookie", cbfeCookie);
}

// ---------------------------------------------------------------------------
// TzbFilterEngineHub

TzbFilterEngineHub::TzbFilterEngineHub(const TzbBaseFilterDescriptor* aDescriptor,
                                       IzbFieldsSource* aFieldsSource)
    : TzbBaseFilterEngine(aDescriptor, aFieldsSource) {
  // Without a descriptor the hub starts empty; Duplicate depends on this and adds the children
  // itself.
  if (!aDescriptor) return;
  const auto* hub = dynamic_cast<const TzbFilterDescriptorHub*>(aDescriptor);
  if (!hub) throw EInvalidCast();
  // A child descriptor may be a hub too, in which case CreateFor comes back to this constructor
  // and builds the whole tree.
  for (int32_t i = 0; i < hub->FilterCount(); ++i) AddFilter(CreateFor(hub->Filters(i), aFieldsSource));
}

// The fields source is read from the first filter before the body moves that filter away. A null
// first filter is tolerated in the initialiser so that AddFilter can report it with a proper
// exception.
TzbFilterEngineHub::TzbFilterEngineHub(std::unique_ptr<TzbBaseFilterEngine> aFilter1,
                                       std::unique_ptr<TzbBaseFilterEngine> aFilter2)
    : TzbBaseFilterEngine(nullptr, aFilter1 ? aFilter1->FieldsSource() : nullptr) {
  AddFilter(std::move(aFilter1));
  AddFilter(std::move(aFilter2));
}

TzbFilterEngineHub::~TzbFilterEngineHub() { FreeFilters(); }

void TzbFilterEngineHub::FreeFilters() noexcept {
  while (!fehList.empty()) fehList.pop_back();
}

void TzbFilterEngineHub::AddFilter(std::unique_ptr<TzbBaseFilterEngine> aFilter) {
  // The loops over the children call them without a null check, so a null must not get into the
  // list.
  if (!aFilter) throw EzbBaseFilterEngineException(zbErr::InvalidParameter, "No filter engine");
  fehList.push_back(std::move(aFilter));
}

TzbBaseFilterEngine* TzbFilterEngineHub::fehGetFilter(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= FilterCount()) RaiseIndexError(aIndex);
  return fehList[static_cast<size_t>(aIndex)].get();
}

// A hub is active as soon as one child is; an empty hub is inactive.
bool TzbFilterEngineHub::GetActive() const {
  for (const auto& filter : fehList)
    if (filter->GetActive()) return true;
  return false;
}

std::unique_ptr<TzbBaseFilterEngine> TzbFilterEngineHub::Duplicate(IzbFieldsSource* aFieldsSource) const {
  // A hub of this very class, without children yet.
  const TzbFamilyClass* cls = FindEngineClass(ClassName());
  // The class found by name must be exactly the class of this object. The static_cast below relies
  // on it, as does the promise that the copy has the same class.
  if (!cls || cls->MetaClass() != ClassType())
    throw EzbBaseFilterEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"",
                                       {"Filter", ClassName()});
  std::unique_ptr<TzbBaseFilterEngine> result = cls->Create(nullptr, aFieldsSource);
  auto* hub = static_cast<TzbFilterEngineHub*>(result.get());
  // Each child duplicates itself, which keeps its own active state. Going through CreateDescriptor
  // for the whole hub would lose those states.
  for (const auto& filter : fehList) hub->AddFilter(filter->Duplicate(aFieldsSource));
  return result;
}

std::unique_ptr<TzbBaseFilterDescriptor> TzbFilterEngineHub::CreateDescriptor() const {
  auto hub = std::make_unique<TzbFilterDescriptorHub>();
  for (const auto& filter : fehList) hub->AddFilter(filter->CreateDescriptor());
  return hub;
}

// The children are joined by "and", and the first refusal ends the loop, so later callbacks are
// not run for that buffer. An empty hub lets every buffer pass.
bool TzbFilterEngineHub::MatchesBuffer(PzbByteArray aBuffer) {
  for (const auto& filter : fehList)
    if (!filter->MatchesBuffer(aBuffer)) return false;
  return true;
}

uint32_t TzbFilterEngineHub::RemoveFilter(TzbFilterID aFilterID,
                                          std::unique_ptr<TzbBaseFilterEngine>& aFilterVar) {
  // The hub's own id removes the hub together with its children.
  if (aFilterID == FilterID()) return TzbBaseFilterEngine::RemoveFilter(aFilterID, aFilterVar);
  size_t index = fehList.size();
  for (size_t i = 0; i < fehList.size() && index == fehList.size(); ++i)
    if (fehList[i]->FilterID() == aFilterID) index = i;
  // Both failures are found before the list changes, so an error leaves the hub as it was.
  if (index == fehList.size() || !HoldsEngine(aFilterVar, this)) return zbErr::InvalidFilterHandle;

  {
    // The inner block frees the removed engine before the hub itself may be replaced below.
    std::unique_ptr<TzbBaseFilterEngine> removed = std::move(fehList[index]);
    fehList.erase(fehList.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // A hub with one child left gives way to that child. With children A and B, removing A leaves
  // aFilterVar holding B; with three children the hub stays. The last child is moved out first,
  // because the assignment destroys the hub and everything still in its list.
  if (fehList.size() == 1) {
    std::unique_ptr<TzbBaseFilterEngine> last = std::move(fehList.front());
    fehList.clear();
    aFilterVar = std::move(last);  // frees this hub
  } else if (fehList.empty()) {
    aFilterVar.reset();  // frees this hub
  }
  return 0;
}

uint32_t TzbFilterEngineHub::SwitchFilter(TzbFilterID aFilterID, bool aActivate) {
  // This value stays when the hub has no children, so even id 0 is refused then.
  uint32_t result = zbErr::InvalidFilterHandle;
  for (const auto& filter : fehList) {
    result = aActivate ? filter->ActivateFilter(aFilterID) : filter->DeactivateFilter(aFilterID);
    // A non-zero id stops at the first child that accepts it. Id 0 runs through all children and
    // returns the answer of the last one.
    if (aFilterID != 0 && result == 0) break;
  }
  return result;
}

uint32_t TzbFilterEngineHub::ActivateFilter(TzbFilterID aFilterID) { return SwitchFilter(aFilterID, true); }

uint32_t TzbFilterEngineHub::DeactivateFilter(TzbFilterID aFilterID) {
  return SwitchFilter(aFilterID, false);
}

void TzbFilterEngineHub::Disconnect() {
  TzbBaseFilterEngine::Disconnect();
  for (const auto& filter : fehList) filter->Disconnect();
}

bool TzbFilterEngineHub::IsEvalLocal() const {
  for (const auto& filter : fehList)
    if (filter->IsEvalLocal()) return true;
  return false;
}

// Not the opposite of IsEvalLocal, as it is for a single engine: a hub with one active and one
// inactive callback filter answers true to both, and an empty hub answers false to both.
bool TzbFilterEngineHub::IsEvalRemote() const {
  for (const auto& filter : fehList)
    if (filter->IsEvalRemote()) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Registration: descriptors before their engines, engines gone first.

namespace {

// Static objects of one source file are built in the order of their lines and destroyed in
// reverse, so the order of these four lines is what keeps that rule.
const TzbRegistration<TzbCallbackFilterDescriptor> sCallbackDescriptor;
const TzbRegistration<TzbCallbackFilterEngine> sCallbackEngine;
const TzbRegistration<TzbFilterDescriptorHub> sHubDescriptor;
const TzbRegistration<TzbFilterEngineHub> sHubEngine;

}  // namespace
