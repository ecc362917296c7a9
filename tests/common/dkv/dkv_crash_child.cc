// The crash test's child: applies the seeded operations to a store until it
// is killed, writing one byte to standard output after each one returns.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/common/dkv/crash_ops.h"
#include "xqt/dkv/dkv.h"

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  const std::string path = argv[1];
  const int version = std::atoi(argv[2]);
  const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  auto store = base::dkv::DKV::Create(
      path, base::dkv::DKVVersionConfig::ClearIncompatibleVersionData(version));
  if (store->ImplementationVersion() != version)
    return 3;
  xqt::testing::CrashOpStream ops(seed, version);
  for (;;) {
    xqt::testing::ApplyCrashOp(*store, ops.Next());
    if (::write(1, "a", 1) != 1)
      return 4;
  }
}
