// Hashing, ciphers, encodings and random values over byte texts.
//
// Byte strings travel in std::string (zero bytes are ordinary content), in
// vectors, or as pointer and length. Hexadecimal output is lower case;
// hexadecimal input is accepted in either case. Base64 is RFC 4648's
// standard alphabet with "=" padding and no line breaks.
//
// Failure: text and byte results are empty, int results negative, bool
// results false with the output parameter untouched. Nothing logs or
// throws. Every function may run on any thread at the same time.
#ifndef XQT_UTILS_CRYPTO_H_
#define XQT_UTILS_CRYPTO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "xqt/export.h"

namespace util::crypto {

// --- Ciphers ---------------------------------------------------------------

// AES-ECB with PKCS#7 padding; the key is 16, 24 or 32 bytes. Empty data or
// another key length gives an empty result.
XQT_EXPORT std::string EncryptAes(const std::string& data, const std::string& key);
XQT_EXPORT std::vector<unsigned char> EncryptAes(const void* data,
                                                 unsigned len,
                                                 const std::string& key);

// AES-ECB decryption. The last plaintext byte, read as a signed count n,
// removes n bytes when 0 <= n <= the plaintext length (the removed bytes are
// not inspected); otherwise, or when the length is 0 or no multiple of 16,
// the result is empty.
XQT_EXPORT std::string DecryptAes(const std::string& data, const std::string& key);

// AES-256-ECB decryption without padding removal; key is 32 bytes.
XQT_EXPORT std::string Decrypt256ECBNoPadding(const unsigned char* data,
                                              int len,
                                              const unsigned char* key);

// AES-256-CTR with a 32-byte key and a 16-byte initial counter block; both
// directions are the same transform. Returns len, or -1.
XQT_EXPORT int EncryptCTR(const unsigned char* in,
                          int len,
                          const unsigned char* key,
                          const unsigned char* iv,
                          unsigned char* out);
XQT_EXPORT int DecryptCTR(const unsigned char* in,
                          int len,
                          const unsigned char* key,
                          const unsigned char* iv,
                          unsigned char* out);

// AES-256-GCM with a 32-byte key and the 12 bytes at `iv` (iv_len is taken
// and does not change that); no additional authenticated data.
// Encryption writes the ciphertext and the 16-byte tag (out holds len + 16)
// and returns len + 16. Decryption takes ciphertext and tag, writes len - 16
// bytes and returns that count. Negative stage codes: -1 context, -2 set-up,
// -3 update, -4 final step of encryption, -5 input of 16 bytes or less or
// failed authentication, -6 tag get or set. On any decryption failure `out`
// is wiped, so no unauthenticated plaintext is left behind.
XQT_EXPORT int EncryptGCM(const unsigned char* in,
                          unsigned len,
                          const unsigned char* key,
                          unsigned iv_len,
                          const unsigned char* iv,
                          unsigned char* out);
XQT_EXPORT int DecryptGCM(const unsigned char* in,
                          unsigned len,
                          const unsigned char* key,
                          unsigned iv_len,
                          const unsigned char* iv,
                          unsigned char* out);

// Single DES in ECB mode with PKCS#5 padding; the key is the first 8 bytes
// of `key` (a shorter key is refused). Encryption gives lower-case hex text;
// decryption takes it. False on any failure, with `out` untouched.
XQT_EXPORT bool DesPkscs5Encrypt(const std::string& data, const std::string& key, std::string& out);
XQT_EXPORT bool DesPkscs5Decrypt(const std::string& hex, const std::string& key, std::string& out);

// The string cipher's settings: a 32-character key text and a 16-character
// IV text whose character codes are the key and IV bytes (they are not
// hex-decoded). Nothing is built in; the application sets both at start-up.
// A text of any other length is refused (false) and the setting kept.
XQT_EXPORT bool SetStringCipherKey(const std::string& key);
XQT_EXPORT bool SetStringCipherIv(const std::string& iv);

// AES-256-CTR of `data` with the string cipher's settings (so it also
// enciphers); same length as data. Empty before both settings are made and
// on any failure.
XQT_EXPORT std::string DecryptString(const std::string& data);

// --- Digests, checksums and hashes -----------------------------------------

// Lower-case hex digests: 32 characters for MD5, 64 for SHA-256.
XQT_EXPORT std::string Md5(const char* data, unsigned len);
XQT_EXPORT std::string Sha256(const void* data, unsigned len);
// SHA-256 of data immediately followed by salt.
XQT_EXPORT std::string Sha256WithSalt(const void* data,
                                      unsigned len,
                                      const void* salt,
                                      unsigned salt_len);

// zlib's CRC-32 of data continuing from `start` (0 for a fresh checksum).
XQT_EXPORT int CRC32(const unsigned char* data, unsigned len, int start);

// A fast 64-bit non-cryptographic hash; "" hashes to 1, "abc" to 49572422.
XQT_EXPORT uint64_t HashString(const char* data, unsigned len);

// --- Encodings --------------------------------------------------------------

XQT_EXPORT std::string Encode64(const std::string& data);
XQT_EXPORT std::string Encode64(const char* data, unsigned len);
// Strict: the length must be a multiple of 4, every character from the
// alphabet (no white space), "=" only as one or two final characters.
// Anything else gives an empty result.
XQT_EXPORT std::string Decode64(const std::string& text);
XQT_EXPORT std::string Decode64(const char* text, unsigned len);

XQT_EXPORT std::string EncodeHex(const unsigned char* data, unsigned len);
// Empty when len is odd or a character is not a hex digit.
XQT_EXPORT std::string DecodeHex(const unsigned char* text, unsigned len);

// Form encoding: letters, digits and "-._~" kept, space as "+", every other
// byte as "%XX" (upper-case hex).
XQT_EXPORT std::string UrlEncode(const std::string& text);
// The same with space as "%20".
XQT_EXPORT std::string RawUrlEncode(const std::string& text);
// "+" as space, "%" and two hex digits (either case) as that byte; every
// other byte, a "%" without two hex digits after it included, is copied.
XQT_EXPORT std::string UrlDecode(const std::string& text);

// Encode64 of the zero-terminated text `a` (empty for null); `b` is unused.
XQT_EXPORT std::string crypto(const char* a, const char* b);

// --- Random values ------------------------------------------------------------
// All from the system's cryptographic generator; when it fails the text
// results are empty and RandomNumber is 0.

// n random bytes as 2n lower-case hex characters.
XQT_EXPORT std::string RandomBytes(unsigned n);
// 32 lower-case hex characters.
XQT_EXPORT std::string Random();
XQT_EXPORT uint64_t RandomNumber();
// Uniform in [a, b], both ends included. b == a - 1 (b - a + 1 wraps to 0)
// draws from the whole 32-bit range; other reversed bounds are taken as
// [b, a].
XQT_EXPORT int GenerateRandomInt(int a, int b);
// Uniform in [0, n - 1]; n == 0 draws from the whole unsigned range.
XQT_EXPORT unsigned GenerateRandomIndex(unsigned n);

}  // namespace util::crypto

#endif  // XQT_UTILS_CRYPTO_H_
