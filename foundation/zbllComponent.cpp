/*
 * Links components into a graph of mutual dependents, and carries notifications, walks and
 * broadcasts along those links. A link is held on both sides, so a component that goes away can
 * reach its partners, and zbcDestroying makes that announcement go out once. Walks and broadcasts
 * run under one process-wide lock and use an iteration list to remember who was visited; the same
 * list type saves and loads component settings as named blocks. Identifiers, information objects
 * and lifetime monitors are made on first request, published by compare-and-swap, and withdrawn as
 * destruction proceeds. The rest is a locked registry of component classes and the routing of log
 * lines to an event log, the system log and an echo callback.
 */
#include "foundation/zbllComponent.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllEventLog.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllSysLog.h"
#include "foundation/zbllUtils.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"

namespace {

constexpr const char* kNotImplementedValue = "(not implemented)";
// Where security warnings go: the system log's own source and the built-in
// category of security.
constexpr const char* kSecuritySource = "ZorbeDB";
constexpr const char* kSecurityCategory = "Security";

// Folds only a to z, so bytes outside ASCII must match exactly and no locale takes part. Passing
// both end iterators makes texts of different length unequal instead of reading past the shorter
// one.
bool SameTextAscii(const std::string& a, const std::string& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return up(x) == up(y);
  });
}

// Made on first use; racing creators publish by compare-and-swap and the
// loser's monitor goes away with its last reference.
TzbIntf<IzbLifetimeMonitorRef> LifetimeMonitorOf(std::atomic<IzbLifetimeMonitorObject*>& aSlot) {
  // The slot owns one reference to the monitor, handed over by Detach when the exchange succeeds.
  // When it fails, compare_exchange_strong has put the winner into expected, so both threads go on
  // with the same monitor.
  IzbLifetimeMonitorObject* monitor = aSlot.load();
  if (!monitor) {
    TzbIntf<IzbLifetimeMonitorObject> created;
    Supports(zbNew<TzbLifetimeMonitor>(false), created);
    IzbLifetimeMonitorObject* expected = nullptr;
    if (aSlot.compare_exchange_strong(expected, created.Get()))
      monitor = created.Detach();
    else
      monitor = expected;
  }
  // The caller gets a reference of its own through another interface, so the monitor can outlive
  // the component that made it.
  TzbIntf<IzbLifetimeMonitorRef> ref;
  Supports(monitor, ref);
  return ref;
}

// Leaves the monitor in its slot, since a client may still ask for it until the destructor runs.
// If nobody has asked for one, none is made just to be marked dead.
void SignalEndOfLife(std::atomic<IzbLifetimeMonitorObject*>& aSlot) noexcept {
  if (IzbLifetimeMonitorObject* monitor = aSlot.load()) monitor->SetDead();
}

// The exchange empties the slot first, so a second call finds null and does nothing. SetDead is
// repeated here because a monitor may have been created after the end of life was signalled.
void ReleaseLifetimeMonitor(std::atomic<IzbLifetimeMonitorObject*>& aSlot) noexcept {
  if (IzbLifetimeMonitorObject* monitor = aSlot.exchange(nullptr)) {
    monitor->SetDead();
    monitor->_Release();
  }
}

// Null stands for no exclusions, and zbcJoinWalk then skips the look-up altogether. Case handling
// is set before the names go in, so that they are sorted under the same rule that IndexOf later
// uses.
std::unique_ptr<TStringList> MakeIgnoreList(const std::vector<std::string>& aClassNames) {
  if (aClassNames.empty()) return nullptr;
  auto list = std::make_unique<TStringList>();
  list->SetCaseSensitive(false);
  list->SetSorted(true);
  for (const std::string& name : aClassNames) list->Add(name);
  return list;
}

// The process-wide registry of component classes by name.
struct TComponentClassRegistry {
  std::mutex Lock;
  // Names to TzbRegisterableComponentClass objects; made on the first
  // registration, freed with the last entry. Guarded by Lock.
  std::unique_ptr<TStringList> List;
};

// A function-local static is built at the first call, so classes can be registered from the static
// initialisers of other translation units, whatever order these run in.
TComponentClassRegistry& ComponentClasses() {
  static TComponentClassRegistry registry;
  return registry;
}

// Taken by every walk and broadcast before the first component's lock;
// re-entrant, as receivers walk and broadcast again on the same thread. A
// walk holds every component's lock along its path, so two walks starting at
// different components would take those locks in opposite orders. Plain
// notifications do not take it: they run state changes and destructions of
// unrelated graphs under locks of their own (the system storage's, say), and
// one process-wide lock there would tie those together. So a receiver of a
// plain notification sent outside a walk must not walk or broadcast: it
// holds the sender's lock and would wait here for a walk that waits for
// that lock. Never freed: components may still be walked while the process
// exits.
std::recursive_mutex& GraphLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

}  // namespace

// ---------------------------------------------------------------------------
// EzbComponentException

EzbComponentException::EzbComponentException(const TComponent* aComponent, const std::string& aMsg)
    : EzbBaseException(aMsg) {
  // Runs after the base constructor because it reads back the processed error text and replaces it
  // with a prefixed one. False leaves the error code out of the message, as this form has none to
  // show.
  ComposeMessage(aComponent, false);
}

EzbComponentException::EzbComponentException(const TComponent* aComponent, const std::string& aMsg,
                                             TzbFormatArgs aArgs)
    : EzbBaseException(aMsg, aArgs) {
  ComposeMessage(aComponent, false);
}

// The forms that take an error code pass true to ComposeMessage, so the code becomes part of the
// final message as well as being kept in the exception.
EzbComponentException::EzbComponentException(const TComponent* aComponent, int64_t aErrorCode)
    : EzbBaseException(aErrorCode) {
  ComposeMessage(aComponent, true);
}

EzbComponentException::EzbComponentException(const TComponent* aComponent, int64_t aErrorCode,
                                             const std::string& aAltMsg)
    : EzbBaseException(aErrorCode, aAltMsg) {
  ComposeMessage(aComponent, true);
}

EzbComponentException::EzbComponentException(const TComponent* aComponent, int64_t aErrorCode,
                                             const std::string& aAltMsg, TzbFormatArgs aArgs)
    : EzbBaseException(aErrorCode, aAltMsg, aArgs) {
  ComposeMessage(aComponent, true);
}

