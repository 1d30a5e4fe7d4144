// The dataset's filters, locate and lookup, bookmarks and record numbers:
// everything here is the server cursor's work. Filter texts become filter
// descriptors, searches one-shot filters, bookmarks and record numbers the
// cursor's own.
#include "client/zbDataset.h"

#include <atomic>
#include <cstring>

#include "dictionary/zbsdSimpleExpressionFilter.h"
#include "dictionary/zbsdSqlFilter.h"
#include "platform/zbCodePage.h"
#include "platform/zbUnicode.h"

namespace {

// A record deleted between positioning and reading is searched again, this
// many times at most.
constexpr int kLocateRetries = 100;

// Process-wide defaults, held atomically because a registration may run while a dataset in another
// thread reads them. Null stands for nothing registered, and the getters then fall back to the
// built-in makers above.
std::atomic<TzbSimpleExpressionFilterClass> gDefaultSimpleExpressionFilterClass{nullptr};
std::atomic<TzbSqlFilterClass> gDefaultSqlFilterClass{nullptr};

std::unique_ptr<TzbBaseSimpleExpressionFilterDescriptor> MakeSimpleExpressionFilter(std::vector<uint8_t> aExpression,
                                                                                     int32_t aCodePage) {
  return std::make_unique<TzbSimpleExpressionFilterDescriptor>(std::move(aExpression), aCodePage);
}

std::unique_ptr<TzbBaseSqlFilterDescriptor> MakeSqlFilter(std::u16string aExpression) {
  return std::make_unique<TzbSqlFilterDescriptor>(std::move(aExpression));
}

// Clears the dataset's scroll flag however the scrolling operation ends.
template <typename F>
auto Scrolling(bool& aInsideScroll, F&& aOperation) {
  // The result is held in a variable so that the flag can be cleared before returning. An
  // operation passed in must therefore return a value, even where its caller ignores it.
  try {
    auto result = aOperation();
    aInsideScroll = false;
    return result;
  } catch (...) {
    aInsideScroll = false;
    throw;
  }
}

}  // namespace

// Registering null takes a registration back, since the getter treats a null load as nothing
// registered.
void zbRegisterSimpleExpressionFilterClass(TzbSimpleExpressionFilterClass aClass) noexcept {
  gDefaultSimpleExpressionFilterClass.store(aClass);
}

void zbRegisterSqlFilterClass(TzbSqlFilterClass aClass) noexcept { gDefaultSqlFilterClass.store(aClass); }

// The nearest choice wins: the maker set on this dataset, then the registered one, then the
// built-in one. The result is not null, so ApplyFilterText and BuildLocateFilter invoke it without
// a test.
TzbSimpleExpressionFilterClass TzbDataset::GetSimpleExpressionFilterClass() {
  if (dsSimpleExpressionFilterClass) return dsSimpleExpressionFilterClass;
  // Loaded once into a local: testing one load and returning another could hand out null if the
  // registration changed in between.
  if (TzbSimpleExpressionFilterClass registered = gDefaultSimpleExpressionFilterClass.load()) return registered;
  return &MakeSimpleExpressionFilter;
}

TzbSqlFilterClass TzbDataset::GetSqlFilterClass() {
  if (dsSqlFilterClass) return dsSqlFilterClass;
  if (TzbSqlFilterClass registered = gDefaultSqlFilterClass.load()) return registered;
  return &MakeSqlFilter;
}

// ---------------------------------------------------------------------------
// Server filters

void TzbDataset::ApplyFilterText(TzbFilterType aType, const std::string& aText, TFilterOptions aOptions) {
  // The new descriptor is made first: a text that does not compile leaves
  // the filter in force as it was.
  std::unique_ptr<TzbBaseFilterDescriptor> descriptor;
  // An empty text makes no descriptor, so the code below just removes the old filter and returns
  // with dsExprFilter at 0.
  if (!aText.empty()) {
    switch (aType) {
      case ftSimple: {
        // Read once and used twice, so the built expression and its descriptor cannot name
        // different code pages.
        const uint16_t codePage = zbGetAnsiCodePage();
        descriptor = GetSimpleExpressionFilterClass()(
            zbBuildFilterExpr(aText, aOptions, zbDataSetFieldLookup(*this), codePage), codePage);
        break;
      }
      case ftSqlWhere: descriptor = GetSqlFilterClass()(zbUtf8ToUtf16(aText)); break;
      default: RaiseError(zbErr::NotSupported, "FilterType not supported");
    }
  }
  if (dsExprFilter != 0) {
    dsAbstractCursor->FilterRemove(dsExprFilter);
    // Cleared at once: if the add below fails, the dataset has no expression filter instead of the
    // id of a removed one, which ActivateFilters would pass to the cursor.
    dsExprFilter = 0;
  }
  if (!descriptor) return;
  uint32_t id = 0;
  // The descriptor stays owned here and is freed on return. What is kept is the id, which
  // activating, deactivating and removing need. Activation is left to the caller, as it depends on
  // Filtered.
  CheckError(dsAbstractCursor->FilterAddCustom(descriptor.get(), id));
  dsExprFilter = id;
}

