/*
 * Checks the hub's parsing of the first bytes of a TLS connection against flights that a real
 * OpenSSL client produces in memory, without a socket. One helper makes the flight and another
 * turns the lookup's result into something comparable. The tests then cut the flight short or
 * alter single bytes of it, so each refusal differs from an accepted input in one known way.
 */
#include "hub/client_hello.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace client_hello_test {

constexpr unsigned TYPE = 0xff5a;

// The first flight of an OpenSSL client of the version given, its ClientHello bearing `data` in extension TYPE
// when there is any.
std::vector<std::uint8_t> first_flight(int version, const std::vector<std::uint8_t>& data) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, version);
  // With empty `data` nothing is registered, so the hello goes out without the extension at all,
  // not with an empty one.
  if (!data.empty())
    SSL_CTX_add_custom_ext(
        ctx, TYPE, SSL_EXT_CLIENT_HELLO,
        [](SSL*, unsigned, unsigned, const unsigned char** out, std::size_t* length, X509*, std::size_t, int*,
           void* bytes) {
          // OpenSSL is handed a pointer into the caller's vector, so no free callback is needed,
          // but `data` must outlive the handshake call.
          const auto& held = *static_cast<const std::vector<std::uint8_t>*>(bytes);
          *out = held.data();
          *length = held.size();
          // 1 has OpenSSL include the extension; 0 would leave it out.
          return 1;
        },
        nullptr, const_cast<std::vector<std::uint8_t>*>(&data), nullptr, nullptr);
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The SSL object now owns both BIOs and `SSL_free` frees them, so the flight has to be read out
  // before that.
  SSL_set_bio(ssl, in, out);
  SSL_set_tlsext_host_name(ssl, "hub");
  // Cannot complete: it writes the ClientHello to `out`, then finds `in` empty and returns, which
  // is all that is needed here.
  SSL_connect(ssl);
  std::vector<std::uint8_t> flight(static_cast<std::size_t>(BIO_pending(out)));
  BIO_read(out, flight.data(), static_cast<int>(flight.size()));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return flight;
}

std::optional<std::vector<std::uint8_t>> found(const std::vector<std::uint8_t>& bytes) {
  const auto data = server::client_hello_extension(bytes, TYPE);
  if (!data) return std::nullopt;
  return std::vector<std::uint8_t>(data->begin(), data->end());
}

TEST(ClientHello, FindsTheExtensionInARealClientHelloAndNothingInBytesThatAreNotAWholeOne) {
  std::vector<std::uint8_t> data(24);
  // Bytes 1 to 24 all differ, so a result shifted or cut by one byte would not compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    const auto flight = first_flight(version, data);
    ASSERT_GT(flight.size(), 100u);
    EXPECT_EQ(found(flight), data) << version;
    EXPECT_EQ(found(first_flight(version, {})), std::nullopt) << "none offered, " << version;
    EXPECT_EQ(found(std::vector<std::uint8_t>(flight.begin(), flight.end() - 1)), std::nullopt)
        << "its record not whole yet, " << version;
    EXPECT_EQ(found(std::vector<std::uint8_t>(flight.begin(), flight.begin() + 5)), std::nullopt)
        << "the record's first 5 bytes alone, " << version;
    auto other = flight;
    // Byte 0 is the record's content type: 22 is a handshake, 23 application data.
    other[0] = 23;
    EXPECT_EQ(found(other), std::nullopt) << "not a handshake record, " << version;
    other = flight;
    // Byte 5, the first after the 5-byte record header, is the handshake message type: 1 is a
    // ClientHello, 2 a ServerHello.
    other[5] = 2;
    EXPECT_EQ(found(other), std::nullopt) << "not a ClientHello, " << version;
  }
  EXPECT_EQ(found({}), std::nullopt);
  const std::vector<std::uint8_t> plain = {'G', 'E', 'T', ' ', '/'};
  EXPECT_EQ(found(plain), std::nullopt) << "plain HTTP";
}

// The first bytes of a real first flight, however few, are the start of its handshake record, whose length they tell
// once they hold its header; bytes of any other record or of plain HTTP are not.
TEST(ClientHello, TellsTheLengthOfTheHandshakeRecordItsFirstBytesBegin) {
  const auto flight = first_flight(TLS1_3_VERSION, {});
  ASSERT_GT(flight.size(), 100u);
  const auto length = [&](std::vector<std::uint8_t> bytes) { return server::handshake_record_length(bytes); };
  // Until the header is complete the answer is the header's own 5 bytes, the least that must
  // arrive before the length can be read.
  for (const std::size_t got : {1, 2, 4})
    EXPECT_EQ(length({flight.begin(), flight.begin() + got}), 5u) << got << " bytes";
  for (const std::size_t got : {std::size_t{5}, flight.size() / 2, flight.size()})
    EXPECT_EQ(length({flight.begin(), flight.begin() + got}), flight.size()) << got << " bytes";
  auto other = flight;
  other[0] = 23;
  EXPECT_EQ(length(other), std::nullopt) << "not a handshake record";
  other = flight;
  // The major version byte is 3 in TLS, so two bytes are enough to refuse, before the length field
  // has arrived.
  other[1] = 'E';
  EXPECT_EQ(length({other.begin(), other.begin() + 2}), std::nullopt) << "not a TLS version";
  EXPECT_EQ(length({}), std::nullopt);
  EXPECT_EQ(length({'G', 'E', 'T', ' ', '/'}), std::nullopt) << "plain HTTP";
}

}  // namespace client_hello_test