// Accepts null, so an error can be raised where no component exists yet, as zbcRegisterClass does.
// An unnamed component is described by its class: for a class TFoo the text is "<unnamed TFoo
// instance>".
std::string EzbComponentException::zbcComponentDescription(const TComponent* aComponent) {
  if (!aComponent) return "<nil pointer>";
  if (aComponent->Name().empty()) return Format("<unnamed %s instance>", {aComponent->ClassName()});
  return aComponent->Name();
}

// Puts the description before the text: for a component named Log1 and the text "disk full", the
// message is built from "Log1: disk full".
void EzbComponentException::ComposeMessage(const TComponent* aComponent, bool aCoded) {
  const std::string text = zbcComponentDescription(aComponent) + ": " + GetProcessedErrorString();
  SetMessage(aCoded ? zbComposeMessage(text, GetErrorCode()) : zbComposeMessageNoCode(text));
}

// ---------------------------------------------------------------------------
// TzbComponentInfo

HRESULT TzbComponentInfo::QueryInterface(const TGUID& aIID, void** aObj) {
  // IzbComponentInfoDisconnect has to be answered here, because zbcDisconnectInfo holds the object
  // only as IzbComponentInfo31000 and asks for the other interface to cut it off from its
  // component.
  if (zbQueryInterfaces<IzbComponentInfo31000, IzbComponentInfoDisconnect>(this, aIID, aObj))
    return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

std::string TzbComponentInfo::GetClassName() {
  return WithComponent([](TzbComponent& c) { return c.ClassName(); });
}

std::string TzbComponentInfo::GetName() {
  return WithComponent([](TzbComponent& c) { return c.Name(); });
}

std::string TzbComponentInfo::GetDisplayName() {
  return WithComponent([](TzbComponent& c) { return c.DisplayName(); });
}

std::string TzbComponentInfo::GetDisplayCategory() {
  return WithComponent([](TzbComponent& c) { return c.DisplayCategory(); });
}

// The captions are collected in a local list and returned as a vector, so the caller holds its own
// strings, independent of the component.
std::vector<std::string> TzbComponentInfo::GetStatsCaptions() {
  return WithComponent([](TzbComponent& c) {
    TStringList list;
    c.GetStatsCaptions(list);
    return list.ToVector();
  });
}

std::vector<std::string> TzbComponentInfo::GetStatsValues() {
  return WithComponent([](TzbComponent& c) {
    TStringList list;
    c.GetStatsValues(list);
    return list.ToVector();
  });
}

// Clients may hold references to this object long after the component has gone, so the pointer is
// cleared instead of the object being destroyed. The component calls this at the start of its
// destruction, and ciLock guards the change.
void TzbComponentInfo::Disconnect() {
  std::lock_guard guard(ciLock);
  ciComponent = nullptr;
}

HRESULT TzbLoggableComponentInfo::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbLoggableComponentInfo31000>(this, aIID, aObj)) return S_OK;
  return TzbComponentInfo::QueryInterface(aIID, aObj);
}

// The downcast holds because TzbLoggableComponent::zbcGetComponentInfo creates this object and
// passes itself. Creating it for a component of another class would make the cast invalid.
bool TzbLoggableComponentInfo::GetLogEnabled() {
  return WithComponent(
      [](TzbComponent& c) { return static_cast<TzbLoggableComponent&>(c).GetEventLogEnabled(); }, false);
}

// Asks the linked log for its own information object through zbcCreateInstance, and gives null
// when there is no log or it refuses. Attach takes over the reference that call returned; adding
// another would leak the object.
TzbIntf<IzbComponentInfo31000> TzbLoggableComponentInfo::GetEventLogInfo() {
  return WithComponent([](TzbComponent& c) -> TzbIntf<IzbComponentInfo31000> {
    TzbBaseLog* log = static_cast<TzbLoggableComponent&>(c).EventLog();
    void* info = nullptr;
    if (!log || log->zbcCreateInstance(nullptr, zbComponentInfoClassID, nullptr,
                                       IzbComponentInfo31000::IID, &info) != S_OK)
      return nullptr;
    return TzbIntf<IzbComponentInfo31000>::Attach(static_cast<IzbComponentInfo31000*>(info));
  });
}

// ---------------------------------------------------------------------------
// Walks

int8_t TzbIterationList::Compare(void* aItem1, void* aItem2) {
  // Keeps the list in order of display name, so a walk's result comes out sorted for display and
  // not in the order of visiting. A component's display name should not change while it is in such
  // a list, as the order rests on it.
  return zbCompareTextLocale(static_cast<TzbComponent*>(aItem1)->DisplayName(),
                             static_cast<TzbComponent*>(aItem2)->DisplayName());
}

// zbcJoinWalk reads -1 as not joined, so a refused component is left out and its dependents are
// not visited through it. It may be offered again by another neighbour and is then simply refused
// again.
int32_t TzbIterationList::Add(void* aItem) {
  if (!AcceptItem(static_cast<TzbComponent*>(aItem))) return -1;
  return TzbSortedList::Add(aItem);
}

// Takes everything by default. A descendant overrides it to filter a walk, bearing in mind that a
// refusal also cuts off whatever can be reached only through the refused component.
bool TzbIterationList::AcceptItem(TzbComponent*) { return true; }

namespace {

// Moves aCount bytes from aReader into aDest (nil: drops them), a piece at
// a time, so that a length the stream cannot back allocates nothing large.
void CopySettingsBlock(TzbReader& aReader, TStream* aDest, int64_t aCount) {
  // The buffer holds at most 65536 bytes, whatever length the stream claims. A block of 150000
  // bytes is moved as 65536, 65536 and 18928; a count of zero gives an empty buffer and the loop
  // does not run.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(aCount, 65536)));
  while (aCount > 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(aCount, static_cast<int64_t>(buffer.size())));
    aReader.Read(buffer.data(), n);
    if (aDest) aDest->WriteBuffer(buffer.data(), n);
    aCount -= n;
  }
}

}  // namespace

