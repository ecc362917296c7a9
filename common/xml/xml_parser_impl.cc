#include "common/xml/xml_parser_impl.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <utility>

#include "common/xml/block_cache.h"
#include "common/xml/document_arena.h"
#include "common/xml/xml_stanza_extras.h"
#include "xqt/log/logging.h"

namespace base::xml {

namespace {

// expat takes lengths as int; larger pieces go in parts of this size.
constexpr size_t kMaxExpatPart = size_t{1} << 30;

// Bytes from which expat tells every encoding it knows by their form.
constexpr size_t kEncodingHead = 4;

// The most expat holds back at the end of a piece from a text run it
// reports otherwise: a partial character, a carriage return, a "]".
constexpr int64_t kHeldBackSlack = 8;

// Whether the current character data event is a reference (&...;), which
// expat takes whole, unlike a run of text that it reports piece by piece.
bool EventIsReference(XML_Parser expat) {
  int offset = 0;
  int size = 0;
  const char* buffer = XML_GetInputContext(expat, &offset, &size);
  if (!buffer || offset < 0 || offset >= size)
    return false;
  // '&' in one byte (or the first of a little-endian UTF-16 unit), or the
  // second of a big-endian one; a text run never begins with it.
  if (buffer[offset] == '&')
    return true;
  return offset + 1 < size && buffer[offset] == '\0' && buffer[offset + 1] == '&';
}

// The first "<?" in [begin, end). '?' is far rarer than '<' in XML, so the
// search looks for it and checks the byte before.
const char* FindRestart(const char* begin, const char* end) {
  if (end - begin < 2)
    return nullptr;
  const char* p = begin + 1;
  while (p < end) {
    const void* found = std::memchr(p, '?', static_cast<size_t>(end - p));
    if (!found)
      return nullptr;
    const char* question = static_cast<const char*>(found);
    if (question[-1] == '<')
      return question - 1;
    p = question + 1;
  }
  return nullptr;
}

const std::string& EmptyText() {
  static const std::string* const empty = new std::string();
  return *empty;
}

bool StartsWithXmlns(const char* name) {
  return name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' && name[4] == 's';
}

// Marks a Parse call in progress for the duration of a scope.
class ParseScope {
 public:
  explicit ParseScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~ParseScope() { flag_ = false; }
  ParseScope(const ParseScope&) = delete;
  ParseScope& operator=(const ParseScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

const char* XmlParseErrorString(int code) {
  switch (code) {
    case kXmlErrorStanzaTooLarge:
      return "stanza too large";
    case kXmlErrorTooDeep:
      return "elements nested too deep";
    case kXmlErrorNullStanza:
      return "stanza factory gave no element";
    case kXmlErrorReentrantParse:
      return "parse called from its own handler";
    case kXmlErrorCallbackException:
      return "stanza factory or handler threw";
    default:
      break;
  }
  const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(code));
  return text ? text : "nullptr";
}

XmlParser::Handler::~Handler() = default;
XmlParser::~XmlParser() = default;

XmlParserImpl::XmlParserImpl(std::unique_ptr<Request> request, StanzaFactory factory)
    : request_(request ? std::move(request) : std::make_unique<Request>()),
      stanza_factory_(factory ? std::move(factory) : StanzaFactory(&XmlStanza::MakeDefaultStanza)) {
  using FactoryFunction = std::shared_ptr<XmlStanza> (*)(const std::string&, const std::string&);
  const FactoryFunction* target = stanza_factory_.target<FactoryFunction>();
  default_factory_ = target && *target == &XmlStanza::MakeDefaultStanza;
  open_.reserve(16);
  Reset();
}

XmlParserImpl::~XmlParserImpl() {
  if (expat_)
    XML_ParserFree(expat_);
}

void XmlParserImpl::SetHandler(Handler* handler) {
  handler_ = handler;
}

void XmlParserImpl::Reset() {
  held_lt_ = false;
  started_ = false;
  level_ = 0;
  DropTree();
  pending_text_.clear();
  head_.clear();
  own_error_ = 0;
  fed_ = 0;
  mark_ = 0;
  if (expat_ && XML_ParserReset(expat_, nullptr) != XML_TRUE) {
    XML_ParserFree(expat_);
    expat_ = nullptr;
  }
  if (!expat_)
    expat_ = XML_ParserCreate(nullptr);
  if (!expat_)
    return;
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 6)
  // A stanza is delivered as soon as its end tag has arrived, not when more
  // input happens to follow.
  XML_SetReparseDeferralEnabled(expat_, XML_FALSE);
#endif
  XML_SetUserData(expat_, this);
  XML_SetElementHandler(expat_, &StartThunk, &EndThunk);
  XML_SetCharacterDataHandler(expat_, &TextThunk);
}

int XmlParserImpl::Parse(const std::string& text, bool is_final) {
  return Parse(text.data(), text.size(), is_final);
}

int XmlParserImpl::Parse(const char* data, size_t len, bool is_final) {
  if (in_parse_) {
    // expat is in the middle of the outer piece; feeding it here would
    // corrupt that call.
    XQT_LOG(3) << "#ERROR# Parse called from inside a handler, refused";
    return kXmlErrorReentrantParse;
  }
  // A handler may drop the last outside reference while this call runs.
  std::shared_ptr<XmlParser> self =
      std::enable_shared_from_this<XmlParser>::weak_from_this().lock();
  if (len == 0 || !data)
    return 0;
  ParseScope scope(in_parse_);

  std::string joined;
  const char* text = data;
  if (held_lt_) {
    joined.reserve(len + 1);
    joined += '<';
    joined.append(data, len);
    text = joined.data();
    ++len;
    held_lt_ = false;
  }
  // A final piece keeps its last byte: nothing follows that could complete
  // a held "<", and expat must see it to report the truncated document.
  // It is held only once this piece is through: a reset on the way (a new
  // document) must not drop it.
  bool hold = !is_final && text[len - 1] == '<';
  if (hold)
    --len;
  // Every "<?" met once an element has been opened begins a new document;
  // an old one still open is dropped as it stands (a peer restarting its
  // stream never closes the old one). Since a trailing "<" is held back,
  // "<?" is never split, and the rule gives the same result wherever the
  // pieces were cut. Before any element, "<?" is the prolog's and goes to
  // expat.
  const char* end = text + len;
  size_t start = 0;
  const char* first_restart = request_->restart_on_declaration ? FindRestart(text, end) : nullptr;
  for (const char* restart = first_restart; restart; restart = FindRestart(restart + 2, end)) {
    size_t cut = static_cast<size_t>(restart - text);
    if (cut > start) {
      if (int code = ParserXMLBuffer(text + start, cut - start, false))
        return code;
    }
    if (started_) {
      // A document whose element is closed is ended properly, so junk after
      // it is an error however the input was cut; one still open is dropped.
      if (level_ == 0) {
        if (int code = ParserXMLBuffer(restart, 0, true))
          return code;
      }
      Reset();
    }
    start = cut;
  }
  if (int code = ParserXMLBuffer(text + start, len - start, is_final))
    return code;
  held_lt_ = hold;
  return 0;
}

int XmlParserImpl::ParserXMLBuffer(const char* data, size_t len, bool is_final) {
  if (!data)
    return 0;
  if (!expat_)
    return Fail(XML_STATUS_ERROR);
  // expat settles a document's encoding from its first bytes, and from a
  // single byte it guesses differently than from two (a byte and a zero are
  // UTF-16); so the first bytes are gathered until the guess cannot depend
  // on how the input was cut.
  std::string joined;
  if (fed_ == 0 && !is_final && head_.size() + len < kEncodingHead) {
    head_.append(data, len);
    return 0;
  }
  if (!head_.empty()) {
    joined.reserve(head_.size() + len);
    joined.assign(head_).append(data, len);
    head_.clear();
    data = joined.data();
    len = joined.size();
  }
  do {
    size_t part = std::min(len, kMaxExpatPart);
    bool last = part == len;
    XML_Status status =
        XML_Parse(expat_, data, static_cast<int>(part), (last && is_final) ? XML_TRUE : XML_FALSE);
    fed_ += static_cast<int64_t>(part);
    // What expat still buffers counts too (a start tag that never ends),
    // beyond the few bytes of a character or line end it holds back from a
    // text run it has otherwise reported.
    if (status == XML_STATUS_OK && own_error_ == 0 && !WithinSizeLimit(fed_ - kHeldBackSlack))
      own_error_ = kXmlErrorStanzaTooLarge;
    if (status != XML_STATUS_OK || own_error_ != 0)
      return Fail(status);
    data += part;
    len -= part;
  } while (len > 0);
  if (is_final)
    Reset();
  return 0;
}

int XmlParserImpl::Fail(int status) {
  int code = XML_ERROR_INVALID_ARGUMENT;
  long long index = -1;
  if (expat_) {
    code = own_error_ != 0 ? own_error_ : static_cast<int>(XML_GetErrorCode(expat_));
    index = static_cast<long long>(XML_GetCurrentByteIndex(expat_));
  }
  XQT_LOG(3) << "#ERROR# status->" << status << ", error->[" << code << ":"
             << XmlParseErrorString(code) << "] at byte index->" << index;
  if (expat_) {
    XML_ParserFree(expat_);
    expat_ = nullptr;
  }
  held_lt_ = false;
  started_ = false;
  level_ = 0;
  own_error_ = 0;
  DropTree();
  pending_text_.clear();
  head_.clear();
  return code;
}

void XmlParserImpl::Abort(int code) {
  if (own_error_ == 0)
    own_error_ = code;
  XML_StopParser(expat_, XML_FALSE);
}

bool XmlParserImpl::WithinSizeLimit(int64_t position) {
  size_t limit = request_->max_stanza_size;
  return limit == 0 || position - mark_ <= static_cast<int64_t>(limit);
}

int64_t XmlParserImpl::EventStart() const {
  return request_->max_stanza_size == 0 ? 0 : XML_GetCurrentByteIndex(expat_);
}

int64_t XmlParserImpl::EventEnd() const {
  return request_->max_stanza_size == 0
             ? 0
             : XML_GetCurrentByteIndex(expat_) + XML_GetCurrentByteCount(expat_);
}

void XmlParserImpl::DropTree() {
  root_.reset();
  open_.clear();
  arena_.Reset();
}

void XmlParserImpl::FlushText() {
  if (pending_text_.empty())
    return;
  // As AddCData, with the piece and its entry in the tree's arena. Copied
  // rather than moved: the buffer keeps its capacity for the next run, which
  // expat usually hands over in several calls.
  if (!open_.empty() && IsValidXmlChars(pending_text_)) {
    internal::DocumentArena* arena = arena_.get();
    open_.back()->nodes_.push_back(internal::MakeInArena<XmlStanza::Node>(
        arena, XmlStanza::kTextNode, internal::MakeInArena<std::string>(arena, pending_text_)));
  }
  pending_text_.clear();
}

void XmlParserImpl::StartThunk(void* user_data, const XML_Char* name, const XML_Char** attributes) {
  auto* self = static_cast<XmlParserImpl*>(user_data);
  try {
    self->OnStartElement(name, attributes);
  } catch (const std::exception& e) {
    XQT_LOG(1) << "stanza factory threw: " << e.what();
    self->Abort(kXmlErrorCallbackException);
  } catch (...) {
    XQT_LOG(1) << "stanza factory threw";
    self->Abort(kXmlErrorCallbackException);
  }
}

void XmlParserImpl::EndThunk(void* user_data, const XML_Char* name) {
  auto* self = static_cast<XmlParserImpl*>(user_data);
  try {
    self->OnEndElement(name);
  } catch (const std::exception& e) {
    XQT_LOG(1) << "stanza handler threw: " << e.what();
    self->Abort(kXmlErrorCallbackException);
  } catch (...) {
    XQT_LOG(1) << "stanza handler threw";
    self->Abort(kXmlErrorCallbackException);
  }
}

void XmlParserImpl::TextThunk(void* user_data, const XML_Char* text, int len) {
  auto* self = static_cast<XmlParserImpl*>(user_data);
  try {
    self->OnCharacterData(text, len);
  } catch (...) {
    self->Abort(kXmlErrorCallbackException);
  }
}

void XmlParserImpl::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  if (own_error_ != 0)
    return;
  int64_t position = EventStart();
  if (!WithinSizeLimit(EventEnd()))
    return Abort(kXmlErrorStanzaTooLarge);
  FlushText();
  started_ = true;
  ++level_;
  if (request_->max_depth > 0 && level_ > request_->max_depth)
    return Abort(kXmlErrorTooDeep);
  if (level_ <= request_->depth + 1)
    mark_ = position;  // a stanza begins here, or no stanza is open
  if (!name) {
    XQT_LOG(1) << "Name is null, please check!";
    return;
  }

