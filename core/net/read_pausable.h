// Holding back what a connection reads while its consumer catches up.
#ifndef XQT_CORE_NET_READ_PAUSABLE_H_
#define XQT_CORE_NET_READ_PAUSABLE_H_

namespace base::net {

// A connection or transport whose reading can stop for a while, so a
// consumer slower than the network (a download onto a slow disk) does not
// make it hold the bytes in memory: while paused nothing more is taken from
// the socket, the kernel's buffers fill and the peer's sending stalls.
// Implementations that cannot pause are simply not ReadPausable; callers
// find out with a dynamic_cast.
class ReadPausable {
 public:
  // On the connection's looper only. Pausing twice, or resuming what is
  // not paused, does nothing. A connection not yet connected starts
  // reading once connected and resumed.
  virtual void SetReadPaused(bool paused) = 0;

 protected:
  ReadPausable() = default;
  ReadPausable(const ReadPausable&) = default;
  ReadPausable& operator=(const ReadPausable&) = default;
  ~ReadPausable() = default;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_READ_PAUSABLE_H_