// Writes format 2: a list whose entries are a name, the length as a 64-bit integer and that many
// bytes. The length is what lets a reader step over a component it does not have.
void TzbIterationList::SaveSettingsToStream(TzbWriter& aWriter) {
  aWriter.WriteInteger(int32_t{2});
  aWriter.WriteListBegin();
  for (int32_t i = 0; i < Count(); ++i) {
    TzbComponent* component = Items(i);
    // The name is the only key by which loading finds the component again, so an unnamed one has
    // nothing to be stored under.
    if (component->Name().empty()) continue;
    TzbMemoryStream block;
    {
      TzbWriter writer(block);
      component->SaveSettingsToStream(writer);
      // The writer buffers its output, so without this flush block.Size() below could be too small
      // and the stored length would not match the settings.
      writer.FlushBuffer();
    }
    const int32_t size = block.Size();
    aWriter.WriteString(component->Name());
    aWriter.WriteInteger(int64_t{size});
    if (size > 0) aWriter.Write(block.Memory(), size);
  }
  aWriter.WriteListEnd();
}

// Reads both formats. Format 1 holds one text of names followed by the settings back to back, with
// no lengths, so an unknown name there cannot be skipped and has to fail. Format 2 skips unknown
// names.
void TzbIterationList::LoadSetttingsFromStream(TzbReader& aReader) {
  const int32_t version = aReader.ReadInteger();
  if (version == 1) {
    TStringList names;
    names.SetText(aReader.ReadString());
    for (int n = 0; n < names.Count(); ++n) {
      TzbComponent* found = nullptr;
      for (int32_t i = 0; i < Count() && !found; ++i)
        if (Items(i)->Name() == names.Strings(n)) found = Items(i);
      if (!found)
        throw EzbBaseException(zbErr::IncompatibleStream, "The settings stream names an unknown component \"%s\"",
                               {names.Strings(n)});
      // The component reads straight from the shared stream and must consume exactly its own
      // settings, because the next component's data begins where it stops.
      found->LoadSettingsFromStream(aReader);
    }
    return;
  }
  if (version != 2) throw EzbBaseException(zbErr::IncompatibleStream);

  TStringList index;
  // Names in format 2 are matched without regard to case, while the format 1 branch above compares
  // them exactly.
  index.SetCaseSensitive(false);
  index.SetSorted(true);
  // If two components share a name, the first one in list order is indexed and receives the block;
  // the later one is passed over without an error.
  index.SetDuplicates(dupIgnore);
  for (int32_t i = 0; i < Count(); ++i)
    if (!Items(i)->Name().empty()) index.AddObject(Items(i)->Name(), Items(i));
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const std::string name = aReader.ReadString();
    const int64_t size = aReader.ReadInt64();
    // The length comes from the stream and is checked before use. Negative values, and those above
    // the 32-bit range in which SaveSettingsToStream measures its blocks, mean a damaged stream.
    if (size < 0 || size > std::numeric_limits<int32_t>::max())
      throw EzbBaseException(zbErr::IncompatibleStream, "The settings block of \"%s\" has an invalid length",
                             {name});
    int at = -1;
    if (!index.Find(name, at)) {
      // The bytes must still be consumed, or the next ReadString would start in the middle of this
      // block.
      CopySettingsBlock(aReader, nullptr, size);
      continue;
    }
    // The component loads from a private copy of its block. If it reads less than was stored, as
    // with settings that have since grown, the outer reader still stands at the next entry.
    TzbMemoryStream block;
    CopySettingsBlock(aReader, &block, size);
    // Copying left the position at the end of the block, so it goes back to the start before the
    // reader is attached.
    block.SetPosition(0);
    TzbReader reader(block);
    static_cast<TzbComponent*>(index.Objects(at))->LoadSettingsFromStream(reader);
  }
  aReader.ReadListEnd();
}

TzbIterationData::~TzbIterationData() = default;

// ---------------------------------------------------------------------------
// TzbComponent_BCB

void* TzbComponent_BCB::operator new(std::size_t aSize) { return zbAllocMem(static_cast<int64_t>(aSize)); }

void TzbComponent_BCB::operator delete(TzbComponent_BCB* aObj, std::destroying_delete_t) noexcept {
  TPersistent::operator delete(aObj, std::destroying_delete);
}

void TzbComponent_BCB::operator delete(void* aP) noexcept { zbFreeMem(aP); }

// The memory comes from zbAllocMem in operator new, so it has to go back through zbFreeMem.
// Operator new, operator delete and this function must change together.
TPersistent::TzbInstanceDeallocator TzbComponent_BCB::InstanceDeallocator() const noexcept {
  return [](void* aMemory) noexcept { zbFreeMem(aMemory); };
}

// ---------------------------------------------------------------------------
// TzbComponent

TzbComponent::TzbComponent(TComponent* aOwner) : TzbComponent_BCB(aOwner) {
  // The padlock guards this very list, and zbcDependents is a direct pointer to it. Look-ups
  // through the pointer are made between the padlock's BeginWrite and EndWrite.
  zbcDependents = zbNew<TzbSortedList>();
  zbcDependentList.reset(zbNew<TzbListPadlock>(zbcDependents));
}

TzbComponent::~TzbComponent() {
  // Normally all done in BeforeDestruction; this covers what was linked or
  // asked for since. Only this class's own operations run here.
  zbcDisconnectInfo();
  try {
    // If BeforeDestruction has already announced the end, zbcDestroying is set and this returns at
    // once. The qualified call avoids dispatch to a descendant whose part has already been
    // destroyed.
    TzbComponent::zbcNotifyDependents(zbnoDestroying, nullptr, nullptr);
  } catch (...) {
    // A destructor cannot pass it on; every dependent was reached anyway.
  }
  // The links are copied out and cleared under this component's lock, and the partners are called
  // after it is released. Holding it while taking a partner's lock could deadlock with a partner
  // doing the same in the other direction.
  std::vector<TzbComponent*> remaining;
  {
    TzbWriteableList* list = zbcDependentList->BeginWrite();
    for (int32_t i = 0; i < list->Count(); ++i) remaining.push_back(static_cast<TzbComponent*>(list->List()[i]));
    list->Clear();
    zbcDependentList->EndWrite();
  }
  for (TzbComponent* other : remaining) {
    try {
      // Only the partner's side is left to undo, as this side was cleared above. One failure must
      // not keep the remaining partners from dropping their pointers.
      other->zbcRemoveDependent(this);
    } catch (...) {
    }
  }
  zbcReleaseComponentID();
  ReleaseLifetimeMonitor(zbcLifetimeMonitor);
  // Gives up the slot's own reference. Clients may keep the object alive, but it was disconnected
  // at the top of this destructor.
  if (IzbComponentInfo31000* info = zbcComponentInfo.exchange(nullptr)) info->_Release();
}

