#include "tests/support/sales_fixture.hpp"

#include "tests/support/test_db.hpp"

namespace testing_support {

void insert_shift(db::Connection& conn, std::string_view uuid) {
  auto r = conn.execute(
      "INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, was_blind)\n"
      "VALUES (?1, 1, 'staff-1', 1000, 5000, 'drawer', 0)",
      uuid);
  ASSERT_TRUE(r.has_value()) << r.error().message();
}

SaleRecord sample_sale(std::string_view uuid, std::string_view receipt_number) {
  SaleHeader h;
  h.uuid = uuid;
  h.receipt_number = receipt_number;
  h.receipt_counter = 42;
  h.device_seq = 7;
  h.shift_uuid = SHIFT_UUID;
  h.sold_by_staff_uuid = "staff-1";
  h.customer_uuid = "customer-1";
  h.status = SaleStatus::Completed;
  h.payment_method = pricing::PaymentMethod::Card;
  h.subtotal_cents = 10'000;
  h.offer_discount_cents = 500;
  h.promotion_discount_cents = 300;
  h.staff_discount_cents = 200;
  h.sale_discount_cents = 100;
  h.reward_discount_cents = 50;
  h.sale_discount_reason = "regular";
  h.tax_cents = 1'220;
  h.prices_include_tax = true;
  h.total_cents = 8'850;
  h.paid_cents = 9'000;
  h.change_cents = 150;
  h.points_estimate = 88;
  h.points_spent = 40;
  h.bonus_offer_uuid = "offer-bonus";
  h.catalogue_seq_used = 1234;
  h.priced_offline = true;
  h.approved_by_staff_uuid = "manager-1";
  h.created_at = 1'700'000'000'000;
  h.completed_at = 1'700'000'005'000;
  SaleRecord sale;
  sale.header = std::move(h);
  return sale;
}

SaleLineRow sample_line(std::string_view sale_uuid, std::string_view uuid, std::int64_t position) {
  SaleLineRow l;
  l.uuid = uuid;
  l.sale_uuid = sale_uuid;
  l.position = position;
  l.item_uuid = "item-1";
  l.variant_uuid = "variant-1";
  l.item_unit_uuid = "unit-1";
  l.unit_factor_milli = 1000;
  l.unit_symbol = "pc";
  l.name = "Soap bar";
  l.item_kind = "product";
  l.quantity = {1000};
  l.per_unit = "piece";
  l.unit_price_cents = 2'500;
  l.price_cents = 2'500;
  l.embedded_price = true;
  l.offer_uuid = "offer-1";
  l.offer_discount_cents = 100;
  l.promotion_discount_cents = 60;
  l.staff_discount_cents = 40;
  l.reward_discount_cents = 20;
  l.discount_reason = "damaged box";
  l.charged_cents = 2'280;
  l.sale_discount_share_cents = 30;
  l.net_cents = 2'250;
  l.tax_code = "B";
  l.tax_rate_basis_points = 1600;
  l.taxable_cents = 1'940;
  l.tax_cents = 310;
  l.tracks_stock = true;
  l.stock_quantity = {1000};
  l.scanned_barcode = "5000000000017";
  l.note = "gift";
  l.membership_covered = true;
  l.membership_uuid = "membership-1";
  l.added_by_reward = true;
  l.is_custom = true;
  l.weight_source = "scale";
  l.scale_reading_uuid = "reading-1";
  l.weight_approved_by_staff_uuid = "manager-1";
  l.deposit_for_line_uuid = "line-0";
  l.age_confirmed_at = 1'700'000'001'000;
  l.age_confirmed_by_staff_uuid = "staff-1";
  l.package_items = {PackageItem{
      .service_id = 9, .service_uuid = "service-1", .name = "Wash", .quantity = 2, .vehicle_types = {"car", "van"}}};
  return l;
}

SalePaymentRow sample_payment(std::string_view sale_uuid, std::string_view uuid, std::int64_t position,
                              pricing::PaymentMethod method, std::int64_t amount_cents) {
  SalePaymentRow p;
  p.uuid = uuid;
  p.sale_uuid = sale_uuid;
  p.position = position;
  p.method = method;
  p.amount_cents = amount_cents;
  p.tendered_cents = amount_cents;
  p.change_cents = 0;
  p.reference = "REF" + std::to_string(position);
  p.payer_name = "Amina";
  p.payer_phone = "0700000000";
  p.status = TenderStatus::Confirmed;
  p.c2b_payment_uuid = "c2b-" + std::to_string(position);
  p.created_at = 1'700'000'004'000;
  return p;
}

void SalesStoreTest::SetUp() {
  conn = open_migrated_test_db(dir / "sales.db");
  insert_shift(conn, SHIFT_UUID);
}

}  // namespace testing_support
