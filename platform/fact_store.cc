/*
 * Holds machine facts in one process-wide map, each either a value or a note that the machine
 * lacks it. Setters replace entries, lookups return copies, and all of them take the same lock.
 * Network adapters are kept apart from the map, as a whole list.
 */
#include "platform/fact_store.h"

#include <map>
#include <mutex>
#include <utility>

namespace xqt::platform {
namespace {

struct Store {
  std::mutex lock;
  std::map<std::pair<Fact, std::string>, FactValue> facts;
  // An empty list is a stored fact (no adapters); nullopt means nothing was set.
  std::optional<std::vector<NetworkAdapter>> adapters;
};

Store& GetStore() {
  static Store* store = new Store();  // outlives every static that asks it
  return *store;
}

bool IsPerFile(Fact fact) {
  return fact == Fact::kFileVersion || fact == Fact::kFileSigner;
}

std::pair<Fact, std::string> KeyOf(Fact fact, const std::string& subject) {
  // Drops the subject of facts that are not per file: kUserName set with "a" is found with "b",
  // while kFileSigner keeps the two apart.
  return {fact, IsPerFile(fact) ? subject : std::string()};
}

}  // namespace

void SetFact(Fact fact, std::string value, const std::string& subject) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  store.facts[KeyOf(fact, subject)] = FactValue{true, std::move(value)};
}

void SetFactMissing(Fact fact, const std::string& subject) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  // A default FactValue has present false, so FindFact returns an entry here, not nullopt.
  store.facts[KeyOf(fact, subject)] = FactValue{};
}

void SetNetworkAdaptersFact(std::vector<NetworkAdapter> adapters) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  store.adapters = std::move(adapters);
}

void ResetFacts() {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  store.facts.clear();
  store.adapters.reset();
}

std::optional<FactValue> FindFact(Fact fact, const std::string& subject) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  auto it = store.facts.find(KeyOf(fact, subject));
  if (it == store.facts.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::vector<NetworkAdapter>> FindNetworkAdaptersFact() {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  return store.adapters;
}

}  // namespace xqt::platform
