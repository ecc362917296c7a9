#include "core/threading/message_impl.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

// The demangled name for a mangled one, made on first need and never freed:
// messages hand the pointer on (to the watchdog, to log lines) without a copy.
const char* InternReadableName(const char* mangled) {
  static std::mutex* lock = new std::mutex();
  static auto* names = new std::unordered_map<std::string, std::string>();
  std::lock_guard<std::mutex> guard(*lock);
  auto found = names->find(mangled);
  if (found == names->end()) {
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : mangled;
    std::free(readable);
    found = names->emplace(mangled, std::move(name)).first;
  }
  // Elements of an unordered map keep their place when it grows.
  return found->second.c_str();
}

// Every post names its task, so each thread remembers the names it looked up
// lately and takes the lock only for a type it has not met. Trivially
// destructible, so it stays usable while the thread's other objects go.
struct RecentName {
  const char* mangled;
  const char* readable;
};
constexpr size_t kRecentNames = 32;
thread_local RecentName recent_names[kRecentNames];

}  // namespace

const char* ReadableTypeName(const std::type_info& type) {
  const char* mangled = type.name();
  RecentName& slot = recent_names[(reinterpret_cast<uintptr_t>(mangled) >> 3) % kRecentNames];
  if (slot.mangled != mangled) {
    slot.readable = InternReadableName(mangled);
    slot.mangled = mangled;
  }
  return slot.readable;
}

Message::~Message() = default;
MessageHandler::~MessageHandler() = default;

MessageImpl::MessageImpl(int what,
                         std::string name,
                         std::shared_ptr<void> data,
                         std::weak_ptr<MessageHandler> handler)
    : what_(what), name_(std::move(name)), data_(std::move(data)), handler_(std::move(handler)) {}

MessageImpl::~MessageImpl() = default;

int MessageImpl::What() {
  return what_;
}

void* MessageImpl::Data() {
  return data_.get();
}

void MessageImpl::Dispatch() {
  if (auto handler = handler_.lock())
    handler->HandleMessage(std::static_pointer_cast<Message>(shared_from_this()));
}

const char* MessageImpl::Name() {
  return name_.c_str();
}

RunnableMessageImpl::RunnableMessageImpl(std::function<void()> task)
    : name_(CallableTypeName(task)), task_(std::move(task)) {}

RunnableMessageImpl::~RunnableMessageImpl() = default;

int RunnableMessageImpl::What() {
  return -1;
}

void* RunnableMessageImpl::Data() {
  return nullptr;
}

void RunnableMessageImpl::Dispatch() {
  task_();
}

const char* RunnableMessageImpl::Name() {
  return name_;
}

std::shared_ptr<MessageHandler> MessageHandler::Create(Callback callback) {
  return std::make_shared<MessageHandlerImpl>(LooperThread::CurrentLooper(), std::move(callback));
}

MessageHandlerImpl::MessageHandlerImpl(std::shared_ptr<Looper> looper, Callback callback)
    : looper_(std::move(looper)), callback_(std::move(callback)) {}

MessageHandlerImpl::~MessageHandlerImpl() = default;

std::shared_ptr<Message> MessageHandlerImpl::ObtainMessage() {
  return std::make_shared<MessageImpl>(-1, CallableTypeName(callback_), nullptr, weak_from_this());
}

std::shared_ptr<Message> MessageHandlerImpl::ObtainMessage(
    int what,
    std::unique_ptr<void, void (*)(void*)> data) {
  void (*deleter)(void*) = data.get_deleter();
  if (!deleter)
    deleter = [](void*) {};  // a payload without a deleter is not ours to free
  // The shared payload takes the pointer over before anything else can fail;
  // if making it fails, shared_ptr itself calls the deleter.
  std::shared_ptr<void> payload(data.release(), deleter);
  return std::make_shared<MessageImpl>(what, CallableTypeName(callback_), std::move(payload),
                                       weak_from_this());
}

uint64_t MessageHandlerImpl::SendMessage(std::shared_ptr<Message> message, int64_t delay_ms) {
  if (!looper_) {
    XQT_LOG(3) << "message handler made on a thread without a looper cannot send";
    return 0;
  }
  return looper_->PostMsg(std::move(message), delay_ms);
}

bool MessageHandlerImpl::HandleMessage(std::shared_ptr<Message> message) {
  return callback_(std::move(message));
}

}  // namespace base::threading
