/*
 * Runs the SASL exchange from the auth element to a success or error callback. StartSasl records
 * the mechanism and sends auth; ProcessSaslStream then takes each server element and routes
 * challenges to HandleChallenge, success to VerifySuccess and failure to GetSaslError. For
 * DIGEST-MD5, answering the challenge also stores the proof the server must return, and the later
 * steps compare against it. StartSasl must therefore come first, as the other steps branch on the
 * recorded mechanism.
 */
#include "core/xmpp/xmpp_sasl_handler.h"

#include <map>

#include "core/xmpp/md5.h"
#include "core/xmpp/xmpp_names.h"
#include "xqt/log/logging.h"
#include "xqt/utils/crypto.h"

namespace base::xmpp {

namespace {

constexpr int kSaslFailed = 300;
constexpr int kNoMechanism = 301;
constexpr int kUnknownFailure = 399;
// Goes into both the hashed text and the nc field of the answer; the two must agree or the server
// computes a different response.
const char kNonceCount[] = "00000001";

// Returns 0 for an unknown condition, which works as a marker because no code in the table is 0.
int SaslFailureCode(const std::string& condition) {
  static const std::map<std::string, int> codes = {
      {"aborted", 302},           {"incorrect-encoding", 303},
      {"invalid-authzid", 304},   {"invalid-mechanism", 305},
      {"malformed-request", 306}, {"mechanism-too-weak", 307},
      {"not-authorized", 308},    {"temporary-auth-failure", 309},
      {"not-acceptable", 311},    {"kickout-preconfirm", 313},
      {"not-allowed", 341},
  };
  auto it = codes.find(condition);
  return it == codes.end() ? 0 : it->second;
}

// The quoted value after `key` (which ends in "="); `escapes` honours
// backslash-escaped quotation marks, keeping them in the value.
bool QuotedValue(const std::string& text, const std::string& key, bool escapes, std::string* out) {
  const size_t at = text.find(key);
  if (at == std::string::npos)
    return false;
  // The extra 1 steps over the opening quotation mark. For realm="a.b" the key is found at 0 and
  // is 6 long, so the value begins at 7.
  const size_t begin = at + key.size() + 1;
  // True when the text ends right after the key. A begin equal to the size still passes and yields
  // an empty value.
  if (begin > text.size())
    return false;
  size_t end = begin;
  // With no closing quotation mark the value runs to the end of the text.
  while (end < text.size()) {
    if (text[end] == '"' && !(escapes && end > begin && text[end - 1] == '\\'))
      break;
    ++end;
  }
  *out = text.substr(begin, end - begin);
  return true;
}

// The MD5 hash of the data as hex text, not a hex dump of the data itself.
std::string Hex(const std::string& data) {
  MD5 md5;
  md5.Update(data);
  return md5.HexDigest();
}

}  // namespace

XmppSaslHandler::XmppSaslHandler(const std::string& jid_text, const std::string& password)
    : sasl_jid_(jid_text), sasl_password_(password) {}

XmppSaslHandler::~XmppSaslHandler() = default;

int XmppSaslHandler::MechanismBitsOf(const base::xml::XmlStanza& mechanisms) {
  // The position in this list sets the bit, so the order must match the Mechanism enum: PLAIN at 0
  // gives 1, DIGEST-MD5 at 1 gives 2. An offer of both yields 3.
  static const char* const kNames[] = {"PLAIN",     "DIGEST-MD5", "SCRAM-SHA-1", "SCRAM-SHA-1-PLUS",
                                       "ANONYMOUS", "EXTERNAL",   "GSSAPI",      "NTLM"};
  int bits = 0;
  for (int i = 0; i < 8; ++i) {
    if (mechanisms.HasChildWithCData("mechanism", kNames[i]))
      bits |= 1 << i;
  }
  return bits;
}

// Drops the bits this class cannot carry out, then takes PLAIN before DIGEST-MD5. An offer of 7
// masks to 3 and yields PLAIN; an offer of 4 masks to 0 and yields kMechanismNone. The second
// argument plays no part.
int XmppSaslHandler::ChooseMechanism(int mechanism_bits, bool) {
  const int usable = mechanism_bits & 0xff & allowed_mechanisms_;
  if (usable & kMechanismPlain)
    return kMechanismPlain;
  if (usable & kMechanismDigestMd5)
    return kMechanismDigestMd5;
  return kMechanismNone;
}

int XmppSaslHandler::StartSasl(int mechanism) {
  mechanism_ = mechanism;
  auto auth = std::make_shared<Stanza>("auth", names::kXmlns, names::kNsSasl);
  if (mechanism == kMechanismPlain) {
    auth->AddAttribute("mechanism", "PLAIN");
    // The PLAIN message is an authorisation id, the user name and the password, parted by NUL
    // bytes; the first is left empty. The count form of the constructor is needed because a "\0"
    // literal would add nothing. Name "ann" with password "pw" makes 7 bytes before Base64.
    std::string message(1, '\0');
    message += sasl_jid_.Name();
    message.push_back('\0');
    message += sasl_password_;
    auth->SetCData(util::crypto::Encode64(message));
  } else if (mechanism == kMechanismDigestMd5) {
    // No data goes with this auth, since the answer depends on the nonce in the server's
    // challenge.
    auth->AddAttribute("mechanism", "DIGEST-MD5");
  } else {
    return kNoMechanism;
  }
  return SendSaslData(auth);
}

bool XmppSaslHandler::ProcessSaslStream(std::shared_ptr<Stanza> stanza) {
  const std::string name = stanza->Name();
  if (name == "challenge") {
    HandleChallenge(stanza->CData());
    return true;
  }
  if (name == "success") {
    // A success element is not enough by itself: under DIGEST-MD5 a missing or wrong proof turns
    // it into error 300.
    if (VerifySuccess(stanza->CData()))
      OnSaslSuccess();
    else
      OnSaslError(kSaslFailed, "");
    return true;
  }
  if (name == "failure") {
    int code = kUnknownFailure;
    std::string text;
    GetSaslError(stanza, &code, &text);
    OnSaslError(code, text.c_str());
    return true;
  }
  return false;
}

// The server's proof may come with the success element or in an earlier challenge. Without data
// here, the result rests on whether HandleChallenge has already matched it. PLAIN carries no
// proof, so it passes.
bool XmppSaslHandler::VerifySuccess(const std::string& data_base64) {
  if (mechanism_ != kMechanismDigestMd5)
    return true;
  if (data_base64.empty())
    return server_verified_;
  // The expected value is empty until a challenge has been answered; the check keeps a bare
  // "rspauth=" from matching then.
  return !expected_rspauth_.empty() &&
         util::crypto::Decode64(data_base64) == "rspauth=" + expected_rspauth_;
}

bool XmppSaslHandler::GetSaslError(std::shared_ptr<Stanza> failure, int* code, std::string* text) {
  *code = kUnknownFailure;
  text->clear();
  // The first child with a known condition decides both code and text; children before it that are
  // not in the table are skipped.
  for (const auto& child : failure->children()) {
    const int found = SaslFailureCode(child->Name());
    if (found) {
      *code = found;
      const std::string data = child->CData();
      if (!data.empty())
        *text = util::crypto::Decode64(data);
      break;
    }
  }
  // The condition only: a failure's text is the server's, not ours to log.
  XQT_LOG(2) << "sasl error[" << *code << "]";
  return true;
}

std::string XmppSaslHandler::MakeClientNonce() {
  return util::crypto::Random();
}

void XmppSaslHandler::HandleChallenge(const std::string& challenge_base64) {
  const std::string decoded = util::crypto::Decode64(challenge_base64);
  auto response = std::make_shared<Stanza>("response", names::kXmlns, names::kNsSasl);
  if (mechanism_ != kMechanismDigestMd5) {
    OnSaslError(kNoMechanism, "");
    return;
  }
  // The second round: the server sends its proof in a challenge. A match is remembered for
  // VerifySuccess and acknowledged with a response that has no data.
  if (decoded.compare(0, 7, "rspauth") == 0) {
    const size_t eq = decoded.find('=');
    if (expected_rspauth_.empty() || eq == std::string::npos ||
        decoded.substr(eq + 1) != expected_rspauth_) {
      OnSaslError(kSaslFailed, "");
      return;
    }
    server_verified_ = true;
  } else {
    std::string realm;
    if (!QuotedValue(decoded, "realm=", false, &realm))
      realm = sasl_jid_.Server();
    std::string nonce;
    // Without a nonce there is nothing to answer; the authorise watch ends
    // the wait.
    if (!QuotedValue(decoded, "nonce=", true, &nonce))
      return;
    // One value serves both hashes and the sent text, so it is made once per answer.
    const std::string cnonce = MakeClientNonce();
    const std::string& node = sasl_jid_.Name();
    const std::string digest_uri = "xmpp/" + sasl_jid_.Server();

    MD5 secret;
    secret.Update(node + ":" + realm + ":" + sasl_password_);
    // The inner hash enters as Digest(), not HexDigest(): DIGEST-MD5 wants its 16 raw bytes here,
    // and hex would give a response the server rejects.
    const std::string ha1 = Hex(secret.Digest() + ":" + nonce + ":" + cnonce);
    const std::string ha2 = Hex("AUTHENTICATE:" + digest_uri);
    const std::string tail = ":" + nonce + ":" + kNonceCount + ":" + cnonce + ":auth:";
    const std::string response_value = Hex(ha1 + tail + ha2);
    // The server's proof uses the same inputs as the response except that the "AUTHENTICATE" word
    // is left out, so it can be computed now and compared later.
    expected_rspauth_ = Hex(ha1 + tail + Hex(":" + digest_uri));

    std::string text = "username=\"" + node + "\",realm=\"" + realm + "\",nonce=\"" + nonce +
                       "\",cnonce=\"" + cnonce + "\",nc=" + kNonceCount +
                       ",qop=auth,digest-uri=\"" + digest_uri + "\",response=" + response_value +
                       ",charset=utf-8";
    response->SetCData(util::crypto::Encode64(text));
  }
  const int result = SendSaslData(response);
  if (result != 0)
    OnSaslError(result, "");
}

}  // namespace base::xmpp
