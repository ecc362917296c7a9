// The server side of a scripted XMPP stream, for what real servers will not
// do on demand: zlib after the header, hostile markup, stalls.
#ifndef XQT_TESTS_CORE_XMPP_SCRIPTED_XMPP_PEER_H_
#define XQT_TESTS_CORE_XMPP_SCRIPTED_XMPP_PEER_H_

#include <zlib.h>

#include <map>
#include <string>

#include "tests/support/net/scripted_server.h"
#include "xqt/utils/crypto.h"

namespace xqt::testing {

// Reads and writes one accepted XMPP connection, with zlib (straight from
// the zlib library, not the client's compressor) once StartZlib has run.
class XmppPeerScript {
 public:
  // The peer is held by reference and must outlive this object.
  explicit XmppPeerScript(ScriptedServer::Peer& peer) : peer_(peer) {}
  ~XmppPeerScript() {
    // The zlib streams hold memory only after StartZlib, so a plain session has nothing to
    // release.
    if (zlib_) {
      deflateEnd(&deflate_);
      inflateEnd(&inflate_);
    }
  }
  // A copy would share the zlib state behind both streams, and each destructor would free it.
  XmppPeerScript(const XmppPeerScript&) = delete;
  XmppPeerScript& operator=(const XmppPeerScript&) = delete;

  static std::string Header() {
    return "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
           "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.org' "
           "version='1.0'>";
  }
  static std::string Features(const std::string& children) {
    return "<stream:features>" + children + "</stream:features>";
  }

  // Everything the client sent up to and including `marker` (inflated once
  // zlib is on); empty at the close or after 30 s.
  std::string ReadUntil(const std::string& marker) {
    for (;;) {
      // One read may bring more than the marker. With "<a/><b/>" buffered and the marker "<a/>",
      // the call returns "<a/>" and leaves "<b/>" for the next call, which then needs no read.
      size_t at = buffer_.find(marker);
      if (at != std::string::npos) {
        std::string text = buffer_.substr(0, at + marker.size());
        buffer_.erase(0, text.size());
        received_ += text;
        return text;
      }
      std::string bytes = peer_.ReadSome();
      if (bytes.empty())
        return "";
      // Inflating may yield nothing yet when a compressed block is incomplete; the loop then
      // simply reads on.
      buffer_ += zlib_ ? Inflate(bytes) : bytes;
    }
  }
  void Write(const std::string& text) { peer_.Write(zlib_ ? Deflate(text) : text); }
  // Call it once, after writing the last plain text: from here on both directions are compressed.
  // Text already in buffer_ stays as it is and is not inflated.
  void StartZlib() {
    // Zeroed fields make zlib use its own allocator and tell inflateInit that there is no input
    // yet.
    deflate_ = z_stream{};
    inflate_ = z_stream{};
    deflateInit(&deflate_, Z_DEFAULT_COMPRESSION);
    inflateInit(&inflate_);
    zlib_ = true;
  }
  // Everything read so far, inflated.
  const std::string& received() const { return received_; }
  ScriptedServer::Peer& peer() { return peer_; }

