// The incremental parser over expat.
#ifndef XQT_COMMON_XML_XML_PARSER_IMPL_H_
#define XQT_COMMON_XML_XML_PARSER_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <expat.h>

#include "common/xml/document_arena.h"
#include "xqt/xml/xml_parser.h"

namespace base::xml {

// Builds XmlStanza trees from expat's callbacks and delivers them by the
// depth rule of XmlParser. States: ready (expat present, nothing started),
// inside a document, failed (no expat parser; every later piece fails).
// Reset returns it to ready at construction, after each successful final
// part and when a new document begins. Not thread-safe: one feeding thread.
class XmlParserImpl : public XmlParser {
 public:
  XmlParserImpl(std::unique_ptr<Request> request, StanzaFactory factory);
  ~XmlParserImpl() override;

  int Parse(const char* data, size_t len, bool is_final) override;
  int Parse(const std::string& text, bool is_final) override;
  void SetHandler(Handler* handler) override;

  // The first stanza delivered while no handler was set.
  std::shared_ptr<XmlStanza> result() const { return result_; }

 private:
  static void StartThunk(void* user_data, const XML_Char* name, const XML_Char** attributes);
  static void EndThunk(void* user_data, const XML_Char* name);
  static void TextThunk(void* user_data, const XML_Char* text, int len);

  void Reset();
  int ParserXMLBuffer(const char* data, size_t len, bool is_final);
  int Fail(int status);
  void OnStartElement(const XML_Char* name, const XML_Char** attributes);
  void OnEndElement(const XML_Char* name);
  void OnCharacterData(const XML_Char* text, int len);

  // Stops expat from inside a callback; Parse then returns `code`.
  void Abort(int code);
  // Checks the input taken since `mark_` against the size limit.
  bool WithinSizeLimit(int64_t position);
  // Input positions of the current event (0 when no size limit applies).
  int64_t EventStart() const;
  int64_t EventEnd() const;
  // Text is collected per run and added as one piece at the next tag.
  void FlushText();
  // Lets go of the tree being built and of the parser's count on its arena.
  void DropTree();

  bool held_lt_ = false;
  bool started_ = false;
  int level_ = 0;
  Handler* handler_ = nullptr;
  XML_Parser expat_ = nullptr;
  std::shared_ptr<Request> request_;
  std::shared_ptr<XmlStanza> root_;
  // The open elements from root_ inward; root_ owns them all, and the last
  // is the one being filled.
  std::vector<XmlStanza*> open_;
  // The arena of the tree being built; each tree gets a new one, so what a
  // finished tree holds is never charged to the next.
  internal::ArenaRef arena_;
  std::shared_ptr<XmlStanza> result_;
  StanzaFactory stanza_factory_;
  // The factory is XmlStanza::MakeDefaultStanza.
  bool default_factory_ = false;

  bool in_parse_ = false;
  // Set by Abort; taken by Fail in place of expat's "aborted".
  int own_error_ = 0;
  std::string pending_text_;
  // The first bytes of a document, held until expat can settle its encoding.
  std::string head_;
  // Bytes handed to the current expat document, and the input position from
  // which the size limit counts: the open stanza's start tag, or the last
  // event while no stanza is open.
  int64_t fed_ = 0;
  int64_t mark_ = 0;
};

}  // namespace base::xml

#endif  // XQT_COMMON_XML_XML_PARSER_IMPL_H_