void TzbComponent::BeforeDestruction() {
  // Remote clients and look-ups by identifier stop reaching the component
  // before anything is torn down.
  zbcDisconnectInfo();
  zbcReleaseComponentID();
  // An error from a dependent is held back until the monitor is marked dead and the inherited step
  // has run. Letting it out at once would skip both, and clients of the monitor would still take
  // the component for alive.
  std::exception_ptr error;
  try {
    zbcNotifyDependents(zbnoDestroying, nullptr, nullptr);
  } catch (...) {
    error = std::current_exception();
  }
  SignalEndOfLife(zbcLifetimeMonitor);
  TzbComponent_BCB::BeforeDestruction();
  if (error) std::rethrow_exception(error);
}

const char* zbBuildDescription() noexcept { return "Release Server Edition 64-bit"; }

std::string TzbComponent::Version() const {
  // The last four digits are the minor part, padded with zeros: a version number of 50023 would
  // show as 5.0023, not 5.23.
  return Format("%d.%.4d %s", {zbVersionNumber / 10000, zbVersionNumber % 10000, zbBuildDescription()});
}

// Falls back from the explicit display name to the component name and then to the class name, so
// an unnamed component still has something to show.
std::string TzbComponent::DisplayName() const {
  if (!zbcDisplayName.empty()) return zbcDisplayName;
  if (!Name().empty()) return Name();
  return ClassName();
}

// True only when the shown text differs from both fallbacks. A display name that repeats the
// component or class name, even in other letter case, counts as not stored, and
// zbcAddExceptionData then leaves it out.
bool TzbComponent::DisplayNameStored() const {
  const std::string shown = DisplayName();
  return !SameTextAscii(shown, Name()) && !SameTextAscii(shown, ClassName());
}

// The identifier is the address of a small holder object, not of the component. Once made, it
// stays the same until zbcReleaseComponentID withdraws it.
TzbBaseID TzbComponent::GetComponentID() {
  TzbComponentIDContainer* container = zbcComponentID.load();
  if (!container) {
    auto* created = zbNew<TzbComponentIDContainer>(this);
    // Registered before it is published, so that an identifier another thread picks up from the
    // slot can be looked up at once.
    zbRegisterLiveObject(created);
    TzbComponentIDContainer* expected = nullptr;
    if (zbcComponentID.compare_exchange_strong(expected, created)) {
      container = created;
    } else {
      // Another thread published first. This holder's address was never handed out, so it can be
      // withdrawn and deleted, and the winner's is used.
      zbUnregisterLiveObject(created);
      delete created;
      container = expected;
    }
  }
  // Low objects lie below 4 GB.
  return static_cast<TzbBaseID>(reinterpret_cast<uintptr_t>(container));
}

// Zero, a number that is not a registered object, an object of another type and a holder without a
// component all end in EInvalidCast. Callers therefore never receive null.
TzbComponent* TzbComponent::LookupByComponentID(TzbBaseID aID) {
  // The number is only compared with registered holders, never followed.
  TObject* found = nullptr;
  if (aID != 0 && zbIsValidObject(reinterpret_cast<const void*>(static_cast<uintptr_t>(aID)), found)) {
    if (auto* container = dynamic_cast<TzbComponentIDContainer*>(found))
      if (container->cicComponent) return container->cicComponent;
  }
  throw EInvalidCast();
}

// The exchange lets one caller take the holder, so the calls from BeforeDestruction and the
// destructor do not free it twice. It leaves the register before it is deleted, as look-ups trust
// registered addresses.
void TzbComponent::zbcReleaseComponentID() noexcept {
  if (TzbComponentIDContainer* container = zbcComponentID.exchange(nullptr)) {
    zbUnregisterLiveObject(container);
    container->cicComponent = nullptr;
    delete container;
  }
}

TzbIntf<IzbLifetimeMonitorRef> TzbComponent::GetLifetimeMontior() {
  return LifetimeMonitorOf(zbcLifetimeMonitor);
}

TzbIntf<IzbComponentInfo31000> TzbComponent::GetComponentInfo() {
  IzbComponentInfo31000* info = zbcComponentInfo.load();
  if (!info) {
    // The object comes from zbcGetComponentInfo, which TzbLoggableComponent replaces with its own
    // kind. The slot then keeps one reference until the destructor gives it up, so later callers
    // get the same object.
    TzbIntf<IzbComponentInfo31000> created = zbcGetComponentInfo();
    IzbComponentInfo31000* expected = nullptr;
    if (zbcComponentInfo.compare_exchange_strong(expected, created.Get()))
      info = created.Detach();
    else
      info = expected;  // the loser's object goes with `created`
  }
  return TzbIntf<IzbComponentInfo31000>(info);
}

TzbIntf<IzbComponentInfo31000> TzbComponent::zbcGetComponentInfo() {
  return TzbIntf<IzbComponentInfo31000>(zbNew<TzbComponentInfo>(this));
}

// Cuts the connection but leaves the object in its slot; the destructor releases it. Nothing is
// created when no information object was ever requested.
void TzbComponent::zbcDisconnectInfo() noexcept {
  if (IzbComponentInfo31000* info = zbcComponentInfo.load()) {
    TzbIntf<IzbComponentInfoDisconnect> disconnect;
    if (Supports(info, disconnect)) disconnect->Disconnect();
  }
}

void TzbComponent::FillExceptionData(IzbExceptionDataContainer* aContainer, uint8_t) {
  zbcAddExceptionData(aContainer);
}

void TzbComponent::zbcAddExceptionData(IzbExceptionDataContainer* aContainer) {
  aContainer->AddPointer("SelfPtr", this);
  aContainer->AddString("ClassName", ClassName());
  if (DisplayNameStored()) aContainer->AddString("DisplayName", DisplayName());
  if (!zbcDisplayCategory.empty()) aContainer->AddString("DisplayCategory", zbcDisplayCategory);
  const TzbIntf<IzbExceptionDataContainer> stats = aContainer->AddContainer("Stats");
  TStringList captions;
  TStringList values;
  GetStatsCaptions(captions);
  GetStatsValues(values);
  // Captions and values come from two separate methods and are paired by position. With five
  // captions and four values, four pairs are written and the fifth caption is dropped.
  const int pairs = std::min(captions.Count(), values.Count());
  for (int i = 0; i < pairs; ++i) stats->AddString(captions.Strings(i), values.Strings(i));
}

