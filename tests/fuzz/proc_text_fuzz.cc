// The /proc text readers over random bytes: never a crash, and an answer
// only when the line they look for is there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/debug_output.h"
#include "platform/hardware_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<long> tracer = xqt::platform::ParseTracerPid(text);
  if (tracer && (*tracer < 0 || text.find("TracerPid:") == std::string::npos))
    std::abort();
  std::optional<uint64_t> idle = xqt::platform::ParseProcStatIdleTicks(text);
  if (idle && text.compare(0, 3, "cpu") != 0)
    std::abort();
  return 0;
}
