#include "sync/device_calls.hpp"

#include <utility>

namespace api {

json::Result SecretText::read_text(json::Reader& reader, secure::String& out) {
  secure::wipe(out.data(), out.capacity());
  out.clear();
  // Past the inline buffer, so the text lands in memory the allocator wipes when it is released.
  out.reserve(32);
  return reader.read_string(out, wanted);
}

std::expected<void, json::Error> read_device_wrapper(json::Reader& reader, DeviceEntity& device) {
  DeviceWrapper wrapper;
  if (auto ok = ObjectOnly<DeviceWrapper>::read_text(reader, wrapper); !ok) return ok;
  device = std::move(wrapper.device);
  return {};
}

std::string heartbeat_body(const HeartbeatRequest& request) { return json::to_text(request); }

std::expected<Answer<DeviceEntity>, ApiError> send_for_device(const ApiClient& client, const Request& request) {
  auto text = send_text(client, request);
  if (!text) return std::unexpected(std::move(text.error()));
  // The record carries the branch's LAN secret; the answer's buffer is wiped as `text` is released.
  auto device = decode<DeviceEntity>(text->body, read_device_wrapper);
  if (!device) return std::unexpected(std::move(device.error()));
  return Answer<DeviceEntity>{std::move(*device), std::move(text->headers)};
}

std::expected<Answer<DeviceEntity>, ApiError> heartbeat(const ApiClient& client, const HeartbeatRequest& request) {
  return send_for_device(client, Request{Method::Post, "/pos/device/heartbeat", "", heartbeat_body(request)});
}

std::expected<void, ApiError> confirm_wipe(const ApiClient& client) {
  auto headers = send_without_body(client, Request{Method::Post, "/pos/device/wipe-confirmed", "", std::nullopt});
  if (!headers) return std::unexpected(std::move(headers.error()));
  return {};
}

}  // namespace api
