// Messages that loopers run, and handlers that receive them.
#ifndef XQT_THREADING_MESSAGE_H_
#define XQT_THREADING_MESSAGE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"

namespace base::threading {

// One unit of a looper's queue, immutable once made and always held by
// std::shared_ptr. Dispatch runs on the looper's thread; the rest anywhere.
class XQT_EXPORT Message : public base::support_weak_shared_from_this<Message> {
 public:
  Message() = default;
  Message(const Message&) : base::support_weak_shared_from_this<Message>() {}
  Message& operator=(const Message&) { return *this; }
  virtual ~Message();

  // The message code; -1 for tasks and for messages made without one.
  virtual int What() = 0;
  // The payload, or null.
  virtual void* Data() = 0;
  virtual void Dispatch() = 0;
  // What the watchdog reports for this message: the type name of the task's
  // or the handler's callable.
  virtual const char* Name() = 0;
};

// A handler bound to the looper of the thread that made it: it makes
// messages naming itself, sends them to its looper, and receives them there
// through its callback. A message whose handler is gone does nothing.
class XQT_EXPORT MessageHandler : public base::support_weak_shared_from_this<MessageHandler> {
 public:
  using Callback = std::function<bool(std::shared_ptr<Message>)>;

  MessageHandler() = default;
  MessageHandler(const MessageHandler&) : base::support_weak_shared_from_this<MessageHandler>() {}
  MessageHandler& operator=(const MessageHandler&) { return *this; }
  virtual ~MessageHandler();

  // A handler on the calling thread's current looper. On a thread without
  // one the handler refuses every send (0).
  static std::shared_ptr<MessageHandler> Create(Callback callback);

  // A message with code -1 and no payload. Posts nothing.
  virtual std::shared_ptr<Message> ObtainMessage() = 0;
  // A message owning `data`: its deleter runs once, when the last holder of
  // the message lets go.
  virtual std::shared_ptr<Message> ObtainMessage(int what,
                                                 std::unique_ptr<void, void (*)(void*)> data) = 0;
  // Posts the message to this handler's looper; its id, or 0 when refused.
  virtual uint64_t SendMessage(std::shared_ptr<Message> message, int64_t delay_ms) = 0;
  // Calls the callback (on the calling thread) and returns its answer.
  virtual bool HandleMessage(std::shared_ptr<Message> message) = 0;
};

}  // namespace base::threading

#endif  // XQT_THREADING_MESSAGE_H_
