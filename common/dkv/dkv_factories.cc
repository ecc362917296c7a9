// The static functions of DKV: the factories and the key-by-key copy.
#include "common/dkv/dkv_adapter.h"

namespace base::dkv {

// Differs from Concurrent only in the thread mode handed to DKVAdapter; the caller owns the
// returned store.
std::unique_ptr<DKV> DKV::Create(const std::string& path, const DKVVersionConfig& config) {
  return std::make_unique<DKVAdapter>(path, DKVAdapter::Options{kDKVThreadModeSingle, config});
}

std::unique_ptr<DKV> DKV::Concurrent(const std::string& path, const DKVVersionConfig& config) {
  return std::make_unique<DKVAdapter>(path, DKVAdapter::Options{kDKVThreadModeMulti, config});
}

// Plain concatenation, so "a/b" gives "a/b.dk". KVFilePair opens the key file under this name, so
// with another suffix existing stores would not be found.
std::string DKV::GetKeyFilePath(const std::string& path) {
  return path + ".dk";
}

std::string DKV::GetValueFilePath(const std::string& path) {
  return path + ".dv";
}

namespace {

// A copy error goes to the source's reporter; without one it is only logged.
#define DKV_COPY_ERROR(reporter)                                               \
  if (!(reporter))                                                             \
    XQT_LOG(1) << "!!No fatal error reporter!! " << CopyErrorText(name, type); \
  else                                                                         \
    DKV_FATAL(reporter) << CopyErrorText(name, type)

std::string CopyErrorText(const std::string& name, int type) {
  if (type == kDKVValueTypeNone)
    return "unexpected type kDKVValueTypeNone: " + name;
  return "unexpected type: key = " + name + ", type = " + std::to_string(type);
}

}  // namespace

// Keys found only in dst stay as they are. A key that cannot be copied is reported and the loop
// goes on, so a caller learns of it from the reporter or the log, not from a return value.
void DKV::CopyData(DKV& src, DKV& dst, bool overwrite) {
  // Null when the source is not also a FatalErrorReporter; DKV_COPY_ERROR branches on that.
  FatalErrorReporter* reporter = dynamic_cast<FatalErrorReporter*>(&src);
  for (const std::string& name : src.Keys()) {
    // Without overwrite the name alone decides: a key dst already has keeps its value, even if src
    // holds another type.
    if (!overwrite && dst.Has(name))
      continue;
    const int type = src.GetType(name);
    switch (type) {
      case kDKVValueTypeBool:
        dst.SetBool(name, src.GetBool(name, false));
        break;
      case kDKVValueTypeInt32:
        dst.SetInt32(name, src.GetInt32(name, 0));
        break;
      case kDKVValueTypeInt64:
        dst.SetInt64(name, src.GetInt64(name, 0));
        break;
      case kDKVValueTypeFloat:
        dst.SetFloat(name, src.GetFloat(name, 0));
        break;
      case kDKVValueTypeDouble:
        dst.SetDouble(name, src.GetDouble(name, 0));
        break;
      case kDKVValueTypeUInt32:
        dst.SetUInt32(name, src.GetUInt32(name, 0));
        break;
      case kDKVValueTypeUInt64:
        dst.SetUInt64(name, src.GetUInt64(name, 0));
        break;
      case kDKVValueTypeString:
        // The source is not asked for its string mode; each copied string is stored with
        // kStringAuto.
        dst.SetString(name, src.GetString(name, std::string()), kStringAuto);
        break;
      default:
        // The macro expands to code that uses the locals name and type, so both must keep these
        // names.
        DKV_COPY_ERROR(reporter);
        break;
    }
  }
}

}  // namespace base::dkv