// Zero means success, so the result of a call can be passed straight in.
void TzbComponent::zbcRaiseIfError(int64_t aErrorCode) const {
  if (aErrorCode != 0) zbcRaiseError(aErrorCode);
}

// EzbComponentException supplies the text with this component's description in front, and the
// class returned by zbcExceptionClass does the raising.
void TzbComponent::zbcRaiseError(int64_t aErrorCode) const {
  zbcExceptionClass()->Raise(EzbComponentException(this, aErrorCode));
}

void TzbComponent::zbcRaiseError(const std::string& aMsg) const {
  zbcExceptionClass()->Raise(EzbComponentException(this, aMsg));
}

void TzbComponent::zbcRaiseError(const std::string& aMsg, TzbFormatArgs aArgs) const {
  zbcExceptionClass()->Raise(EzbComponentException(this, aMsg, aArgs));
}

void TzbComponent::zbcRaiseErrorRes(const std::string& aMsgRes) const { zbcRaiseError(aMsgRes); }

void TzbComponent::zbcRaiseErrorRes(const std::string& aMsgRes, TzbFormatArgs aArgs) const {
  zbcRaiseError(aMsgRes, aArgs);
}

void TzbComponent::zbcRaiseErrorRes(int64_t aErrorCode, const std::string& aAltMsgRes) const {
  zbcExceptionClass()->Raise(EzbComponentException(this, aErrorCode, aAltMsgRes));
}

void TzbComponent::zbcRaiseErrorRes(int64_t aErrorCode, const std::string& aAltMsgRes,
                                    TzbFormatArgs aArgs) const {
  zbcExceptionClass()->Raise(EzbComponentException(this, aErrorCode, aAltMsgRes, aArgs));
}

// Records one direction only; zbcLinkComponent calls it on both sides. A component is never its
// own dependent, as it would otherwise notify itself.
void TzbComponent::zbcAddDependent(TzbComponent* aComponent) {
  if (!aComponent || aComponent == this) return;
  zbcDependentList->Add(aComponent);
}

void TzbComponent::zbcRemoveDependent(TzbComponent* aComponent) {
  if (aComponent) zbcDependentList->Remove(aComponent);
}

// Both sides are recorded so that whichever goes first can tell the other. A component already
// being destroyed is refused, because its announcement goes out once and a new partner could miss
// it.
void TzbComponent::zbcLinkComponent(TzbComponent* aOther) {
  if (!aOther || zbcDestroying || aOther->zbcDestroying) return;
  aOther->zbcAddDependent(this);
  zbcAddDependent(aOther);
}

// Undoes both directions. Null is accepted, which lets SetEventLog pass its old log without
// checking whether there was one.
void TzbComponent::zbcUnlinkComponent(TzbComponent* aOther) {
  if (!aOther) return;
  aOther->zbcRemoveDependent(this);
  zbcRemoveDependent(aOther);
}

bool TzbComponent::zbcHasDependent(TzbComponent* aComponent) {
  zbcDependentList->BeginWrite();
  int32_t index = 0;
  const bool found = zbcDependents->Find(aComponent, index);
  zbcDependentList->EndWrite();
  return found;
}

int32_t TzbComponent::zbcDependentCount() { return zbcDependentList->Count(); }

// Handles the three operations that keep the graph working. A descendant that overrides it must
// call the inherited method, or links to destroyed components stay behind and walks stop at it.
void TzbComponent::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  switch (aOp) {
    case zbnoDestroying:
      zbcUnlinkComponent(aSender);
      break;
    case zbnoIterate:
      if (aParam && zbcJoinWalk(*static_cast<TzbIterationData*>(aParam)))
        zbcNotifyDependents(zbnoIterate, aParam, nullptr);
      break;
    case zbnoBroadcast: {
      auto* data = static_cast<TzbBroadcastData*>(aParam);
      if (data && zbcJoinWalk(*data)) {
        // The neighbours go first, so the broadcast operation is handled from the far end back. In
        // a chain A, B, C started at A, the three join in that order, then C handles it, then B,
        // then A.
        zbcNotifyDependents(zbnoBroadcast, aParam, nullptr);
        // Receivers see the component that started the broadcast as the sender, not the neighbour
        // that passed it on. The starter receives its own broadcast as well.
        zbcNotification(data->bdSender, data->bdNotifyOp, data->bdParam);
      }
      break;
    }
    default:
      break;
  }
}

