/*
 * Builds the iq requests of the last two login steps, resource binding and session establishment,
 * and turns their answers into callbacks. Both classes work alike: a Start method sends the
 * request, and a Process method reads the type of the answer and reports success or a numeric
 * error code. Neither keeps state, so the caller decides when an answer is expected.
 */
#include "core/xmpp/xmpp_bind_handler.h"

#include <utility>

#include "core/xmpp/xmpp_names.h"
#include "core/xmpp/xmpp_stream_handler.h"
#include "xqt/log/logging.h"

namespace base::xmpp {

namespace {

// The first condition of `rows` among the children of the stanza's error
// child; `no_error` without an error child, `other` without a known one.
int ErrorCondition(const Stanza& stanza,
                   std::initializer_list<std::pair<const char*, int>> rows,
                   int no_error,
                   int other) {
  // The order of the rows decides, not that of the children: for a bind error holding both
  // conflict and not-allowed, the not-allowed row comes first and 341 is returned.
  auto error = stanza.FindChild(names::kError);
  if (!error)
    return no_error;
  for (const auto& row : rows) {
    if (error->HasChild(row.first))
      return row.second;
  }
  return other;
}

}  // namespace

const char* const XmppBindHandler::kBindRequestId = "xmpp-internal-bind-resource-id";

XmppBindHandler::~XmppBindHandler() = default;

int XmppBindHandler::StartBind(const std::string& resource) {
  auto bind = std::make_shared<Stanza>("bind", names::kEmpty);
  bind->SetXmlns(names::kNsBind, names::kEmpty);
  bind->AddNewChild("resource", resource);
  auto iq = std::make_shared<Stanza>(names::kIq, names::kEmpty);
  iq->AddAttribute(names::kType, names::kSet);
  // Every iq carries an id (RFC 6120 8.1.3); servers may refuse one without.
  iq->AddAttribute(names::kId, kBindRequestId);
  iq->AddChild(bind);
  return SendBindData(iq);
}

// The answer is judged by its type, not its id, so the caller has to pass in only stanzas that
// answer the bind. False means neither a result nor an error, and no callback was made.
bool XmppBindHandler::ProcessBindStream(std::shared_ptr<Stanza> stanza) {
  const std::string& type = stanza->Type();
  if (type == names::kResult) {
    auto bind = stanza->FindChild("bind");
    if (bind) {
      std::map<std::string, std::string> result;
      // A child name that occurs twice keeps its last text.
      for (const auto& child : bind->children())
        result[child->Name()] = child->CData();
      auto jid = bind->FindChild("jid");
      // Without a jid child the resource text is used instead. With neither, the result counts as
      // failed and yields 340, the code also given for an error stanza that has no error child.
      if (!jid)
        jid = bind->FindChild("resource");
      if (jid) {
        OnBindResult(jid->CData(), std::move(result));
        return true;
      }
    }
    XQT_LOG(2) << "bind error:" << stanza->ToXml();
    OnBindError(340);
    return true;
  }
  if (type == names::kError) {
    OnBindError(ErrorCondition(*stanza,
                               {{"not-allowed", 341},
                                {"conflict", 342},
                                {"bad-request", 343},
                                {"temporary-auth-failure", 309}},
                               340, 349));
    return true;
  }
  return false;
}

XmppSessionHandler::~XmppSessionHandler() = default;

int XmppSessionHandler::StartSession() {
  auto session = std::make_shared<Stanza>("session", names::kEmpty);
  session->SetXmlns(names::kNsSession, names::kEmpty);
  auto iq = std::make_shared<Stanza>(names::kIq, names::kEmpty);
  iq->AddAttribute(names::kType, names::kSet);
  iq->AddAttribute(names::kId, XmppStreamHandler::kSessionRequestId);
  iq->AddChild(session);
  return SendSessionData(iq);
}

bool XmppSessionHandler::ProcessSessionStream(std::shared_ptr<Stanza> stanza) {
  const std::string& type = stanza->Type();
  if (type == names::kResult) {
    OnSessionEstablished();
    return true;
  }
  if (type == names::kError) {
    // A condition outside the rows gives 359, an error stanza without an error child 353.
    OnSessionError(ErrorCondition(
        *stanza, {{"internal-server-error", 350}, {"conflict", 351}, {"forbidden", 352}}, 353,
        359));
    return true;
  }
  return false;
}

}  // namespace base::xmpp
