// Pricing through the command layer. A store of 100,000 items with 50 promotions and 50 offers, opened by
// the command plugin's core; "price_cart" is dispatched by name and timed until its answer text arrives.
// - commands.price_cart_overhead_ms: a 100-line cart, the median through the dispatch minus the median of
//   the same core call made directly; the two take turns, so a slower spell weighs on both.
// - sale.price_cart_ms: a 20-line cart through the dispatch, printed beside sale.price_cart_engine_ms,
//   the pricing engine alone on the same cart, with the context the core builds for it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "bench_store.hpp"
#include "commands/arguments.hpp"
#include "commands/invoke.hpp"
#include "commands/plugin.hpp"
#include "commands/sale_results.hpp"
#include "core/till_gate.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/migrations.hpp"
#include "pricing/engine.hpp"
#include "quiet_plugin.hpp"
#include "records/offers.hpp"
#include "records/promotions.hpp"
#include "records/record_json.hpp"
#include "records/time_util.hpp"
#include "secrets/memory_store.hpp"
#include "selling/complete_sale.hpp"
#include "selling/pricing_context.hpp"
#include "selling/sale_pricing.hpp"
#include "signed_in.hpp"

namespace {

namespace fs = std::filesystem;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::exec;
using bench_store::item_uuid;
using bench_store::kKey;
using bench_store::median;
using bench_store::ms_since;
using bench_store::must;
using bench_store::Stmt;

constexpr int kItems = 100'000;
constexpr int kRuns = 201;
constexpr const char* kStaff = "0192f0a0-0000-7000-8000-00000000c002";


// The offers and promotions of the pricing benchmark: offers of every kind on the first 100 items and on
// items no cart holds; the first ten promotions on overlapping runs of the first 100 items, the rest on
// items no cart holds.
std::vector<Offer> offers() {
  const OfferKind kinds[] = {OfferKind::PercentOff, OfferKind::AmountOff, OfferKind::FixedPrice,
                             OfferKind::BonusPoints};
  const char* values[] = {"12.5", "150", "4800", "1.5"};
  std::vector<Offer> out;
  for (int i = 0; i < 50; ++i) {
    Offer o;
    o.uuid = "offer-" + std::to_string(i);
    o.name = o.uuid;
    o.kind = kinds[i % 4];
    o.value = *pricing::decimal::parse_exact(values[i % 4]);
    o.sort_order = i;
    o.is_active = true;
    o.rules.item_uuids = {item_uuid(i * 2), item_uuid(i * 2 + 1), item_uuid(150 + i)};
    if (i % 5 == 0) o.rules.days_of_week = {1, 2, 3, 4, 5, 6, 7};
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<Promotion> promotions() {
  const PromotionKind kinds[] = {PromotionKind::MixAndMatch, PromotionKind::BuyGet, PromotionKind::Tiered};
  std::vector<Promotion> out;
  for (int i = 0; i < 50; ++i) {
    Promotion p;
    p.uuid = "promotion-" + std::to_string(i);
    p.name = p.uuid;
    p.kind = kinds[i % 3];
    p.sort_order = i;
    p.is_active = true;
    const int base = i < 10 ? i * 8 : 200 + i * 4;
    for (int k = 0; k < (i < 10 ? 12 : 4); ++k) p.group.push_back({item_uuid(base + k), std::nullopt});
    p.buy_quantity = pricing::Quantity{3000};
    p.get_quantity = pricing::Quantity{1000};
    p.bundle_price_cents = 12000;
    p.percent_off = 50;
    p.tiers = {{pricing::Quantity{4000}, 4000}, {pricing::Quantity{10000}, 3500}};
    out.push_back(std::move(p));
  }
  return out;
}

// Items, the offers and promotions, the settings that switch them on, a cashier and the device record.
void load_store(db::Connection& conn) {
  sqlite3* db = conn.raw();
  exec(db, "BEGIN IMMEDIATE");
  exec(db, "INSERT INTO units (uuid, name, symbol, allows_decimals, updated_seq) VALUES ('u-pc', 'Piece', 'pc', 0, 1)");
  {
    Stmt item(db,
              "INSERT INTO catalogue_items (uuid, kind, name, sku, price_cents, pricing_type, tax_code, "
              "stock_unit_uuid, tracks_stock, counts_as_visit, is_active, is_custom, search_text, updated_seq) "
              "VALUES (?1, 'product', ?2, ?3, ?4, 'fixed', 'B', 'u-pc', 1, 0, 1, 0, lower(?2), 1)");
    for (int i = 0; i < kItems; ++i) {
      item.text(1, item_uuid(i));
      item.text(2, "Item " + std::to_string(i));
      item.text(3, "SKU" + std::to_string(i));
      item.integer(4, 5000 + 37 * (i % 1000));
      item.run();
    }
  }
  {
    Stmt offer(db, "INSERT INTO offers (uuid, name, kind, value, sort_order, rules, is_active, updated_seq) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1)");
    const char* values[] = {"12.5", "150", "4800", "1.5"};
    int i = 0;
    for (const Offer& o : offers()) {
      offer.text(1, o.uuid);
      offer.text(2, o.name);
      offer.text(3, std::string(offer_kind_text(o.kind)));
      offer.text(4, values[i++ % 4]);
      offer.integer(5, o.sort_order);
      offer.text(6, o.rules.to_json_text());
      offer.run();
    }
    Stmt promotion(db, "INSERT INTO promotions (uuid, name, kind, sort_order, definition, is_active, updated_seq) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, 1, 1)");
    for (const Promotion& p : promotions()) {
      const std::string definition = p.to_json_text();
      promotion.text(1, p.uuid);
      promotion.text(2, p.name);
      promotion.text(3, nlohmann::json::parse(definition).at("kind").get<std::string>());
      promotion.integer(4, p.sort_order);
      promotion.text(5, definition);
      promotion.run();
    }
  }
  const nlohmann::json settings = {
      {"capabilities", {"tax", "discounts", "quantity_on_any_item", "checkout_rewards"}},
      {"timezone", "Africa/Nairobi"},
      {"currency", "KES"},
      {"promotions_at_till", true},
      {"offers_at_till", true},
      {"prices_include_tax", true},
      {"default_tax_type", "B"}};
  must(conn.run("INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', ?1, 1)", settings.dump()));
  must(conn.run("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
                "VALUES (?1, 'Wanjiru', 'cashier', '[]', 0, 1, 1)",
                std::string(kStaff)));
  const DeviceState device = bench_store::device();
  must(repo::device_state::insert(conn, device));
  must(repo::device_state::set_bootstrap_completed(conn, device.enrolled_at));
  exec(db, "COMMIT");
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

Cart cart_of(int lines) {
  Cart cart;
  for (int i = 0; i < lines; ++i) {
    CartLine line;
    line.line_uuid = "0192f0a2-0000-7000-8000-" + item_uuid(i).substr(24);
    line.item.source = CartLineItem::Catalogue{item_uuid(i), std::nullopt, std::nullopt};
    line.quantity = pricing::Quantity{2000};
    cart.lines.push_back(std::move(line));
  }
  return cart;
}

// The command plugin on the store above, its core started with the workers off and the device installed,
// and a cashier signed in.
class PricingTill {
 public:
  PricingTill()
      : plugin_(bench_plugin::quiet_host()) {
    const fs::path data = dir_.path / "data";
    const fs::path device_dir = data / "Front till";
    fs::create_directories(device_dir);
    const fs::path file = bench_store::make_store(device_dir, load_store);
    bench_plugin::set_up(plugin_, data);
    till_ = bench_plugin::core_of(plugin_);

    auto database = database::Database::open(file, kKey, 0);
    if (!database) throw std::runtime_error(database.error().message());
    if (auto filled = database->fill_reader_pool(); !filled) throw std::runtime_error(filled.error().message());
    auto device = std::make_shared<till::OpenTill>(device_dir, std::move(*database), "Front till", std::nullopt,
                                                   std::make_unique<secrets::MemoryStore>(), nullptr, false);
    if (auto installed = till_->install_device(std::move(device)); !installed)
      throw std::runtime_error(installed.error().message());

    session_ = bench_sessions::signed_in(*till_, kStaff, "Wanjiru", "cashier");
  }
  ~PricingTill() {
    till_.reset();
    plugin_.finish();
  }

  till::Till& till() { return *till_; }
  const auth::Session& session() const { return session_; }

  // The arguments as the sale screen sends them, parsed as the transport hands them over.
  nlohmann::json price_cart_args(const Cart& cart) const {
    return {{"session", json::to_value(session_)}, {"cart", cart.to_value()}, {"approvals", nlohmann::json::array()}};
  }

  // Dispatches "price_cart" and waits for its answer; the time from the dispatch to the answer text.
  double dispatch_ms(const nlohmann::json& args) {
    std::promise<std::expected<std::string, std::string>> answered;
    auto answer = answered.get_future();
    commands::Invoke invoke{"price_cart", args,
                            commands::Reply(
                                "price_cart", [&](std::string text) { answered.set_value(std::move(text)); },
                                [&](nlohmann::json rejection) { answered.set_value(std::unexpected(rejection.dump())); })};
    const auto start = Clock::now();
    if (!plugin_.invoke_handler(invoke)) throw std::runtime_error("price_cart is not registered");
    auto text = answer.get();
    const double ms = ms_since(start);
    if (!text) throw std::runtime_error("price_cart: " + text.error());
    if (!text->starts_with(R"({"priced":)")) throw std::runtime_error("price_cart answered " + text->substr(0, 200));
    return ms;
  }

  // The core operation the command runs, called directly; the quote is kept for the answer's writing.
  double direct_ms(const Cart& cart) {
    const auto start = Clock::now();
    auto quote = selling::price_cart(*till_, session_, cart, {});
    const double ms = ms_since(start);
    if (!quote) throw std::runtime_error("price_cart: " + quote.error().message());
    if (quote->priced.promotions.empty()) throw std::runtime_error("the promotions meant to apply did not");
    last_quote_ = std::move(*quote);
    return ms;
  }
  const selling::PriceQuote& last_quote() const { return last_quote_; }

 private:
  BenchDir dir_{"vorlek-commands-bench"};
  commands::Plugin plugin_;
  std::shared_ptr<till::Till> till_;
  auth::Session session_;
  selling::PriceQuote last_quote_;
};

// One store for every figure; built on first use.
PricingTill& pricing_till() {
  static PricingTill till;
  return till;
}

double engine_median_ms = 0;

void price_cart_overhead_ms(benchmark::State& state) {
  try {
    PricingTill& till = pricing_till();
    const Cart cart = cart_of(100);
    const nlohmann::json args = till.price_cart_args(cart);
    // Besides: the two parts of the overhead that are work rather than waiting for a thread, reading the
    // arguments and writing the answer.
    std::vector<double> dispatched, direct, reads, writes;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        dispatched.push_back(till.dispatch_ms(args));
        direct.push_back(till.direct_ms(cart));
        auto start = Clock::now();
        auto session = commands::read_session(args["session"]);
        auto read = commands::read_cart(args["cart"]);
        reads.push_back(ms_since(start));
        if (!session || !read) throw std::runtime_error("the arguments do not read");
        selling::PriceQuote quote = till.last_quote();
        start = Clock::now();
        auto text = commands::reply_pricing(std::move(quote));
        writes.push_back(ms_since(start));
        benchmark::DoNotOptimize(text);
      }
    }
    state.counters["dispatch_ms"] = median(dispatched);
    state.counters["direct_ms"] = median(direct);
    state.counters["read_args_ms"] = median(reads);
    state.counters["write_answer_ms"] = median(writes);
    state.counters["figure_ms"] = median(dispatched) - median(direct);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(price_cart_overhead_ms)->Name("commands.price_cart_overhead_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// The engine alone: the context the core builds for the cart (read once), the deposit lines added and the
// session's permissions, as the core prices with them.
struct EngineInputs {
  selling::PricingContext context;
  Cart aligned;
  pricing::PermissionSet permissions;
};

EngineInputs engine_inputs(PricingTill& till, const Cart& cart) {
  auto opened = till.till().opened();
  if (!opened) throw std::runtime_error(opened.error().message());
  auto context = (*opened)->db.read([&](db::Connection& reader) { return selling::pricing_context(reader, cart); });
  if (!context) throw std::runtime_error(context.error().message());
  EngineInputs inputs{std::move(*context), {}, selling::granted_permissions(till.session(), {})};
  inputs.aligned = selling::add_deposit_lines(inputs.context, cart);
  return inputs;
}

void price_cart_ms(benchmark::State& state) {
  try {
    PricingTill& till = pricing_till();
    const Cart cart = cart_of(20);
    const nlohmann::json args = till.price_cart_args(cart);
    const EngineInputs engine = engine_inputs(till, cart);
    std::vector<double> dispatched, alone;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        dispatched.push_back(till.dispatch_ms(args));
        const auto now = pricing::instant_from_ms(time_util::now_ms());
        const auto start = Clock::now();
        auto priced = pricing::engine::price_cart(engine.context.engine, engine.permissions, now, engine.aligned);
        alone.push_back(ms_since(start));
        if (!priced) throw std::runtime_error(priced.error().message());
        if (priced->promotions.empty()) throw std::runtime_error("the promotions meant to apply did not");
        benchmark::DoNotOptimize(priced);
      }
    }
    engine_median_ms = median(alone);
    state.counters["figure_ms"] = median(dispatched);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(price_cart_ms)->Name("sale.price_cart_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// Measured with the calls above.
void price_cart_engine_ms(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.counters["figure_ms"] = engine_median_ms;
}
BENCHMARK(price_cart_engine_ms)->Name("sale.price_cart_engine_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
