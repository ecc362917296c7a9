// Which thread made an object.
#ifndef XQT_BASE_QR_THREAD_CHECKER_H_
#define XQT_BASE_QR_THREAD_CHECKER_H_

#include "xqt/export.h"

namespace base {

// Remembers the system id of the thread that constructed it and answers
// whether the calling thread is that one. Assignment copies the remembered
// thread, so a copy made anywhere still names the original creator. Any
// thread may ask; the object has no shared state beyond its one id.
class XQT_EXPORT QrThreadChecker {
 public:
  QrThreadChecker();
  QrThreadChecker(const QrThreadChecker&) = default;
  QrThreadChecker& operator=(const QrThreadChecker& other);
  ~QrThreadChecker();

  bool IsCreationThreadCurrent() const;

 private:
  unsigned int creation_thread_id_;
};

}  // namespace base

#endif  // XQT_BASE_QR_THREAD_CHECKER_H_
