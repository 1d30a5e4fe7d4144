#pragma once
// Collects the text a script writes and passes it on: to a handler
// at each flush, or to a file.

#include <functional>
#include <string>

#include "foundation/zbllComponent.h"

class Variant;

// Receives the text written since the last flush.
using TzbSimpleOutputCacheEvent = std::function<void(TObject* aSender, const std::string& aText)>;

class TzbSimpleOutputCache : public TzbComponent {
  ZB_CLASS(TzbSimpleOutputCache, TzbComponent)

 public:
  using TzbComponent::TzbComponent;

  const TzbSimpleOutputCacheEvent& OnFlush() const noexcept { return socOnWrite; }
  void SetOnFlush(TzbSimpleOutputCacheEvent aValue) { socOnWrite = std::move(aValue); }
  // What was written since the last flush or clear.
  const std::string& Text() const noexcept { return socText; }

  // Appends the value's text form.
  void Write(const Variant& aText);
  // Write, then CR LF.
  void WriteLn(const Variant& aText);
  // Hands the text to the handler, when there is one, and empties it. When
  // the handler raises, the text stays for the next flush.
  void Flush();
  void Clear() noexcept { socText.clear(); }
  // Creates or replaces the file with the lines of the text in UTF-8 after
  // the signature bytes EF BB BF, each line ended by CR LF. The text stays.
  void SaveToFile(const std::string& FileName);

 private:
  TzbSimpleOutputCacheEvent socOnWrite;
  std::string socText;
};
