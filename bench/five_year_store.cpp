// The shop of five years: made in one transaction on the real schema, through the repositories where a
// till writes through them, into a folder renamed into place only once it is whole.
#include "five_year_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/printers.hpp"
#include "db/sale_returns.hpp"
#include "db/sales.hpp"
#include "db/shifts.hpp"
#include "enrolled_till.hpp"
#include "printing/escpos.hpp"
#include "printing/layout.hpp"
#include "records/block_list.hpp"
#include "records/blocks.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"

#ifndef VORLEK_FIVE_YEAR_STORE_DIR
#error "VORLEK_FIVE_YEAR_STORE_DIR names the folder the generated shops are kept in"
#endif

namespace five_year_store {

namespace {

using bench_store::must;
using bench_store::Stmt;

constexpr int kItems = 100'000;
constexpr int kCustomers = 5'000;
constexpr int kSalesPerShift = 500;
constexpr int kReturnEvery = 50;  // 2% of the sales are returned
constexpr const char* kDeviceName = "Front till";
constexpr const char* kPrefix = bench_store::kReceiptPrefix;
constexpr const char* kStaff = "0192f0a0-0000-7000-8000-00000000f001";
constexpr const char* kManager = "0192f0a0-0000-7000-8000-00000000f002";
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kSaleGapMs = 80'000;              // 500 sales over eleven hours


struct Promotion {
  const char* uuid;
  const char* name;
};
constexpr Promotion kPromotions[] = {
    {"0192f0a2-0000-7000-8000-000000000001", "Two milks for 110"},
    {"0192f0a2-0000-7000-8000-000000000002", "Tea and sugar"},
    {"0192f0a2-0000-7000-8000-000000000003", "Weekend flour"},
};

std::string customer_uuid(int c) {
  char text[40];
  std::snprintf(text, sizeof text, "0192f0a3-0000-7000-8000-%012d", c);
  return text;
}

std::string membership_uuid(int c) {
  char text[40];
  std::snprintf(text, sizeof text, "0192f0a4-0000-7000-8000-%012d", c);
  return text;
}

std::string shift_uuid(int shift) {
  char text[40];
  std::snprintf(text, sizeof text, "0192f0a5-0000-7000-8000-%012d", shift);
  return text;
}

using bench_store::shop_item_name;

// Deterministic choices per sale: the same shop every time it is made.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::string money_text(std::int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return text;
}

// Customers as the back office sends them, each with a membership covering a few items.
void load_customers(db::Connection& conn, const Shop& shop) {
  sqlite3* db = conn.raw();
  Stmt customer(db,
                "INSERT INTO customers (uuid, phone, name, points_balance, tier_name, total_visits, "
                "marketing_opt_in, updated_seq) VALUES (?1, ?2, ?3, ?4, 'Silver', ?5, 1, ?6)");
  Stmt membership(db,
                  "INSERT INTO customer_memberships (uuid, customer_uuid, status, renewable, usage_limit, "
                  "covered_items, branch_uuids, term_starts_at, term_ends_at, term_uses, item_uses, daily_limit, "
                  "plan_name, received_at, updated_seq) VALUES (?1, ?2, 'active', 1, 30, ?3, '[\"branch-1\"]', "
                  "?4, ?5, ?6, '{}', 2, 'Car wash monthly', ?4, ?7)");
  const std::int64_t now = time_util::now_ms();
  for (int c = 0; c < kCustomers; ++c) {
    customer.text(1, customer_uuid(c));
    customer.text(2, shop.customer_phone(c));
    customer.text(3, "Customer " + std::to_string(c));
    customer.integer(4, c % 700);
    customer.integer(5, c % 90);
    customer.integer(6, c + 1);
    customer.run();
    const nlohmann::json covered = {{bench_store::item_uuid(c * 19 % kItems), 4},
                                    {bench_store::item_uuid(c * 23 % kItems), nullptr}};
    membership.text(1, membership_uuid(c));
    membership.text(2, customer_uuid(c));
    membership.text(3, covered.dump());
    membership.integer(4, now - 10 * kDayMs);
    membership.integer(5, now + 20 * kDayMs);
    membership.integer(6, c % 5);
    membership.integer(7, c + 1);
    membership.run();
  }
}

// The rows every recorded thing leaves beside itself: its mutation, sent and applied long ago.
class Outbox {
 public:
  explicit Outbox(sqlite3* db)
      : insert_(db,
                "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, depends_on_entity_uuid, "
                "actor_staff_uuid, client_created_at, payload, created_at, status, attempts, applied_at, "
                "server_answered) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?7, 'applied', 1, ?9, 1)") {}

