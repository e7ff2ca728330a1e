#pragma once
// A device role inside records written as JSON: its text ("till", "hub", "till_and_hub").
#include "records/device_role.hpp"
#include "records/enum_value_json.hpp"

template <>
struct json::EnumTexts<DeviceRole::Value> {
  static constexpr std::string_view name = "DeviceRole";
  static constexpr auto& texts = DeviceRole::texts;
};

template <>
struct json::Codec<DeviceRole> : json::WrappedEnumCodec<DeviceRole> {};
