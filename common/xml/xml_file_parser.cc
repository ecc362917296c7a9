#include <fstream>
#include <ios>
#include <string>
#include <utility>

#include "common/xml/xml_parser_impl.h"
#include "xqt/log/logging.h"
#include "xqt/utils/crypto.h"
#include "xqt/utils/file_utils.h"
#include "xqt/xml/xml_parser.h"

namespace base::xml {

std::shared_ptr<XmlStanza> ParseXmlFile(const std::string& path,
                                        bool encrypted,
                                        int depth,
                                        StanzaFactory factory) {
  std::ifstream stream = util::file::CreateIfStream(path, std::ios_base::in);
  if (!stream.is_open()) {
    XQT_LOG(3) << "Open file failed! path=[" << path << "]";
    return nullptr;
  }
  // A local file read whole: no stanza size limit, only the depth one.
  auto request = std::make_unique<XmlParser::Request>();
  request->depth = depth;
  request->max_stanza_size = 0;
  auto parser = std::make_shared<XmlParserImpl>(std::move(request), std::move(factory));

  // Line breaks never reach the parser; text on consecutive lines is joined.
  std::string line;
  while (std::getline(stream, line)) {
    // Files written on Windows end their lines with "\r\n".
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (encrypted) {
      if (line.empty())
        continue;
      // Each line is enciphered on its own, from the start of the key stream.
      std::string plain = util::crypto::DecryptString(util::crypto::Decode64(line));
      if (plain.empty()) {
        XQT_LOG(3) << "Decipher line failed! path=[" << path << "]";
        break;
      }
      line = std::move(plain);
    }
    // After a failure nothing more can be delivered: stop at the first one.
    if (parser->Parse(line, false) != 0)
      break;
  }
  return parser->result();
}

}  // namespace base::xml
