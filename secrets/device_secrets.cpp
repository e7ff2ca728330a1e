/*
 * Writes a device's secrets as one JSON object, reads them back, and zeroes the memory that held
 * them. Two parallel tables drive both directions: kFields names the members and kMembers holds
 * the reader and writer at the same index. to_json walks the tables in order, while from_json lets
 * the record reader pick the index for each member it meets. Assignment, destruction and replacing
 * a text all go through the wiping helpers, so old values are zeroed before their storage is let
 * go.
 */
#include "secrets/device_secrets.hpp"

#include <charconv>
#include <utility>

namespace secrets {
namespace {

using Text = std::optional<secure::String>;
using Result = std::expected<void, json::Error>;

void wipe_text(Text& t) noexcept {
  // Covers the capacity, not just the size, since bytes of an earlier, longer text can remain past
  // the current end. It must precede reset(), after which the buffer is no longer ours to write.
  if (t) secure::wipe(t->data(), t->capacity());
  t.reset();
}

// Writing.

void write_string(secure::String& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : s) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Bytes become decimal numbers, so 0, 10 and 255 give [0,10,255]. Three digits at most fit the
// buffer, and to_chars adds no terminator, which is why the end pointer is used.
void write_bytes(secure::String& out, std::span<const std::uint8_t> bytes) {
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(',');
    char digits[4];
    const auto r = std::to_chars(digits, digits + sizeof digits, bytes[i]);
    out.append(digits, r.ptr);
  }
  out.push_back(']');
}

void write_text(secure::String& out, const Text& t) {
  if (t)
    write_string(out, *t);
  else
    out.append("null");
}

// Reading.

Result read_text(json::Reader& r, Text& t) {
  auto null = r.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  // A null leaves the field absent, which differs from "", read below as a present but empty text.
  if (*null) {
    wipe_text(t);
    return {};
  }
  // Read straight into the field, so no copy of the text is left behind.
  wipe_text(t);
  t.emplace();
  return r.read_string(*t, "a string");
}

Result read_byte(json::Reader& r, std::uint8_t& out) {
  // The limit of 255 makes the narrowing cast below lossless.
  auto v = r.read_unsigned(255, "u8");
  if (!v) return std::unexpected(v.error());
  out = static_cast<std::uint8_t>(*v);
  return {};
}

Result read_database_key(json::Reader& r, std::array<std::uint8_t, 32>& key) {
  constexpr std::string_view kWanted = "an array of 32 bytes";
  if (auto ok = r.begin_array(kWanted); !ok) return ok;
  std::size_t count = 0;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Elements past the 32nd are skipped but still counted, so an array of 33 is reported with
    // length 33. On failure the key may be partly filled; from_json then returns the error and
    // drops the whole record.
    if (count < key.size()) {
      if (auto ok = read_byte(r, key[count]); !ok) return ok;
    } else if (auto ok = r.skip_value(); !ok) {
      return ok;
    }
    ++count;
  }
  if (count != key.size()) return std::unexpected(r.invalid_length(count, kWanted));
  return {};
}

Result read_lan_secret(json::Reader& r, std::optional<secure::Bytes>& bytes) {
  auto null = r.read_null_if_present();
  if (!null) return std::unexpected(null.error());
  bytes.reset();
  if (*null) return {};
  if (auto ok = r.begin_array("a sequence of bytes"); !ok) return ok;
  // Set before the first element, so [] gives a present but empty secret while null gives an
  // absent one; to_json writes the two apart in the same way.
  bytes.emplace();
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    std::uint8_t b = 0;
    if (auto ok = read_byte(r, b); !ok) return ok;
    bytes->push_back(b);
  }
}

// The record's members in written order, each with its reader and writer.
struct Member {
  // Plain function pointers, so the entries can sit in a constexpr table; the lambdas that fill
  // them must not capture anything.
  Result (*read)(json::Reader&, DeviceSecrets&);
  void (*write)(secure::String&, const DeviceSecrets&);
};

// The field is a template argument so that the lambdas know it without a capture and still convert
// to function pointers.
template <Text DeviceSecrets::*field>
constexpr Member text_member() {
  return {[](json::Reader& r, DeviceSecrets& s) { return read_text(r, s.*field); },
          [](secure::String& out, const DeviceSecrets& s) { write_text(out, s.*field); }};
}

