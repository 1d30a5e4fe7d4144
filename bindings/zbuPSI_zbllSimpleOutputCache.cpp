#include "bindings/zbuPSI_zbllSimpleOutputCache.h"

#include <string>

#include "foundation/zbllOutputCache.h"
#include "platform/zbVariant.h"
#include "script/zbscrBridge.h"

namespace {

#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }

using A = TzbScriptAccess;
using RK = TzbBindingRun;

constexpr TzbBindingRow kSimpleOutputCacheBindingRows[] = {
    zbbType("TzbSimpleOutputCacheEvent", "Procedure ( sender : TObject; aText : String)"),
    // TzbComponent is declared after this unit: the class ends without a parent.
    zbbClass("TzbSimpleOutputCache", "TzbComponent",
             +[](TzbScriptClassImporter& aImporter) {
               return aImporter.Add<TzbSimpleOutputCache>("TzbSimpleOutputCache");
             }),
    zbbMethod("Write", "Procedure Write( aText : Variant)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::Write))),
    zbbMethod("WriteLn", "Procedure WriteLn( aText : Variant)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::WriteLn))),
    zbbMethod("Clear", "Procedure Clear", RK::Method, ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::Clear))),
    zbbMethod("SaveToFile", "Procedure SaveToFile( FileName : String)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::SaveToFile))),
    zbbMethod("Flush", "Procedure Flush", RK::Method, ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::Flush))),
    zbbProp("OnFlush", "TzbSimpleOutputCacheEvent", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbSimpleOutputCache* aSelf) { return aSelf->OnFlush(); })),
            ZBB_E(zbScriptMethod(&TzbSimpleOutputCache::SetOnFlush))),
    // Writing the text replaces what was cached.
    zbbProp("Text", "string", A::ReadWrite,
            ZBB_E(zbScriptHelper([](TzbSimpleOutputCache* aSelf) { return aSelf->Text(); })),
            ZBB_E(zbScriptHelper([](TzbSimpleOutputCache* aSelf, const std::string& aValue) {
              aSelf->Clear();
              aSelf->Write(Variant(aValue));
            }))),
};

#undef ZBB_E

}  // namespace

const TzbBindingUnit kzbuPSI_zbllSimpleOutputCacheUnit{"zbuPSI_zbllSimpleOutputCache", kSimpleOutputCacheBindingRows};
