/*
 * Talks SOCKS5 with a proxy as a small state machine: step_ says what comes next and reply_
 * gathers bytes until the reply under way is complete. Connect sends the hello; from then on
 * OnData appends what arrives and RunSteps goes as far as the bytes allow. The path is the hello,
 * then user and password if both are set, then the connect request, whose reply ends the
 * handshake. A step sets step_ before it sends, and no member is touched after a send or a report,
 * since the host may have dropped the client by then.
 */
#include "core/net/net_router/socks5_client_impl.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/utils/ip_literal.h"
#include "xqt/log/logging.h"

namespace base::net {

namespace {

constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodUserPassword = 0x02;
constexpr uint8_t kAuthVersion = 0x01;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kAddressIpv4 = 0x01;
constexpr uint8_t kAddressDomain = 0x03;
constexpr uint8_t kAddressIpv6 = 0x04;

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

Socks5ClientImpl::Socks5ClientImpl(ProxyInfo info, Host* host)
    : NetProxyClient(std::move(info), host) {}

Socks5ClientImpl::~Socks5ClientImpl() = default;

void Socks5ClientImpl::Connect() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  // The hello goes out once; a second Connect is logged and changes nothing.
  if (step_ != kStepIdle) {
    XQT_LOG(4) << "check status:" << step_;
    return;
  }
  RunSteps();
}

void Socks5ClientImpl::OnData(const char* data, int size) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (step_ == kStepTunnel || size <= 0)
    return;
  // A reply may come in pieces, so bytes are kept here until the current step has enough of them.
  reply_.append(data, static_cast<size_t>(size));
  RunSteps();
}

// A break leaves the switch and loops into the next step at once; a return waits for OnData or
// ends the handshake. The enum values are not the running order: with a password the steps go 0,
// 1, 2, 4, 3, 5, 6, without one 0, 1, 3, 5, 6.
void Socks5ClientImpl::RunSteps() {
  for (;;) {
    switch (step_) {
      case kStepIdle:
        SendHello();
        return;
      case kStepHelloSent:
        // HandleHello reads bytes 0 and 1 unchecked, so both must be here first.
        if (reply_.size() < 2) {
          XQT_LOG(6) << "proxy response continue:" << reply_.size();
          return;
        }
        if (!HandleHello())
          return;
        break;
      case kStepSendAuth:
        if (!SendAuth())
          return;
        break;
      case kStepSendConnect:
        // The result is not needed: either the request is out and its reply comes through OnData,
        // or the failure has been reported and the client may be gone.
        SendConnect();
        return;
      case kStepAuthSent:
        if (reply_.size() < 2) {
          XQT_LOG(6) << "proxy response continue:" << reply_.size();
          return;
        }
        if (!HandleAuth())
          return;
        break;
      case kStepConnectSent:
        HandleConnectReply();
        return;  // waiting, or reported (and perhaps destroyed)
      default:
        return;
    }
  }
}

bool Socks5ClientImpl::OffersAuth() const {
  // Both must be set: a user name with an empty password is offered as no authentication.
  return !info_.user.empty() && !info_.password.empty();
}

void Socks5ClientImpl::SendHello() {
  // Version, a count of one, and that one method: 05 01 02 with credentials, 05 01 00 without.
  auto hello = std::make_shared<Bytes>(
      Bytes{kVersion, 0x01, OffersAuth() ? kMethodUserPassword : kMethodNone});
  step_ = kStepHelloSent;
  host_->SendData(std::move(hello));
}

bool Socks5ClientImpl::HandleHello() {
  const uint8_t version = static_cast<uint8_t>(reply_[0]);
  const uint8_t method = static_cast<uint8_t>(reply_[1]);
  if (version != kVersion) {
    XQT_LOG(3) << "socks5 hello proxy ver:" << static_cast<int>(version);
    Fail();
    return false;
  }
  // The proxy must pick the one method offered; anything else (0xFF, no
  // acceptable method, included) ends the handshake.
  const uint8_t offered = OffersAuth() ? kMethodUserPassword : kMethodNone;
  if (method != offered) {
    XQT_LOG(3) << "unsupport enc method:" << static_cast<int>(method);
    Fail();
    return false;
  }
  // The next reply is read from index 0 again, so the used bytes must go.
  reply_.clear();
  step_ = method == kMethodUserPassword ? kStepSendAuth : kStepSendConnect;
  return true;
}

