/*
 * Defines the constructors, destructors and assignments of the client and server channel
 * interfaces, their delegates and the client request. A request is copied and moved member by
 * member, while the copy operations of channels and delegates are written by hand and carry
 * nothing over.
 */
#include "xqt/processing/ipc_channel.h"

#include <utility>

#include "core/processing/ipc_secret.h"

namespace base::processing {

IPCClientChannel::Request::Request() = default;
IPCClientChannel::Request::Request(const Request& other) = default;
IPCClientChannel::Request::Request(Request&& other) noexcept = default;
IPCClientChannel::Request::~Request() = default;
IPCClientChannel::Request& IPCClientChannel::Request::operator=(const Request& other) = default;
IPCClientChannel::Request& IPCClientChannel::Request::operator=(Request&& other) noexcept = default;

IPCClientChannel::Delegate::Delegate() = default;
// The source is ignored, so a copied delegate starts out as a default-constructed one does.
IPCClientChannel::Delegate::Delegate(const Delegate&) {}
IPCClientChannel::Delegate& IPCClientChannel::Delegate::operator=(const Delegate&) {
  return *this;
}
IPCClientChannel::Delegate::~Delegate() = default;

IPCClientChannel::IPCClientChannel() = default;
IPCClientChannel::IPCClientChannel(const IPCClientChannel&) {}
// Assignment leaves the target as it was: it takes no state from the other channel and drops none
// of its own.
IPCClientChannel& IPCClientChannel::operator=(const IPCClientChannel&) {
  return *this;
}
IPCClientChannel::~IPCClientChannel() = default;

IPCServerChannel::Delegate::Delegate() = default;
IPCServerChannel::Delegate::Delegate(const Delegate&) {}
IPCServerChannel::Delegate& IPCServerChannel::Delegate::operator=(const Delegate&) {
  return *this;
}
IPCServerChannel::Delegate::~Delegate() = default;

IPCServerChannel::IPCServerChannel() = default;
IPCServerChannel::IPCServerChannel(const IPCServerChannel&) {}
IPCServerChannel& IPCServerChannel::operator=(const IPCServerChannel&) {
  return *this;
}
IPCServerChannel::~IPCServerChannel() = default;

}  // namespace base::processing
