#pragma once
// The hub server's shared state, built at every start of the server and dropped when it stops: the till
// core it serves, the replay guard, the kitchen screens' presence, the ticket signal, the eTIMS link, the
// supervisor's process cell and the clock the routes read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/till_gate.hpp"
#include "hub/blocking.hpp"
#include "hub/caller_lookups.hpp"
#include "hub/etims_link.hpp"
#include "hub/screen_presence.hpp"
#include "hub/shared_reads.hpp"
#include "hub/seen_notes.hpp"
#include "hub/ticket_signal.hpp"
#include "hub_link/lan_auth.hpp"
#include "records/time_util.hpp"

namespace server {

// The wall clock of the routes and the layer (ms since 1970, UTC); tests put in their own.
using WallClock = std::function<std::int64_t()>;

struct HubServerState {
  HubServerState(std::shared_ptr<till::Till> till, std::shared_ptr<EtimsLink> etims,
                 std::shared_ptr<ProcessCell> process, std::string app_version, BlockingPool& blocking,
                 WallClock clock = time_util::now_ms)
      : app_version(std::move(app_version)),
        till(std::move(till)),
        etims(std::move(etims)),
        process(std::move(process)),
        blocking(blocking),
        clock(std::move(clock)),
        presence(this->clock),
        seen(std::make_shared<SeenNotes>(this->till)) {}
  HubServerState(const HubServerState&) = delete;
  HubServerState& operator=(const HubServerState&) = delete;

  std::int64_t now_ms() const { return clock(); }

  const std::string app_version;
  const std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  const std::shared_ptr<till::Till> till;
  const std::shared_ptr<EtimsLink> etims;
  const std::shared_ptr<ProcessCell> process;  // none when the hub runs no supervisor
  BlockingPool& blocking;
  const WallClock clock;
  lan_auth::NonceCache nonces;
  ScreenPresence presence;
  TicketSignal signal;
  // Shared with the pool's writes of it, which may outlive the state.
  const std::shared_ptr<SeenNotes> seen;
  // The facts the layer checks callers against, kept between requests; shared with the pool's steps.
  const std::shared_ptr<CallerLookups> lookups = std::make_shared<CallerLookups>();
  // The states polls' reads, shared by the polls that ask for the same at once.
  const std::shared_ptr<SharedStatesReads> states_reads = std::make_shared<SharedStatesReads>();
};

}  // namespace server
