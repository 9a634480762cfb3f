// The fixture server's request log as JSON records, for tests that check what
// reached the server.
#pragma once

#include <strings.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture_server.h"

namespace vtrx_test {

// The requests the server recorded, in order of arrival, one JSON object each.
inline std::vector<nlohmann::json> Requests(const FixtureServer& server) {
  std::vector<nlohmann::json> out;
  std::istringstream in(server.RequestLog());
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

// The recorded requests whose path starts with the prefix.
inline std::vector<nlohmann::json> RequestsTo(const FixtureServer& server, const std::string& prefix) {
  std::vector<nlohmann::json> out;
  for (nlohmann::json& r : Requests(server))
    if (r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
  return out;
}

// A recorded request's header, whatever the case of its name; "" when absent.
inline std::string Header(const nlohmann::json& request, const std::string& name) {
  for (auto it = request["headers"].begin(); it != request["headers"].end(); ++it)
    if (strcasecmp(it.key().c_str(), name.c_str()) == 0) return it.value().get<std::string>();
  return "";
}

}  // namespace vtrx_test
