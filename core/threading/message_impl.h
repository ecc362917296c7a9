// The two kinds of message, and the handler implementation.
#ifndef XQT_CORE_THREADING_MESSAGE_IMPL_H_
#define XQT_CORE_THREADING_MESSAGE_IMPL_H_

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "xqt/threading/looper.h"
#include "xqt/threading/message.h"

namespace base::threading {

// A message carrying a code and a payload to a handler; made by
// MessageHandler::ObtainMessage.
class MessageImpl : public Message {
 public:
  MessageImpl(int what,
              std::string name,
              std::shared_ptr<void> data,
              std::weak_ptr<MessageHandler> handler);
  ~MessageImpl() override;

  int What() override;
  void* Data() override;
  // Hands the message to its handler if the handler still exists.
  void Dispatch() override;
  const char* Name() override;

 private:
  int what_;
  std::string name_;
  std::shared_ptr<void> data_;
  std::weak_ptr<MessageHandler> handler_;
};

// A message that runs a task; every PostRunnable and Execute makes one.
class RunnableMessageImpl : public Message {
 public:
  explicit RunnableMessageImpl(std::function<void()> task);
  ~RunnableMessageImpl() override;

  int What() override;
  void* Data() override;
  // Calls the task; an empty one throws std::bad_function_call.
  void Dispatch() override;
  // The task's callable type name, demangled ("void" when empty). The names
  // live as long as the process, so the pointer is kept instead of a copy.
  const char* Name() override;

 private:
  const char* name_;
  std::function<void()> task_;
};

// The readable (demangled) name of a type, as a C++ programmer writes it;
// the mangled name when it cannot be demangled. Each type is demangled once
// per process and its name kept until the process ends. Any thread.
const char* ReadableTypeName(const std::type_info& type);

// The type name of a callable, readable as above ("void" when empty).
template <typename Function>
const char* CallableTypeName(const Function& function) {
  return ReadableTypeName(function.target_type());
}

class MessageHandlerImpl : public MessageHandler {
 public:
  MessageHandlerImpl(std::shared_ptr<Looper> looper, Callback callback);
  ~MessageHandlerImpl() override;

  std::shared_ptr<Message> ObtainMessage() override;
  std::shared_ptr<Message> ObtainMessage(int what,
                                         std::unique_ptr<void, void (*)(void*)> data) override;
  uint64_t SendMessage(std::shared_ptr<Message> message, int64_t delay_ms) override;
  bool HandleMessage(std::shared_ptr<Message> message) override;

 private:
  std::shared_ptr<Looper> looper_;
  Callback callback_;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_MESSAGE_IMPL_H_
