// Inflates an HTTP body sent with the gzip content coding.
#ifndef XQT_CORE_NET_GZIP_BODY_DECODER_H_
#define XQT_CORE_NET_GZIP_BODY_DECODER_H_

#include <zlib.h>

#include <cstddef>
#include <string>

namespace base::net {

// A gzip body is one member or several in a row (RFC 1952), and the decoder
// inflates them all, cut anywhere. A byte after a member that does not begin
// another member is an error, as is a body that ends inside a member: both
// would otherwise pass a partial or padded body off as whole. Errors are
// final. One decoder serves one body on one thread.
class GzipBodyDecoder {
 public:
  GzipBodyDecoder();
  GzipBodyDecoder(const GzipBodyDecoder&) = delete;
  GzipBodyDecoder& operator=(const GzipBodyDecoder&) = delete;
  ~GzipBodyDecoder();

  // Empties `out`, then appends what `data` inflates to. False once the
  // input is not gzip (`out` then holds what came before the fault).
  bool Feed(const char* data, size_t size, std::string* out);
  // The body has ended: true when it ended at the end of a member, or
  // carried no byte at all.
  bool Finish() const { return ready_ && !failed_ && !in_member_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool failed_ = false;
  // Bytes of a member were read and its end was not.
  bool in_member_ = false;
  // A member ended; the next byte starts the next one.
  bool member_ended_ = false;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_GZIP_BODY_DECODER_H_