void TzbComponent::zbcNotifyDependents(TzbNotifyOp aOp, void* aParam, TzbComponent* aExclude) {
  struct TUnlock {
    TzbListPadlock& Lock;
    ~TUnlock() { Lock.EndWrite(); }
  };
  // The lock stays held while the receivers run, and they call back into zbcRemoveDependent on the
  // same thread, so the padlock has to be re-entrant. TUnlock releases it when a receiver raises,
  // too.
  zbcDependentList->BeginWrite();
  TUnlock unlock{*zbcDependentList};

  const bool destruction = aOp == zbnoDestroying;
  if (destruction) {
    // A second announcement, such as the destructor's after BeforeDestruction, ends here. The flag
    // is set before the first receiver is called, so zbcLinkComponent already refuses new links
    // meanwhile.
    if (zbcDestroying) return;
    zbcDestroying = true;
  }

  // Receivers may change the list, so each next dependent is searched anew:
  // the highest entry below the last one reached. Entries that left are not
  // reached; the address of one that left is compared, never followed.
  std::exception_ptr firstError;
  bool started = false;
  void* last = nullptr;
  for (;;) {
    // Runs from the highest entry down. With entries 10, 20 and 30, the first is 30. If 30 unlinks
    // itself and 25 is added, Find places 30 at index 3, and one below that is 25. An entry of 40
    // added meanwhile is not reached.
    int32_t index = zbcDependents->Count();
    if (started) zbcDependents->Find(last, index);
    --index;
    while (index >= 0 && zbcDependents->List()[index] == aExclude) --index;
    if (index < 0) break;
    auto* dependent = static_cast<TzbComponent*>(zbcDependents->List()[index]);
    last = dependent;
    started = true;
    if (!destruction) {
      // Outside destruction an exception leaves at once, and the dependents further down are not
      // notified.
      dependent->zbcNotification(this, aOp, aParam);
      continue;
    }
    // Nobody may keep a link to a component that goes away, so the
    // announcement goes on past a receiver that raises.
    try {
      dependent->zbcNotification(this, aOp, aParam);
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

// Decides whether this component takes part. The list doubles as the record of visits, which is
// what ends a walk in a graph where every link runs both ways. The ignore list holds exact class
// names, so descendants of an ignored class still join.
bool TzbComponent::zbcJoinWalk(TzbIterationData& aData) {
  TzbIterationList* list = aData.IteratonList;
  if (!list) return false;
  int32_t index = 0;
  if (list->Find(this, index)) return false;
  if (aData.IgnoreIterateClasses && aData.IgnoreIterateClasses->IndexOf(ClassName()) >= 0) return false;
  return list->Add(this) >= 0;
}

// The starting component is put in the list as well, unless it is ignored or refused. The list is
// not cleared first: components already in it count as visited, and a walk from one of them ends
// at once.
void TzbComponent::zbcWalk(TzbIterationList& aList, const std::vector<std::string>& aIgnoreClasses) {
  TzbIterationData data;
  data.IteratonList = &aList;
  data.IgnoreIterateClasses = MakeIgnoreList(aIgnoreClasses);
  // The whole walk sees one state of the graph.
  std::lock_guard graph(GraphLock());
  zbcNotification(nullptr, zbnoIterate, &data);
}

void TzbComponent::zbcBroadcast(TzbNotifyOp aOp, void* aParam,
                                const std::vector<std::string>& aIgnoreClasses) {
  // This list exists only to remember who was reached. It and the data live until the call
  // returns, which suffices because the broadcast has finished by then.
  std::unique_ptr<TzbIterationList> list(zbNew<TzbIterationList>());
  TzbBroadcastData data;
  data.IteratonList = list.get();
  data.IgnoreIterateClasses = MakeIgnoreList(aIgnoreClasses);
  data.bdSender = this;
  data.bdNotifyOp = aOp;
  data.bdParam = aParam;
  std::lock_guard graph(GraphLock());
  zbcNotification(nullptr, zbnoBroadcast, &data);
}

// Tries the nearest class first. For TFoo derived from TBar and the suffix Editor, it looks for
// TFooEditor, then TBarEditor, and so on up to the root; null means none is registered.
const TMetaClass* TzbComponent::FindClassRecursive(const std::string& aSuffix) {
  for (const TMetaClass* c = ClassType(); c; c = c->ClassParent())
    if (const TMetaClass* found = GetClass(c->ClassName() + aSuffix)) return found;
  return nullptr;
}

bool TzbComponent::UIStatsVisible() {
  TStringList captions;
  GetStatsCaptions(captions);
  return captions.Count() > 0;
}

// Descendants that override this and GetStatsValues must fill both in the same order, as entries
// are matched by position.
void TzbComponent::GetStatsCaptions(TStringList&) {}

void TzbComponent::GetStatsValues(TStringList&) {}

std::string TzbComponent::GetDisplayOnlyValue(const std::string&) { return kNotImplementedValue; }

void TzbComponent::LoadConfig(TzbBaseComponentConfiguration&) {}

// The handler runs after LoadConfig has finished, so it sees the new settings. If LoadConfig
// raises, it is not called.
void TzbComponent::DoLoadConfig(TzbBaseComponentConfiguration& aConfig) {
  LoadConfig(aConfig);
  if (zbcOnSettingsLoaded) zbcOnSettingsLoaded(this);
}

void TzbComponent::GetConfigSettings(TzbBaseSettings&) {}

void TzbComponent::SaveConfig(TzbBaseComponentConfiguration&) {}

// Reads the version and name in the order SaveSettingsToStream writes them, so the two must change
// together. The name is compared without regard to ASCII case.
void TzbComponent::LoadSettingsFromStream(TzbReader& aReader) {
  if (aReader.ReadInteger() != 1) zbcRaiseError(zbErr::IncompatibleStream);
  // A block for another component is corrupt input, not a reason to stop the process.
  if (!SameTextAscii(aReader.ReadString(), Name())) zbcRaiseError(zbErr::IncompatibleStream);
}

void TzbComponent::SaveSettingsToStream(TzbWriter& aWriter) {
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteString(Name());
}

HRESULT TzbComponent::zbcCreateInstance(TObject*, const TGUID& aClassID, IInterface* aOuter,
                                        const TGUID& aInterfaceID, void** aInterface) {
  *aInterface = nullptr;
  // The information object is the one class offered here, and aggregation is refused. The out
  // parameter was set to null first, so a caller never finds a stale pointer after a failure.
  if (aClassID == zbComponentInfoClassID && !aOuter)
    return GetComponentInfo()->QueryInterface(aInterfaceID, aInterface);
  return E_NOTIMPL;
}

std::string zbFormatCount(int64_t aValue) {
  // What "%.0n" shows, but digit for digit also beyond 18 digits, where the
  // number format would turn to an exponent.
  const uint64_t magnitude = aValue < 0 ? 0 - static_cast<uint64_t>(aValue) : static_cast<uint64_t>(aValue);
  // The magnitude was taken in unsigned arithmetic because the lowest 64-bit value has no positive
  // counterpart in the signed type; negating it there would overflow.
  const std::string digits = std::to_string(magnitude);
  const std::string& separator = zbDefaultFormatSettings().ThousandSeparator;
  std::string result = aValue < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before a digit when the number of digits left is a multiple of three. For
    // 1234567 that is at index 1 with six left and index 4 with three left, giving 1,234,567 with
    // a comma. Testing i keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) result += separator;
    result += digits[i];
  }
  return result;
}

// ---------------------------------------------------------------------------
// TzbRegisterableComponent

void TzbRegisterableComponent::zbcRegisterClass(const TzbRegisterableComponentClass& aClass) {
  // The registry stores the address of aClass, not a copy, so the object must exist until it is
  // unregistered. Names that differ only in case count as the same and raise an error.
  const std::string name = aClass.Name();
  TComponentClassRegistry& registry = ComponentClasses();
  std::lock_guard guard(registry.Lock);
  int index = 0;
  if (registry.List && registry.List->Find(name, index))
    aClass.ExceptionClass()->Raise(
        EzbComponentException(nullptr, "The class \"%s\" is already registered", {name}));
  if (!registry.List) {
    registry.List = std::make_unique<TStringList>();
    registry.List->SetCaseSensitive(false);
    registry.List->SetSorted(true);
  }
  // The list only hands the class back; nothing changes it.
  registry.List->AddObject(name, const_cast<TzbRegisterableComponentClass*>(&aClass));
}

void TzbRegisterableComponent::zbcUnregisterClass(const TzbRegisterableComponentClass& aClass) {
  TComponentClassRegistry& registry = ComponentClasses();
  std::lock_guard guard(registry.Lock);
  if (!registry.List) return;
  // Searches by object, not by name, so a class whose registration was refused as a duplicate
  // cannot remove the one that holds the name. An unknown class is ignored.
  const int index = registry.List->IndexOfObject(&aClass);
  if (index >= 0) registry.List->Delete(index);
  if (registry.List->Count() == 0) registry.List.reset();
}

// The lock covers the look-up alone. The returned pointer is used after its release, so it depends
// on the class object staying in existence.
const TzbRegisterableComponentClass* TzbRegisterableComponent::FindRegisteredClass(
    const std::string& aClassName) {
  TComponentClassRegistry& registry = ComponentClasses();
  std::lock_guard guard(registry.Lock);
  if (!registry.List) return nullptr;
  const int index = registry.List->IndexOf(aClassName);
  return index < 0 ? nullptr
                   : static_cast<const TzbRegisterableComponentClass*>(registry.List->Objects(index));
}

void TzbRegisterableComponent::GetRegisteredClasses(TStringList& aList, const TMetaClass* aBase) {
  // Cleared before anything else, so the caller gets an empty list when nothing is registered. The
  // entries follow the registry's name order and carry the class objects.
  aList.Clear();
  TComponentClassRegistry& registry = ComponentClasses();
  std::lock_guard guard(registry.Lock);
  if (!registry.List) return;
  for (int i = 0; i < registry.List->Count(); ++i) {
    const auto* cls = static_cast<const TzbRegisterableComponentClass*>(registry.List->Objects(i));
    if (cls->MetaClass()->InheritsFrom(aBase)) aList.AddObject(registry.List->Strings(i), registry.List->Objects(i));
  }
}

// ---------------------------------------------------------------------------
// TzbBaseLog

void TzbBaseLog::SetEnabled(bool aValue) {
  TzbListPadlock& lock = zbcLock();
  // Taking the write lock makes the switch wait for whoever holds the log's lock, so it does not
  // change in the middle of their work.
  lock.BeginWrite();
  blEnabled.store(aValue, std::memory_order_release);
  lock.EndWrite();
}

void TzbBaseLog::WriteLogData(IzbLogData* aLogData) {
  if (!aLogData) return;
  WriteString(aLogData->GetMsg(), aLogData->GetMsgNumber(), aLogData->GetPriority(), aLogData->GetCategory(),
              aLogData->GetWhen(), aLogData->GetWhenBias());
}

// ---------------------------------------------------------------------------
// TzbLoggableComponent

void TzbLoggableComponent::SetEventLog(TzbBaseLog* aValue) {
  // Setting the same log again must not unlink and relink it. Otherwise the old link is dropped
  // before the new one is made, so the component hears of the destruction of its current log.
  if (aValue == lcEventLog) return;
  zbcUnlinkComponent(lcEventLog);
  lcEventLog = aValue;
  zbcLinkComponent(aValue);
}

// Null covers both a missing log and logging switched off, so the lcLog methods need a single test
// before they write.
TzbBaseLog* TzbLoggableComponent::lcActiveLog() noexcept { return lcLogEnabled ? lcEventLog : nullptr; }

void TzbLoggableComponent::lcLog(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                                 const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) {
  if (TzbBaseLog* log = lcActiveLog()) log->WriteString(aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbLoggableComponent::lcLog(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber,
                                 TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                                 int32_t aWhenBias) {
  // The format and its arguments are passed on separately, so this method spends nothing on
  // formatting while logging is off.
  if (TzbBaseLog* log = lcActiveLog())
    log->WriteString(aMsg, aArgs, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbLoggableComponent::lcLog(const std::string& aMsg, const void* aData, int32_t aDataLen,
                                 uint32_t aMsgNumber, TzbLogPriority aPriority, const std::string& aCategory,
                                 TDateTime aWhen, int32_t aWhenBias) {
  if (TzbBaseLog* log = lcActiveLog())
    log->WriteBlock(aMsg, aData, aDataLen, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbLoggableComponent::lcLogs(const std::vector<std::string>& aMsgs, uint32_t aMsgNumber,
                                  TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                                  int32_t aWhenBias) {
  if (TzbBaseLog* log = lcActiveLog())
    log->WriteStrings(aMsgs, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbLoggableComponent::lcSecurityWarning(const std::string& aMsg, uint32_t aMsgNumber) {
  // Takes lcEventLog directly and not lcActiveLog, so switching off the component's logging does
  // not silence security warnings.
  zbSecurityWarning(lcEventLog, aMsg, aMsgNumber);
}

void TzbLoggableComponent::lcSecurityWarning(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber) {
  zbSecurityWarning(lcEventLog, Format(aMsg, aArgs), aMsgNumber);
}

void zbSecurityWarning(TzbBaseLog* aEventLog, const std::string& aMsg, uint32_t aMsgNumber) {
  // A log that cannot write must not keep the other from getting the line,
  // nor fail the start that warns.
  try {
    if (aEventLog) aEventLog->WriteString(aMsg, aMsgNumber, lpWarn, kSecurityCategory, 0, zbUnknownTimeBias);
  } catch (...) {
  }
  // A system log linked as the event log has just reported it.
  if (auto* sysLog = dynamic_cast<TzbSysLog*>(aEventLog); sysLog && sysLog->Enabled()) return;
  try {
    zbWriteSysLog(kSecuritySource, aMsg, aMsgNumber, lpWarn, kSecurityCategory);
  } catch (...) {
  }
}

namespace {

std::mutex gOperatorEchoLock;
std::function<void(const std::string&, TzbLogPriority)> gOperatorEcho;  // guarded by gOperatorEchoLock

// A system log that is disabled does not count as having reported the line, so the copy is still
// written directly in that case.
bool OperatorLogIsSysLog(TzbBaseLog* aLog) {
  auto* sysLog = dynamic_cast<TzbSysLog*>(aLog);
  return sysLog && sysLog->Enabled();
}

// The system log's copy (unless aLogged went there already) and the echo.
void OperatorLogElsewhere(TzbBaseLog* aLogged, const std::string& aMsg, TzbLogPriority aPriority,
                          uint32_t aMsgNumber) {
  if (!OperatorLogIsSysLog(aLogged)) {
    try {
      zbWriteSysLog(kSecuritySource, aMsg, aMsgNumber, aPriority, "default");
    } catch (...) {
    }
  }
  // The callback is copied under the lock and called after its release, so it may itself call
  // zbSetOperatorEcho without deadlock. A callback that has just been replaced may therefore still
  // receive one more line.
  std::function<void(const std::string&, TzbLogPriority)> echo;
  {
    std::lock_guard guard(gOperatorEchoLock);
    echo = gOperatorEcho;
  }
  try {
    if (echo) echo(aMsg, aPriority);
  } catch (...) {
  }
}

}  // namespace

// Returns the previous callback so that a caller can put it back later. An empty function turns
// the echo off.
std::function<void(const std::string&, TzbLogPriority)> zbSetOperatorEcho(
    std::function<void(const std::string&, TzbLogPriority)> aEcho) {
  std::lock_guard guard(gOperatorEchoLock);
  return std::exchange(gOperatorEcho, std::move(aEcho));
}

// Writes to the given log without regard to any component's logging switch. A failure there is
// swallowed so that the system log and the echo still get the line.
void zbOperatorLog(TzbBaseLog* aEventLog, const std::string& aMsg, TzbLogPriority aPriority, uint32_t aMsgNumber) {
  try {
    if (aEventLog) aEventLog->WriteString(aMsg, aMsgNumber, aPriority, "default", 0, zbUnknownTimeBias);
  } catch (...) {
  }
  OperatorLogElsewhere(aEventLog, aMsg, aPriority, aMsgNumber);
}

void TzbLoggableComponent::lcOperatorLog(const std::string& aMsg, TzbLogPriority aPriority, uint32_t aMsgNumber) {
  // Through the component's own logging while it is on (a descendant may
  // route it), straight into the log while it is off.
  if (lcActiveLog()) {
    try {
      lcLog(aMsg, aMsgNumber, aPriority);
    } catch (...) {
    }
    // lcLog has already dealt with the event log, so only the other destinations remain. Calling
    // zbOperatorLog here would write the line to the event log twice.
    OperatorLogElsewhere(lcEventLog, aMsg, aPriority, aMsgNumber);
    return;
  }
  try {
    // With logging off, the inherited lcLog drops the line, so the direct write below does not
    // duplicate it.
    lcLog(aMsg, aMsgNumber, aPriority);  // a descendant's override may listen
  } catch (...) {
  }
  zbOperatorLog(lcEventLog, aMsg, aPriority, aMsgNumber);
}

void TzbLoggableComponent::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbRegisterableComponent::zbcNotification(aSender, aOp, aParam);
  // The inherited call has already removed the link; this clears the pointer, which would
  // otherwise dangle once the log is gone. The destruction of any other component leaves it alone.
  if (aOp == zbnoDestroying && aSender && aSender == lcEventLog) lcEventLog = nullptr;
}

TzbIntf<IzbComponentInfo31000> TzbLoggableComponent::zbcGetComponentInfo() {
  // Must create TzbLoggableComponentInfo for this class, as its methods cast the component back to
  // TzbLoggableComponent.
  return TzbIntf<IzbComponentInfo31000>(zbNew<TzbLoggableComponentInfo>(this));
}

// ---------------------------------------------------------------------------
// TzbPersistent

void* TzbPersistent::operator new(std::size_t aSize) { return zbAllocMem(static_cast<int64_t>(aSize)); }

void TzbPersistent::operator delete(TzbPersistent* aObj, std::destroying_delete_t) noexcept {
  TPersistent::operator delete(aObj, std::destroying_delete);
}

void TzbPersistent::operator delete(void* aP) noexcept { zbFreeMem(aP); }

// Pairs with the zbAllocMem call in this class's operator new; memory from one allocator must not
// be given to another.
TPersistent::TzbInstanceDeallocator TzbPersistent::InstanceDeallocator() const noexcept {
  return [](void* aMemory) noexcept { zbFreeMem(aMemory); };
}

HRESULT TzbPersistent::QueryInterface(const TGUID& aIID, void** aObj) {
  // This identifier yields the object's own address and not an interface. No reference is added on
  // this path, so the caller must not release the result.
  if (aIID == zbObjectIdentityIID) {
    *aObj = this;
    return S_OK;
  }
  if (zbQueryInterfaces<IInterface>(this, aIID, aObj)) return S_OK;
  *aObj = nullptr;
  return E_NOINTERFACE;
}

void TzbPersistent::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  aContainer->AddPointer("SelfPtr", this);
  aContainer->AddString("ClassName", ClassName());
}

void TzbPersistent::FillExceptionData(IzbExceptionDataContainer* aContainer, uint8_t) {
  AddExceptionData(aContainer);
}

// Comes after BeforeDestruction has signalled the end, and gives up the slot's reference. Clients
// holding the monitor keep it, already marked dead.
TzbLifetimeTrackedPersistent::~TzbLifetimeTrackedPersistent() { ReleaseLifetimeMonitor(ltpLifetimeMonitor); }

TzbIntf<IzbLifetimeMonitorRef> TzbLifetimeTrackedPersistent::GetLifetimeMontior() {
  return LifetimeMonitorOf(ltpLifetimeMonitor);
}

void TzbLifetimeTrackedPersistent::BeforeDestruction() {
  // Signalled before the inherited step, so clients can learn of the end while the object's memory
  // is still in place.
  SignalEndOfLife(ltpLifetimeMonitor);
  TzbPersistent::BeforeDestruction();
}
