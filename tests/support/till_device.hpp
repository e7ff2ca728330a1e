#pragma once
// The device record of an enrolled till, as most tests need it.
#include <string>
#include <utility>

#include "records/status_records.hpp"

namespace testing_support {

inline DeviceState till_device(std::string name = "Front till") {
  DeviceState s;
  s.device_uuid = "till-1";
  s.device_code = "T01";
  s.device_name = std::move(name);
  s.branch_uuid = "branch-1";
  s.branch_code = "NRB";
  s.tenant_uuid = "tenant-1";
  s.tenant_name = "Corner Cafe";
  s.api_base_url = "https://api.example.test";
  s.role = "till";
  s.receipt_prefix = "NRB";
  s.schema_version = 16;
  s.app_version = "1.4.2";
  return s;
}

}  // namespace testing_support