void TzbDataset::ApplyFilterCallback(bool aWithCallback) {
  if (dsFuncFilter != 0) {
    dsAbstractCursor->FilterRemove(dsFuncFilter);
    dsFuncFilter = 0;
  }
  if (!aWithCallback) return;
  uint32_t id = 0;
  // The cookie is the dataset itself, which FilterRecordCallback casts back, so this filter is
  // usable just as long as the object lives.
  CheckError(dsAbstractCursor->FilterAddCallback(this, &TzbDataset::FilterRecordCallback, id));
  dsFuncFilter = id;
}

// Runs the handler on one record under test. The temporary dsFilter state and dsRecordToFilter
// point field access at aRecord, and both are put back on either way out, an exception included.
// Accept starts as true, so a record passes when there is no handler or the handler leaves the
// flag alone.
bool TzbDataset::FilterRecordCallback(void* aCookie, uint8_t* aRecord) {
  auto* self = static_cast<TzbDataset*>(aCookie);
  const TDataSetState saved = self->SetTempState(dsFilter);
  self->dsRecordToFilter = aRecord;
  bool accept = true;
  try {
    if (self->OnFilterRecord()) self->OnFilterRecord()(self, accept);
  } catch (...) {
    self->RestoreState(saved);
    self->dsRecordToFilter = nullptr;
    throw;
  }
  self->RestoreState(saved);
  self->dsRecordToFilter = nullptr;
  return accept;
}

void TzbDataset::ActivateFilters() {
  if (dsExprFilter != 0) CheckError(dsAbstractCursor->FilterActivate(dsExprFilter));
  if (dsFuncFilter != 0) CheckError(dsAbstractCursor->FilterActivate(dsFuncFilter));
}

void TzbDataset::DeactivateFilters() {
  if (dsExprFilter != 0) CheckError(dsAbstractCursor->FilterDeactivate(dsExprFilter));
  if (dsFuncFilter != 0) CheckError(dsAbstractCursor->FilterDeactivate(dsFuncFilter));
}

// On an open dataset the filter is applied before the stored type, text and options change. A text
// that does not compile therefore raises while the properties still describe the filter in force.
// On a closed dataset the values are just stored.
void TzbDataset::ChangeFilter(TzbFilterType aType, const std::string& aText, TFilterOptions aOptions) {
  if (aType != dsFilterType || aText != Filter() || aOptions != FilterOptions()) {
    if (Active()) {
      CheckBrowseMode();
      // The lookup cursor was set up before this change, so it is dropped and a later search has
      // to make a new one.
      ResetLookupCursor();
      ApplyFilterText(aType, aText, aOptions);
      dsFilterType = aType;
      if (Filtered() && dsExprFilter != 0) CheckError(dsAbstractCursor->FilterActivate(dsExprFilter));
    } else {
      dsFilterType = aType;
    }
    TDataSet::SetFilterText(aText);
    TDataSet::SetFilterOptions(aOptions);
  }
  // The same filter set again still shows its first record.
  if (Active() && Filtered() && dsFilterResync) First();
}

// On an open dataset the cursor's filters are switched first and the base flag last, so a failing
// activation leaves Filtered at its former value. On a closed dataset just the flag is stored.
void TzbDataset::SetFiltered(bool aValue) {
  if (!Active()) {
    TDataSet::SetFiltered(aValue);
    return;
  }
  CheckBrowseMode();
  if (aValue != Filtered()) {
    ResetLookupCursor();
    // The cursor goes to the start before the filters change, so it does not stand on a record
    // that the new set may leave out. First below then fills the buffers.
    if (dsFilterResync) InternalFirst();
    if (aValue) ActivateFilters();
    else DeactivateFilters();
    TDataSet::SetFiltered(aValue);
  }
  if (dsFilterResync) First();
}

