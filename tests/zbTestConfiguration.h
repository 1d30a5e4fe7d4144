#pragma once
// A component's settings kept in memory as text, standing in for the INI
// store the host gives components.

#include <map>
#include <string>

#include "foundation/zbllSettings.h"

class TMapConfiguration : public TzbBaseComponentConfiguration {
 public:
  // Warnings go to aStore when one is given.
  explicit TMapConfiguration(TzbBaseServerConfiguration* aStore = nullptr) : TzbBaseComponentConfiguration(aStore) {}
  void SetValue(const std::string& aName, const Variant& aValue) override { Values[aName] = VarToStr(aValue); }
  Variant GetValue(const std::string& aName, const Variant& aDefault) override {
    auto it = Values.find(aName);
    if (it == Values.end()) return aDefault;
    // Booleans read back as numbers, as the INI store gives them.
    if (it->second == "True" || it->second == "False") return Variant(it->second == "True" ? "1" : "0");
    return Variant(it->second);
  }
  std::map<std::string, std::string> Values;
};
