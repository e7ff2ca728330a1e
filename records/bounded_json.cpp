#include "records/bounded_json.hpp"

#include "records/money.hpp"

namespace json {

namespace {

Error beyond_most_cents(std::string_view literal) {
  return Error{"invalid value: integer `" + std::string(literal) + "`, expected an amount of at most " +
               std::to_string(money::kMostCents) + " cents either way of zero"};
}

}  // namespace

std::expected<Value, Error> parse_value(std::string_view text) {
  // The reader checks the nesting as it goes and names the place of any fault.
  Reader reader(text);
  if (auto ok = reader.skip_value(); !ok) return std::unexpected(ok.error());
  if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
  Value value = Value::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(Error{"invalid value: a number beyond the range of a double"});
  return value;
}

Result Cents::read_text(Reader& reader, std::int64_t& out) {
  // The full range first, so that a wrong type or a number beyond 64 bits reads as for any i64.
  auto v = reader.read_integer(money::kSmallest, money::kLargest, wanted);
  if (!v) return std::unexpected(v.error());
  if (!money::within_bound(*v)) return std::unexpected(reader.error(beyond_most_cents(std::to_string(*v)).message));
  out = *v;
  return {};
}

Result Cents::read_value(const Value& value, std::int64_t& out) {
  std::int64_t v = 0;
  if (auto ok = Codec<std::int64_t>::read_value(value, v); !ok) return ok;
  if (!money::within_bound(v)) return std::unexpected(beyond_most_cents(std::to_string(v)));
  out = v;
  return {};
}

}  // namespace json