void TzbDataset::SetOnFilterRecord(const TFilterRecordEvent& aValue) {
  // Handlers cannot be compared: only none after none counts as unchanged.
  if (!aValue && !OnFilterRecord()) return;
  if (!Active()) {
    TDataSet::SetOnFilterRecord(aValue);
    return;
  }
  CheckBrowseMode();
  ResetLookupCursor();
  // Done again even when one handler replaces another. The callback filter gets a new id here,
  // which is why it has to be activated again below when Filtered is on.
  ApplyFilterCallback(static_cast<bool>(aValue));
  // The filter calls the stored handler: it is in place before any read.
  TDataSet::SetOnFilterRecord(aValue);
  if (Filtered() && dsFuncFilter != 0) {
    CheckError(dsAbstractCursor->FilterActivate(dsFuncFilter));
    if (dsFilterResync) First();
  }
}

void TzbDataset::SetFilterTimeout(uint32_t aValue) {
  if (aValue == dsFilterTimeout) return;
  dsFilterTimeout = aValue;
  if (dsAbstractCursor) dsAbstractCursor->FilterSetTimeout(aValue);
}

// ---------------------------------------------------------------------------
// Searching

bool TzbDataset::FindRecord(bool aRestart, bool aGoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  return Scrolling(dsInsideScroll, [&] {
    // Found stays false until a match has been read and shown, so the early returns and exceptions
    // before that point need no clean-up of it.
    SetFound(false);
    if (dsInternalWriteOnly) return false;
    UpdateCursorPos();
    CursorPosChanged();
    // Unfiltered, the filters still say what is searched for.
    const bool activated = !Filtered();
    if (activated) ActivateFilters();
    uint32_t result;
    try {
      // In a flipped dataset forward means towards the cursor's start: forward with the flip on
      // reads prior records, backward with the flip on reads next ones. A restart begins at the
      // end of the cursor that suits the reading direction.
      if (aGoForward != dsFlipOrder) {
        if (aRestart) CheckError(dsAbstractCursor->SetToBegin());
        result = CursorGetNext(zbltNoLock, nullptr);
      } else {
        if (aRestart) CheckError(dsAbstractCursor->SetToEnd());
        result = CursorGetPrior(zbltNoLock, nullptr);
      }
    } catch (...) {
      if (activated) {
        // A failure while switching the filters off is swallowed here, so that the first exception
        // is the one the caller gets.
        try {
          DeactivateFilters();
        } catch (...) {
        }
      }
      throw;
    }
    // Off again before Resync, so the records around the match are fetched without the filters, as
    // the dataset is not Filtered.
    if (activated) DeactivateFilters();
    if (result == zbErr::AtBeginningOfTable || result == zbErr::AtEndOfTable) return false;
    CheckError(result);
    Resync(rmExact | rmCenter);
    SetFound(true);
    DoAfterScroll();
    return true;
  });
}

// Turns the named fields and their values into one expression filter. Case and partial-match
// options are passed on and other bits are masked off. A field the filter lookup does not know
// raises an error before the cursor is involved.
std::unique_ptr<TzbBaseFilterDescriptor> TzbDataset::BuildLocateFilter(const std::string& aKeyFields,
                                                                      const Variant& aKeyValues,
                                                                      TLocateOptions aOptions) {
  const TzbFilterFieldLookup lookup = zbDataSetFieldLookup(*this);
  std::vector<TzbFilterField> fields;
  for (TField* field : GetFieldList(aKeyFields)) {
    TzbFilterField filterField;
    if (!lookup(field->FieldName, filterField)) DatabaseErrorFmt(SFieldNotFound, {field->FieldName}, this);
    fields.push_back(std::move(filterField));
  }
  const uint16_t codePage = zbGetAnsiCodePage();
  return GetSimpleExpressionFilterClass()(
      zbBuildLocateExpr(fields, aKeyValues, aOptions & (loCaseInsensitive | loPartialKey), codePage), codePage);
}

