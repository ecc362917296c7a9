/*
 * Asks the server for stream compression and turns its reply into a done or error callback; the
 * derived class supplies the sending and both callbacks.
 */
#include "core/xmpp/xmpp_compression_handler.h"

#include "core/xmpp/xmpp_names.h"

namespace base::xmpp {

bool ZlibOffered(const base::xml::XmlStanza& features_compression) {
  return features_compression.HasChildWithCData("method", "zlib");
}

XmppCompressionHandler::XmppCompressionHandler() = default;
XmppCompressionHandler::~XmppCompressionHandler() = default;

int XmppCompressionHandler::StartCompression(int method) {
  auto compress = std::make_shared<Stanza>("compress", names::kEmpty);
  compress->SetXmlns(names::kNsCompress, names::kEmpty);
  if (method == kMethodZlib) {
    // Kept so that OnCompressionDone can report the method once the reply comes.
    method_ = kMethodZlib;
    compress->AddNewChild("method", "zlib");
  }
  return SendCompressionData(compress);
}

// False means the stanza is no answer to the request and no callback ran.
bool XmppCompressionHandler::ProcessCompressionStream(std::shared_ptr<Stanza> stanza) {
  const std::string name = stanza->Name();
  if (name == "compressed") {
    OnCompressionDone(method_);
    return true;
  }
  if (name != "failure")
    return false;
  // Stays when the failure names none of the conditions below; a setup-failed child gives 252, and
  // the first matching row wins.
  int code = 259;
  for (const auto& row :
       {std::make_pair("unsupported-method", 251), std::make_pair("setup-failed", 252),
        std::make_pair("processing-failed", 253)}) {
    if (stanza->HasChild(row.first)) {
      code = row.second;
      break;
    }
  }
  OnCompressionError(code);
  return true;
}

}  // namespace base::xmpp
