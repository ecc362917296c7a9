/*
 * Puts one reader/writer lock around a store so that several threads can use it at once. Each
 * method takes the lock, passes its arguments to the store unchanged and returns the store's
 * answer; the lock is released on return. Reads take it shared and can overlap, while sets and
 * removals take it exclusively and run alone. The lock spans a single call, so a caller that tests
 * with one call and acts with the next may find another thread's write in between.
 */
#include "common/dkv/multi_thread_dkv_wrapper.h"

#include <mutex>
#include <shared_mutex>

namespace base::dkv {

// Takes over the store, which must not be null: no method tests it before use.
MultiThreadDKVWrapper::MultiThreadDKVWrapper(std::unique_ptr<AbstractDKV> store)
    : store_(std::move(store)) {}

// Runs beside other shared holders, so the store's lookup has to tolerate several readers at the
// same moment.
int MultiThreadDKVWrapper::GetType(const std::string& key) {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetType(key);
}

std::string MultiThreadDKVWrapper::GetString(const std::string& key,
                                             const std::string& default_value) {
  std::shared_lock<RWLock> hold(lock_);
  // The returned string is built before `hold` is destroyed, so a later write cannot change it
  // under the caller.
  return store_->GetString(key, default_value);
}

int64_t MultiThreadDKVWrapper::GetInt64(const std::string& key, int64_t default_value) {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetInt64(key, default_value);
}

uint64_t MultiThreadDKVWrapper::GetUInt64(const std::string& key, uint64_t default_value) {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetUInt64(key, default_value);
}

int32_t MultiThreadDKVWrapper::GetInt32(const std::string& key, int32_t default_value) {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetInt32(key, default_value);
}

uint32_t MultiThreadDKVWrapper::GetUInt32(const std::string& key, uint32_t default_value) {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetUInt32(key, default_value);
}

bool MultiThreadDKVWrapper::GetBool(const std::string& key, bool default_value) {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetBool(key, default_value);
}

double MultiThreadDKVWrapper::GetDouble(const std::string& key, double default_value) {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetDouble(key, default_value);
}

float MultiThreadDKVWrapper::GetFloat(const std::string& key, float default_value) {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetFloat(key, default_value);
}

void MultiThreadDKVWrapper::SetString(const std::string& key,
                                      const std::string& value,
                                      DKVStringSize size) {
  // The exclusive side waits for the readers inside to leave and keeps new ones out until the
  // store has finished. A shared lock here would let a read see a half-made change.
  std::unique_lock<RWLock> hold(lock_);
  return store_->SetString(key, value, size);
}

void MultiThreadDKVWrapper::SetInt64(const std::string& key, int64_t value) {
  std::unique_lock<RWLock> hold(lock_);
  return store_->SetInt64(key, value);
}

void MultiThreadDKVWrapper::SetUInt64(const std::string& key, uint64_t value) {
  std::unique_lock<RWLock> hold(lock_);
  return store_->SetUInt64(key, value);
}

void MultiThreadDKVWrapper::SetInt32(const std::string& key, int32_t value) {
  std::unique_lock<RWLock> hold(lock_);
  return store_->SetInt32(key, value);
}

void MultiThreadDKVWrapper::SetUInt32(const std::string& key, uint32_t value) {
  std::unique_lock<RWLock> hold(lock_);
  return store_->SetUInt32(key, value);
}

void MultiThreadDKVWrapper::SetBool(const std::string& key, bool value) {
  std::unique_lock<RWLock> hold(lock_);
  return store_->SetBool(key, value);
}

void MultiThreadDKVWrapper::SetDouble(const std::string& key, double value) {
  std::unique_lock<RWLock> hold(lock_);
  return store_->SetDouble(key, value);
}

void MultiThreadDKVWrapper::SetFloat(const std::string& key, float value) {
  std::unique_lock<RWLock> hold(lock_);
  return store_->SetFloat(key, value);
}

// Exclusive although it returns a result, because it changes the store.
bool MultiThreadDKVWrapper::RemoveInefficiently(const std::string& key) {
  std::unique_lock<RWLock> hold(lock_);
  return store_->RemoveInefficiently(key);
}

// The answer can be out of date once the lock is released: another thread may remove the key
// before the caller reads it.
bool MultiThreadDKVWrapper::Has(const std::string& key) {
  std::shared_lock<RWLock> hold(lock_);
  return store_->Has(key);
}

int MultiThreadDKVWrapper::Size() {
  std::shared_lock<RWLock> hold(lock_);
  return store_->Size();
}

// The list is a snapshot. Keys set or removed after the return do not show in it.
std::vector<std::string> MultiThreadDKVWrapper::Keys() {
  std::shared_lock<RWLock> hold(lock_);
  return store_->Keys();
}

DKVStatistics MultiThreadDKVWrapper::GetStatistics() {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetStatistics();
}

// Locked like the other reads, so it too waits while a write is in progress.
int MultiThreadDKVWrapper::ImplementationVersion() {
  std::shared_lock<RWLock> hold(lock_);
  return store_->ImplementationVersion();
}

const std::string& MultiThreadDKVWrapper::GetPath() {
  std::shared_lock<RWLock> hold(lock_);
  return store_->GetPath();
}

}  // namespace base::dkv