// Lets the cursor search with a filter used for this one call, in the dataset's direction. With
// aPositionOnly the cursor is merely moved, for Locate to resynchronise on; otherwise the record
// is also read into SpareBuffer, where Lookup picks it up. Nothing found gives false, other errors
// are raised.
bool TzbDataset::LocateRecord(const std::string& aKeyFields, const Variant& aKeyValues, TLocateOptions aOptions,
                              bool aPositionOnly) {
  CheckBrowseMode();
  CursorPosChanged();
  if (dsInternalWriteOnly) return false;
  std::unique_ptr<TzbBaseFilterDescriptor> descriptor = BuildLocateFilter(aKeyFields, aKeyValues, aOptions);
  uint32_t result = dsAbstractCursor->SetToFilter(descriptor.get(), nullptr, !dsFlipOrder);
  descriptor.reset();
  if (result == 0 && !aPositionOnly) result = dsAbstractCursor->RecordGet(zbltNoLock, SpareBuffer());
  if (result == zbErr::NoCurrentRecord || result == zbErr::NotFound) return false;
  CheckError(result);
  return true;
}

bool TzbDataset::Locate(const std::string& aKeyFields, const Variant& aKeyValues, TLocateOptions aOptions) {
  CheckBiDirectional();
  CheckBrowseMode();
  DoBeforeScroll();
  return Scrolling(dsInsideScroll, [&] {
    // retries counts the failures so far: at 0 to 99 the search is repeated, and a deletion met at
    // 100 is rethrown, so 101 searches run at most.
    for (int retries = 0;; ++retries) {
      if (!LocateRecord(aKeyFields, aKeyValues, aOptions, true)) return false;
      try {
        Resync(rmExact | rmCenter);
      } catch (const EzbDatabaseError& e) {
        // Deleted between positioning and reading: the next match counts.
        if (e.ErrorCode() == zbErr::RecordDeleted && retries < kLocateRetries) continue;
        throw;
      }
      DoAfterScroll();
      return true;
    }
  });
}

// Reads values from a matching record without showing it: there is no Resync and there are no
// scroll events. Null is returned when nothing matches.
Variant TzbDataset::Lookup(const std::string& aKeyFields, const Variant& aKeyValues,
                           const std::string& aResultFields) {
  CheckBiDirectional();
  Variant result = Variant::Null();
  if (!LocateRecord(aKeyFields, aKeyValues, dsLookupOptions, false)) return result;
  uint8_t* record = SpareBuffer();
  CalculateFields(record);
  const TDataSetState saved = SetTempState(dsCalcFields);
  // The state and this pointer go together: they direct field reads to the record found. Both are
  // reset when GetFieldValues throws too, otherwise later reads would go on using the spare
  // buffer.
  dsLookupRecord = record;
  try {
    result = GetFieldValues(aResultFields);
  } catch (...) {
    dsLookupRecord = nullptr;
    RestoreState(saved);
    throw;
  }
  dsLookupRecord = nullptr;
  RestoreState(saved);
  return result;
}

// With null or this dataset itself it just resynchronises. Another dataset must share the session,
// because this cursor is placed by that one's cursor. That cursor is first moved to its dataset's
// current record, since read-ahead may have left it elsewhere.
void TzbDataset::GotoCurrent(TzbDataset* aDataSet) {
  CheckBiDirectional();
  CheckBrowseMode();
  if (dsInternalWriteOnly) return;
  if (aDataSet && aDataSet != this) {
    aDataSet->CheckBrowseMode();
    if (aDataSet->Session() != Session()) RaiseError(zbErr::CannotSetCursor);
    aDataSet->CheckActive();
    aDataSet->UpdateCursorPos();
    CheckError(dsAbstractCursor->SetToCursor(aDataSet->AbstractCursor()));
  }
  DoBeforeScroll();
  Scrolling(dsInsideScroll, [&] {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
  });
}

// ---------------------------------------------------------------------------
// Bookmarks

TDataSet::TBookmark TzbDataset::GetBookmark() {
  if (State() != dsBlockRead) return TDataSet::GetBookmark();
  if (!dsBlockReadOptions.Contains(gboBookmarks))
    RaiseError(zbErr::NotSupported,
               "GetBookmark is not supported in BlockRead mode without specifying gboBookmarks in BlockReadOptions");
  const uint8_t* record = BlockRecord();
  if (!record) return {};
  // In block read mode the bookmark directly follows the record's data: with a record length of
  // 120 and a bookmark size of 16, bytes 120 to 135 are copied.
  return TBookmark(record + dsRecordLength, record + dsRecordLength + dsBookmarkSize);
}