bool Socks5ClientImpl::SendAuth() {
  if (info_.user.size() > kMaxFieldLength || info_.password.size() > kMaxFieldLength) {
    // One length octet each: a longer field cannot be sent, and cutting it
    // would send other credentials than the application's.
    XQT_LOG(3) << "socks5 user or password longer than " << kMaxFieldLength << " bytes";
    Fail();
    return false;
  }
  auto auth = std::make_shared<Bytes>();
  auth->push_back(kAuthVersion);
  auth->push_back(static_cast<uint8_t>(info_.user.size()));
  Append(*auth, info_.user);
  auth->push_back(static_cast<uint8_t>(info_.password.size()));
  Append(*auth, info_.password);
  step_ = kStepAuthSent;
  host_->SendData(std::move(auth));
  // The host may have failed the send and dropped the client; the answer
  // comes through OnData in any case, so stop here.
  return false;
}

bool Socks5ClientImpl::HandleAuth() {
  const uint8_t version = static_cast<uint8_t>(reply_[0]);
  const uint8_t status = static_cast<uint8_t>(reply_[1]);
  // The version here is that of the password exchange, 1, not the 5 of the other replies.
  if (version != kAuthVersion || status != 0x00) {
    XQT_LOG(3) << "socks5 auth ver:" << static_cast<int>(version)
               << "status:" << static_cast<int>(status);
    Fail();
    return false;
  }
  reply_.clear();
  step_ = kStepSendConnect;
  return true;
}

bool Socks5ClientImpl::SendConnect() {
  auto request = std::make_shared<Bytes>(Bytes{kVersion, kCommandConnect, 0x00});
  const util::ip::IpLiteral address = util::ip::ParseIpLiteral(info_.host);
  if (address.family != util::ip::IpFamily::kNone) {
    request->push_back(address.family == util::ip::IpFamily::kV4 ? kAddressIpv4 : kAddressIpv6);
    request->insert(request->end(), address.bytes.begin(), address.bytes.begin() + address.size());
  } else {
    // The length must fit one octet: 300 would be cast to 44 and the proxy would misread the rest.
    if (info_.host.size() > kMaxFieldLength) {
      XQT_LOG(3) << "socks5 host name longer than " << kMaxFieldLength << " bytes";
      Fail();
      return false;
    }
    // The proxy resolves the name.
    request->push_back(kAddressDomain);
    request->push_back(static_cast<uint8_t>(info_.host.size()));
    Append(*request, info_.host);
  }
  // High byte first: port 443 goes as 01 BB.
  request->push_back(static_cast<uint8_t>(info_.port >> 8));
  request->push_back(static_cast<uint8_t>(info_.port & 0xff));
  step_ = kStepConnectSent;
  host_->SendData(std::move(request));
  return true;
}

int Socks5ClientImpl::HandleConnectReply() {
  if (reply_.size() <= 3) {
    XQT_LOG(6) << "proxy response continue:" << reply_.size();
    return -1;
  }
  // The fixed part: version, reply code, reserved byte, address type.
  size_t needed = 4;
  switch (static_cast<uint8_t>(reply_[3])) {
    case kAddressIpv4:
      needed = 10;
      break;
    case kAddressIpv6:
      needed = 22;
      break;
    case kAddressDomain:
      // The name's length is the fifth byte, so it must have arrived before it is read.
      if (reply_.size() < 5)
        return -1;
      // Fixed part, length byte, name and port: an 11-byte name makes 18. The cast keeps lengths
      // above 127 from turning negative where char is signed.
      needed = 7 + static_cast<uint8_t>(reply_[4]);
      break;
    default:
      break;  // judged at once, as its fixed part alone
  }
  if (reply_.size() < needed)
    return -1;
  const uint8_t version = static_cast<uint8_t>(reply_[0]);
  const uint8_t code = static_cast<uint8_t>(reply_[1]);
  if (version != kVersion || code != 0x00) {
    XQT_LOG(3) << "connect my server auth ver:" << static_cast<int>(version)
               << "status:" << static_cast<int>(code);
    Fail();
    return 0;
  }
  // The state is settled and the tunnel's bytes are copied out before the report, as the client
  // may not outlive it.
  step_ = kStepTunnel;
  // Whatever came after the reply is the target's.
  std::string tunnel_bytes = reply_.substr(needed);
  reply_.clear();
  Host* host = host_;
  host->OnProxyHandshakeDone(std::move(tunnel_bytes));
  return 1;
}

// Callers must return at once afterwards without touching a member, because the host may destroy
// the client inside this call.
void Socks5ClientImpl::Fail() {
  Host* host = host_;
  host->OnProxyHandshakeFailed();
}

}  // namespace base::net
