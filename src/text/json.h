// JSON in the program's exact forms. The writer turns Values into JSON text
// (keys in byte order, the program's escapes, ECMAScript number form) either
// compact or indented by two spaces. The reader parses a document into a
// JsonNode tree that keeps members in document order, duplicates included,
// so that records can be filled by the mapping rules: a member matches a
// field by its exact name or, failing that, without regard to letter case,
// and a later member overwrites an earlier one. All functions are pure and
// may be called from any thread.
#ifndef FRAYMARK_TEXT_JSON_H_
#define FRAYMARK_TEXT_JSON_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "text/value.h"

namespace fraymark {

// ---- Writing ----

enum class JsonLayout { kCompact, kIndented };

// Appends `s` as a JSON string literal (quotes included) with the
// program's escapes; bytes that are not valid UTF-8 become \ufffd.
void AppendJsonString(std::string_view s, std::string* out);

// Appends `v` in `layout`; `level` is the indentation level of the line on
// which the value starts (used by kIndented). On failure (a NaN or an
// infinity anywhere in `v`) the contents of `out` are unspecified.
Status AppendJsonValue(const Value& v, JsonLayout layout, int level,
                       std::string* out);

// Appends the map as an object (keys in byte order).
Status AppendJsonMap(const ValueMap& m, JsonLayout layout, int level,
                     std::string* out);

// Writes what AppendJsonMap would append into the `capacity` bytes at
// `out`: how many bytes it wrote, or nullopt when they do not fit (the
// bytes at `out` are then of no use). Errors as AppendJsonMap's.
Result<std::optional<size_t>> WriteJsonMap(const ValueMap& m, JsonLayout layout,
                                           int level, char* out,
                                           size_t capacity);

// ---- Reading ----

struct JsonNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // kString: the unescaped text; kNumber: the literal
  std::vector<JsonNode> items;                            // kArray
  std::vector<std::pair<std::string, JsonNode>> members;  // kObject, in order

  JsonNode() = default;
  JsonNode(const JsonNode&) = default;
  JsonNode(JsonNode&&) noexcept = default;
  JsonNode& operator=(const JsonNode&) = default;
  JsonNode& operator=(JsonNode&&) noexcept = default;
  // Frees the tree without recursion, so that deeply nested documents
  // cannot exhaust the stack.
  ~JsonNode();
};

// The deepest nesting of arrays and objects that ParseJson accepts.
inline constexpr int kJsonMaxDepth = 10000;

// Parses exactly one JSON value with optional white space around it.
// Errors read like "unexpected end of JSON input" or
// "invalid character 'x' looking for beginning of value". Nesting deeper
// than kJsonMaxDepth is an error. In strings, bytes that are not valid
// UTF-8 and unpaired surrogate escapes become U+FFFD.
Result<JsonNode> ParseJson(std::string_view text);

// True when a member named `key` fills the record field `field`: equal
// bytes, or equal without regard to letter case (ASCII letters, and the
// KELVIN SIGN U+212A and LATIN SMALL LETTER LONG S U+017F, which fold onto
// 'k' and 's').
bool JsonKeyMatches(std::string_view key, std::string_view field);

// The JSON kind's name for messages: "number", "string", "object", ...
const char* JsonKindName(JsonNode::Kind kind);

// The error of a value whose kind does not fit where it goes:
// "json: cannot unmarshal number into field api_url of type string".
Error JsonTypeError(JsonNode::Kind got, std::string_view target);

// A text field of a record and the member name that fills it.
struct JsonTextField {
  std::string_view name;
  std::string* field;
};

// Fills `fields` from the members of the object `node`, in document order:
// a string sets the field it matches (see JsonKeyMatches), so that a later
// member wins; null leaves the field as it is; any other kind is an error.
// Members that match no field are ignored.
Status DecodeTextFields(const JsonNode& node,
                        std::span<const JsonTextField> fields);

}  // namespace fraymark

#endif  // FRAYMARK_TEXT_JSON_H_
