#pragma once
// What an authorised request needs of the signed-in state. The token is a
// secret: nothing formats, logs or prints this record.
#include <string>

namespace mt5_bridge_core {

struct CloudConfig {
  std::string api_url;  // as validate_api_url returned it: no trailing "/"
  std::string email;    // normalized
  std::string token;    // the bridge token, as stored
};

}  // namespace mt5_bridge_core