std::string TzbDataset::GetBookmarkStr() {
  if (State() != dsBlockRead) return TDataSet::GetBookmarkStr();
  if (!dsBlockReadOptions.Contains(gboBookmarks))
    RaiseError(zbErr::NotSupported,
               "GetBookmarkStr is not supported in BlockRead mode without specifying gboBookmarks in BlockReadOptions");
  const uint8_t* record = BlockRecord();
  if (!record) return {};
  return std::string(reinterpret_cast<const char*>(record + dsRecordLength), static_cast<size_t>(dsBookmarkSize));
}

bool TzbDataset::BookmarkValid(const TBookmark& aBookmark) {
  CheckBiDirectional();
  if (!Active() || aBookmark.empty() || dsInternalWriteOnly) return false;
  // A bookmark of another size was never one of this cursor's.
  if (static_cast<int32_t>(aBookmark.size()) != dsBookmarkSize) return false;
  // The test moves the cursor, so the dataset is told first that the cursor no longer stands on
  // its current record.
  CursorPosChanged();
  // Setting the bookmark is not enough: the read, with no buffer, shows that the record can still
  // be fetched.
  return dsAbstractCursor->SetToBookmark(aBookmark.data(), static_cast<uint32_t>(dsBookmarkSize)) == 0 &&
         dsAbstractCursor->RecordGet(zbltNoLock, nullptr) == 0;
}

// An empty bookmark sorts after a filled one and two empty ones are equal, without asking the
// cursor. A flipped dataset turns the sign for these cases too: with just a empty the result is 1
// normally and -1 flipped.
int TzbDataset::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  int result;
  if (a.empty() && b.empty()) {
    result = 0;
  } else if (a.empty()) {
    result = 1;
  } else if (b.empty()) {
    result = -1;
  } else {
    CheckActive();
    // The cursor reads BookmarkSize bytes of each.
    if (static_cast<int32_t>(a.size()) != dsBookmarkSize || static_cast<int32_t>(b.size()) != dsBookmarkSize)
      RaiseError(zbErr::BookmarksDoNotMatch);
    int32_t compared = 0;
    const uint32_t error =
        dsAbstractCursor->CompareBookmarks(a.data(), b.data(), static_cast<uint32_t>(dsBookmarkSize), compared);
    result = error != 0 ? static_cast<int>(error) : compared < 0 ? -1 : compared > 0 ? 1 : 0;
  }
  return dsFlipOrder ? -result : result;
}

// ---------------------------------------------------------------------------
// Record numbers and counts

bool TzbDataset::IsSequenced() {
  // RecNoSupported answers with an error code, so 0 means yes.
  return !IsUniDirectional() && dsOptions.Contains(dsoRecNoSupport) && dsAbstractCursor &&
         dsAbstractCursor->RecNoSupported() == 0;
}

// Returns -1 when there is no number to give. The cursor is first brought to the current record,
// so the number belongs to that one and not to the last record buffered.
int TzbDataset::GetRecNo() {
  if (!IsSequenced()) return -1;
  UpdateCursorPos();
  uint32_t recNo = 0;
  if (dsAbstractCursor->RecNoGet(recNo, dsFlipOrder) != 0) return -1;
  return static_cast<int>(recNo);
}

void TzbDataset::SetRecNo(int aValue) {
  CheckBrowseMode();
  if (!IsSequenced()) return;
  CheckActive();
  CheckBiDirectional();
  DoBeforeScroll();
  Scrolling(dsInsideScroll, [&] {
    // A number the cursor does not have leaves the dataset where it is.
    if (aValue >= 0 && dsAbstractCursor->RecNoSet(static_cast<uint32_t>(aValue), dsFlipOrder) == 0) {
      Resync(rmCenter);
      DoAfterScroll();
    }
    // Scrolling needs a value to hold; this one is not used.
    return true;
  });
}

int TzbDataset::GetRecordCount() {
  CheckActive();
  uint32_t count = 0;
  CheckError(dsAbstractCursor->GetRecordCount(count, false));
  return static_cast<int>(count);
}