  std::int64_t add(const char* kind, const std::string& entity, const std::string& depends_on, std::int64_t at,
                   const nlohmann::json& payload) {
    const std::int64_t seq = next_seq_++;
    insert_.text(1, ids::new_uuid());
    insert_.integer(2, seq);
    insert_.text(3, kind);
    insert_.text(4, entity);
    insert_.text(5, depends_on);
    insert_.text(6, kStaff);
    insert_.integer(7, at);
    insert_.text(8, payload.dump());
    insert_.integer(9, at + 4'000);
    insert_.run();
    return seq;
  }
  std::int64_t next_seq() const { return next_seq_; }

 private:
  Stmt insert_;
  std::int64_t next_seq_ = 1;
};

// The receipt as the till lays it out, kept with the sale, and its print job, printed.
class Receipts {
 public:
  explicit Receipts(sqlite3* db)
      : receipt_(db,
                 "INSERT INTO sale_receipts (sale_uuid, blocks, characters_per_line, supports_qr, printed_on_paper, "
                 "created_at) VALUES (?1, ?2, 48, 1, 1, ?3)"),
        job_(db,
             "INSERT INTO print_jobs (uuid, kind, source_uuid, printer_id, payload, status, attempts, "
             "first_attempt_at, created_at, printed_at) VALUES (?1, 'receipt', ?2, 'printer-1', ?3, 'printed', 1, "
             "?4, ?4, ?4)") {}