  size_t name_length = std::strlen(name);
  const char* colon = static_cast<const char*>(std::memchr(name, ':', name_length));
  // The local name is what follows the first colon, provided something does.
  std::string local =
      colon ? std::string(colon + 1, name + name_length) : std::string(name, name_length);

  // A tree and everything the parser makes for it share one arena.
  if (!root_)
    arena_.StartNew();
  internal::DocumentArena* arena = arena_.get();
  // The default factory is called directly: the same plain element, without
  // going through the std::function and then replacing its factory.
  std::shared_ptr<XmlStanza> element =
      default_factory_
          ? internal::MakeInArena<XmlStanza>(arena, local, EmptyText(), stanza_factory_)
          : stanza_factory_(local, EmptyText());
  if (!element) {
    XQT_LOG(1) << "stanza factory gave no element!";
    return Abort(kXmlErrorNullStanza);
  }
  if (!default_factory_)
    element->SetStanzaFactory(stanza_factory_);
  XmlStanza* raw = element.get();
  if (root_) {
    // As AddChild. A factory may hand back an element already in the tree,
    // which would make it a cycle (refused, logged); a new plain element
    // cannot be one.
    XmlStanza* parent = open_.back();
    if (!default_factory_ && (raw == parent || raw->Contains(parent))) {
      XQT_LOG(1) << "child contains its parent, refused!";
      return Abort(kXmlErrorNullStanza);
    }
    raw->parent_ = parent->std::enable_shared_from_this<XmlStanza>::weak_from_this();
    if (parent->extras_ && parent->extras_->children_listed)
      parent->extras_->children.push_back(element);
    parent->nodes_.push_back(
        internal::MakeInArena<XmlStanza::Node>(arena, XmlStanza::kElementNode, std::move(element)));
  } else {
    root_ = std::move(element);
  }
  open_.push_back(raw);
  // A prefix or a declaration needs the element's extras; they come from
  // the arena too.
  auto ensure_extras = [raw, arena] {
    if (!raw->extras_)
      raw->extras_ = internal::MakeInArena<XmlStanza::Extras>(arena);
  };
  if (colon) {
    ensure_extras();
    raw->SetPrefix(std::string(name, static_cast<size_t>(colon - name)));
  }

