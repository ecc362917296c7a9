// Saved timeline trace texts from any bytes: decoding never reads past the
// data or trusts a count, and whatever decodes encodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/trace/timeline_trace_codec.h"
#include "xqt/utils/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Most inputs are taken as the bytes under the base64 layer, so the
  // fuzzer reaches the layout instead of the alphabet.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = util::crypto::Encode64(bytes);
  base::trace::SavedSession session;
  std::string error;
  if (!base::trace::DecodeSession(text, &session, &error)) {
    if (error.empty() || !session.name.empty() || !session.nodes.empty())
      std::abort();
    return 0;
  }
  if (session.nodes.size() != session.node_names.size())
    std::abort();
  // Decoded nodes carry neither time nor error, so the text comes back whole.
  if (base::trace::EncodeSession(session.name, session.node_names, session.nodes) != text)
    std::abort();
  return 0;
}
