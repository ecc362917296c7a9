/*
 * Guards a store that belongs to one thread by comparing the caller's thread id with the one
 * recorded at construction. Each public method runs that check first and then forwards to the
 * store, whatever the check found. A mismatch therefore yields a report naming the method, and the
 * key where there is one, but does not block the call or change its result. No lock is taken, so
 * keeping to one thread remains the caller's duty.
 */
#include "common/dkv/single_thread_dkv_wrapper.h"

namespace base::dkv {

// Records the constructing thread for good: no method changes the id later, so a wrapper built on
// one thread and handed to another reports on each call there. The store must not be null, as both
// the checks and the forwarding use it.
SingleThreadDKVWrapper::SingleThreadDKVWrapper(std::unique_ptr<AbstractDKV> store)
    : store_(std::move(store)), thread_id_(std::this_thread::get_id()) {}

// Returns nothing, so callers cannot tell whether the check passed and go on to the store either
// way.
void SingleThreadDKVWrapper::CheckThreadWithKey(const char* function, const std::string& key) {
  if (std::this_thread::get_id() == thread_id_)
    return;
  // Reported through the wrapped store rather than the wrapper. The key is part of the text, so it
  // reaches whatever receives the report.
  DKV_FATAL(store_.get()) << "illegal thread: func = " << function << ", access key = " << key;
}

// The variant for calls that have no key to name; the comparison is the same.
void SingleThreadDKVWrapper::CheckThreadWithMsg(const char* function, const char* message) {
  if (std::this_thread::get_id() == thread_id_)
    return;
  DKV_FATAL(store_.get()) << "illegal thread: func =" << function << ", msg = " << message;
}

int SingleThreadDKVWrapper::GetType(const std::string& key) {
  // The method name is a literal written out by hand in each method. Renaming or copying a method
  // means changing it too, or the report names the wrong call.
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::GetType", key);
  return store_->GetType(key);
}

std::string SingleThreadDKVWrapper::GetString(const std::string& key,
                                              const std::string& default_value) {
  // The check comes before the store is touched, so the report precedes anything the store itself
  // may report for this call.
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::GetString", key);
  return store_->GetString(key, default_value);
}

int64_t SingleThreadDKVWrapper::GetInt64(const std::string& key, int64_t default_value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::GetInt64", key);
  return store_->GetInt64(key, default_value);
}

uint64_t SingleThreadDKVWrapper::GetUInt64(const std::string& key, uint64_t default_value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::GetUInt64", key);
  return store_->GetUInt64(key, default_value);
}

int32_t SingleThreadDKVWrapper::GetInt32(const std::string& key, int32_t default_value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::GetInt32", key);
  return store_->GetInt32(key, default_value);
}

uint32_t SingleThreadDKVWrapper::GetUInt32(const std::string& key, uint32_t default_value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::GetUInt32", key);
  return store_->GetUInt32(key, default_value);
}

bool SingleThreadDKVWrapper::GetBool(const std::string& key, bool default_value) {
  // Reads are checked as strictly as writes: with no lock here, a read on another thread could
  // overlap a write on the owning one.
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::GetBool", key);
  return store_->GetBool(key, default_value);
}

double SingleThreadDKVWrapper::GetDouble(const std::string& key, double default_value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::GetDouble", key);
  return store_->GetDouble(key, default_value);
}

float SingleThreadDKVWrapper::GetFloat(const std::string& key, float default_value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::GetFloat", key);
  return store_->GetFloat(key, default_value);
}

void SingleThreadDKVWrapper::SetString(const std::string& key,
                                       const std::string& value,
                                       DKVStringSize size) {
  // A write from the wrong thread is reported and still carried out, so the report does not mean
  // the value was refused.
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::SetString", key);
  return store_->SetString(key, value, size);
}

void SingleThreadDKVWrapper::SetInt64(const std::string& key, int64_t value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::SetInt64", key);
  return store_->SetInt64(key, value);
}

void SingleThreadDKVWrapper::SetUInt64(const std::string& key, uint64_t value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::SetUInt64", key);
  return store_->SetUInt64(key, value);
}

void SingleThreadDKVWrapper::SetInt32(const std::string& key, int32_t value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::SetInt32", key);
  return store_->SetInt32(key, value);
}

void SingleThreadDKVWrapper::SetUInt32(const std::string& key, uint32_t value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::SetUInt32", key);
  return store_->SetUInt32(key, value);
}

void SingleThreadDKVWrapper::SetBool(const std::string& key, bool value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::SetBool", key);
  return store_->SetBool(key, value);
}

void SingleThreadDKVWrapper::SetDouble(const std::string& key, double value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::SetDouble", key);
  return store_->SetDouble(key, value);
}

void SingleThreadDKVWrapper::SetFloat(const std::string& key, float value) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::SetFloat", key);
  return store_->SetFloat(key, value);
}

bool SingleThreadDKVWrapper::RemoveInefficiently(const std::string& key) {
  // The result comes from the store alone. A failed thread check does not turn it into false.
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::RemoveInefficiently", key);
  return store_->RemoveInefficiently(key);
}

bool SingleThreadDKVWrapper::Has(const std::string& key) {
  CheckThreadWithKey("base::dkv::SingleThreadDKVWrapper::Has", key);
  return store_->Has(key);
}

int SingleThreadDKVWrapper::Size() {
  // There is no key here, so the report identifies the call by its method name.
  CheckThreadWithMsg("base::dkv::SingleThreadDKVWrapper::Size", "");
  return store_->Size();
}

std::vector<std::string> SingleThreadDKVWrapper::Keys() {
  CheckThreadWithMsg("base::dkv::SingleThreadDKVWrapper::Keys", "");
  return store_->Keys();
}

DKVStatistics SingleThreadDKVWrapper::GetStatistics() {
  CheckThreadWithMsg("base::dkv::SingleThreadDKVWrapper::GetStatistics", "");
  return store_->GetStatistics();
}

int SingleThreadDKVWrapper::ImplementationVersion() {
  // Even calls that take no key and change nothing are held to the owning thread.
  CheckThreadWithMsg("base::dkv::SingleThreadDKVWrapper::ImplementationVersion", "");
  return store_->ImplementationVersion();
}

const std::string& SingleThreadDKVWrapper::GetPath() {
  CheckThreadWithMsg("base::dkv::SingleThreadDKVWrapper::GetPath", "");
  return store_->GetPath();
}

}  // namespace base::dkv
