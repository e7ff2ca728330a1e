/*
 * Builds the reservation header of a bill and derives short notes from it. tab_reservation_header
 * picks the source, and header_of and stored_header bring a database record and stored JSON into
 * the same shape. tab_notes works from that header and bill_notes filters what tab_notes returns,
 * so the wording of the notes links the two. Stored JSON is read leniently: a member of the wrong
 * type counts as absent and does not fail the bill.
 */
#include "restaurant/bill_reservation.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "core/db_errors.hpp"
#include "db/reservations.hpp"
#include "db/tab_reservations.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"

namespace reservation_ops {

namespace {

// A missing member, null and a value of another type all give none, without an exception from the
// JSON library.
std::optional<std::string> text_member(const nlohmann::json& header, const char* key) {
  const auto found = header.find(key);
  if (found == header.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> integer_member(const nlohmann::json& header, const char* key) {
  const auto found = header.find(key);
  if (found == header.end()) return std::nullopt;
  // Tested first because the library's is_number_integer is also true for unsigned values.
  // Anything above the signed maximum gives none, where a plain cast would turn it into a negative
  // number. Fractional numbers, even 4.0, give none as well.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

TabReservationHeader header_of(const repo::reservations::Reservation& r) {
  TabReservationHeader header;
  header.reservation_uuid = r.uuid;
  header.reference = r.reference;
  header.guest_name = r.guest_name;
  header.party_size = r.party_size;
  // A label written on the reservation wins over its occasion code, which is only translated when
  // there is no label. stored_header keeps the same order.
  if (r.occasion_label) {
    header.occasion_label = r.occasion_label;
  } else if (r.occasion) {
    header.occasion_label = occasion_label(*r.occasion);
  }
  header.birthday = r.birthday;
  header.allergies = r.allergies;
  header.special_requests = r.special_requests;
  return header;
}

// The header kept with the bill; anything but an object gives an empty header.
TabReservationHeader stored_header(const nlohmann::json& stored) {
  TabReservationHeader header;
  if (!stored.is_object()) return header;
  header.reservation_uuid = text_member(stored, "uuid");
  header.reference = text_member(stored, "reference");
  header.party_size = integer_member(stored, "party_size");
  header.occasion_label = text_member(stored, "occasion_label");
  if (!header.occasion_label) {
    if (const auto occasion = text_member(stored, "occasion")) header.occasion_label = occasion_label(*occasion);
  }
  // Only a JSON true counts; 1 or the text "true" leaves the flag false.
  const auto birthday = stored.find("birthday");
  header.birthday = birthday != stored.end() && birthday->is_boolean() && birthday->get<bool>();
  header.allergies = text_member(stored, "allergies");
  header.special_requests = text_member(stored, "special_requests");
  return header;
}

// Text made only of spaces counts as missing, so it produces no note.
bool blank(const std::optional<std::string>& text) { return !text || utf8::trim(*text).empty(); }

}  // namespace

std::expected<std::optional<TabReservationHeader>, errors::PosError> tab_reservation_header(db::Connection& conn,
                                                                                         std::string_view sale_uuid) {
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(conn, sale_uuid), errors::from_db);
  std::optional<repo::reservations::Reservation> reservation;
  // The lookup by sale runs only when the link names no reservation. A named reservation that is
  // not found goes straight on to the stored header.
  if (link.reservation_uuid) {
    VORLEK_TRY_AS(reservation, repo::reservations::reservation(conn, *link.reservation_uuid), errors::from_db);
  } else {
    VORLEK_TRY_AS(reservation, repo::reservations::reservation_for_sale(conn, sale_uuid), errors::from_db);
  }
  if (reservation) return header_of(*reservation);
  if (!link.header) return std::nullopt;
  return stored_header(*link.header);
}

// The match is exact and case-sensitive. tab_notes compares with the text "Birthday", so that
// label has to stay the same in both places.
std::string occasion_label(std::string_view occasion) {
  if (occasion == "date") return "Date";
  if (occasion == "anniversary") return "Anniversary";
  if (occasion == "celebration") return "Celebration";
  if (occasion == "birthday") return "Birthday";
  if (occasion == "business") return "Business";
  return "Occasion";
}

std::expected<std::vector<std::string>, errors::PosError> tab_notes(db::Connection& conn, std::string_view sale_uuid) {
  VORLEK_TRY(const auto header, tab_reservation_header(conn, sale_uuid));
  std::vector<std::string> notes;
  if (!header) return notes;
  const bool occasion_counts = !blank(header->occasion_label);
  // The flag puts "Birthday" first, and an equal label is left out so the word does not appear
  // twice. A birthday with the label "Anniversary" and the allergies "nuts" gives "Birthday",
  // "Anniversary" and "Allergies: nuts".
  if (header->birthday) {
    notes.emplace_back("Birthday");
    if (occasion_counts && *header->occasion_label != "Birthday") notes.push_back(*header->occasion_label);
  } else if (occasion_counts) {
    notes.push_back(*header->occasion_label);
  }
  if (!blank(header->allergies)) notes.push_back("Allergies: " + std::string(utf8::trim(*header->allergies)));
  return notes;
}

std::expected<std::vector<std::string>, errors::PosError> bill_notes(db::Connection& conn, std::string_view sale_uuid) {
  VORLEK_TRY(auto notes, tab_notes(conn, sale_uuid));
  // Finds the allergy note by the prefix tab_notes writes. If that wording changes there, it must
  // change here, or allergies appear on the printed bill.
  std::erase_if(notes, [](const std::string& note) { return note.starts_with("Allergies"); });
  return notes;
}

}  // namespace reservation_ops
