// JSON to XML and back, through the incremental XML parser.
//
// A JSON text is parsed, each value becomes an element named after its kind
// (an object's members carry their key in a `key` attribute), the tree is
// printed as XML, and the XML is fed to the incremental parser a few bytes
// at a time, as it would arrive from a socket. The element the parser
// delivers is turned back into JSON, which must print as the original did.
// Exits 0 when it does.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "xqt/json/json_value.h"
#include "xqt/log/logger.h"
#include "xqt/xml/xml_parser.h"
#include "xqt/xml/xml_stanza.h"

namespace {

using base::json::JsonType;
using base::json::JsonValue;
using base::xml::XmlStanza;

std::shared_ptr<XmlStanza> ToXml(const JsonValue& value, const std::string& key) {
  static const char* const kNames[] = {"object", "array", "string", "integer",
                                       "real",   "true",  "false",  "null"};
  const int kind = static_cast<int>(value.type());
  std::string text;
  if (value.IsString()) {
    text = value.AsString();
  } else if (value.IsInteger()) {
    text = std::to_string(value.AsInteger());
  } else if (value.IsReal()) {
    char number[32];
    std::snprintf(number, sizeof(number), "%.17g", value.AsReal());
    text = number;
  }
  auto element = XmlStanza::MakeDefaultStanza(kind < 8 ? kNames[kind] : "null", text);
  if (!key.empty())
    element->AddAttribute("key", key);
  if (value.IsObject()) {
    for (auto member = value.begin(); member != value.end(); ++member)
      element->AddChild(ToXml(member.second(), member.first()));
  } else if (value.IsArray()) {
    for (unsigned i = 0; i < value.Size(); ++i)
      element->AddChild(ToXml(value[i], ""));
  }
  return element;
}

JsonValue FromXml(const XmlStanza& element) {
  const std::string name = element.Name();
  if (name == "object" || name == "array") {
    JsonValue container(name == "object" ? JsonType::kObject : JsonType::kArray);
    for (const auto& child : element.children()) {
      if (name == "object")
        container.SetJsonObject(child->FindAttribute("key").c_str(), FromXml(*child));
      else
        container.AddaJsonObject(FromXml(*child));
    }
    return container;
  }
  if (name == "string")
    return JsonValue(element.CData());
  if (name == "integer")
    return JsonValue(std::strtoll(element.CData().c_str(), nullptr, 10));
  if (name == "real")
    return JsonValue(std::strtod(element.CData().c_str(), nullptr));
  if (name == "true" || name == "false")
    return JsonValue(name == "true");
  return JsonValue();
}

// Keeps the document element the parser hands over.
class Collector : public base::xml::XmlParser::Handler {
 public:
  void OnStanza(std::shared_ptr<XmlStanza> stanza) override { document = std::move(stanza); }
  std::shared_ptr<XmlStanza> document;
};

}  // namespace

int main() {
  base::log::SetLogPrintf(false);
  const std::string json =
      R"({"name": "Tom & \"Jerry\" <3", "city": "Zürich", "age": 42, "ratio": 0.1,)"
      R"( "tags": ["a", "", 7, null], "admin": false, "nested": {"ok": true, "list": []}})";
  JsonValue original;
  if (original.ParseFromJson(json.data(), static_cast<unsigned>(json.size()), 0) !=
      JsonValue::kSuccess) {
    std::printf("the JSON text does not parse\n");
    return 1;
  }
  const std::string xml = ToXml(original, "")->ToXml();
  std::printf("JSON: %s\nXML:  %s\n", original.ToStyledString().c_str(), xml.c_str());

  // Depth 0: the parser delivers the document element once its end tag came.
  Collector collector;
  auto parser = base::xml::CreateXmlParser(&collector, 0);
  for (size_t at = 0; at < xml.size(); at += 7) {
    const size_t piece = std::min<size_t>(7, xml.size() - at);
    int error = parser->Parse(xml.data() + at, piece, at + piece == xml.size());
    if (error != 0) {
      std::printf("the XML does not parse: %s\n", base::xml::XmlParseErrorString(error));
      return 1;
    }
  }
  if (!collector.document) {
    std::printf("the parser delivered nothing\n");
    return 1;
  }
  const std::string back = FromXml(*collector.document).ToStyledString();
  std::printf("back: %s\n", back.c_str());
  const bool ok = back == original.ToStyledString();
  std::printf("%s\n", ok ? "the round trip kept every value" : "the round trip changed the data");
  return ok ? 0 : 1;
}
