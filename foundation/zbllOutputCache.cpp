#include "foundation/zbllOutputCache.h"

#include <algorithm>

#include "platform/zbStream.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

void TzbSimpleOutputCache::Write(const Variant& aText) { socText += aText.AsString(); }

void TzbSimpleOutputCache::WriteLn(const Variant& aText) {
  Write(aText);
  socText += "\r\n";
}

void TzbSimpleOutputCache::Flush() {
  if (!socOnWrite) {
    socText.clear();
    return;
  }
  // Taken out first, so that what the handler itself writes waits for the
  // next flush instead of being dropped with this text.
  std::string text = std::move(socText);
  socText.clear();
  try {
    socOnWrite(this, text);
  } catch (...) {
    socText.insert(0, text);
    throw;
  }
}

void TzbSimpleOutputCache::SaveToFile(const std::string& FileName) {
  TStringList lines;
  lines.SetText(socText);
  const std::string body = "\xEF\xBB\xBF" + lines.Text();
  TFileStream file(FileName, fmCreate);
  // Stream counts are 32-bit.
  constexpr size_t kChunk = size_t{1} << 30;
  for (size_t done = 0; done < body.size();) {
    const size_t n = std::min(kChunk, body.size() - done);
    file.WriteBuffer(body.data() + done, static_cast<int32_t>(n));
    done += n;
  }
}
