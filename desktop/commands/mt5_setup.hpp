#pragma once
// The Expert Advisor's cloud settings for a terminal connection: the relay
// host of the signed-in service and a token issued once per account, kept
// in the credential store as "<e-mail> <token>".
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/base/credential_store.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"
#include "setup/terminal_files.hpp"

namespace vantorix_desktop {

inline constexpr std::string_view kEaTokenEntryName = "cloud-ea-token";
inline constexpr std::string_view kEaTokensPath = "/api/v1/ea-tokens";
inline constexpr std::string_view kEaTokenLabel = "MetaTrader 5 (Vantorix desktop)";

// The token of a stored "<e-mail> <token>" when it belongs to `email` (byte
// for byte) and is not empty.
std::optional<std::string> reusable_ea_token(std::string_view stored, std::string_view email);

// Nothing when signed out; else the settings, asking the service for a
// token only when none is stored for this account. Holds no lock while the
// request runs.
boost::asio::awaitable<mt5_bridge_core::Result<std::optional<EaCloudSettings>>> fetch_ea_cloud_settings(
    const mt5_bridge_core::CloudSync& cloud, mt5_bridge_core::CredentialStore& credentials);

}  // namespace vantorix_desktop
