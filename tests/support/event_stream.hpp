#pragma once
// Reads a chat event stream as it arrives, so a test can answer an approval while the stream stays open.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kivo::testing {

struct StreamEvent {
  std::string name;
  core::Json data;
};

struct StreamResult {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;  // every byte after the head
  std::vector<StreamEvent> events;
};

// Sends `request_bytes` and reads until the server closes (or `timeout_ms` passes). `on_event` is called
// for each complete event in order; returning false closes the connection at once (a page going away).
StreamResult read_event_stream(const std::string& host, uint16_t port, const std::string& request_bytes,
                               const std::function<bool(const StreamEvent&)>& on_event = {}, int timeout_ms = 20000);

// A POST request with a JSON body and the token header.
std::string json_post(const std::string& path, const std::string& token, const core::Json& body);

}  // namespace kivo::testing
