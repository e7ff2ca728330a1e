#pragma once
// The till program's store hub: the in-till hub keeper and the search for the branch hub, behind the
// interface the shell's store-hub thread calls. Errors reach the shell as their message text.
#include <expected>
#include <string>

#include "app/store_hub.hpp"
#include "hub/discovery.hpp"
#include "hub/in_till_hub.hpp"

namespace server {

class TillStoreHub final : public app::StoreHub {
 public:
  // The test-only fields of `base` (bind host, LAN address lookup, announcement options, start wait) and
  // the search's options; the shell's record gives the rest.
  explicit TillStoreHub(InTillHub base = {}, discovery::FindOptions find = {});

  std::expected<bool, std::string> start_in_till_hub(till::Till& till, app::InTillHub& hub) override;
  std::expected<void, std::string> find_hub(till::Till& till) override;

 private:
  InTillHub base_;
  discovery::FindOptions find_;
};

// The store hub with everything on 127.0.0.1: the hub in the till listens and announces there, and the
// search for the branch hub asks there.
TillStoreHub loopback_store_hub();

}  // namespace server
