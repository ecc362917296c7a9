// The saved form of a timeline trace session: base64 of a versioned byte
// layout, the value of key "content" in the session's store.
//
//   u8 version (1) | string name | i32 n | n strings node names |
//   n times: u8 logged; when 1: string name, i32 state, u32 low half of
//   reserved, i32 m, m (key, value) string pairs in key order
//
// Integers little-endian; a string is a u32 length and its bytes.
// timestamp and err are not kept.
#ifndef XQT_COMMON_TRACE_TIMELINE_TRACE_CODEC_H_
#define XQT_COMMON_TRACE_TIMELINE_TRACE_CODEC_H_

#include <cstddef>
#include <string>
#include <vector>

#include "xqt/trace/timeline_trace.h"

namespace base::trace {

// The longest saved text, in characters; longer sessions are not saved.
extern const size_t kMaxSavedSessionText;

struct SavedSession {
  std::string name;
  std::vector<std::string> node_names;
  std::vector<TimelineTrace::TraceSessionNode> nodes;
};

std::string EncodeSession(const std::string& name,
                          const std::vector<std::string>& node_names,
                          const std::vector<TimelineTrace::TraceSessionNode>& nodes);

// The session in `text`. A text that is too long, not base64, of another
// version, or whose counts or lengths run past its end gives false with
// `error` saying why and `session` empty (no name, no nodes); so do values
// out of key order or a key given twice. Trusts no count it reads.
bool DecodeSession(const std::string& text, SavedSession* session, std::string* error);

}  // namespace base::trace

#endif  // XQT_COMMON_TRACE_TIMELINE_TRACE_CODEC_H_