  // Plays the server of a DIGEST-MD5 exchange for alice / s3cret in
  // example.org; false when the client's answer is wrong.
  bool ServeDigestMd5() {
    if (ReadUntil("mechanism='DIGEST-MD5'/>").empty())
      return false;
    const std::string nonce = "OA6MG9tEQGm2hh";
    Write(Sasl("challenge", "realm=\"example.org\",nonce=\"" + nonce +
                                "\",qop=\"auth\",charset=utf-8,algorithm=md5-sess"));
    std::string response = ReadUntil("</response>");
    // The base64 text lies between the end of the opening tag and the last "<". If the read came
    // back empty, both searches for the tag fail, begin wraps round to 0 and the piece cut out is
    // empty.
    size_t begin = response.find('>', response.find("<response")) + 1;
    auto fields =
        Fields(util::crypto::Decode64(response.substr(begin, response.rfind('<') - begin)));
    const std::string cnonce = Unquote(fields["cnonce"]);
    // Md5 gives 32 hex digits, but the next hash needs the 16 raw bytes they stand for, hence the
    // decoding.
    const std::string secret_hex = Md5("alice:example.org:s3cret");
    const std::string secret =
        util::crypto::DecodeHex(reinterpret_cast<const unsigned char*>(secret_hex.data()), 32);
    const std::string ha1 = Md5(secret + ":" + nonce + ":" + cnonce);
    // The count 00000001 and the qop are fixed here, not taken from the client's fields, so just a
    // first authentication with "auth" can match.
    const std::string tail = ":" + nonce + ":00000001:" + cnonce + ":auth:";
    if (fields["response"] != Md5(ha1 + tail + Md5("AUTHENTICATE:xmpp/example.org"))) {
      Write(Sasl("failure", ""));
      return false;
    }
    // The server's proof is the same hash without the word AUTHENTICATE, so the client can tell
    // that the server knows the password too.
    Write(Sasl("challenge", "rspauth=" + Md5(ha1 + tail + Md5(":xmpp/example.org"))));
    // The client acknowledges the proof with an empty element, which is why the marker ends in
    // "/>".
    if (ReadUntil("xmpp-sasl'/>").empty())
      return false;
    Write("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    return true;
  }

  // After SASL: the restart, bind (answered with `jid`) and session.
  bool ServeBindAndSession(const std::string& jid) {
    // The client restarts the stream after SASL. An XML declaration cannot match this marker, as a
    // "?" stands before its ">".
    if (ReadUntil("version='1.0'>").empty())
      return false;
    Write(Header() + Features("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                              "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>"));
    std::string bind = ReadUntil("</iq>");
    // A closed connection gives empty text, which fails this check as well.
    if (bind.find("xmpp-bind") == std::string::npos)
      return false;
    Write("<iq type='result' id='" + IdOf(bind) +
          "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + jid + "</jid></bind></iq>");
    std::string session = ReadUntil("</iq>");
    if (session.find("xmpp-session") == std::string::npos)
      return false;
    Write("<iq type='result' id='" + IdOf(session) + "'/>");
    return true;
  }

  // Takes the first single-quoted id. In "<iq id='b1'>" the match is at 4, the value starts at 8
  // and its closing quote is at 10, so 10 - 4 - 4 = 2 characters are copied.
  static std::string IdOf(const std::string& xml) {
    size_t at = xml.find("id='");
    return at == std::string::npos ? "" : xml.substr(at + 4, xml.find('\'', at + 4) - at - 4);
  }

 private:
  static std::string Sasl(const std::string& name, const std::string& text) {
    return "<" + name + " xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
           util::crypto::Encode64(text) + "</" + name + ">";
  }
  static std::string Md5(const std::string& s) {
    return util::crypto::Md5(s.data(), static_cast<unsigned>(s.size()));
  }
  // Needed because Fields keeps the quotes, while the hash takes the bare value.
  static std::string Unquote(const std::string& s) {
    return s.size() >= 2 && s.front() == '"' ? s.substr(1, s.size() - 2) : s;
  }
  // Splits "nc=00000001,qop=auth" into two entries. Values must hold no comma, since each one ends
  // at the next comma; a repeated name keeps its last value.
  static std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at < text.size()) {
      size_t eq = text.find('=', at);
      if (eq == std::string::npos)
        break;
      size_t comma = text.find(',', eq);
      if (comma == std::string::npos)
        comma = text.size();
      fields[text.substr(at, eq - at)] = text.substr(eq + 1, comma - eq - 1);
      at = comma + 1;
    }
    return fields;
  }
  std::string Deflate(const std::string& text) {
    std::string out;
    deflate_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    deflate_.avail_in = static_cast<uInt>(text.size());
    do {
      unsigned char chunk[4096];
      deflate_.next_out = chunk;
      deflate_.avail_out = sizeof(chunk);
      // The sync flush pushes out all pending output, so the client can read this text at once
      // without waiting for more. The stream stays open and later calls build on its history.
      deflate(&deflate_, Z_SYNC_FLUSH);
      out.append(reinterpret_cast<char*>(chunk), sizeof(chunk) - deflate_.avail_out);
    } while (deflate_.avail_out == 0);
    return out;
  }
  std::string Inflate(const std::string& bytes) {
    std::string out;
    inflate_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    inflate_.avail_in = static_cast<uInt>(bytes.size());
    do {
      unsigned char chunk[4096];
      inflate_.next_out = chunk;
      inflate_.avail_out = sizeof(chunk);
      // Z_BUF_ERROR is negative too: it comes when the round before filled the chunk exactly and
      // nothing is left. What was inflated up to then is returned.
      if (inflate(&inflate_, Z_SYNC_FLUSH) < 0)
        return out;
      out.append(reinterpret_cast<char*>(chunk), sizeof(chunk) - inflate_.avail_out);
    } while (inflate_.avail_out == 0);
    return out;
  }

  ScriptedServer::Peer& peer_;
  std::string buffer_;
  std::string received_;
  // Decides for both reading and writing whether bytes pass through zlib.
  bool zlib_ = false;
  z_stream deflate_{};
  z_stream inflate_{};
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_XMPP_SCRIPTED_XMPP_PEER_H_
