#pragma once
// The ORDER BY index that the row builder matches against the sources'
// indices (zbsqlTableExpRanges.cpp).

#include <memory>

class TzbIndexDescriptor;
class TzbLocaleDescriptor;

// Two locales agree for an order when either is absent or has locale 0, or
// they are equal.
bool zbSqlLocalesMatch(const TzbLocaleDescriptor* aLeft, const TzbLocaleDescriptor* aRight);
// A standalone copy of an ORDER BY index with its key fields, which the row
// builder matches against the tables' indices.
std::unique_ptr<TzbIndexDescriptor> zbSqlOrderByDescriptorCopy(TzbIndexDescriptor& aBuilt);
