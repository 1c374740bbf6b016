// A port's network settings as JSON, the same members in the settings file,
// the tick and the "network" command: "on", "name", "port", "bind",
// "allowLocal", "allow" and "connect" (objects with "host" and "port").
#pragma once

#include <string>

#include "base/json_reader.h"
#include "network/network_config.h"

namespace korvel::network {

// The members, in that order, without the braces around them.
void appendNetworkMembers(std::u16string& out, const NetworkConfig& config);

// Each member present and of its kind replaces the value in `base`; a
// missing or mistyped one keeps it, so a command can change one thing.
// Ports outside 1..65534 are ignored; lists take their first entries only
// (16 addresses to listen on or connect to, 64 to allow), their entries of
// the wrong kind skipped.
NetworkConfig readNetworkConfig(const json::Value& object, const NetworkConfig& base);

}  // namespace korvel::network
