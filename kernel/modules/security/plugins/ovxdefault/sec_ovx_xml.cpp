// The XML parser's defences: documents from the peer are bounded and parsed
// without network, entities or DTD, and the user database is read the same
// way. libxml2 stays quiet while we parse.
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "ovx_fd.h"
#include "sec_ovx_internal.h"
#include "sec_ovx_token.h"

namespace ovx {
namespace {

constexpr int kPeerParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// The user database is ours, but it is read with the same restraint.
constexpr int kFileParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

// RefuseDoctype stops the parse at the first DOCTYPE, before its internal
// subset (and any entity declared there) is read.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  *static_cast<bool*>(ctxt->_private) = true;
  xmlStopParser(ctxt);
}

void IgnoreGeneric(void*, const char*, ...) {}
void IgnoreStructured(void*, xmlErrorPtr) {}

// QuietXml keeps libxml2 from printing while we parse: some of its errors
// (encoding conversion, I/O) go to the process-wide handlers whatever the
// parse options say. The host's handlers are back in place afterwards.
class QuietXml {
 public:
  QuietXml()
      : generic_(xmlGenericError),
        generic_ctx_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_ctx_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGeneric);
    xmlSetStructuredErrorFunc(nullptr, IgnoreStructured);
  }
  ~QuietXml() {
    xmlSetGenericErrorFunc(generic_ctx_, generic_);
    xmlSetStructuredErrorFunc(structured_ctx_, structured_);
  }
  QuietXml(const QuietXml&) = delete;
  QuietXml& operator=(const QuietXml&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* generic_ctx_;
  xmlStructuredErrorFunc structured_;
  void* structured_ctx_;
};

// CrowdedTag tells whether a start tag of |text| carries more than
// kMaxPeerAttributes attributes. libxml2 checks an element's attributes for
// duplicates pair by pair, so this runs before the parser sees the text; it
// reads each byte once. An attribute is counted at its '=' outside a quoted
// value; comments, CDATA sections, processing instructions (the XML
// declaration among them) and declarations hold no attributes and are passed
// over. What it lets through is still the parser's to judge.
bool CrowdedTag(std::string_view text) {
  // Skip passes over everything up to and including |close|, or to the end.
  auto skip = [&text](size_t from, std::string_view close) {
    size_t at = text.find(close, from);
    return at == std::string_view::npos ? text.size() : at + close.size();
  };
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    std::string_view rest = text.substr(i + 1);
    if (rest.starts_with("!--")) {
      i = skip(i + 4, "-->");
    } else if (rest.starts_with("![CDATA[")) {
      i = skip(i + 9, "]]>");
    } else if (rest.starts_with("?")) {
      i = skip(i + 2, "?>");
    } else if (rest.starts_with("!") || rest.starts_with("/")) {
      i = skip(i + 1, ">");
    } else {
      int attributes = 0;
      char quote = '\0';
      for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (quote != '\0') {
          if (c == quote) quote = '\0';
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          if (++attributes > kMaxPeerAttributes) return true;
        } else if (c == '>') {
          break;
        }
      }
    }
  }
  return false;
}

}  // namespace

xmlDocPtr ParsePeerDocument(const char* data, size_t len) {
  if (data == nullptr) return nullptr;
  if (const void* nul = std::memchr(data, '\0', len)) len = static_cast<const char*>(nul) - data;
  // The work a peer can force before it is authenticated is bounded: by the
  // size of the largest document of the exchange and by the attributes of a
  // tag.
  if (len == 0 || len > kMaxPeerDocument || CrowdedTag(std::string_view(data, len))) return nullptr;
  QuietXml quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return nullptr;
  bool doctype = false;
  ctxt->_private = &doctype;
  ctxt->sax->internalSubset = RefuseDoctype;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, data, static_cast<int>(len), nullptr, nullptr, kPeerParseOptions);
  // A stopped parse may still hand back the part it had built.
  if (doc != nullptr && doctype) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  return doc;
}

xmlDocPtr ParseUserDatabase(const char* path) {
  // Read whole and parsed from memory: the file reader's own path handling
  // costs more than the parse of a small database.
  // Only a regular file is read, and the open does not wait: a FIFO planted
  // at the path would otherwise hold the server until someone wrote to it.
  OpenPolicy policy = ReadOnlyFilePolicy();
  policy.max_size = INT_MAX;
  OpenResult f = OpenChecked(path, policy);
  if (!f.fd) return nullptr;
  UniqueFd fd = std::move(f.fd);
  size_t size = static_cast<size_t>(f.st.st_size);
  // The buffer is ours, so it comes from the host's allocator like the rest.
  std::unique_ptr<char, decltype(&HostFree)> buf(static_cast<char*>(HostMalloc(size > 0 ? size : 1)), &HostFree);
  ssize_t got = buf != nullptr ? ReadAll(fd.Get(), buf.get(), size) : -1;
  fd.Reset();
  if (got <= 0) return nullptr;
  QuietXml quiet;
  return xmlReadMemory(buf.get(), static_cast<int>(got), nullptr, nullptr, kFileParseOptions);
}

}  // namespace ovx
