#include "common/dkv/kv_file_pair.h"

#include "xqt/dkv/dkv.h"
#include "xqt/utils/time_utils.h"

namespace base::dkv {

namespace {

std::string DamagedSuffix() {
  return ".damaged-" + std::to_string(util::time::GetTimestampMsec());
}

}  // namespace

KVFilePair::KVFilePair(const std::string& path, int version, FatalErrorListener* listener)
    : suffix_(DamagedSuffix()),
      key_(DKV::GetKeyFilePath(path), version, listener, suffix_),
      value_(DKV::GetValueFilePath(path), version, listener, suffix_) {
  // A head rewritten on one side leaves the other side's data without its
  // partner: keep it too before the store writes over it.
  if (key_.reset_from_damage() && value_.usable() && !value_.reset_from_damage() &&
      value_.UsedSize() > static_cast<uint32_t>(KVMemoryMapping::kDataOffset))
    value_.KeepCopy(suffix_);
  if (value_.reset_from_damage() && key_.usable() && !key_.reset_from_damage() &&
      key_.UsedSize() > static_cast<uint32_t>(KVMemoryMapping::kDataOffset))
    key_.KeepCopy(suffix_);
}

}  // namespace base::dkv