// The order here is the written order and must match kMembers entry by entry. The flag is true
// only for database_key, the one member with no absent form.
constexpr std::array<json::Field, 7> kFields{{
    {"access_token", false},
    {"pending_access_token", false},
    {"previous_access_token", false},
    {"database_key", true},
    {"lan_secret", false},
    {"hub_tls_key_pem", false},
    {"hub_tls_certificate_pem", false},
}};

// A swapped pair would write a value under another member's name. An entry too few would still
// compile and leave null function pointers at the end, so extend both tables together.
constexpr std::array<Member, kFields.size()> kMembers{{
    text_member<&DeviceSecrets::access_token>(),
    text_member<&DeviceSecrets::pending_access_token>(),
    text_member<&DeviceSecrets::previous_access_token>(),
    {[](json::Reader& r, DeviceSecrets& s) { return read_database_key(r, s.database_key); },
     [](secure::String& out, const DeviceSecrets& s) { write_bytes(out, s.database_key); }},
    {[](json::Reader& r, DeviceSecrets& s) { return read_lan_secret(r, s.lan_secret); },
     [](secure::String& out, const DeviceSecrets& s) {
       if (s.lan_secret)
         write_bytes(out, *s.lan_secret);
       else
         out.append("null");
     }},
    text_member<&DeviceSecrets::hub_tls_key_pem>(),
    text_member<&DeviceSecrets::hub_tls_certificate_pem>(),
}};

}  // namespace

DeviceSecrets& DeviceSecrets::operator=(const DeviceSecrets& other) {
  if (this != &other) {
    // The copy is made first, so if it throws, the current secrets are still whole; the old values
    // are wiped by the move that follows.
    DeviceSecrets copy(other);
    *this = std::move(copy);
  }
  return *this;
}

DeviceSecrets& DeviceSecrets::operator=(DeviceSecrets&& other) noexcept {
  // Without this test, wipe() would erase the very values about to be moved.
  if (this == &other) return *this;
  wipe();
  access_token = std::move(other.access_token);
  pending_access_token = std::move(other.pending_access_token);
  previous_access_token = std::move(other.previous_access_token);
  // An array has nothing to hand over, so the key is copied and the source keeps its own until it
  // is wiped or destroyed.
  database_key = other.database_key;
  lan_secret = std::move(other.lan_secret);
  hub_tls_key_pem = std::move(other.hub_tls_key_pem);
  hub_tls_certificate_pem = std::move(other.hub_tls_certificate_pem);
  return *this;
}

DeviceSecrets::~DeviceSecrets() { wipe(); }

void DeviceSecrets::wipe() noexcept {
  wipe_text(access_token);
  wipe_text(pending_access_token);
  wipe_text(previous_access_token);
  // The key cannot be absent, so after a wipe it is 32 zero bytes, whereas the other members
  // become empty optionals.
  secure::wipe(database_key.data(), database_key.size());
  if (lan_secret) secure::wipe(lan_secret->data(), lan_secret->capacity());
  lan_secret.reset();
  wipe_text(hub_tls_key_pem);
  wipe_text(hub_tls_certificate_pem);
}

secure::String DeviceSecrets::to_json() const {
  secure::String out;
  // Sized up front so the text is not copied about while it grows.
  std::size_t size = 256 + (lan_secret ? lan_secret->size() * 4 : 0);
  for (const Text* t :
       {&access_token, &pending_access_token, &previous_access_token, &hub_tls_key_pem, &hub_tls_certificate_pem})
    if (*t) size += (*t)->size() * 6;
  out.reserve(size);
  out.push_back('{');
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_string(out, kFields[i].name);
    out.push_back(':');
    kMembers[i].write(out, *this);
  }
  out.push_back('}');
  return out;
}

std::expected<DeviceSecrets, json::Error> DeviceSecrets::from_json(std::string_view text) {
  json::Reader reader(text, json::QuoteTexts::No);
  DeviceSecrets s;
  auto ok =
      json::read_record(reader, "DeviceSecrets", kFields, [&](std::size_t i) { return kMembers[i].read(reader, s); });
  // finish() runs only after the record was read in full, so the first error is the one returned.
  // On either failure the partly read secrets are wiped as s goes out of scope.
  if (ok) ok = reader.finish();
  if (!ok) return std::unexpected(std::move(ok.error()));
  return s;
}

std::expected<DeviceSecrets, json::Error> DeviceSecrets::from_json(std::span<const std::uint8_t> bytes) {
  return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace secrets
