// The handshake key and IV that the application set, and the cipher that
// uses them.
#ifndef XQT_CORE_PROCESSING_IPC_SECRET_H_
#define XQT_CORE_PROCESSING_IPC_SECRET_H_

#include <string>

namespace base::processing {

constexpr size_t kIPCKeyLength = 32;
constexpr size_t kIPCIvLength = 16;

// AES-256-CTR of `data` with the handshake key, from the IV afresh (both
// directions are the same transform). False, `*out` empty, when the
// application has set no secret or the cipher fails. Any thread.
bool IPCHandshakeCipher(const std::string& data, std::string* out);

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_SECRET_H_