  void add(const SaleRecord& sale) {
    std::vector<Block> blocks;
    const auto text = [&](std::string content, Align align = Align::Left, bool bold = false) {
      blocks.push_back(Block{Block::Text{.content = std::move(content), .align = align, .bold = bold}});
    };
    const auto row = [&](std::string left, std::string right, bool bold = false) {
      blocks.push_back(Block{Block::Columns{.left = std::move(left), .right = std::move(right), .bold = bold}});
    };
    text("Corner Shop", Align::Centre, true);
    text("Moi Avenue, Nairobi", Align::Centre);
    text("PIN P051234567X", Align::Centre);
    blocks.push_back(Block{Block::Divider{}});
    row("Receipt", sale.header.receipt_number);
    row("Cashier", "Wanjiru");
    blocks.push_back(Block{Block::Divider{}});
    for (const SaleLineRow& line : sale.lines) {
      text(line.name);
      row("  1 x " + money_text(line.unit_price_cents), money_text(line.net_cents));
    }
    blocks.push_back(Block{Block::Divider{}});
    row("TOTAL KES", money_text(sale.header.total_cents), true);
    row("VAT 16%", money_text(sale.header.tax_cents.value_or(0)));
    for (const SalePaymentRow& p : sale.payments) row(std::string(p.method.text()), money_text(p.amount_cents));
    text("Thank you for shopping with us", Align::Centre);
    blocks.push_back(Block{Block::Qr{.data = "https://r.example.test/" + sale.header.uuid, .size = 4}});
    blocks.push_back(Block{Block::Cut{}});
    const std::string json = block_list::to_json(blocks);

    receipt_.text(1, sale.header.uuid);
    receipt_.text(2, json);
    receipt_.integer(3, sale.header.created_at);
    receipt_.run();

    printing::LayoutOptions options;
    options.supports_qr = true;
    const escpos::Bytes bytes = escpos::render(blocks, options);
    job_.text(1, ids::new_uuid());
    job_.text(2, sale.header.uuid);
    sqlite3_bind_blob(job_.s, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    job_.integer(4, sale.header.created_at + 500);
    job_.run();
  }

 private:
  Stmt receipt_, job_;
};

// Sale s: 1 to 12 lines, cash or M-Pesa, a customer on some, a promotion on some.
SaleRecord make_sale(const Shop& shop, int s, const std::string& shift, std::int64_t at) {
  const std::uint64_t r = mix(static_cast<std::uint64_t>(s));
  SaleRecord sale;
  SaleHeader& h = sale.header;
  h.uuid = ids::new_uuid();
  h.receipt_counter = s + 1;
  h.receipt_number = shop.receipt_number(s);
  h.shift_uuid = shift;
  h.sold_by_staff_uuid = kStaff;
  h.prices_include_tax = true;
  h.catalogue_seq_used = 1;
  h.priced_offline = true;
  h.created_at = at;
  h.completed_at = at;
  if (r % 10 < 3) h.customer_uuid = customer_uuid(static_cast<int>((r >> 8) % kCustomers));
  const int lines = 1 + static_cast<int>((r >> 20) % 12);
  std::int64_t tax = 0;
  for (int l = 0; l < lines; ++l) {
    SaleLineRow line = bench_store::earlier_line(h.uuid, s, l, kItems, 1600);
    line.name = shop_item_name(static_cast<int>((s * 37 + l * 101) % kItems));
    line.scanned_barcode = bench_store::shop_item_barcode(static_cast<int>((s * 37 + l * 101) % kItems));
    h.subtotal_cents += line.net_cents;
    tax += line.tax_cents.value_or(0);
    sale.lines.push_back(std::move(line));
  }
  if ((r >> 32) % 100 < 12) {
    const Promotion& p = kPromotions[(r >> 40) % 3];
    const std::int64_t discount = std::min<std::int64_t>(1'000, sale.lines.front().net_cents / 10);
    SaleLineRow& first = sale.lines.front();
    first.promotion_discount_cents = discount;
    first.charged_cents -= discount;
    first.net_cents -= discount;
    first.taxable_cents = first.net_cents;
    h.promotion_discount_cents = discount;
    sale.promotions.push_back(SalePromotionRow{.sale_uuid = h.uuid, .position = 0, .promotion_uuid = p.uuid,
                                               .name = p.name, .applications = 1, .discount_cents = discount});
  }
  h.total_cents = h.subtotal_cents - h.promotion_discount_cents;
  h.tax_cents = tax;
  const bool cash = (r >> 48) % 100 < 60;
  h.payment_method = cash ? pricing::PaymentMethod::Cash : pricing::PaymentMethod::Mpesa;
  SalePaymentRow p = bench_store::cash_payment(h);
  if (cash) {
    p.tendered_cents = (h.total_cents / 100'000 + 1) * 100'000;
    p.change_cents = *p.tendered_cents - h.total_cents;
    h.change_cents = p.change_cents;
    h.paid_cents = *p.tendered_cents;
  } else {
    p.method = pricing::PaymentMethod::Mpesa;
    p.tendered_cents = std::nullopt;
    p.reference = "SJK" + std::to_string(100'000'000 + s);
    p.payer_phone = "+2547" + std::to_string(10'000'000 + static_cast<int>((r >> 4) % 89'999'999));
    h.paid_cents = h.total_cents;
  }
  sale.payments.push_back(std::move(p));
  return sale;
}

// What the till queues for a recorded sale: the sale with its lines and tenders.
nlohmann::json sale_payload(const SaleRecord& sale) {
  const SaleHeader& h = sale.header;
  nlohmann::json lines = nlohmann::json::array();
  for (const SaleLineRow& l : sale.lines)
    lines.push_back({{"line_uuid", l.uuid},
                     {"item_uuid", *l.item_uuid},
                     {"name", l.name},
                     {"quantity", "1.000"},
                     {"unit_price_cents", l.unit_price_cents},
                     {"promotion_discount_cents", l.promotion_discount_cents},
                     {"net_cents", l.net_cents},
                     {"tax_code", "A"},
                     {"tax_cents", *l.tax_cents}});
  nlohmann::json payments = nlohmann::json::array();
  for (const SalePaymentRow& p : sale.payments)
    payments.push_back({{"payment_uuid", p.uuid},
                        {"method", std::string(p.method.text())},
                        {"amount_cents", p.amount_cents},
                        {"reference", p.reference ? nlohmann::json(*p.reference) : nlohmann::json()}});
  return {{"sale_uuid", h.uuid},       {"receipt_number", h.receipt_number},
          {"shift_uuid", h.shift_uuid}, {"seller_staff_uuid", h.sold_by_staff_uuid},
          {"customer_uuid", h.customer_uuid ? nlohmann::json(*h.customer_uuid) : nlohmann::json()},
          {"subtotal_cents", h.subtotal_cents}, {"promotion_discount_cents", h.promotion_discount_cents},
          {"total_cents", h.total_cents}, {"tax_cents", *h.tax_cents},
          {"lines", std::move(lines)},  {"payments", std::move(payments)},
          {"created_at", h.created_at}};
}

// The enrolled device with its trading history, all in one transaction.
void load_shop(db::Connection& conn, const Shop& shop) {
  sqlite3* db = conn.raw();
  // Written straight into the file: the journal of one transaction this size would double the disk it takes.
  must(conn.execute_batch("PRAGMA journal_mode = DELETE; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                          "PRAGMA cache_size = -1048576; BEGIN IMMEDIATE"));
  bench_store::insert_offline_device(conn);
  must(conn.run("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
                "VALUES (?1, 'Wanjiru', 'cashier', '[]', 0, 1, 1), (?2, 'Otieno', 'manager', '[]', 20, 1, 2)",
                std::string(kStaff), std::string(kManager)));
  must(repo::printers::save(conn, bench_store::counter_printer()));
  Stmt promotion(db, "INSERT INTO promotions (uuid, name, kind, sort_order, definition, is_active, updated_seq) "
                     "VALUES (?1, ?2, 'bundle', ?3, '{}', 0, ?3)");
  for (int p = 0; p < 3; ++p) {
    promotion.text(1, kPromotions[p].uuid);
    promotion.text(2, kPromotions[p].name);
    promotion.integer(3, p + 1);
    promotion.run();
  }
  bench_store::load_shop_catalogue(conn, kItems, "100000.000");
  load_customers(conn, shop);

  Outbox outbox(db);
  Receipts receipts(db);
  const int shifts = (shop.sales + kSalesPerShift - 1) / kSalesPerShift;
  // The open shift's last sale a minute ago; each earlier shift a day before the next.
  const std::int64_t open_shift_at = time_util::now_ms() - 60'000 - kSalesPerShift * kSaleGapMs;
  int returns = 0;
  for (int d = 0; d < shifts; ++d) {
    const bool is_open = d == shifts - 1;
    const std::string shift = shift_uuid(d);
    const std::int64_t opened_at = open_shift_at - (shifts - 1 - d) * kDayMs;
    repo::shifts::Shift row;
    row.uuid = shift;
    row.staff_uuid = kStaff;
    row.opened_at = opened_at;
    row.opening_float_cents = 500'000;
    row.float_source = "drawer";
    row.device_seq = outbox.add("shift.opened", shift, "", opened_at,
                                {{"shift_uuid", shift}, {"opening_float_cents", 500'000}, {"opened_at", opened_at}});
    must(repo::shifts::open(conn, row));

    std::int64_t cash_in = 0;
    const int first = d * kSalesPerShift, last = std::min(shop.sales, first + kSalesPerShift);
    for (int s = first; s < last; ++s) {
      const std::int64_t at = opened_at + 60'000 + (s - first) * kSaleGapMs;
      SaleRecord sale = make_sale(shop, s, shift, at);
      sale.header.device_seq = outbox.next_seq();
      must(repo::sales::insert_sale(conn, sale));
      outbox.add("sale.recorded", sale.header.uuid, shift, at, sale_payload(sale));
      receipts.add(sale);
      if (sale.header.payment_method == pricing::PaymentMethod::Cash) cash_in += sale.header.total_cents;

      if (s % kReturnEvery == kReturnEvery / 2) {
        const SaleLineRow& line = sale.lines.front();
        ++returns;
        char number[32];
        std::snprintf(number, sizeof number, "NRB1-R%06d", returns);
        SaleReturnRow header;
        header.uuid = ids::new_uuid();
        header.original_sale_uuid = sale.header.uuid;
        header.receipt_number = number;
        header.receipt_counter = returns;
        header.device_seq = outbox.next_seq();
        header.shift_uuid = shift;
        header.staff_uuid = kStaff;
        header.approved_by_staff_uuid = kManager;
        header.reason = "Damaged";
        header.refund_cents = line.net_cents;
        header.tax_cents = line.tax_cents;
        header.refund_method = sale.header.payment_method.value_or(pricing::PaymentMethod::Cash);
        header.created_at = at + 30'000;
        SaleReturnLineRow returned;
        returned.uuid = ids::new_uuid();
        returned.return_uuid = header.uuid;
        returned.original_line_uuid = line.uuid;
        returned.quantity = {1000};
        returned.refund_cents = line.net_cents;
        returned.tax_cents = line.tax_cents;
        returned.stock_quantity = {1000};
        returned.restock = true;
        must(repo::sales::insert_return(conn, header, {returned}));
        outbox.add("return.recorded", header.uuid, sale.header.uuid, header.created_at,
                   {{"return_uuid", header.uuid},
                    {"sale_uuid", sale.header.uuid},
                    {"return_number", header.receipt_number},
                    {"reason", header.reason},
                    {"refund_cents", header.refund_cents},
                    {"lines", nlohmann::json::array({nlohmann::json{{"line_uuid", line.uuid}, {"quantity", "1.000"}}})}});
        if (header.refund_method == pricing::PaymentMethod::Cash) cash_in -= header.refund_cents;
      }
    }

    // A drop at midday, a pay-out for the day's supplies, an open drawer without a sale.
    const struct {
      const char* kind;
      std::int64_t amount;
      std::int64_t after;
      const char* purpose;
    } events[] = {{"drop", 2'000'000, 4 * 3'600'000LL, nullptr},
                  {"pay_out", 45'000, 6 * 3'600'000LL, "expense"},
                  {"no_sale", 0, 9 * 3'600'000LL, nullptr}};
    for (const auto& e : events) {
      repo::shifts::CashEvent event;
      event.uuid = ids::new_uuid();
      event.shift_uuid = shift;
      event.kind = e.kind;
      event.amount_cents = e.amount;
      if (e.purpose) event.pay_out_purpose = e.purpose;
      event.reason = e.purpose ? "Supplies" : std::optional<std::string>{};
      event.staff_uuid = kStaff;
      event.created_at = opened_at + e.after;
      if (is_open && event.created_at > time_util::now_ms()) continue;
      event.device_seq = outbox.add("cash_event.recorded", event.uuid, shift, event.created_at,
                                    {{"cash_event_uuid", event.uuid}, {"kind", e.kind}, {"amount_cents", e.amount}});
      must(repo::shifts::insert_cash_event(conn, event));
      if (event.kind == "drop" || event.kind == "pay_out") cash_in -= e.amount;
    }

    if (!is_open) {
      const std::int64_t closed_at = opened_at + 12 * 3'600'000LL;
      const std::int64_t expected = 500'000 + cash_in;
      must(repo::shifts::close(conn, shift, closed_at, expected, expected, std::nullopt, std::nullopt, false,
                               kStaff));
      must(repo::shifts::set_z_report_number(conn, shift, d + 1));
      must(repo::shifts::mark_synced(conn, shift, closed_at + 4'000));
      outbox.add("shift.closed", shift, shift, closed_at,
                 {{"shift_uuid", shift}, {"counted_cash_cents", expected}, {"expected_cash_cents", expected},
                  {"closed_at", closed_at}, {"z_report_number", d + 1}});
    }
  }
  must(conn.run("UPDATE sales SET synced_at = completed_at + 4000, points_awarded = 0 WHERE customer_uuid IS NOT NULL"));
  must(conn.run("UPDATE sales SET synced_at = completed_at + 4000 WHERE synced_at IS NULL"));
  must(conn.run("UPDATE sale_returns SET synced_at = created_at + 4000, server_result = '{}'"));
  must(repo::device_state::raise_receipt_counter_at_enrolment(conn, shop.sales + 1));
  must(repo::device_state::raise_device_sequence(conn, outbox.next_seq()));
  must(conn.run("INSERT INTO local_settings (key, value, updated_at) VALUES ('returns.next_counter', ?1, ?2)",
                std::to_string(returns + 1), time_util::now_ms()));
  must(conn.execute_batch("COMMIT; PRAGMA synchronous = FULL; PRAGMA journal_mode = WAL;"));
}

Shop shop_at(const fs::path& data_dir, int sales) {
  Shop shop;
  shop.data_dir = data_dir;
  shop.device_name = kDeviceName;
  shop.store = data_dir / kDeviceName / "till.db";
  shop.sales = sales;
  shop.items = kItems;
  shop.staff_uuid = kStaff;
  shop.open_shift_uuid = shift_uuid((sales + kSalesPerShift - 1) / kSalesPerShift - 1);
  return shop;
}

void make_shop(const Shop& shop) {
  const fs::path device_dir = shop.data_dir / shop.device_name;
  fs::create_directories(device_dir);
  bench_store::make_store(device_dir, [&shop](db::Connection& conn) { load_shop(conn, shop); });
  std::ofstream(shop.data_dir / "current-device") << shop.device_name;
}

// Held while a shop is looked for or made, so that two benchmark programs never make the same one.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + file.string());
  }
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

Shop find_or_make(int sales) {
  const fs::path folder = VORLEK_FIVE_YEAR_STORE_DIR;
  const fs::path root = folder.parent_path();
  fs::create_directories(folder);
  FolderLock lock(root / "five-year.lock");
  // Shops of an earlier generator are never opened again: their gigabytes go.
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.is_directory() && entry.path() != folder && entry.path().filename().string().starts_with("five-year-"))
      fs::remove_all(entry.path());

  const fs::path whole = folder / ("shop-" + std::to_string(sales));
  if (!fs::exists(whole)) {
    // Made under another name and renamed when whole: an interrupted run leaves only a folder never opened.
    const fs::path making = folder / ("making-" + std::to_string(sales));
    fs::remove_all(making);
    const auto start = bench_store::Clock::now();
    make_shop(shop_at(making, sales));
    fs::rename(making, whole);
    std::fprintf(stderr, "five-year store: %d sales made in %.1f s, %.0f MB\n", sales,
                 bench_store::ms_since(start) / 1000.0,
                 static_cast<double>(fs::file_size(whole / kDeviceName / "till.db")) / (1024.0 * 1024.0));
  }
  Shop shop = shop_at(whole, sales);
  bench_store::save_device_secrets(whole / kDeviceName, kDeviceName, bench_store::kKey);
  return shop;
}

}  // namespace

std::string Shop::item_barcode(int i) const { return bench_store::shop_item_barcode(i); }

std::string Shop::receipt_number(int s) const { return repo::device_state::format_receipt_number(kPrefix, s + 1); }

std::string Shop::customer_phone(int c) const {
  char text[24];
  std::snprintf(text, sizeof text, "2547%08d", 10'000'000 + c * 17);
  return text;
}

const Shop& shop(int sales) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<Shop>> shops;
  const std::lock_guard guard(mutex);
  auto& found = shops[sales];
  if (!found) found = std::make_unique<Shop>(find_or_make(sales));
  return *found;
}

Shop copy_of(const Shop& shop, const fs::path& into) {
  fs::create_directories(into);
  fs::copy(shop.data_dir, into, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  Shop copy = shop;
  copy.data_dir = into;
  copy.store = into / shop.device_name / "till.db";
  bench_store::save_device_secrets(into / shop.device_name, shop.device_name, bench_store::kKey);
  return copy;
}

}  // namespace five_year_store