  int count = XML_GetSpecifiedAttributeCount(expat_) / 2;
  for (int i = 0; i < count; ++i) {
    const char* attr_name = attributes[2 * i];
    const char* attr_value = attributes[2 * i + 1];
    // Only names that begin with "xmlns" or hold a colon can declare a
    // namespace; the others (nearly all) go straight to the list.
    const char* first_colon = std::strchr(attr_name, ':');
    bool declaration = StartsWithXmlns(attr_name) || first_colon;
    if (declaration) {
      // A declaration that SetXmlns has placed on the element under this
      // very name would only be refused as a duplicate below.
      bool placed = false;
      if (first_colon && first_colon[1] != '\0' && std::strstr(attr_name, "xmlns:")) {
        ensure_extras();
        placed = raw->SetXmlns(attr_value, std::string(first_colon + 1)) &&
                 first_colon == attr_name + 5 && StartsWithXmlns(attr_name);
      } else if (StartsWithXmlns(attr_name)) {
        ensure_extras();
        placed = raw->SetXmlns(attr_value, std::string()) && attr_name[5] == '\0';
      }
      if (placed)
        continue;
    }
    // As AddAttribute(name, value), without copying the texts twice: empty
    // values are dropped, and so are texts the tree refuses.
    if (attr_name[0] == '\0' || attr_value[0] == '\0')
      continue;
    auto attribute = internal::MakeInArena<XmlStanza::Attribute>(
        arena, std::string(attr_name), std::string(attr_value), std::string());
    if (!*attribute)
      continue;
    // expat refuses a tag that repeats an attribute name, and the names
    // SetXmlns places ("xmlns", "xmlns:p") are never ordinary ones, so only
    // attributes that went by the declaration path can be duplicates.
    if (declaration)
      raw->AddAttribute(std::move(attribute));
    else
      raw->attributes_.push_back(std::move(attribute));
  }
}

void XmlParserImpl::OnEndElement(const XML_Char* /*name*/) {
  if (own_error_ != 0)
    return;
  int64_t end = EventEnd();
  if (!WithinSizeLimit(end))
    return Abort(kXmlErrorStanzaTooLarge);
  FlushText();
  --level_;
  if (level_ <= request_->depth)
    mark_ = end;
  if (level_ == request_->depth) {
    // The tree stays alive through the delivery, so the stanza's parent
    // links still answer inside the handler; then it is dropped. The open
    // element is the last child of the one below it on the stack.
    std::shared_ptr<XmlStanza> tree = std::move(root_);
    std::shared_ptr<XmlStanza> stanza;
    if (open_.size() == 1)
      stanza = tree;
    else if (open_.size() > 1)
      stanza = open_[open_.size() - 2]->nodes_.back()->element;
    DropTree();
    if (stanza) {
      if (handler_)
        handler_->OnStanza(std::move(stanza));
      else if (!result_)
        result_ = std::move(stanza);
    }
    return;
  }
  if (open_.size() <= 1) {
    DropTree();
  } else {
    open_.pop_back();
  }
}

void XmlParserImpl::OnCharacterData(const XML_Char* text, int len) {
  if (own_error_ != 0)
    return;
  int64_t end = EventEnd();
  if (open_.empty()) {
    // No element of a tree is open (between stanzas after a delivery): the
    // text is dropped and holds nothing, so only what came before it since
    // the last event counts (a comment), and a reference, which expat
    // buffers whole when it is cut.
    int64_t counted_to =
        request_->max_stanza_size != 0 && EventIsReference(expat_) ? end : EventStart();
    if (!WithinSizeLimit(counted_to))
      return Abort(kXmlErrorStanzaTooLarge);
    mark_ = end;
    return;
  }
  // Text kept for an element outside any stanza counts from the last tag on,
  // however expat split it into calls; inside a stanza, from its start tag.
  if (!WithinSizeLimit(end))
    return Abort(kXmlErrorStanzaTooLarge);
  if (len > 0)
    pending_text_.append(text, static_cast<size_t>(len));
}

}  // namespace base::xml
